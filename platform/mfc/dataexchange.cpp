/*
 * Moves values between a dialog's controls and variables. m_bSaveAndValidate sets the direction:
 * true reads and checks the controls, false fills them. Most DDX functions find their control
 * through PrepareCtrl, which remembers it; a failed check shows a message and calls Fail, which
 * focuses the remembered control and throws. A DDV call must therefore come right after the DDX
 * call for the same control, and variables stored before a failure keep their new values.
 */
#include "platform/mfc/dataexchange.h"

#include "platform/mfc/button.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/listbox.h"
#include "platform/mfc/messagebox.h"

#include <wx/radiobut.h>
#include <wx/window.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

CWnd* CDataExchange::PrepareCtrl(int id)
{
    m_last = m_pDlgWnd->GetDlgItem(id);
    return m_last;
}

CWnd* CDataExchange::PrepareEditCtrl(int id)
{
    return PrepareCtrl(id);
}

void CDataExchange::Fail()
{
    if (m_last && m_last->m_hWnd)
        m_last->SetFocus();
    // Callers rely on this throw to leave them: none of them returns after calling Fail.
    throw CUserException();
}

namespace {

// Reads a whole decimal number of the field, blanks around it allowed.
bool ReadNumber(const CString& text, long long minValue, long long maxValue, long long& out)
{
    // Works on a copy, so trimming does not alter the caller's text.
    CString s = text;
    s.Trim();
    // A blank text must be refused here, since strtoll would give 0 for it with nothing left over.
    if (s.IsEmpty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old error would look like a new
    // one.
    errno = 0;
    long long v = std::strtoll(s.GetString(), &end, 10);
    // A character left at end means the text was not a whole number: "12x" and "1.5" both stop
    // early. out is written only on success.
    if (errno || !end || *end || v < minValue || v > maxValue)
        return false;
    out = v;
    return true;
}

// One routine serves all the integer types, because long long holds the full range of each and the
// limits are checked before the value is narrowed.
template <class T>
void ExchangeNumber(CDataExchange* dx, int id, T& value, long long minValue, long long maxValue,
                    const char* prompt, const char* format)
{
    CWnd* w = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CString text;
        w->GetWindowText(text);
        long long v = 0;
        // On bad input Fail throws, so value keeps what it had.
        if (!ReadNumber(text, minValue, maxValue, v)) {
            AfxMessageBox(prompt, MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = static_cast<T>(v);
    } else {
        CString text;
        // The cast makes the argument fit "%lld" whatever T is.
        text.Format(format, static_cast<long long>(value));
        w->SetWindowText(text);
    }
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // A control that already has a window is left alone, so repeated exchanges attach it only
    // once. The direction plays no part.
    if (control.m_hWnd)
        return;
    control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    CWnd* w = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate)
        w->GetWindowText(value);
    else
        w->SetWindowText(value);
}

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    ExchangeNumber(dx, id, value, INT_MIN, INT_MAX, "Please enter an integer.", "%lld");
}

void DDX_Text(CDataExchange* dx, int id, long& value)
{
    ExchangeNumber(dx, id, value, LONG_MIN, LONG_MAX, "Please enter an integer.", "%lld");
}

void DDX_Text(CDataExchange* dx, int id, UINT& value)
{
    // The lower limit of 0 rejects "-1", which would otherwise turn into a huge unsigned number.
    ExchangeNumber(dx, id, value, 0, UINT_MAX, "Please enter a positive integer.", "%lld");
}

void DDX_Text(CDataExchange* dx, int id, BYTE& value)
{
    // The limit is tested before narrowing, so 256 is refused instead of being stored as 0.
    ExchangeNumber(dx, id, value, 0, 255, "Please enter an integer between 0 and 255.", "%lld");
}

void DDX_Text(CDataExchange* dx, int id, double& value)
{
    CWnd* w = dx->PrepareEditCtrl(id);
    CString text;
    if (dx->m_bSaveAndValidate) {
        w->GetWindowText(text);
        text.Trim();
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(text.GetString(), &end);
        // Exponents are accepted, so "1e3" gives 1000, while "1e999" is out of range, sets errno
        // and is refused.
        if (text.IsEmpty() || errno || !end || *end) {
            AfxMessageBox("Please enter a number.", MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = v;
    } else {
        // Fifteen significant digits show 0.1 as "0.1" without binary rounding noise, but a value
        // that needs more digits is read back slightly changed.
        text.Format("%.*g", 15, value);
        w->SetWindowText(text);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    // The cast is unchecked, so id must belong to a CButton. Any nonzero value ticks the box and
    // is read back as 1.
    CButton* b = static_cast<CButton*>(dx->PrepareCtrl(id));
    if (dx->m_bSaveAndValidate)
        value = b->GetCheck();
    else
        b->SetCheck(value);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    CWnd* first = dx->PrepareCtrl(id);
    wxWindow* w = first->GetWx();
    // A wrong control kind is a programming error, so it raises a logic_error and not the
    // exception used for bad user input.
    if (!dynamic_cast<wxRadioButton*>(w))
        throw std::logic_error(dx->m_pDlgWnd->Describe() + ": control " + std::to_string(id) +
                               " is not a radio button");
    // The group: this button and the radio buttons after it up to the next group's first.
    std::vector<wxRadioButton*> group;
    const wxWindowList& siblings = w->GetParent()->GetChildren();
    // Stays false until the loop reaches the given button, so earlier siblings are skipped.
    bool in = false;
    for (wxWindow* s : siblings) {
        if (s == w) {
            in = true;
        } else if (!in) {
            continue;
        }
        wxRadioButton* r = dynamic_cast<wxRadioButton*>(s);
        // The first button is exempt from the flag test because it may carry wxRB_GROUP itself.
        // Any sibling that is not a radio button also ends the group.
        if (!r || (s != w && r->HasFlag(wxRB_GROUP)))
            break;  // the next group's first member
        group.push_back(r);
    }
    if (dx->m_bSaveAndValidate) {
        // The value is the checked button's position in the group: 0 for the given button, 1 for
        // the next, and -1 when none is checked.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i]->GetValue())
                value = static_cast<int>(i);
    } else {
        // A value of -1 equals no position, so every button is asked to uncheck. CButton::SetCheck
        // is used because it handles unchecking through a hidden group member.
        for (size_t i = 0; i < group.size(); ++i)
            static_cast<CButton*>(CWnd::FromHandle(CWnd::HwndOf(group[i])))
                ->SetCheck(static_cast<int>(i) == value);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value)
{
    CComboBox* c = static_cast<CComboBox*>(dx->PrepareCtrl(id));
    // No selection is read as -1, and writing -1 clears the selection. Any other index outside the
    // list leaves the selection as it was.
    if (dx->m_bSaveAndValidate)
        value = c->GetCurSel();
    else
        c->SetCurSel(value);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value)
{
    CComboBox* c = static_cast<CComboBox*>(dx->PrepareCtrl(id));
    // Filling first tries to select an item that begins with value, ignoring case, so "Ab" can
    // select "Abc". Only when none does is the text set directly.
    if (dx->m_bSaveAndValidate) {
        c->GetWindowText(value);
    } else if (c->SelectString(-1, value) == CB_ERR) {
        c->SetWindowText(value);
    }
}

void DDX_LBIndex(CDataExchange* dx, int id, int& value)
{
    CListBox* l = static_cast<CListBox*>(dx->PrepareCtrl(id));
    if (dx->m_bSaveAndValidate)
        value = l->GetCurSel();
    else
        l->SetCurSel(value);
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars)
{
    // The limit itself is allowed: 8 characters pass with maxChars 8. The value tested is the
    // variable, so the DDX call must have stored it first.
    if (dx->m_bSaveAndValidate && value.GetLength() > maxChars) {
        CString prompt;
        prompt.Format("Enter no more than %d characters.", maxChars);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue)
{
    // Both limits are allowed values. Nothing is tested while the dialog is being filled, so a
    // starting value outside the range is still shown.
    if (dx->m_bSaveAndValidate && (value < minValue || value > maxValue)) {
        CString prompt;
        prompt.Format("Please enter an integer between %d and %d.", minValue, maxValue);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue)
{
    // Compares and prints as unsigned, so limits above INT_MAX work.
    if (dx->m_bSaveAndValidate && (value < minValue || value > maxValue)) {
        CString prompt;
        prompt.Format("Please enter an integer between %u and %u.", minValue, maxValue);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}
