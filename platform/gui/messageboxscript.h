// Scripted message boxes for tests. The GUI test main installs the script, so every box a test
// causes must have been announced with Expect (its exact text and the button to answer with);
// a box nobody expected, or an answer the box does not offer, is reported as a failure, and so
// is an expectation still waiting when the test ends (CheckDone). The script reports through
// the function given to Install, so this library needs no test framework.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class MessageBoxScript {
public:
    struct Box {
        wxString message;
        wxString caption;
        long style;
        int answer;
    };
    using FailureReporter = std::function<void(const std::string& failure)>;

    // Makes the script the message-box hook; report receives every failure.
    static void Install(FailureReporter report);

    // The next box must show exactly message; it is answered with answer (wxOK, wxYES, ...).
    static void Expect(const wxString& message, int answer);

    // The boxes shown since the last CheckDone, in order, with the answers given.
    static std::vector<Box> Shown();

    // End of a test: reports every expectation that no box consumed, then forgets the script
    // and the boxes shown.
    static void CheckDone();

private:
    static int Show(const wxString& message, const wxString& caption, long style);
};
