#include "platform/system/shell.h"

#include "platform/ipc/process.h"

#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

std::mutex g_openerLock;
std::string g_opener;

std::string DesktopOpener()
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    return g_opener.empty() ? std::string("xdg-open") : g_opener;
}

HINSTANCE Result(intptr_t code)
{
    return reinterpret_cast<HINSTANCE>(code);
}

bool IsAddress(const std::string& file)
{
    size_t colon = file.find("://");
    return colon != std::string::npos && colon > 1 && file.find('/') > colon;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int)
{
    if (lpOperation && *lpOperation && std::strcmp(lpOperation, "open") != 0)
        return Result(SE_ERR_NOASSOC);
    if (!lpFile || !*lpFile)
        return Result(SE_ERR_FNF);
    if (lpParameters && *lpParameters)
        return Result(SE_ERR_ACCESSDENIED);
    std::string file = lpFile;
    struct stat st {};
    if (!IsAddress(file) && ::stat(file.c_str(), &st) != 0)
        return Result(SE_ERR_FNF);
    platform::ipc::ProcessHandle handler =
        platform::ipc::Spawn({DesktopOpener(), file}, lpDirectory ? lpDirectory : "");
    if (!handler.IsValid())
        return Result(SE_ERR_NOASSOC);
    return Result(42);
}

namespace platform::system {

void SetDesktopOpener(const std::string& program)
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    g_opener = program;
}

}  // namespace platform::system
