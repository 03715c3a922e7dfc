// The one way the suite shows a message box. From any thread it runs on the main thread (see
// mainthreadcall.h) and goes through a replaceable hook: the real box in the programs, a script
// in tests (messageboxscript.h).
#pragma once

#include <wx/defs.h>
#include <wx/string.h>

#include <functional>

class wxWindow;

// Shows a message box and returns the button pressed, as wxMessageBox does (wxOK, wxYES, wxNO,
// wxCANCEL, wxHELP). May be called from any thread; a worker waits for the answer.
int KelvoMessageBox(const wxString& message, const wxString& caption = "Message",
                    long style = wxOK | wxCENTRE, wxWindow* parent = nullptr);

namespace platform::gui {

// Shows one box and returns the answer; always called on the main thread.
using MessageBoxHook =
    std::function<int(const wxString& message, const wxString& caption, long style,
                      wxWindow* parent)>;

// Installs hook for every later box and returns the one it replaces. An empty hook puts the
// default back.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The default hook: wxMessageBox. Without a GUI application (a console program or test that
// never started the GUI library) nobody can answer: the box is written to standard error and
// answered with DismissAnswer(style). A program started by a test with KELVO_MESSAGEBOX_RECORD
// set appends each box to that file as "caption|message|answer" and answers DismissAnswer(style)
// without showing it.
int ShowRealMessageBox(const wxString& message, const wxString& caption, long style,
                       wxWindow* parent);

// The answer of a box that is closed without a choice: Cancel when it has that button, else No
// when it asks yes or no, else OK.
int DismissAnswer(long style);

// True when answer is one of the buttons that a box of this style shows.
bool IsAnswerOf(long style, int answer);

}  // namespace platform::gui
