// stConnection: one conversation over the program's IPC service "wxKelvo", on either side.
//
// On the running instance's side each conversation carries command words; a known word posts
// its command (to the application or to the main window) and answers true, any other word
// posts nothing and answers false. Words are compared exactly, case included.
//
// The service is this library's socket IPC, whose execute carries no answer back. A second start
// therefore sends its word as a request for the item of that word (ExecuteWord): the running
// instance handles it as it handles an execute and sends the answer as one byte, '1' or '0'.
// Other programs may use a plain execute; they get no answer.
#pragma once

#include <wx/ipc.h>
#include <wx/string.h>

#include <functional>
#include <string>

class wxWindow;

class stConnection : public wxConnection {
public:
    // Where a word's command goes.
    enum class Target { None, Application, MainWindow };
    struct Command {
        Target target = Target::None;
        int id = 0;
    };

    // The word shown with the "Dialing..." box, whose answer waits until the box is closed.
    static constexpr const char* DialupWord = "dialup";

    // The client side (a second start).
    stConnection();
    // The running instance's side: mainWindow gives the main window when a word arrives (null
    // while there is none).
    explicit stConnection(std::function<wxWindow*()> mainWindow);
    ~stConnection() override;

    bool OnExecute(const wxString& topic, const void* data, size_t size,
                   wxIPCFormat format) override;
    const void* OnRequest(const wxString& topic, const wxString& item, size_t* size,
                          wxIPCFormat format) override;

    // The running instance's answer to a word.
    enum class Answer { Known, Unknown, None };

    // Client side: hands word to the running instance and waits at most timeoutSeconds for the
    // answer: Known or Unknown as the running instance answered, None when no answer came.
    Answer ExecuteWord(const wxString& word, int timeoutSeconds);

    // The words a running instance knows, "go, kill, ...", in the order of the usage.
    static std::string WordNames();
    // One line for each word (the empty one as "(none)"): the word and what the running
    // instance does with it.
    static std::string WordTable();

    // The command of a word (Target::None for a word that has none).
    static Command Lookup(const wxString& word);
    // Posts the word's command and answers as the running instance does; "dialup" also shows
    // its box and returns only when the box is closed.
    bool RunWord(const wxString& word);

    // The text of execute data (absent data is the empty word).
    static wxString WordFromData(const void* data, size_t size, wxIPCFormat format);

private:
    std::function<wxWindow*()> m_mainWindow;
    char m_answer;
};
