// notepad.exe of the Windows folder: shows the file its command line names (a drive path or a
// host path, the rest of the command line as one name, as Notepad takes it) in the desktop's
// plain-text handler. Exit status 0 when the handler started.
#include "platform/common/usage.h"
#include "platform/system/folders.h"
#include "platform/system/shell.h"

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(
            "usage: notepad FILE\n"
            "The Windows folder's notepad.exe: shows FILE (a drive path such as C:\\x.log, or a\n"
            "Linux path; the rest of the command line is one name) in the desktop's plain-text\n"
            "viewer. Exit status 0 when the viewer started.\n"
            "  notepad --help (or -h)  shows this and ends.\n");
    std::string file;
    for (int i = 1; i < argc; ++i)
        file += (i > 1 ? " " : "") + std::string(argv[i]);
    if (file.empty()) {
        std::fprintf(stderr, "notepad: no file named\n");
        return 1;
    }
    std::string host = platform::system::HostPath(file);
    HINSTANCE started = ShellExecuteA(nullptr, "open", "notepad.exe", host.c_str(), nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<intptr_t>(started) <= 32) {
        std::fprintf(stderr, "notepad: cannot show %s\n", host.c_str());
        return 1;
    }
    return 0;
}
