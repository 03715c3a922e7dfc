/*
 * Answers prompts from a queue of scripted replies and cancels. Install routes the prompt hook to
 * Show, which matches each request's kind and message against the front of the queue. CheckDone
 * reports entries nobody used and empties both queue and record, while the reporter stays
 * installed. One Script behind a mutex holds the state.
 */
#include "platform/gui/promptscript.h"

#include <deque>
#include <mutex>

namespace {

struct Expectation {
    platform::gui::PromptRequest::Kind kind;
    wxString message;
    // False for a scripted cancel; the answer is then never handed out.
    bool ok;
    wxString answer;
};

struct Script {
    std::mutex lock;
    PromptScript::FailureReporter report;
    std::deque<Expectation> expected;
    std::vector<platform::gui::PromptRequest> shown;
};

Script& TheScript()
{
    static Script script;
    return script;
}

const char* KindName(platform::gui::PromptRequest::Kind kind)
{
    switch (kind) {
    case platform::gui::PromptRequest::Folder:
        return "folder chooser";
    case platform::gui::PromptRequest::File:
        return "file chooser";
    case platform::gui::PromptRequest::Text:
        break;
    }
    return "text prompt";
}

void Add(const Expectation& e)
{
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.lock);
    s.expected.push_back(e);
}

}  // namespace

void PromptScript::Install(FailureReporter report)
{
    {
        Script& s = TheScript();
        std::lock_guard<std::mutex> lock(s.lock);
        // Set before the hook is installed, so a prompt that arrives at once can already be
        // reported.
        s.report = std::move(report);
    }
    platform::gui::SetPromptHook(
        [](const platform::gui::PromptRequest& request, wxString& answer) {
            return Show(request, answer);
        });
}

void PromptScript::Expect(platform::gui::PromptRequest::Kind kind, const wxString& message,
                          const wxString& answer)
{
    Add({kind, message, true, answer});
}

void PromptScript::ExpectCancel(platform::gui::PromptRequest::Kind kind, const wxString& message)
{
    Add({kind, message, false, wxString()});
}

std::vector<platform::gui::PromptRequest> PromptScript::Shown()
{
    Script& s = TheScript();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.shown;
}

void PromptScript::CheckDone()
{
    Script& s = TheScript();
    std::vector<std::string> failures;
    FailureReporter report;
    {
        // The reporter is copied and called after this lock ends, because it may call back into
        // the script, which takes the same mutex.
        std::lock_guard<std::mutex> lock(s.lock);
        for (const Expectation& e : s.expected)
            failures.push_back(std::string("expected ") + KindName(e.kind) + " never shown: \"" +
                               e.message.utf8_string() + "\"");
        s.expected.clear();
        s.shown.clear();
        report = s.report;
    }
    if (report)
        for (const std::string& f : failures)
            report(f);
}

bool PromptScript::Show(const platform::gui::PromptRequest& request, wxString& answer)
{
    Script& s = TheScript();
    std::string failure;
    FailureReporter report;
    // Stays false for an unexpected prompt, which cancels it.
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        report = s.report;
        // Recorded before matching, so Shown also lists unexpected and cancelled prompts.
        s.shown.push_back(request);
        std::string what = std::string(KindName(request.kind)) + " \"" +
                           request.message.utf8_string() + "\"";
        if (s.expected.empty()) {
            // With an empty queue there is no front entry to compare with, so this case has to be
            // tested first.
            failure = "unexpected " + what;
        } else if (s.expected.front().kind != request.kind ||
                   s.expected.front().message != request.message) {
            // Left in place: the expected prompt may still come.
            failure = "unexpected " + what + ", expected " + KindName(s.expected.front().kind) +
                      " \"" + s.expected.front().message.utf8_string() + "\"";
        } else {
            // Result and answer are copied out before pop_front destroys the entry. After
            // Expect(File, "Open", "a.txt"), a file prompt "Open" returns true with "a.txt"; after
            // ExpectCancel it returns false and answer is not touched.
            ok = s.expected.front().ok;
            if (ok)
                answer = s.expected.front().answer;
            s.expected.pop_front();
        }
    }
    if (!failure.empty() && report)
        report(failure);
    return ok;
}
