/*
 * Starts the system's hardware and modem tools, with a second way in where the first may fail and
 * one shared message when none works. The control panel launches go through StartControlPanel,
 * whose true means only that the process started, not that the applet opened or the user finished
 * anything.
 */
#include "dialprep/systemtools.h"

#include "platform/ipc/process.h"
#include "platform/mfc/messagebox.h"
#include "platform/system/fileapi.h"

#include <cstdint>
#include <cstdlib>

// A const at namespace scope is local to its source file by default; the extern declaration in the
// included header is what makes this one visible elsewhere.
const char* const kNoControlPanel = "Could not find mode control panel.";

namespace {

std::string WindowsFolder()
{
    const char* windir = std::getenv("WINDIR");
    return windir ? windir : "";
}

void NoControlPanel()
{
    AfxMessageBox(kNoControlPanel, MB_ICONSTOP);
}

}  // namespace

bool StartControlPanel(const std::vector<std::string>& args, bool wait)
{
    const std::string program = platform::ipc::FindProgram("control.exe");
    if (program.empty())
        return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ipc::ProcessHandle process = platform::ipc::Spawn(argv);
    if (!process.IsValid())
        return false;
    if (wait)
        process.WaitForExit(-1);
    return true;
}

void LaunchDeviceManager(HWND window)
{
    const std::string console = WindowsFolder() + "\\system32\\devmgmt.msc";
    HINSTANCE rc = ShellExecuteA(window, "open", console.c_str(), nullptr, nullptr,
                                 SW_SHOWNORMAL);
    // ShellExecute returns a number dressed as a handle: above 32 is success, anything else an
    // error code.
    if (reinterpret_cast<intptr_t>(rc) > 32)
        return;
    if (!StartControlPanel({"sysdm.cpl"}, false))
        NoControlPanel();
}

void LaunchAddHardware()
{
    const std::string wizard = WindowsFolder() + "\\system32\\hdwwiz.cpl";
    // The file is looked for first because control.exe can start without the applet being there,
    // and its start would then pass for success.
    if (GetFileAttributesA(wizard.c_str()) != INVALID_FILE_ATTRIBUTES &&
        StartControlPanel({"hdwwiz.cpl"}, false))
        return;
    if (!StartControlPanel({"sysdm.cpl", "add", "new", "hardware"}, false))
        NoControlPanel();
}

bool LaunchModemControlPanel()
{
    if (StartControlPanel({"modem.cpl"}, true))
        return true;
    NoControlPanel();
    return false;
}

void LaunchUsbHelp(HWND window)
{
    ShellExecuteA(window, "open", "usbser.chm", nullptr, nullptr, SW_SHOWNORMAL);
}
