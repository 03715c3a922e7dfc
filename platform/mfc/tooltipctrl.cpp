/*
 * Keeps a text for each registered control and hands it to the toolkit as that control's tooltip,
 * broken between words to keep within the maximum width. The map holds the text unwrapped, so that
 * a new width can wrap it afresh. Create has to come first, since AddTool refuses to work without
 * the tool control's own window. Callers use the methods directly or send the TTM_ messages, which
 * lead to the same methods.
 */
#include "platform/mfc/tooltipctrl.h"

#include "platform/mfc/codepage.h"

#include <wx/dcmemory.h>
#include <wx/window.h>

IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

CToolTipCtrl::CToolTipCtrl() = default;

CToolTipCtrl::~CToolTipCtrl()
{
    for (auto& [hwnd, text] : m_tools)
        Forget(hwnd);
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD)
{
    if (m_hWnd || !parent || !parent->m_hWnd)
        return FALSE;
    // The tool control's own window: never shown, gone with its dialog.
    wxWindow* w = new wxWindow(parent->GetWx(), wxID_ANY, wxPoint(0, 0), wxSize(0, 0));
    w->Hide();
    return Attach(HwndOf(w));
}

// Fills each line with words and breaks before the first one that no longer fits. With width 7 and
// a measure of one per character, "aaa bbb ccc" keeps "aaa bbb" together (7 is not over 7) and
// puts "ccc" on the next line.
std::string CToolTipCtrl::Wrap(const std::string& text, int width,
                               const std::function<int(const std::string&)>& measure)
{
    if (width <= 0)
        return text;
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string current;
        size_t p = 0;
        while (p < line.size()) {
            size_t space = line.find(' ', p);
            std::string word = line.substr(p, space == std::string::npos ? std::string::npos : space - p);
            std::string candidate = current.empty() ? word : current + " " + word;
            // An empty current takes its word unmeasured, so a word wider than the width stays
            // whole on a line of its own and no empty line is put before it.
            if (!current.empty() && measure(candidate) > width) {
                out += current + "\n";
                current = word;
            } else {
                current = candidate;
            }
            if (space == std::string::npos)
                break;
            p = space + 1;
        }
        out += current;
        if (nl == std::string::npos)
            break;
        out += "\n";
        start = nl + 1;
    }
    return out;
}

void CToolTipCtrl::Apply(HWND control)
{
    wxWindow* w = reinterpret_cast<wxWindow*>(control);
    wxMemoryDC dc;
    dc.SetFont(w->GetFont());
    // Lines are measured in the control's own font. The control must be in the map already, or
    // this lookup would add an empty entry for it.
    std::string wrapped = Wrap(m_tools[control], m_maxWidth, [&](const std::string& line) {
        return dc.GetTextExtent(AfxFromCp1252(line)).x;
    });
    w->SetToolTip(AfxFromCp1252(wrapped));
}

void CToolTipCtrl::Forget(HWND control)
{
    // Only while the dialog lives: its controls go with it, and their tooltips with them.
    if (m_hWnd)
        reinterpret_cast<wxWindow*>(control)->UnsetToolTip();
}

BOOL CToolTipCtrl::AddTool(CWnd* control, LPCTSTR text)
{
    if (!m_hWnd || !control || !control->m_hWnd)
        return FALSE;
    m_tools[control->m_hWnd] = text ? text : "";
    Apply(control->m_hWnd);
    return TRUE;
}

void CToolTipCtrl::DelTool(CWnd* control)
{
    if (!control || !m_tools.count(control->m_hWnd))
        return;
    Forget(control->m_hWnd);
    m_tools.erase(control->m_hWnd);
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* control)
{
    // AddTool would register an unknown control, so only one that is already known gets the new
    // text.
    if (control && m_tools.count(control->m_hWnd))
        AddTool(control, text);
}

CString CToolTipCtrl::GetToolText(CWnd* control) const
{
    auto it = control ? m_tools.find(control->m_hWnd) : m_tools.end();
    return it == m_tools.end() ? CString() : CString(it->second);
}

int CToolTipCtrl::SetMaxTipWidth(int width)
{
    int old = m_maxWidth;
    m_maxWidth = width;
    for (auto& [hwnd, text] : m_tools)
        Apply(hwnd);
    return old;
}

LRESULT CToolTipCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TTM_ADDTOOLA:
    case TTM_DELTOOLA: {
        const TOOLINFOA* ti = reinterpret_cast<const TOOLINFOA*>(lParam);
        // uId is a window handle only when this flag is set; a tool described by a rectangle is
        // refused.
        if (!ti || !(ti->uFlags & TTF_IDISHWND))
            return FALSE;
        CWnd* control = CWnd::FromHandle(reinterpret_cast<HWND>(ti->uId));
        if (message == TTM_DELTOOLA) {
            DelTool(control);
            return 0;
        }
        return AddTool(control, ti->lpszText);
    }
    case TTM_SETMAXTIPWIDTH:
        return SetMaxTipWidth(static_cast<int>(lParam));
    case TTM_GETMAXTIPWIDTH:
        return m_maxWidth;
    case TTM_GETTOOLCOUNT:
        return GetToolCount();
    case TTM_ACTIVATE:
        return 0;
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
