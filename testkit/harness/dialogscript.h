// Modal dialogs in GUI tests. The GUI test main installs a hook on every modal dialog of the
// process: a dialog may be shown only when the test announced it with DialogScript::Expect
// (by its class name, as its class information gives it, or by its title). The announced
// steps then run inside the dialog's own modal loop, where the test sets controls, clicks
// buttons, checks what the dialog shows and ends it; a dialog that the steps open in turn is
// met by the next announcement, so nested dialogs work the same way. A dialog nobody announced
// fails the test and is cancelled as soon as it shows; steps that leave their dialog open
// fail the test and the dialog is ended with Cancel; announcements still waiting when the
// test ends fail it (CheckDone).
//
//   DialogScript::Expect("CUserInfo", [](wxDialog& d) {
//       SetText(d, 10121, "alice");
//       Click(d, wxID_OK);
//   });
//   Click(accounts, 10116);  // Add: opens CUserInfo, which the step fills and ends
//
// Message boxes inside the steps go through the message-box script and folder and file choosers
// and text prompts through the prompt script, as everywhere in the tests.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <functional>

namespace kelvo::test {

using DialogStep = std::function<void(wxDialog& dialog)>;

class DialogScript {
public:
    // Registers the hook (the GUI test main does this once).
    static void Install();
    // The next modal dialog must have this class name or title ("" takes any dialog); step runs
    // in its modal loop. A null step lets the dialog run: the test ends it by its own means.
    static void Expect(const wxString& classNameOrTitle, DialogStep step);
    // The same, met before the announcements already made: for the dialog that opens them.
    static void ExpectFirst(const wxString& classNameOrTitle, DialogStep step);
    // Announcements not yet met.
    static size_t Pending();
    // End of a test: reports every announcement that no dialog met, then forgets them.
    static void CheckDone();
};

// Shows dialog modally with step running in its modal loop; returns what ShowModal returns.
int ShowModalWith(wxDialog& dialog, DialogStep step);

// Finds the control with id inside parent (failing the test when there is none); Control gives
// null when it is not a T.
wxWindow* FindControl(wxWindow& parent, int id);
template <typename T>
T* Control(wxWindow& parent, int id)
{
    return dynamic_cast<T*>(FindControl(parent, id));
}

// Clicks the button with id as the user does: its click event starts at the button and goes
// up to the dialog (nothing happens for a disabled button, as for the user).
void Click(wxWindow& parent, int id);
// Sets a text field's (or combo box's) value without an event, as typing does before OK reads
// it.
void SetText(wxWindow& parent, int id, const wxString& text);
// Types text into a text field or combo box: the new value and the change event that typing
// sends, for dialogs that follow what is typed.
void Type(wxWindow& parent, int id, const wxString& text);
// The value of a text field or combo box; the label of any other control.
wxString GetText(wxWindow& parent, int id);
// Ticks or clears a check box and sends its event, as a click does.
void Tick(wxWindow& parent, int id, bool on);
// Selects a choice's entry and sends the selection event, as picking it does.
void SelectChoice(wxWindow& parent, int id, int index);
// Selects a radio box choice and sends the selection event, as a click does.
void SelectRadio(wxWindow& parent, int id, int choice);

}  // namespace kelvo::test
