/*
 * Ties CWnd objects to toolkit windows and turns toolkit events into window messages. Two maps
 * keyed by the toolkit window hold the link: Attach and Detach maintain the entries for real
 * objects, and FromHandle fills the other with wrappers made on demand. After RouteChildEvents,
 * events of direct children go through the OnWx handlers to SendMessage, then WindowProc, the
 * message map and, if nothing handles them there, DefWindowProc. A destroy handler bound to each
 * linked window breaks the link when the toolkit destroys the window first, so m_hWnd is null once
 * the window is gone.
 */
#include "platform/mfc/wnd.h"

#include "platform/mfc/button.h"
#include "platform/mfc/codepage.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/font.h"
#include "platform/mfc/listbox.h"
#include "platform/mfc/listctrl.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/progressctrl.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/spinbuttonctrl.h"
#include "platform/mfc/static.h"
#include "platform/mfc/treectrl.h"

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace {

// Windows with an object attached, and the wrappers made for windows without one.
std::unordered_map<wxWindow*, CWnd*>& Permanent()
{
    // The pointers here are not owned: an entry lasts from Attach to Detach. A static inside the
    // function is built on first use, so the map is ready whenever it is asked for.
    static std::unordered_map<wxWindow*, CWnd*> map;
    return map;
}

std::unordered_map<wxWindow*, std::unique_ptr<CWnd>>& Temporary()
{
    // This map owns its wrappers, so erasing an entry deletes the CWnd that FromHandle handed out.
    static std::unordered_map<wxWindow*, std::unique_ptr<CWnd>> map;
    return map;
}

// Picks the wrapper class by the control's toolkit type, so that callers may cast the result of
// GetDlgItem to the matching control class. An unlisted type gets a plain CWnd, and such a cast
// would then be wrong.
std::unique_ptr<CWnd> WrapperFor(wxWindow* w)
{
    if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) ||
        dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxToggleButton*>(w))
        return std::make_unique<CButton>();
    if (dynamic_cast<wxTextCtrl*>(w))
        return std::make_unique<CEdit>();
    if (dynamic_cast<wxComboBox*>(w))
        return std::make_unique<CComboBox>();
    if (dynamic_cast<wxListBox*>(w))
        return std::make_unique<CListBox>();
    if (dynamic_cast<wxListCtrl*>(w))
        return std::make_unique<CListCtrl>();
    if (dynamic_cast<wxTreeCtrl*>(w))
        return std::make_unique<CTreeCtrl>();
    if (dynamic_cast<wxGauge*>(w))
        return std::make_unique<CProgressCtrl>();
    if (dynamic_cast<wxSpinButton*>(w))
        return std::make_unique<CSpinButtonCtrl>();
    if (dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxStaticBitmap*>(w) ||
        dynamic_cast<wxStaticBox*>(w))
        return std::make_unique<CStatic>();
    return std::make_unique<CWnd>();
}

// Right and bottom lie just past the last pixel: x 10, y 20, width 30, height 40 gives {10, 20,
// 40, 60}.
RECT ToRect(const wxRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

}  // namespace

// Sends WM_TIMER straight to its owner, not through the posted queue. The owner keeps it in
// m_timers and drops it in Detach, so it does not fire once the window is detached.
class CWnd::Timer : public wxTimer {
public:
    Timer(CWnd* owner, UINT_PTR id) : m_owner(owner), m_id(id) {}
    void Notify() override { m_owner->SendMessage(WM_TIMER, m_id, 0); }

private:
    CWnd* m_owner;
    UINT_PTR m_id;
};

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

void AfxFailMissingControl(const CWnd* window, int id)
{
    // Thrown as a logic_error because a missing control is a programming mistake; the text names
    // the window and the id.
    throw std::logic_error((window ? window->Describe() : std::string("no window")) +
                           ": no control " + std::to_string(id));
}

CWnd::CWnd() = default;

// The derived parts are already gone here, so WM_DESTROY and PostNcDestroy reach CWnd's own
// versions and not an override. A class that needs its own handlers to run must destroy its window
// earlier.
CWnd::~CWnd()
{
    if (m_hWnd && m_ownsWindow) {
        DestroyWindow();
    } else if (m_hWnd) {
        // A window that is not owned stays alive; only the link is removed, so its destroy event
        // cannot call a dead object.
        Detach();
    }
}

