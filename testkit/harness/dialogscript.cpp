#include "testkit/harness/dialogscript.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/modalhook.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

struct Announcement {
    wxString name;
    DialogStep step;
};

std::deque<Announcement>& Announcements()
{
    static std::deque<Announcement> list;
    return list;
}

// The modal dialogs shown now, the innermost last.
std::vector<wxDialog*>& OpenDialogs()
{
    static std::vector<wxDialog*> open;
    return open;
}

// Runs the steps of one dialog once its modal loop runs: the dialog is modal and no dialog it
// opened before its loop started (one opened while it initialises) is still open. A timer
// rather than a queued call: the dialog may be shown while the application is itself handling
// queued events, and its loop then does not come back to them.
class StepRunner : public wxTimer {
public:
    StepRunner(wxDialog* dialog, DialogStep step, const wxString& name)
        : m_dialog(dialog), m_step(std::move(step)), m_name(name)
    {
    }

    void Notify() override
    {
        std::vector<wxDialog*>& open = OpenDialogs();
        if (!m_dialog->IsModal() || open.empty() || open.back() != m_dialog) {  // not in its loop
            StartOnce(5);
            return;
        }
        if (!m_step)
            return;  // the test ends this one itself
        m_step(*m_dialog);
        if (m_dialog->IsModal()) {
            ADD_FAILURE() << "the steps left dialog " << m_name.utf8_string() << " open";
            m_dialog->EndModal(wxID_CANCEL);
        }
    }

private:
    wxDialog* m_dialog;
    DialogStep m_step;
    wxString m_name;
};

// The runners of the current test (a timer is not deleted from its own notification).
std::vector<std::unique_ptr<StepRunner>>& Runners()
{
    static std::vector<std::unique_ptr<StepRunner>> runners;
    return runners;
}

wxString ClassName(wxDialog* dialog)
{
    const wxClassInfo* info = dialog->GetClassInfo();
    return info ? wxString(info->GetClassName()) : wxString();
}

class Hook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        std::deque<Announcement>& list = Announcements();
        wxString name = ClassName(dialog);
        wxString title = dialog->GetTitle();
        DialogStep step;
        if (list.empty() ||
            (!list.front().name.empty() && list.front().name != name && list.front().name != title)) {
            ADD_FAILURE() << "unexpected modal dialog " << name.utf8_string() << " \""
                          << title.utf8_string() << "\""
                          << (list.empty() ? std::string()
                                           : ", expected " + list.front().name.utf8_string());
            // Shown and cancelled at once rather than refused here: the hooks of the program
            // (a count of open dialogs) then see it open and close.
            step = [](wxDialog& d) { d.EndModal(wxID_CANCEL); };
        } else {
            step = std::move(list.front().step);
            list.pop_front();
        }
        OpenDialogs().push_back(dialog);
        Runners().push_back(std::make_unique<StepRunner>(dialog, std::move(step), name));
        Runners().back()->StartOnce(1);
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        std::vector<wxDialog*>& open = OpenDialogs();
        for (auto it = open.end(); it != open.begin();) {
            if (*--it == dialog) {
                open.erase(it);
                break;
            }
        }
    }
};

}  // namespace

void DialogScript::Install()
{
    static Hook hook;
    hook.Register();
}

void DialogScript::Expect(const wxString& classNameOrTitle, DialogStep step)
{
    Announcements().push_back({classNameOrTitle, std::move(step)});
}

void DialogScript::ExpectFirst(const wxString& classNameOrTitle, DialogStep step)
{
    Announcements().push_front({classNameOrTitle, std::move(step)});
}

size_t DialogScript::Pending()
{
    return Announcements().size();
}

void DialogScript::CheckDone()
{
    // Every dialog of the test has ended: no runner is running.
    Runners().clear();
    for (const Announcement& a : Announcements())
        ADD_FAILURE() << "expected modal dialog never shown: " << a.name.utf8_string();
    Announcements().clear();
}

int ShowModalWith(wxDialog& dialog, DialogStep step)
{
    DialogScript::Expect(ClassName(&dialog), std::move(step));
    return dialog.ShowModal();
}

wxWindow* FindControl(wxWindow& parent, int id)
{
    wxWindow* found = parent.FindWindow(id);
    if (!found)
        ADD_FAILURE() << "no control " << id << " in " << parent.GetName().utf8_string();
    return found;
}

void Click(wxWindow& parent, int id)
{
    wxWindow* button = FindControl(parent, id);
    if (!button)
        return;
    if (!button->IsEnabled())
        return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

namespace {

// The control with id when it is a T (wxTextEntry: a text field or combo box), failing the
// test, as a missing what, when it is not.
template <typename T>
T* ControlOf(wxWindow& parent, int id, const char* what)
{
    wxWindow* found = FindControl(parent, id);
    T* control = dynamic_cast<T*>(found);
    if (found && !control)
        ADD_FAILURE() << "control " << id << " is not a " << what;
    return control;
}

// Sends a control's command event as the toolkit does when the user changes it.
void SendCommand(wxWindow& control, wxEventType type, int value, const wxString& text = wxString())
{
    wxCommandEvent event(type, control.GetId());
    event.SetEventObject(&control);
    event.SetInt(value);
    event.SetString(text);
    control.GetEventHandler()->ProcessEvent(event);
}

}  // namespace

void SetText(wxWindow& parent, int id, const wxString& text)
{
    if (wxTextEntry* entry = ControlOf<wxTextEntry>(parent, id, "text field"))
        entry->ChangeValue(text);
}

void Type(wxWindow& parent, int id, const wxString& text)
{
    wxTextEntry* entry = ControlOf<wxTextEntry>(parent, id, "text field");
    if (!entry)
        return;
    entry->ChangeValue(text);
    SendCommand(*parent.FindWindow(id), wxEVT_TEXT, 0, text);
}

wxString GetText(wxWindow& parent, int id)
{
    wxWindow* control = FindControl(parent, id);
    if (wxTextEntry* entry = dynamic_cast<wxTextEntry*>(control))
        return entry->GetValue();
    return control ? control->GetLabel() : wxString();
}

void Tick(wxWindow& parent, int id, bool on)
{
    wxCheckBox* box = ControlOf<wxCheckBox>(parent, id, "check box");
    if (!box)
        return;
    box->SetValue(on);
    SendCommand(*box, wxEVT_CHECKBOX, on);
}

void SelectChoice(wxWindow& parent, int id, int index)
{
    wxChoice* choice = ControlOf<wxChoice>(parent, id, "choice");
    if (!choice)
        return;
    choice->SetSelection(index);
    const bool entry = index >= 0 && unsigned(index) < choice->GetCount();
    SendCommand(*choice, wxEVT_CHOICE, index, entry ? choice->GetString(index) : wxString());
}

void SelectRadio(wxWindow& parent, int id, int choice)
{
    wxRadioBox* box = ControlOf<wxRadioBox>(parent, id, "radio box");
    if (!box)
        return;
    box->SetSelection(choice);
    SendCommand(*box, wxEVT_RADIOBOX, choice);
}

}  // namespace kelvo::test
