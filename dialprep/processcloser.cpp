#include "dialprep/processcloser.h"

#include "platform/ipc/process.h"

int CProcessCloser::CloseProcess(const std::string& imageName)
{
    return platform::ipc::CloseProgram(imageName, kWaitMs) ? 1 : 0;
}