// Finds only objects linked by Attach and makes no wrapper; null means there is none.
CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    auto it = Permanent().find(reinterpret_cast<wxWindow*>(hwnd));
    return it == Permanent().end() ? nullptr : it->second;
}

// Returns the attached object if there is one, otherwise a wrapper that is made once and reused.
// The wrapper lasts until its window is destroyed or another object attaches to it, so its pointer
// should not be kept beyond that.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd))
        return w;
    wxWindow* w = reinterpret_cast<wxWindow*>(hwnd);
    auto& slot = Temporary()[w];
    if (!slot) {
        std::unique_ptr<CWnd> wrapper = WrapperFor(w);
        wrapper->m_hWnd = hwnd;
        // Without this binding the wrapper would outlive its window, and a new window at the same
        // address would be given the old wrapper.
        w->Bind(wxEVT_DESTROY, &CWnd::OnWxDestroy, wrapper.get());
        slot = std::move(wrapper);
    }
    return slot.get();
}

// Links this object to an existing window without taking ownership. Returns FALSE for a null
// handle or when this object already has a window, and throws when the window belongs to another
// object.
BOOL CWnd::Attach(HWND hwnd)
{
    if (!hwnd || m_hWnd)
        return FALSE;
    wxWindow* w = reinterpret_cast<wxWindow*>(hwnd);
    auto temp = Temporary().find(w);
    if (temp != Temporary().end()) {
        w->Unbind(wxEVT_DESTROY, &CWnd::OnWxDestroy, temp->second.get());
        // The handle is cleared before the erase so that the wrapper's destructor does not run
        // Detach on the window being taken over. Pointers to the wrapper are invalid from here on.
        temp->second->m_hWnd = nullptr;
        Temporary().erase(temp);
    }
    if (Permanent().count(w))
        throw std::logic_error(Describe() + ": window already has an object");
    m_hWnd = hwnd;
    Permanent()[w] = this;
    w->Bind(wxEVT_DESTROY, &CWnd::OnWxDestroy, this);
    return TRUE;
}

// Undoes Attach and returns the handle, or null when there was none. The window itself is left
// alive.
HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    if (!hwnd)
        return nullptr;
    // Routing goes first, since unbinding needs the window that m_hWnd still names. Clearing the
    // timers stops them.
    Unroute();
    m_timers.clear();
    DialogScript::ForgetWindow(hwnd);
    wxWindow* w = GetWx();
    w->Unbind(wxEVT_DESTROY, &CWnd::OnWxDestroy, this);
    Permanent().erase(w);
    m_hWnd = nullptr;
    return hwnd;
}

// GetDlgItem may make a temporary wrapper, which Attach then deletes, so item must not be used
// after the call. A missing control throws; FALSE means this object already had a window.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* item = parent->GetDlgItem(static_cast<int>(id));
    return Attach(item->m_hWnd);
}

BOOL CWnd::DestroyWindow()
{
    // m_destroying turns away a second call made from inside a WM_DESTROY handler.
    if (!m_hWnd || m_destroying)
        return FALSE;
    m_destroying = true;
    // Sent while the window and its children still exist, so the handler can read the controls.
    if (m_routing)
        SendMessage(WM_DESTROY);
    wxWindow* w = GetWx();
    // The window and ownership flag are saved first because Detach clears the handle. Detaching
    // before the deletion also keeps the destroy event from coming back into OnWxDestroy, which
    // would repeat the clean-up.
    bool owned = m_ownsWindow;
    Detach();
    m_ownsWindow = false;
    m_destroying = false;
    if (owned) {
        if (wxDialog* d = dynamic_cast<wxDialog*>(w); d && d->IsModal())
            d->EndModal(IDCANCEL);
        delete w;
    } else {
        w->Destroy();
    }
    // Comes last among the steps that use the object, as an override may delete it.
    PostNcDestroy();
    return TRUE;
}

