#include "platform/mfc/progressctrl.h"

#include <wx/gauge.h>

#include <algorithm>

IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

// The toolkit's bar runs from 0; the lower end is kept beside it (a bar of the programs
// starts at 0 anyway).
namespace {

wxGauge* Bar(const CWnd* w)
{
    return static_cast<wxGauge*>(w->GetWx());
}

int Lower(const wxGauge* g)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(g->GetClientData()));
}

}  // namespace

void CProgressCtrl::SetRange32(int lower, int upper)
{
    if (upper < lower)
        std::swap(lower, upper);
    Bar(this)->SetClientData(reinterpret_cast<void*>(static_cast<intptr_t>(lower)));
    Bar(this)->SetRange(std::max(1, upper - lower));
    Bar(this)->SetValue(0);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    lower = Lower(Bar(this));
    upper = lower + Bar(this)->GetRange();
}

int CProgressCtrl::SetPos(int pos)
{
    int old = GetPos();
    int lower = Lower(Bar(this));
    Bar(this)->SetValue(std::clamp(pos - lower, 0, Bar(this)->GetRange()));
    return old;
}

int CProgressCtrl::GetPos() const
{
    return Lower(Bar(this)) + Bar(this)->GetValue();
}
