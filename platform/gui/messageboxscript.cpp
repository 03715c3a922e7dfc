/*
 * Answers message boxes from a queue of expectations instead of a user. Install puts Show behind
 * the message-box hook, Expect appends to the queue, and Show compares each box with the front
 * entry only, so order matters. CheckDone reports what is left and resets the queue and the record
 * for the next test. The state sits in one Script guarded by its mutex.
 */
#include "platform/gui/messageboxscript.h"

#include "platform/gui/messagebox.h"

#include <deque>
#include <mutex>

namespace {

struct Expectation {
    wxString message;
    int answer;
};

struct Script {
    std::mutex lock;
    MessageBoxScript::FailureReporter report;
    std::deque<Expectation> expected;
    std::vector<MessageBoxScript::Box> shown;
};

Script& TheScript()
{
    static Script script;
    return script;
}

std::string Describe(const wxString& message, const wxString& caption)
{
    return "\"" + message.utf8_string() + "\" (caption \"" + caption.utf8_string() + "\")";
}

}  // namespace

void MessageBoxScript::Install(FailureReporter report)
{
    {
        Script& s = TheScript();
        std::lock_guard<std::mutex> lock(s.lock);
        // Stored before the hook is set, so the first box to arrive already finds its reporter.
        s.report = std::move(report);
    }
    platform::gui::SetMessageBoxHook(
        [](const wxString& message, const wxString& caption, long style, wxWindow*) {
            return Show(message, caption, style);
        });
}

void MessageBoxScript::Expect(const wxString& message, int answer)
{
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.lock);
    s.expected.push_back({message, answer});
}

std::vector<MessageBoxScript::Box> MessageBoxScript::Shown()
{
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.shown;
}

void MessageBoxScript::CheckDone()
{
    Script& s = TheScript();
    std::vector<std::string> failures;
    FailureReporter report;
    {
        // Failures are gathered under the lock and reported after it, so a reporter may call Shown
        // or Expect without deadlocking. Both lists are cleared even without a reporter, which
        // keeps leftovers out of the next test.
        std::lock_guard<std::mutex> lock(s.lock);
        for (const Expectation& e : s.expected)
            failures.push_back("expected message box never shown: \"" + e.message.utf8_string() +
                               "\"");
        s.expected.clear();
        s.shown.clear();
        report = s.report;
    }
    if (report)
        for (const std::string& f : failures)
            report(f);
}

int MessageBoxScript::Show(const wxString& message, const wxString& caption, long style)
{
    Script& s = TheScript();
    std::string failure;
    FailureReporter report;
    int answer;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        report = s.report;
        if (s.expected.empty()) {
            failure = "unexpected message box " + Describe(message, caption);
            answer = platform::gui::DismissAnswer(style);
        } else if (s.expected.front().message != message) {
            // Left in place: the expected box may still come.
            failure = "unexpected message box " + Describe(message, caption) +
                      ", expected \"" + s.expected.front().message.utf8_string() + "\"";
            answer = platform::gui::DismissAnswer(style);
        } else {
            // The entry is used up even when its answer does not fit: wxYES scripted for a box of
            // style wxOK is reported, and the box gets wxOK from DismissAnswer.
            answer = s.expected.front().answer;
            s.expected.pop_front();
            if (!platform::gui::IsAnswerOf(style, answer)) {
                failure = "message box " + Describe(message, caption) +
                          " has no button for the scripted answer " + std::to_string(answer);
                answer = platform::gui::DismissAnswer(style);
            }
        }
        // Unexpected boxes are recorded too, with the answer really returned rather than the
        // scripted one.
        s.shown.push_back({message, caption, style, answer});
    }
    if (!failure.empty() && report)
        report(failure);
    return answer;
}