// Runs when the toolkit destroys the window without DestroyWindow having been called, for example
// along with its parent.
void CWnd::OnWxDestroy(wxWindowDestroyEvent& e)
{
    // Skipped so that the toolkit and other handlers still see the event. It also travels up from
    // children, so one for another window is ignored below.
    e.Skip();
    if (e.GetEventObject() != GetWx())
        return;
    wxWindow* w = GetWx();
    if (m_routing && !m_destroying) {
        // Set while the handler runs, so that a DestroyWindow call in it returns FALSE instead of
        // deleting a window already being destroyed.
        m_destroying = true;
        SendMessage(WM_DESTROY);
        m_destroying = false;
    }
    auto temp = Temporary().find(w);
    if (temp != Temporary().end() && temp->second.get() == this) {
        // This wrapper goes with its window; the map entry owns it.
        w->Unbind(wxEVT_DESTROY, &CWnd::OnWxDestroy, this);
        m_hWnd = nullptr;
        // Moving the wrapper into a local keeps this object alive while its map entry is erased.
        // It is deleted on return, so no member may be touched after this.
        std::unique_ptr<CWnd> self = std::move(temp->second);
        Temporary().erase(temp);
        return;
    }
    bool owned = m_ownsWindow;
    Detach();
    m_ownsWindow = false;
    if (owned)
        PostNcDestroy();
}

CWnd* CWnd::FindDlgItem(int id) const
{
    if (!m_hWnd)
        return nullptr;
    // Only the window's own children: a page's controls are not its sheet's.
    for (wxWindow* child : GetWx()->GetChildren())
        if (child->GetId() == id)
            return FromHandle(HwndOf(child));
    return nullptr;
}

// Never returns null: it throws when there is no window or no such control, which is why callers
// here use the result unchecked. FindDlgItem is the variant for controls that may be absent.
CWnd* CWnd::GetDlgItem(int id) const
{
    if (!m_hWnd)
        throw std::logic_error(Describe() + ": no window yet, asked for control " +
                               std::to_string(id));
    CWnd* item = FindDlgItem(id);
    if (!item)
        AfxFailMissingControl(this, id);
    return item;
}

int CWnd::GetDlgCtrlID() const
{
    return m_hWnd ? GetWx()->GetId() : 0;
}

CWnd* CWnd::GetParent() const
{
    wxWindow* parent = m_hWnd ? GetWx()->GetParent() : nullptr;
    // A page's parent is its sheet: the book control between them is the toolkit's own.
    if (parent && dynamic_cast<wxBookCtrlBase*>(parent) && !FromHandlePermanent(HwndOf(parent)) &&
        parent->GetParent())
        parent = parent->GetParent();
    return parent ? FromHandle(HwndOf(parent)) : nullptr;
}

void CWnd::SetDlgItemText(int id, LPCTSTR text)
{
    GetDlgItem(id)->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const
{
    GetDlgItem(id)->GetWindowText(text);
    return text.GetLength();
}

int CWnd::GetDlgItemText(int id, LPTSTR buffer, int size) const
{
    return GetDlgItem(id)->GetWindowText(buffer, size);
}

// The same bits print differently by isSigned: 4294967295 becomes "-1" when signed and
// "4294967295" otherwise.
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    CString s;
    if (isSigned)
        s.Format("%d", static_cast<int>(value));
    else
        s.Format("%u", value);
    SetDlgItemText(id, s);
}

// Accepts the text only if all of it, after trimming, is a decimal number in range: " 42 " gives
// 42, while "12x" and an empty text give 0. translated tells a real 0 from a failure. A signed
// "-5" comes back as 4294967291, to be cast to int by the caller.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    CString s;
    GetDlgItemText(id, s);
    s.Trim();
    const char* p = s.GetString();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    // Parsing in 64 bits lets the range check see values that do not fit in 32. The last test
    // refuses "-0" for unsigned, which the range alone would let through.
    bool ok = *p && end && !*end && errno == 0 &&
              (isSigned ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= UINT32_MAX)) &&
              (isSigned || *p != '-');
    if (translated)
        *translated = ok;
    return ok ? static_cast<UINT>(v) : 0;
}

