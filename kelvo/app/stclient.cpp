/*
 * Hands the command word of a second start to the kelvo that already runs and turns the outcome
 * into an exit status and a message. HandOverBeforeToolkit and SendToRunningInstance both go
 * through HandOver, which makes one connection, sends one request and disconnects; the first
 * reports on standard error, the second in a box. The Status values are also the exit codes that
 * Usage spells out, so enum, messages and usage text have to change together.
 */
#include "kelvo/app/stclient.h"

#include "kelvo/app/stconnection.h"
#include "kelvo/app/stserver.h"
#include "platform/gui/messagebox.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/snglinst.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char* const kBusyMessage =
    "Sorry, the existing instance may be too busy to respond.\n"
    "Please close any open dialogs and retry.";

// Ends the process with NoAnswer when the hand-over has not finished within its time.
class HandOverWatch {
public:
    // Members are initialised in the order of their declaration, so the message, lock, condition
    // and flag are ready before the thread that reads them starts. m_thread has to stay the last
    // member.
    explicit HandOverWatch(const wxString& word)
        : m_message(stClient::StatusMessage(stClient::NoAnswer, word).utf8_string() + "\n"),
          m_thread([this] { Watch(); })
    {
    }
    // The flag is set under the lock so that Watch cannot miss the change between its test and its
    // wait. The join is needed because destroying a joinable std::thread terminates the process.
    ~HandOverWatch()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The watch counts from before the connection is made, ExecuteWord's timeout from the
        // request. The extra half second lets a request sent at once time out first, at 15 s
        // against 15.5 s, and end by the ordinary return.
        if (m_changed.wait_for(hold, std::chrono::seconds(stClient::AnswerTimeout) +
                                         std::chrono::milliseconds(500),
                               [this] { return m_done; }))
            return;
        // The main thread may still be blocked in a library call, so this thread writes directly
        // and ends the process without destructors or exit handlers.
        ssize_t written = write(STDERR_FILENO, m_message.data(), m_message.size());
        (void)written;
        _exit(stClient::NoAnswer);
    }

    std::string m_message;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

stClient::stClient() = default;

stClient::~stClient() = default;

wxConnectionBase* stClient::OnMakeConnection()
{
    return new stConnection;
}

stClient::Status stClient::HandOver(const wxString& word)
{
    wxLogNull quiet;
    stClient client;
    std::unique_ptr<wxConnectionBase> connection(
        client.MakeConnection(Host, stServer::ServicePath(), stServer::Topic));
    stConnection* conversation = dynamic_cast<stConnection*>(connection.get());
    // Null both when MakeConnection gave nothing and when the cast failed, as dynamic_cast passes
    // a null pointer through.
    if (!conversation)
        return NotTaken;
    stConnection::Answer answer = conversation->ExecuteWord(word, AnswerTimeout);
    conversation->Disconnect();
    switch (answer) {
    case stConnection::Answer::Known: return HandedOver;
    case stConnection::Answer::Unknown: return UnknownWord;
    case stConnection::Answer::None: break;
    }
    return NoAnswer;
}

wxString stClient::StatusMessage(Status status, const wxString& word)
{
    switch (status) {
    case HandedOver: return wxString();
    case NotTaken: return kBusyMessage;
    case UnknownWord:
        return wxString::Format("The running kelvo does not know the command word \"%s\"; the "
                                "words are: %s.",
                                word, stConnection::WordNames());
    case NoAnswer:
        return wxString::Format("The running kelvo did not answer the command word \"%s\" within "
                                "%d seconds; it may be waiting for a dialog to close. The word may "
                                "still be carried out.",
                                word, AnswerTimeout);
    }
    return wxString();
}

std::string stClient::Usage()
{
    return "usage: kelvo [WORD]\n"
           "The mail program of this user. Without a running kelvo it starts (it needs a display,\n"
           "DISPLAY or WAYLAND_DISPLAY); while one runs, it hands WORD to it and ends, without a\n"
           "display. The words (case-sensitive) and what the running kelvo does:\n" +
           stConnection::WordTable() +
           "Exit status of a word handed over: 0 the running kelvo took it, 1 no running kelvo\n"
           "took it (none runs, or it shows a dialog), 2 it does not know the word, 3 no answer\n"
           "within " + std::to_string(AnswerTimeout) + " seconds.\n"
           "  kelvo --help (or -h)  shows this and ends.\n";
}

bool stClient::SendToRunningInstance(const wxString& word)
{
    Status status = HandOver(word);
    if (status == NotTaken)
        KelvoMessageBox(kBusyMessage, "wxKelvo", wxOK | wxICON_INFORMATION);
    return status == HandedOver;
}

bool stClient::HandOverBeforeToolkit(int argc, char** argv, int& status)
{
    {
        wxLogNull quiet;
        std::unique_ptr<wxSingleInstanceChecker> checker = stServer::CreateInstanceChecker();
        // A checker that could not be made counts as no other instance, so the program starts.
        // Leaving the block destroys the checker and gives up its lock, which the start that
        // follows can then take.
        if (!checker || !checker->IsAnotherRunning())
            return false;
    }
    wxString word = argc > 1 ? wxString::FromUTF8(argv[1]) : wxString();
    // The base library only, with a console application object: no display is needed.
    wxAppInitializerFunction gui = wxApp::GetInitializerFunction();
    wxApp::SetInitializerFunction(nullptr);
    {
        wxInitializer base(argc, argv);
        if (!base.IsOk()) {
            std::fprintf(stderr, "kelvo: cannot hand the command word over.\n");
            status = NotTaken;
        } else {
            // Declared after base and therefore destroyed before it: the watch thread is joined
            // before the library shuts down.
            HandOverWatch watch(word);
            status = HandOver(word);
        }
    }
    wxApp::SetInitializerFunction(gui);
    wxString message = StatusMessage(static_cast<Status>(status), word);
    if (!message.empty())
        std::fprintf(stderr, "kelvo: %s\n", message.utf8_str().data());
    return true;
}
