// stClient: the client of the IPC service "wxKelvo" that a second start of the program uses to
// hand its command word to the running instance before it ends.
#pragma once

#include <wx/ipc.h>
#include <wx/string.h>

class stClient : public wxClient {
public:
    // The host a second start names (the service is local whatever the host).
    static constexpr const char* Host = "localhost";
    // How long a second start waits for the running instance's answer, in seconds.
    static constexpr int AnswerTimeout = 60;

    stClient();
    ~stClient() override;

    wxConnectionBase* OnMakeConnection() override;

    // A second start's hand-over: connects to the running instance, hands word over and
    // disconnects, with the library's own logging suppressed meanwhile. When no conversation
    // could be had (no instance answers, or it is busy with a dialog), shows the busy message.
    // Returns the running instance's answer: true when it knew the word.
    static bool SendToRunningInstance(const wxString& word);
};