void CWnd::CheckDlgButton(int id, UINT check)
{
    // The cast is unchecked: id must name a button, check box or radio button.
    static_cast<CButton*>(GetDlgItem(id))->SetCheck(static_cast<int>(check));
}

UINT CWnd::IsDlgButtonChecked(int id) const
{
    return static_cast<UINT>(static_cast<CButton*>(GetDlgItem(id))->GetCheck());
}

// Sets check and clears the others in the range; ids without a button are passed over. With 100 to
// 103 and check 102, only 102 ends up set.
void CWnd::CheckRadioButton(int first, int last, int check)
{
    for (int id = first; id <= last; ++id)
        if (CWnd* w = FindDlgItem(id))
            if (CButton* b = dynamic_cast<CButton*>(w))
                b->SetCheck(id == check ? 1 : 0);
    // Called for its exception: the control to be checked must exist, though others in the range
    // may be absent.
    GetDlgItem(check);
}

// Returns the lowest checked id in the range, or 0 when none is checked.
int CWnd::GetCheckedRadioButton(int first, int last) const
{
    for (int id = first; id <= last; ++id)
        if (CWnd* w = FindDlgItem(id))
            if (CButton* b = dynamic_cast<CButton*>(w); b && b->GetCheck())
                return id;
    return 0;
}

// Returns whether the window was disabled before, not whether the call worked. The toolkit also
// counts a window as disabled while a parent is.
BOOL CWnd::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = !GetWx()->IsEnabled();
    GetWx()->Enable(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    return m_hWnd && GetWx()->IsEnabled();
}

BOOL CWnd::ShowWindow(int cmd)
{
    // The result is the earlier visibility, so it is read before anything changes.
    BOOL wasVisible = GetWx()->IsShown();
    switch (cmd) {
    case SW_HIDE:
        GetWx()->Show(false);
        break;
    case SW_MINIMIZE:
        // Only top-level windows can be minimized; for a control this case does nothing.
        if (wxTopLevelWindow* t = dynamic_cast<wxTopLevelWindow*>(GetWx()))
            t->Iconize(true);
        break;
    case SW_RESTORE:
        if (wxTopLevelWindow* t = dynamic_cast<wxTopLevelWindow*>(GetWx()))
            t->Iconize(false);
        GetWx()->Show(true);
        break;
    default:
        GetWx()->Show(true);
        break;
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    // Looks at the window's own flag only: a control in a hidden dialog still counts as visible.
    return m_hWnd && GetWx()->IsShown();
}

BOOL CWnd::IsIconic() const
{
    wxTopLevelWindow* t = m_hWnd ? dynamic_cast<wxTopLevelWindow*>(GetWx()) : nullptr;
    return t && t->IsIconized();
}

void CWnd::SetWindowText(LPCTSTR text)
{
    wxWindow* w = GetWx();
    // The program's text is in code page 1252 and the toolkit's is Unicode, so text is converted
    // on the way in here and on the way out in GetWindowText.
    wxString s = AfxFromCp1252(text);
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(w))
        t->SetValue(s);  // the change notifications follow, as for the system's edit
    else if (wxComboBox* c = dynamic_cast<wxComboBox*>(w))
        c->SetValue(s);
    else
        w->SetLabel(s);
}

void CWnd::GetWindowText(CString& text) const
{
    wxWindow* w = GetWx();
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(w))
        text = AfxToCp1252(t->GetValue());
    else if (wxComboBox* c = dynamic_cast<wxComboBox*>(w))
        text = AfxToCp1252(c->GetValue());
    else
        text = AfxToCp1252(w->GetLabel());
}

// Copies at most size - 1 characters and always ends them with a null: "Dialing" into 5 bytes
// gives "Dial" and returns 4. A null buffer or a size of 0 or less writes nothing.
int CWnd::GetWindowText(LPTSTR buffer, int size) const
{
    if (!buffer || size <= 0)
        return 0;
    CString s;
    GetWindowText(s);
    int n = std::min(s.GetLength(), size - 1);
    std::memcpy(buffer, s.GetString(), n);
    buffer[n] = '\0';
    return n;
}

