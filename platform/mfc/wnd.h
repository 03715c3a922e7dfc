// CWnd: a window of the class library over a toolkit window. m_hWnd is the wxWindow itself;
// every call goes to the widget, so the widget is the one place that holds the control's
// state. The toolkit's own event loop runs; the events of a dialog's controls come to the
// dialog as WM_COMMAND and WM_NOTIFY messages and go through its message map.
//
// Messages: SendMessage runs WindowProc at once (message map first, then DefWindowProc).
// PostMessage queues the message for the main loop; while a dialog script runs (tests), posted
// messages and timers wait for the script to deliver them instead (dialogscript.h).
#pragma once

#include "platform/mfc/cmdtarget.h"
#include "platform/mfc/string.h"

#include <map>
#include <memory>

class wxWindow;
class wxEvent;
class wxCommandEvent;
class wxCloseEvent;
class wxPaintEvent;
class wxWindowDestroyEvent;
class wxTreeEvent;
class wxListEvent;
class wxSpinEvent;
class CDataExchange;
class CFont;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
    DECLARE_MESSAGE_MAP()
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    wxWindow* GetWx() const { return reinterpret_cast<wxWindow*>(m_hWnd); }
    static HWND HwndOf(const wxWindow* w) { return reinterpret_cast<HWND>(const_cast<wxWindow*>(w)); }
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to the window; for a window without one, a wrapper of the class
    // that fits the widget (CButton, CEdit, ...), kept until the widget goes.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);

    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Attaches this object to control id of parent (which must have it).
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual BOOL DestroyWindow();

    // Child controls. GetDlgItem of an id the window lacks throws std::logic_error naming the
    // window and the id; FindDlgItem returns null instead, for code that asks.
    CWnd* GetDlgItem(int id) const;
    CWnd* FindDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, CString& text) const;
    int GetDlgItemText(int id, LPTSTR buffer, int size) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int first, int last, int check);
    int GetCheckedRadioButton(int first, int last) const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int cmd);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void SetWindowText(LPCTSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowText(LPTSTR buffer, int size) const;
    int GetWindowTextLength() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    void SetFont(CFont* font, BOOL redraw = TRUE);
    HICON SetIcon(HICON icon, BOOL big);

    // Rectangles: window rectangles in screen coordinates, client rectangles from 0,0.
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    int SetScrollPos(int bar, int pos, BOOL redraw = TRUE);
    void UpdateWindow();
    void Invalidate(BOOL erase = TRUE);
    void CenterWindow(CWnd* alternate = nullptr);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // A timer sends WM_TIMER with its id every elapse milliseconds until killed or the window
    // goes. Setting an id again restarts it.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const;

    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = 0);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);

    // A name for messages: the class, the template id and the caption where there are some.
    virtual std::string Describe() const;

    // Default handlers that the ON_WM_ entries of a class without its own reach.
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnPaint();
    afx_msg BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);

    // Delivers a message as the main loop does: ignored when the window has gone since.
    static void DeliverPosted(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Windows whose children's events come to this object as messages (dialogs, pages,
    // sheets) call this once their window exists.
    void RouteChildEvents();
    // Sends message to the map and DefWindowProc; the result.
    LRESULT Default();
    virtual void PostNcDestroy() {}
    // True when the window was made by this object and is destroyed with it.
    bool m_ownsWindow = false;

private:
    class Timer;
    void OnWxDestroy(wxWindowDestroyEvent& e);
    void OnWxCommand(wxCommandEvent& e);
    void OnWxText(wxCommandEvent& e);
    void OnWxTree(wxTreeEvent& e);
    void OnWxList(wxListEvent& e);
    void OnWxSpin(wxSpinEvent& e);
    void OnWxClose(wxCloseEvent& e);
    void OnWxPaint(wxPaintEvent& e);
    void Unroute();
    bool m_routing = false;
    bool m_destroying = false;
    MSG m_current{};
    std::map<UINT_PTR, std::unique_ptr<Timer>> m_timers;
};

// The mouse position in screen coordinates.
BOOL GetCursorPos(LPPOINT point);

// The system's control container and 3-D controls need no set-up here.
inline void AfxEnableControlContainer() {}

// Throws std::logic_error: "<window>: no control <id>".
[[noreturn]] void AfxFailMissingControl(const CWnd* window, int id);
