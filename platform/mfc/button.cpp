/*
 * Gives check state and clicks to whichever toolkit control the window wraps, finding its kind by
 * dynamic_cast on each call. The BM_ messages in DefWindowProc lead to the same methods as direct
 * calls, and other messages go on to CWnd. SetCheck only changes the state, while Click changes it
 * and then raises the matching event itself.
 */
#include "platform/mfc/button.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/tglbtn.h>

#include <stdexcept>

IMPLEMENT_DYNAMIC(CButton, CWnd)

int CButton::GetCheck() const
{
    wxWindow* w = GetWx();
    if (wxCheckBox* c = dynamic_cast<wxCheckBox*>(w))
        return c->GetValue() ? 1 : 0;
    if (wxRadioButton* r = dynamic_cast<wxRadioButton*>(w))
        return r->GetValue() ? 1 : 0;
    if (wxToggleButton* t = dynamic_cast<wxToggleButton*>(w))
        return t->GetValue() ? 1 : 0;
    return 0;
}

void CButton::SetCheck(int check)
{
    wxWindow* w = GetWx();
    if (wxCheckBox* c = dynamic_cast<wxCheckBox*>(w))
        c->SetValue(check != 0);
    else if (wxRadioButton* r = dynamic_cast<wxRadioButton*>(w)) {
        // Only switching off a button that is now on needs the search below; the other cases set
        // the value directly.
        if (check || !r->GetValue()) {
            r->SetValue(check != 0);
            return;
        }
        // Unchecking: the group's hidden first member takes the check.
        wxRadioButton* first = nullptr;
        // Siblings come in child order, so the last wxRB_GROUP button seen before r is kept.
        for (wxWindow* s : r->GetParent()->GetChildren()) {
            if (s == r)
                break;
            if (wxRadioButton* o = dynamic_cast<wxRadioButton*>(s); o && o->HasFlag(wxRB_GROUP))
                first = o;
        }
        // Checking the hidden member makes the toolkit clear r. Without such a member r stays
        // checked.
        if (first && first->GetName() == "afx-radio-none")
            first->SetValue(true);
    }
    else if (wxToggleButton* t = dynamic_cast<wxToggleButton*>(w))
        t->SetValue(check != 0);
}

void CButton::Click()
{
    wxWindow* w = GetWx();
    if (!w->IsEnabled())
        return;  // a disabled control takes no click
    wxEventType type = wxEVT_BUTTON;
    if (wxCheckBox* c = dynamic_cast<wxCheckBox*>(w)) {
        // Setting a value from code raises no click event in the toolkit, so each branch also
        // picks the event type to send below.
        c->SetValue(!c->GetValue());
        type = wxEVT_CHECKBOX;
    } else if (wxRadioButton* r = dynamic_cast<wxRadioButton*>(w)) {
        r->SetValue(true);
        type = wxEVT_RADIOBUTTON;
    } else if (wxToggleButton* t = dynamic_cast<wxToggleButton*>(w)) {
        t->SetValue(!t->GetValue());
        type = wxEVT_TOGGLEBUTTON;
    }
    wxCommandEvent e(type, w->GetId());
    e.SetEventObject(w);
    // Read after the change, so the handler sees the new state; a push button gives 0.
    e.SetInt(GetCheck());
    w->ProcessWindowEvent(e);
}

LRESULT CButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_GETCHECK:
        return GetCheck();
    case BM_SETCHECK:
        SetCheck(static_cast<int>(wParam));
        return 0;
    case BM_CLICK:
        Click();
        return 0;
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