int CWnd::GetWindowTextLength() const
{
    CString s;
    GetWindowText(s);
    return s.GetLength();
}

CWnd* CWnd::SetFocus()
{
    // Read before the change, since the result is the window that had the focus; null if none of
    // the program's had it.
    CWnd* old = GetFocus();
    GetWx()->SetFocus();
    return old;
}

CWnd* CWnd::GetFocus()
{
    wxWindow* w = wxWindow::FindFocus();
    return w ? FromHandle(HwndOf(w)) : nullptr;
}

void CWnd::SetFont(CFont* font, BOOL)
{
    if (font && font->Get())
        GetWx()->SetFont(*font->Get());
}

HICON CWnd::SetIcon(HICON icon, BOOL)
{
    // The handle is really a wxIcon pointer. Controls and null icons are ignored, and the previous
    // icon is not reported: the result is null.
    if (wxTopLevelWindow* t = dynamic_cast<wxTopLevelWindow*>(GetWx()))
        if (icon)
            t->SetIcon(*reinterpret_cast<wxIcon*>(icon));
    return nullptr;
}

void CWnd::GetWindowRect(LPRECT rect) const
{
    *rect = ToRect(GetWx()->GetScreenRect());
}

void CWnd::GetClientRect(LPRECT rect) const
{
    wxSize s = GetWx()->GetClientSize();
    *rect = {0, 0, s.x, s.y};
}

void CWnd::ScreenToClient(LPPOINT p) const
{
    wxPoint c = GetWx()->ScreenToClient(wxPoint(p->x, p->y));
    *p = {c.x, c.y};
}

void CWnd::ScreenToClient(LPRECT r) const
{
    // Both corners are converted, so the rectangle moves but keeps its size.
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ScreenToClient(&a);
    ScreenToClient(&b);
    *r = {a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(LPPOINT p) const
{
    wxPoint s = GetWx()->ClientToScreen(wxPoint(p->x, p->y));
    *p = {s.x, s.y};
}

void CWnd::ClientToScreen(LPRECT r) const
{
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ClientToScreen(&a);
    ClientToScreen(&b);
    *r = {a.x, a.y, b.x, b.y};
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    // Without the flag the toolkit reads -1 as "leave unchanged", so a window could not be placed
    // at -1.
    GetWx()->SetSize(x, y, width, height, wxSIZE_ALLOW_MINUS_ONE);
    if (repaint)
        GetWx()->Refresh();
}

void CWnd::MoveWindow(LPCRECT r, BOOL repaint)
{
    MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    (void)insertAfter;  // stacking order: controls of a dialog do not overlap
    wxWindow* w = GetWx();
    if (!(flags & SWP_NOMOVE))
        w->Move(x, y);
    if (!(flags & SWP_NOSIZE))
        w->SetSize(cx, cy);
    // Hiding is tested after showing, so it wins if both flags are given.
    if (flags & SWP_SHOWWINDOW)
        w->Show(true);
    if (flags & SWP_HIDEWINDOW)
        w->Show(false);
    return TRUE;
}

int CWnd::SetScrollPos(int bar, int pos, BOOL redraw)
{
    // Any bar other than SB_VERT is taken as the horizontal one.
    int orientation = bar == SB_VERT ? wxVERTICAL : wxHORIZONTAL;
    int old = GetWx()->GetScrollPos(orientation);
    GetWx()->SetScrollPos(orientation, pos, redraw != FALSE);
    return old;
}

BOOL GetCursorPos(LPPOINT point)
{
    wxPoint p = wxGetMousePosition();
    *point = {p.x, p.y};
    return TRUE;
}

void CWnd::UpdateWindow()
{
    GetWx()->Update();
}

void CWnd::Invalidate(BOOL)
{
    GetWx()->Refresh();
}

void CWnd::CenterWindow(CWnd*)
{
    GetWx()->CentreOnParent();
}

// Runs the handler at once and returns its result. Throws if there is no window.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        throw std::logic_error(Describe() + ": message " + std::to_string(message) +
                               " sent to a window that does not exist");
    // Handlers often send further messages. Restoring the outer message afterwards lets a later
    // Default() in the outer handler act on its own message and not on the nested one.
    MSG saved = m_current;
    m_current = {m_hWnd, message, wParam, lParam};
    LRESULT r = WindowProc(message, wParam, lParam);
    m_current = saved;
    return r;
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GetDlgItem(id)->SendMessage(message, wParam, lParam);
}

