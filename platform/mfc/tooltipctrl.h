// CToolTipCtrl: explanations shown when the mouse rests on a dialog's controls. The tool
// control keeps each tool's text (as the system's tooltip control does) and gives the control
// its toolkit tooltip, wrapped to the maximum width: explicit line breaks stay, and a line
// wider than the width breaks between words.
#pragma once

#include "platform/mfc/wnd.h"

#include <functional>
#include <map>
#include <string>

#define TTF_IDISHWND 0x0001
#define TTF_SUBCLASS 0x0010
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)

struct TOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};

class CToolTipCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolTipCtrl)
public:
    CToolTipCtrl();
    ~CToolTipCtrl() override;
    virtual BOOL Create(CWnd* parent, DWORD style = 0);
    // Registers control with text (replacing an earlier text of the same control).
    BOOL AddTool(CWnd* control, LPCTSTR text);
    void DelTool(CWnd* control);
    void UpdateTipText(LPCTSTR text, CWnd* control);
    int GetToolCount() const { return static_cast<int>(m_tools.size()); }
    // The text registered for control ("" when none).
    CString GetToolText(CWnd* control) const;
    // Pixels; -1 for no limit. Returns the previous width.
    int SetMaxTipWidth(int width);
    int GetMaxTipWidth() const { return m_maxWidth; }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Wraps text to width by measure (the pixel width of a line); width <= 0 leaves it.
    static std::string Wrap(const std::string& text, int width,
                            const std::function<int(const std::string&)>& measure);

private:
    void Apply(HWND control);
    void Forget(HWND control);
    std::map<HWND, std::string> m_tools;
    int m_maxWidth = -1;
};
