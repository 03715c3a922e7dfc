// stServer: the running instance's IPC service "wxKelvo", through which a second start of the
// program (and any other program of the same user) hands over command words.
//
// The service is a UNIX socket named "wxKelvo" in the user's runtime folder (XDG_RUNTIME_DIR,
// else a "run" folder in the platform root), mode 0600 in a folder only the user can enter: only
// the same user can drive the program. The single-instance checker's lock file lies beside it.
// Conversations are served on the main thread by the GUI library's socket events.
#pragma once

#include <wx/ipc.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class wxSingleInstanceChecker;
class wxWindow;

class stServer : public wxServer {
public:
    // The service name and the topic of every conversation.
    static constexpr const char* Service = "wxKelvo";
    static constexpr const char* Topic = "wxKelvo";

    // mainWindow gives the main window when a word arrives (null while there is none).
    explicit stServer(std::function<wxWindow*()> mainWindow);
    ~stServer() override;

    // Registers the service; false when it cannot (nothing is reported to the user).
    bool Register();

    // Refuses (null) a conversation on another topic, and any conversation while a modal
    // dialog of this program is open.
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

    // The folder of the service and of the instance lock (made, mode 0700, when missing).
    static wxString ServiceFolder();
    // The socket's path.
    static wxString ServicePath();
    // The single-instance checker under the name "wxKelvo", in the service folder.
    static std::unique_ptr<wxSingleInstanceChecker> CreateInstanceChecker();
    // Whether a dialog of this program is shown modally (message boxes included).
    static bool IsModalDialogShown();

    // The running instance's part of a start: creates and registers the service. Null when it
    // cannot; the text "Failed to create an IPC service." then goes to the debug log only.
    static stServer* Start(std::function<wxWindow*()> mainWindow);

private:
    std::function<wxWindow*()> m_mainWindow;
};
