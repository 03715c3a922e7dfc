// Scripted folder and file choosers and text prompts for tests, the counterpart of
// MessageBoxScript. The GUI test main installs it: every prompt a test causes must have been
// announced with Expect (its kind, its exact message, and the answer or a cancel); the
// announcements answer the prompts in the order they were made. An unexpected prompt is
// reported as a failure and cancelled, and so is an expectation still waiting when the test
// ends. Shown records every prompt with all it was asked (start folder, default, wildcard,
// style, parent).
#pragma once

#include "platform/gui/prompt.h"

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class PromptScript {
public:
    using FailureReporter = std::function<void(const std::string& failure)>;

    // Makes the script the prompt hook; report receives every failure.
    static void Install(FailureReporter report);

    // The next prompt must be of kind and show exactly message; it is answered with answer.
    static void Expect(platform::gui::PromptRequest::Kind kind, const wxString& message,
                       const wxString& answer);
    // The same, cancelled.
    static void ExpectCancel(platform::gui::PromptRequest::Kind kind, const wxString& message);

    // The prompts shown since the last CheckDone, in order.
    static std::vector<platform::gui::PromptRequest> Shown();

    // End of a test: reports every expectation that no prompt consumed, then forgets the script.
    static void CheckDone();

private:
    static bool Show(const platform::gui::PromptRequest& request, wxString& answer);
};
