/*
 * Opens the socket on which the running instance accepts command words, and decides when a
 * conversation is allowed. Start builds the server and registers it; after that each accepted
 * connection becomes an stConnection that shares the main window function. ServiceFolder fixes the
 * place of both socket and lock file, so a second start has to compute the same folder to find
 * them.
 */
#include "kelvo/app/stserver.h"

#include "kelvo/app/stconnection.h"
#include "platform/common/root.h"

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/snglinst.h>
#include <wx/toplevel.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace {

// Counts the modal dialogs open in the process, message boxes included (they are no top-level
// windows of the library's list).
class ModalCounter : public wxModalDialogHook {
public:
    static void Install()
    {
        // The static initialiser runs once per process, however many servers are made; a second
        // registered hook would count each dialog twice.
        static ModalCounter* counter = [] {
            ModalCounter* hook = new ModalCounter;
            hook->Register();
            return hook;
        }();
        (void)counter;
    }
    static int Open() { return s_open.load(); }

protected:
    int Enter(wxDialog*) override
    {
        ++s_open;
        // wxID_NONE lets the dialog open as usual; another value would be taken as its result
        // without showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --s_open; }

private:
    static std::atomic<int> s_open;
};

std::atomic<int> ModalCounter::s_open{0};

}  // namespace

stServer::stServer(std::function<wxWindow*()> mainWindow) : m_mainWindow(std::move(mainWindow))
{
    ModalCounter::Install();
}

stServer::~stServer() = default;

wxString stServer::ServiceFolder()
{
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (run && *run) ? std::string(run) : platform::RootPath("run");
    platform::MakeDirs(folder, 0700);
    return wxString::FromUTF8(folder);
}

wxString stServer::ServicePath()
{
    return ServiceFolder() + "/" + Service;
}

std::unique_ptr<wxSingleInstanceChecker> stServer::CreateInstanceChecker()
{
    auto checker = std::make_unique<wxSingleInstanceChecker>();
    // The lock file needs a name of its own beside the socket.
    if (!checker->Create(wxString(Service) + ".lock", ServiceFolder()))
        return nullptr;
    return checker;
}

bool stServer::Register()
{
    wxString path = ServicePath();
    // The socket file has to exist before its mode can be set. If chmod fails, Register fails too
    // and Start destroys the server.
    if (!Create(path))
        return false;
    // Only the user may connect; the folder is the user's alone as well.
    return chmod(path.utf8_str(), 0600) == 0;
}

stServer* stServer::Start(std::function<wxWindow*()> mainWindow)
{
    auto server = std::make_unique<stServer>(std::move(mainWindow));
    if (!server->Register()) {
        wxLogDebug("Failed to create an IPC service.");
        return nullptr;
    }
    return server.release();
}

bool stServer::IsModalDialogShown()
{
    if (ModalCounter::Open() > 0)
        return true;
    // Finds dialogs that became modal before the hook was installed and so were not counted.
    for (wxWindow* window : wxTopLevelWindows) {
        wxDialog* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            return true;
    }
    return false;
}

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic)
{
    // The refusal reaches a second start as a null connection, which HandOver reports as NotTaken.
    if (topic != Topic || IsModalDialogShown())
        return nullptr;
    return new stConnection(m_mainWindow);
}
