/*
 * Wraps the toolkit's spin button and links it to a buddy window that can show its number. The
 * link lives on the toolkit control as client data, not in the wrapper, so the static functions
 * work from the bare control. DefWindowProc turns the up-down messages into calls of the same
 * methods.
 */
#include "platform/mfc/spinbuttonctrl.h"

#include "platform/mfc/codepage.h"

#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <algorithm>

IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)

namespace {

// Kept on the spin control itself: its buddy and whether steps write the number.
struct Buddy : wxClientData {
    wxWindow* window = nullptr;
    bool setsInt = true;
};

wxSpinButton* Spin(const CWnd* w)
{
    // Unchecked cast: the wrapper must be attached to a spin button.
    return static_cast<wxSpinButton*>(w->GetWx());
}

Buddy* BuddyOf(wxSpinButton* s)
{
    return static_cast<Buddy*>(s->GetClientObject());
}

}  // namespace

void CSpinButtonCtrl::SetBuddyOf(wxSpinButton* spin, wxWindow* buddy, bool setsInt)
{
    Buddy* b = new Buddy;
    b->window = buddy;
    b->setsInt = setsInt;
    // The control takes ownership and deletes any earlier link, so replacing a buddy leaks
    // nothing.
    spin->SetClientObject(b);
}

void CSpinButtonCtrl::UpdateBuddy(wxSpinButton* spin)
{
    Buddy* b = BuddyOf(spin);
    // No link, a link without a window, or one made with setsInt false leaves the buddy's text
    // alone.
    if (!b || !b->window || !b->setsInt)
        return;
    wxString text = wxString::Format("%d", spin->GetValue());
    // A text control holds its text as a value; other windows show it as their label.
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(b->window))
        t->SetValue(text);
    else
        b->window->SetLabel(text);
}

void CSpinButtonCtrl::SetRange32(int lower, int upper)
{
    // The toolkit wants lower below upper; a reversed range counts the other way round,
    // which no dialog of the programs uses.
    Spin(this)->SetRange(std::min(lower, upper), std::max(lower, upper));
}

void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const
{
    lower = Spin(this)->GetMin();
    upper = Spin(this)->GetMax();
}

int CSpinButtonCtrl::SetPos(int pos)
{
    int old = GetPos();
    // A position outside the range is held at the nearer end: 120 in 0 to 100 becomes 100.
    Spin(this)->SetValue(std::clamp(pos, Spin(this)->GetMin(), Spin(this)->GetMax()));
    return old;
}

int CSpinButtonCtrl::GetPos() const
{
    return Spin(this)->GetValue();
}

int CSpinButtonCtrl::SetBase(int base)
{
    return base == 10 || base == 16 ? 10 : 0;
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy)
{
    CWnd* old = GetBuddy();
    // Null keeps a link without a window, which GetBuddy reports as no buddy.
    SetBuddyOf(Spin(this), buddy ? buddy->GetWx() : nullptr, true);
    return old;
}

CWnd* CSpinButtonCtrl::GetBuddy() const
{
    Buddy* b = BuddyOf(Spin(this));
    return b && b->window ? FromHandle(HwndOf(b->window)) : nullptr;
}

LRESULT CSpinButtonCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case UDM_SETRANGE:
        // The high word is the lower end and the low word the upper, both signed: 0xFFFB0064 gives
        // -5 to 100.
        SetRange32(static_cast<short>(HIWORD(lParam)), static_cast<short>(LOWORD(lParam)));
        return 0;
    case UDM_SETPOS:
        return SetPos(static_cast<short>(LOWORD(lParam)));
    case UDM_GETPOS:
        return GetPos();
    case UDM_SETBASE:
        return SetBase(static_cast<int>(wParam));
    case UDM_SETBUDDY: {
        CWnd* old = SetBuddy(FromHandle(reinterpret_cast<HWND>(wParam)));
        return reinterpret_cast<LRESULT>(old ? old->m_hWnd : nullptr);
    }
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