// The object is looked up on delivery, so a message whose window has lost its object since posting
// is dropped. Temporary wrappers do not receive posted messages.
void CWnd::DeliverPosted(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (CWnd* w = FromHandlePermanent(hwnd))
        w->SendMessage(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        return FALSE;
    // The handle is captured instead of this, because the object may be deleted before the event
    // loop runs the call.
    HWND hwnd = m_hWnd;
    if (DialogScript::HoldsPostedMessages()) {
        DialogScript::HoldPosted(hwnd, message, wParam, lParam);
        return TRUE;
    }
    wxTheApp->CallAfter([hwnd, message, wParam, lParam]() {
        DeliverPosted(hwnd, message, wParam, lParam);
    });
    return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*)
{
    if (!m_hWnd)
        return 0;
    auto timer = std::make_unique<Timer>(this, id);
    // While the script holds timers, the timer is recorded but not started: HasTimer reports it,
    // yet it does not fire by itself.
    if (!DialogScript::HoldsTimers())
        timer->Start(static_cast<int>(elapse ? elapse : 1));
    // Storing under an id already in use deletes the old timer, which stops it, so setting a timer
    // again replaces it.
    m_timers[id] = std::move(timer);
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    return m_timers.erase(id) ? TRUE : FALSE;
}

bool CWnd::HasTimer(UINT_PTR id) const
{
    return m_timers.count(id) != 0;
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type)
{
    return AfxShowMessageBox(text, caption, type, this);
}

// Runs the class's DoDataExchange in the given direction. A CUserException thrown there means
// failed validation and becomes FALSE; other exceptions pass through. Values exchanged before the
// failure are not rolled back here.
BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// The message map goes first; only a message it leaves unhandled gets the default handling.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        SetWindowText(reinterpret_cast<LPCTSTR>(lParam));
        return TRUE;
    case WM_GETTEXT:
        return GetWindowText(reinterpret_cast<LPTSTR>(lParam), static_cast<int>(wParam));
    case WM_SETICON:
        SetIcon(reinterpret_cast<HICON>(lParam), wParam != 0);
        return 0;
    case WM_CLOSE:
        // A dialog closed from its frame is cancelled.
        if (m_routing)
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_DEVICECHANGE:
        return TRUE;
    default:
        return 0;
    }
}

// Applies the default handling to the message now being handled, with its original parameters. It
// is meaningful only inside a handler, as m_current is set by SendMessage.
LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

// FALSE means the message was not consumed and goes on to its window.
BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

// Builds the name used in error texts: the runtime class, then the label in quotes when there is
// one.
std::string CWnd::Describe() const
{
    std::string s = GetRuntimeClass()->m_lpszClassName;
    if (m_hWnd) {
        wxString label = GetWx()->GetLabel();
        if (!label.empty())
            s += " \"" + label.utf8_string() + "\"";
    }
    return s;
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnClose()
{
    Default();
}

void CWnd::OnDestroy() {}

void CWnd::OnPaint()
{
    // With the number cleared, a Default() later in the same message falls into the branch that
    // does nothing.
    m_current.message = 0;  // painted by the toolkit
}

BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR)
{
    return TRUE;
}

