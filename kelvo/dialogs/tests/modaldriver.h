// Drives modal dialogs in GUI tests: each dialog that a test opens modally, directly or from a
// handler of another one, runs the next step queued here once its modal loop has started (the
// step sets controls and presses buttons as the user would). A modal dialog with no step left
// fails the test and is answered with Cancel. Also the small helpers that act on controls by
// their ids, and a folder chooser that answers from a queue.
#pragma once

#include "platform/gui/chooser.h"
#include "testkit/harness/dialogscript.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dialogtest {

// The steps go to the test harness's dialog script, which every GUI test has installed; any
// dialog takes the next step, in order.
class ModalDriver {
public:
    using Step = std::function<void(wxDialog* dialog)>;

    void Then(Step step) { kelvo::test::DialogScript::Expect("", Wrap(std::move(step))); }
    // Runs before the steps queued so far: for the dialog that opens the others.
    void First(Step step) { kelvo::test::DialogScript::ExpectFirst("", Wrap(std::move(step))); }

private:
    static kelvo::test::DialogStep Wrap(Step step)
    {
        return [step = std::move(step)](wxDialog& dialog) { step(&dialog); };
    }
};

template <typename T>
T* Find(wxWindow* dialog, int id)
{
    T* control = dynamic_cast<T*>(dialog->FindWindow(id));
    EXPECT_NE(nullptr, control) << "control " << id;
    return control;
}

// A button pressed.
inline void Click(wxWindow* dialog, int id)
{
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(nullptr, button) << "button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// A check box ticked or cleared by the user.
inline void Tick(wxWindow* dialog, int id, bool on)
{
    wxCheckBox* box = Find<wxCheckBox>(dialog, id);
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on);
    box->GetEventHandler()->ProcessEvent(event);
}

// An entry of a choice picked by the user.
inline void Pick(wxWindow* dialog, int id, int index)
{
    wxChoice* choice = Find<wxChoice>(dialog, id);
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, id);
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(event);
}

// A radio button picked by the user.
inline void PickRadio(wxWindow* dialog, int id, int index)
{
    wxRadioBox* box = Find<wxRadioBox>(dialog, id);
    box->SetSelection(index);
    wxCommandEvent event(wxEVT_RADIOBOX, id);
    event.SetEventObject(box);
    event.SetInt(index);
    box->GetEventHandler()->ProcessEvent(event);
}

// Text typed (or pasted) into a field: the new value and the change event the user's typing
// causes.
inline void Type(wxWindow* dialog, int id, const wxString& text)
{
    wxWindow* window = dialog->FindWindow(id);
    ASSERT_NE(nullptr, window) << "field " << id;
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(window);
    ASSERT_NE(nullptr, entry);
    entry->ChangeValue(text);
    wxCommandEvent event(wxEVT_TEXT, id);
    event.SetEventObject(window);
    event.SetString(text);
    window->GetEventHandler()->ProcessEvent(event);
}

inline wxString Text(wxWindow* dialog, int id)
{
    wxTextEntry* entry = dynamic_cast<wxTextEntry*>(dialog->FindWindow(id));
    return entry ? entry->GetValue() : wxString("<none>");
}

// The folder chooser's answers, in order: a path, or "" for Cancel. Records what it was asked.
class ChooserScript {
public:
    ChooserScript()
    {
        m_old = platform::gui::SetChooserHook(
            [this](const platform::gui::ChooserRequest& request, wxString& chosen) {
                asked.push_back(request);
                if (m_answers.empty()) {
                    ADD_FAILURE() << "unexpected chooser: " << request.message.utf8_string();
                    return false;
                }
                wxString answer = m_answers.front();
                m_answers.pop_front();
                if (answer.empty())
                    return false;
                chosen = answer;
                return true;
            });
    }
    ~ChooserScript()
    {
        platform::gui::SetChooserHook(m_old);
        EXPECT_TRUE(m_answers.empty()) << "chooser answers never used";
    }
    void Answer(const wxString& path) { m_answers.push_back(path); }

    std::vector<platform::gui::ChooserRequest> asked;

private:
    std::deque<wxString> m_answers;
    platform::gui::ChooserHook m_old;
};

}  // namespace dialogtest
