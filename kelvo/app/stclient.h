// stClient: the client of the IPC service "wxKelvo" that a second start of the program uses to
// hand its command word to the running instance before it ends.
#pragma once

#include <wx/ipc.h>
#include <wx/string.h>

#include <string>

class stClient : public wxClient {
public:
    // The host a second start names (the service is local whatever the host).
    static constexpr const char* Host = "localhost";
    // How long a second start waits at most for the running instance, from the connection to
    // the answer, in seconds.
    static constexpr int AnswerTimeout = 15;

    // Exit statuses of a second start.
    enum Status {
        HandedOver = 0,   // the running instance took the word
        NotTaken = 1,     // no instance answered, or it refused the conversation (busy)
        UnknownWord = 2,  // the running instance does not know the word
        NoAnswer = 3,     // the running instance did not answer in time
    };

    stClient();
    ~stClient() override;

    wxConnectionBase* OnMakeConnection() override;

    // A second start's hand-over: connects to the running instance, hands word over and
    // disconnects, with the library's own logging suppressed meanwhile. When no conversation
    // could be had (no instance answers, or it is busy with a dialog), shows the busy message.
    // Returns the running instance's answer: true when it knew the word.
    static bool SendToRunningInstance(const wxString& word);

    // The hand-over without any window: one of the statuses above.
    static Status HandOver(const wxString& word);
    // What a second start says for a status ("" for HandedOver).
    static wxString StatusMessage(Status status, const wxString& word);

    // The program's usage (its "--help"): the command words and the exit statuses.
    static std::string Usage();

    // The start of the program before the toolkit (and any display) is needed: when another
    // instance of this user runs, hands the first command-line word over within AnswerTimeout
    // seconds, writes what went wrong to standard error and returns true with the exit status.
    // False when no other instance runs: the program starts.
    static bool HandOverBeforeToolkit(int argc, char** argv, int& status);
};