void CWnd::RouteChildEvents()
{
    // A second binding would deliver each event twice, so repeated calls are ignored.
    if (m_routing || !m_hWnd)
        return;
    m_routing = true;
    wxWindow* w = GetWx();
    for (auto type : {wxEVT_BUTTON, wxEVT_CHECKBOX, wxEVT_RADIOBUTTON, wxEVT_TOGGLEBUTTON,
                      wxEVT_COMBOBOX, wxEVT_LISTBOX, wxEVT_LISTBOX_DCLICK, wxEVT_MENU})
        w->Bind(type, &CWnd::OnWxCommand, this);
    w->Bind(wxEVT_TEXT, &CWnd::OnWxText, this);
    for (auto type : {wxEVT_TREE_SEL_CHANGED, wxEVT_TREE_ITEM_RIGHT_CLICK})
        w->Bind(type, &CWnd::OnWxTree, this);
    for (auto type : {wxEVT_LIST_ITEM_RIGHT_CLICK, wxEVT_LIST_ITEM_SELECTED,
                      wxEVT_LIST_ITEM_DESELECTED})
        w->Bind(type, &CWnd::OnWxList, this);
    w->Bind(wxEVT_SPIN, &CWnd::OnWxSpin, this);
    w->Bind(wxEVT_CLOSE_WINDOW, &CWnd::OnWxClose, this);
    w->Bind(wxEVT_PAINT, &CWnd::OnWxPaint, this);
}

void CWnd::Unroute()
{
    if (!m_routing)
        return;
    m_routing = false;
    wxWindow* w = GetWx();
    // These lists must match those in RouteChildEvents: a type bound there but left out here would
    // keep calling this object after it has detached.
    for (auto type : {wxEVT_BUTTON, wxEVT_CHECKBOX, wxEVT_RADIOBUTTON, wxEVT_TOGGLEBUTTON,
                      wxEVT_COMBOBOX, wxEVT_LISTBOX, wxEVT_LISTBOX_DCLICK, wxEVT_MENU})
        w->Unbind(type, &CWnd::OnWxCommand, this);
    w->Unbind(wxEVT_TEXT, &CWnd::OnWxText, this);
    for (auto type : {wxEVT_TREE_SEL_CHANGED, wxEVT_TREE_ITEM_RIGHT_CLICK})
        w->Unbind(type, &CWnd::OnWxTree, this);
    for (auto type : {wxEVT_LIST_ITEM_RIGHT_CLICK, wxEVT_LIST_ITEM_SELECTED,
                      wxEVT_LIST_ITEM_DESELECTED})
        w->Unbind(type, &CWnd::OnWxList, this);
    w->Unbind(wxEVT_SPIN, &CWnd::OnWxSpin, this);
    w->Unbind(wxEVT_CLOSE_WINDOW, &CWnd::OnWxClose, this);
    w->Unbind(wxEVT_PAINT, &CWnd::OnWxPaint, this);
}

namespace {

// The control of an event, when it is a direct child of window (a page's controls go to the
// page, not to the sheet above it).
wxWindow* ChildSource(wxWindow* window, const wxEvent& e)
{
    wxWindow* source = dynamic_cast<wxWindow*>(e.GetEventObject());
    if (!source || source->GetParent() != window)
        return nullptr;
    return source;
}

}  // namespace

// Turns clicks and selections into WM_COMMAND, with the control id in the low word, the
// notification code in the high word and the control's handle in lParam. Buttons, check boxes and
// radio buttons all report BN_CLICKED.
void CWnd::OnWxCommand(wxCommandEvent& e)
{
    UINT code = BN_CLICKED;
    wxEventType t = e.GetEventType();
    if (t == wxEVT_MENU) {
        // A menu event does not come from a child control, so it is sent before the child test,
        // with no handle.
        SendMessage(WM_COMMAND, MAKEWPARAM(e.GetId(), 0), 0);
        return;
    }
    wxWindow* source = ChildSource(GetWx(), e);
    if (!source) {
        // Command events climb from parent to parent, so one from a deeper control is passed on
        // untouched.
        e.Skip();
        return;
    }
    if (t == wxEVT_COMBOBOX)
        code = CBN_SELCHANGE;
    else if (t == wxEVT_LISTBOX)
        code = LBN_SELCHANGE;
    else if (t == wxEVT_LISTBOX_DCLICK)
        code = LBN_DBLCLK;
    SendMessage(WM_COMMAND, MAKEWPARAM(source->GetId(), code),
                reinterpret_cast<LPARAM>(HwndOf(source)));
}

