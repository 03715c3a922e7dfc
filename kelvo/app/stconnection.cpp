/*
 * Translates command words into menu events on the running instance and carries the yes or no back
 * to the start that sent the word. A word arrives through OnExecute or OnRequest, RunWord finds
 * its row in kWords and queues the event for the application or the main window, and OnRequest
 * returns the result as one byte. ExecuteWord is the other end of that exchange. The same table
 * feeds the word lists of the usage and the error message, so a new row reaches all of them.
 */
#include "kelvo/app/stconnection.h"

#include "kelvo/app/kelvoframe.h"
#include "kelvo/core/kelvoevents.h"
#include "platform/gui/messagebox.h"

#include <wx/app.h>
#include <wx/socket.h>
#include <wx/window.h>

#include <cstring>

namespace {

struct WordRow {
    const char* word;
    stConnection::Target target;
    int id;
    const char* what;  // what the running instance does, for the usage
};

// The row order is the order of the usage, and Lookup takes the first match. A row with
// Target::None would be listed yet answered as unknown.
const WordRow kWords[] = {
    {"", stConnection::Target::Application, kelvo_event::ShowWindow,
     "shows and raises its window"},
    {"go", stConnection::Target::MainWindow, kelvo_event::StartTransfer,
     "starts a transfer, unless one runs"},
    {"kill", stConnection::Target::Application, kelvo_event::Kill,
     "ends at once, without a question"},
    {"exit", stConnection::Target::Application, kelvo_event::ConfirmExit,
     "shows its window and asks whether to exit"},
    {"minimized", stConnection::Target::Application, kelvo_event::HideWindow,
     "hides its window (a first start with it runs hidden)"},
    {"setup", stConnection::Target::MainWindow, wxID_PREFERENCES,
     "opens the settings (a first start: the first set-up form, then ends)"},
    {"lumo", stConnection::Target::MainWindow, ID_TOOL_LUMO,
     "starts the web browsing through the service"},
    {"tarpo", stConnection::Target::MainWindow, ID_TOOL_EMAIL, "starts the mail client"},
    {stConnection::DialupWord, stConnection::Target::MainWindow, kelvo_event::DialerLinkUp,
     "brings the link to the gateway up and holds it"},
    {"hangup", stConnection::Target::MainWindow, kelvo_event::DialerLinkDown,
     "takes the held link down"},
    {"status", stConnection::Target::MainWindow, kelvo_event::NetworkStatus,
     "shows the network status in a box on its screen"},
};

const char kYes = '1';
const char kNo = '0';

}  // namespace

stConnection::stConnection() : m_answer(kNo) {}

stConnection::stConnection(std::function<wxWindow*()> mainWindow)
    : m_mainWindow(std::move(mainWindow)), m_answer(kNo)
{
}

// This body runs before the base class's destructor, which disconnects a connection still marked
// as connected.
stConnection::~stConnection()
{
    // A conversation that never got its socket has nobody to say good-bye to.
    if (!m_sock)
        SetConnected(false);
}

std::string stConnection::WordNames()
{
    std::string names;
    for (const WordRow& row : kWords) {
        if (!*row.word)
            continue;
        names += names.empty() ? "" : ", ";
        names += row.word;
    }
    return names;
}

std::string stConnection::WordTable()
{
    std::string table;
    for (const WordRow& row : kWords) {
        std::string word = *row.word ? row.word : "(none)";
        // Pads the word to 11 columns so that the descriptions line up: "go" gets 9 spaces,
        // "minimized" gets 2. A word of 11 or more characters still gets one space.
        table += "  " + word + std::string(word.size() < 11 ? 11 - word.size() : 1, ' ') + row.what + "\n";
    }
    return table;
}

stConnection::Command stConnection::Lookup(const wxString& word)
{
    for (const WordRow& row : kWords)
        if (word == row.word)
            return Command{row.target, row.id};
    return Command{};
}

bool stConnection::RunWord(const wxString& word)
{
    Command command = Lookup(word);
    switch (command.target) {
    case Target::None:
        return false;
    case Target::Application:
        // The queue takes ownership of the event and delivers it from the event loop later. The
        // answer can therefore go out before the command runs, which matters for a word like
        // "kill".
        if (wxTheApp)
            wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, command.id));
        break;
    case Target::MainWindow:
        // A connection made by the default constructor holds an empty function, and calling that
        // would throw, so it is tested before the call. The window it gives may be null too.
        if (wxWindow* window = m_mainWindow ? m_mainWindow() : nullptr)
            window->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, command.id));
        break;
    }
    // The link comes up while the box is open (the box's loop handles the posted command);
    // the caller has its answer once the user closes it.
    if (word == DialupWord)
        KelvoMessageBox("Dialing...", "Message", wxOK | wxCENTRE);
    // True means that the word is known, not that its command was carried out: it is also the
    // answer when no main window was there to receive the event.
    return true;
}

wxString stConnection::WordFromData(const void* data, size_t size, wxIPCFormat format)
{
    if (!data || size == 0)
        return wxString();
    // These encodings have zero bytes inside ordinary characters, so the search for the first NUL
    // below would cut the word short.
    if (format == wxIPC_UTF16TEXT || format == wxIPC_UTF32TEXT)
        return GetTextFromData(data, size, format);
    // Bytes up to the first NUL: UTF-8 when they are, else one character per byte.
    const char* bytes = static_cast<const char*>(data);
    // The sender may or may not count a terminating NUL: "go" sent as 2 or as 3 bytes gives length
    // 2 either way.
    size_t length = strnlen(bytes, size);
    wxString text = wxString::FromUTF8(bytes, length);
    // FromUTF8 gives an empty string for invalid input; the length tells that apart from a word
    // that really is empty.
    if (text.empty() && length > 0)
        text = wxString::From8BitData(bytes, length);
    return text;
}

bool stConnection::OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat format)
{
    return RunWord(WordFromData(data, size, format));
}

const void* stConnection::OnRequest(const wxString&, const wxString& item, size_t* size,
                                    wxIPCFormat)
{
    // Kept in a member because the library reads the byte after this method has returned, when a
    // local variable would be gone.
    m_answer = RunWord(item) ? kYes : kNo;
    if (size)
        *size = 1;
    return &m_answer;
}

stConnection::Answer stConnection::ExecuteWord(const wxString& word, int timeoutSeconds)
{
    if (m_sock)
        m_sock->SetTimeout(timeoutSeconds);
    size_t size = 0;
    const void* answer = Request(word, &size, wxIPC_PRIVATE);
    // A null answer covers a timeout as well as a lost connection. Once a byte has come, anything
    // other than '1' counts as Unknown.
    if (!answer || size < 1)
        return Answer::None;
    return *static_cast<const char*>(answer) == kYes ? Answer::Known : Answer::Unknown;
}