void CWnd::OnWxText(wxCommandEvent& e)
{
    wxWindow* source = ChildSource(GetWx(), e);
    if (!source) {
        e.Skip();
        return;
    }
    LPARAM from = reinterpret_cast<LPARAM>(HwndOf(source));
    if (wxComboBox* c = dynamic_cast<wxComboBox*>(source)) {
        // A read-only combo box has no text to edit; its changes are reported as CBN_SELCHANGE by
        // OnWxCommand.
        if (!c->HasFlag(wxCB_READONLY))
            SendMessage(WM_COMMAND, MAKEWPARAM(source->GetId(), CBN_EDITCHANGE), from);
        return;
    }
    if (!m_hWnd)
        return;
    SendMessage(WM_COMMAND, MAKEWPARAM(source->GetId(), EN_UPDATE), from);
    // The EN_UPDATE handler may have destroyed the window, and SendMessage would then throw.
    if (m_hWnd)
        SendMessage(WM_COMMAND, MAKEWPARAM(source->GetId(), EN_CHANGE), from);
}

void CWnd::OnWxTree(wxTreeEvent& e)
{
    wxWindow* source = ChildSource(GetWx(), e);
    if (!source) {
        e.Skip();
        return;
    }
    // The structure lives on the stack, so a handler may use the pointer in lParam only during the
    // message.
    NMTREEVIEW nm{};
    nm.hdr = {HwndOf(source), static_cast<UINT_PTR>(source->GetId()), 0};
    if (e.GetEventType() == wxEVT_TREE_SEL_CHANGED) {
        nm.hdr.code = TVN_SELCHANGED;
        nm.itemOld.hItem = reinterpret_cast<HTREEITEM>(e.GetOldItem().GetID());
        nm.itemNew.hItem = reinterpret_cast<HTREEITEM>(e.GetItem().GetID());
        nm.itemNew.lParam = CTreeCtrl::DataOf(static_cast<wxTreeCtrl*>(source), e.GetItem());
    } else {
        // A right click carries no items: itemOld and itemNew stay zero, so the handler must find
        // the item itself.
        nm.hdr.code = NM_RCLICK;
    }
    SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

void CWnd::OnWxList(wxListEvent& e)
{
    wxWindow* source = ChildSource(GetWx(), e);
    if (!source) {
        e.Skip();
        return;
    }
    NMLISTVIEW nm{};
    nm.hdr = {HwndOf(source), static_cast<UINT_PTR>(source->GetId()), 0};
    nm.iItem = static_cast<int>(e.GetIndex());
    if (e.GetEventType() == wxEVT_LIST_ITEM_RIGHT_CLICK) {
        nm.hdr.code = NM_RCLICK;
    } else {
        nm.hdr.code = LVN_ITEMCHANGED;
        nm.uChanged = LVIF_STATE;
        // The two states mirror each other: selecting an item gives new LVIS_SELECTED and old 0,
        // deselecting the reverse. Moving the selection can therefore bring two notifications, one
        // for each item.
        nm.uNewState = e.GetEventType() == wxEVT_LIST_ITEM_SELECTED ? LVIS_SELECTED : 0;
        nm.uOldState = nm.uNewState ? 0 : LVIS_SELECTED;
    }
    SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

void CWnd::OnWxSpin(wxSpinEvent& e)
{
    wxWindow* source = ChildSource(GetWx(), e);
    if (!source) {
        e.Skip();
        return;
    }
    // The buddy control is updated directly; no message is sent to this window for a spin.
    CSpinButtonCtrl::UpdateBuddy(static_cast<wxSpinButton*>(source));
}

void CWnd::OnWxClose(wxCloseEvent& e)
{
    if (!m_hWnd) {
        e.Skip();
        return;
    }
    e.Veto();  // whether the window closes is the message's handling
    // Unless a handler takes it, WM_CLOSE ends in DefWindowProc, which sends the IDCANCEL command.
    SendMessage(WM_CLOSE);
}

void CWnd::OnWxPaint(wxPaintEvent& e)
{
    // WM_PAINT is sent only if the message map has an entry for it; otherwise the toolkit paints
    // alone. Even when it is sent, the event is skipped afterwards so that the toolkit still does
    // its own painting.
    if (!FindMessageEntry(WM_PAINT, 0, 0) || e.GetEventObject() != GetWx()) {
        e.Skip();
        return;
    }
    SendMessage(WM_PAINT);
    e.Skip();
}
