/*
 * Creates static text controls and changes the picture of picture controls, on top of wxWidgets
 * windows. The two setters look up XPM data by resource id, throw when there is none for the id,
 * and otherwise hand a bitmap built from it to the wxStaticBitmap behind the object.
 */
#include "platform/mfc/static.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/resources.h"

#include <wx/bitmap.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <stdexcept>

IMPLEMENT_DYNAMIC(CStatic, CWnd)

BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT& r, CWnd* parent, UINT id)
{
    // 0xFFFF is the system's "no id" (IDC_STATIC as a word), which the toolkit knows as any.
    int wxId = (id == 0xFFFF || id == static_cast<UINT>(IDC_STATIC)) ? wxID_ANY : static_cast<int>(id);
    wxWindow* w = new wxStaticText(parent->GetWx(), wxId, AfxFromCp1252(text),
                                   wxPoint(r.left, r.top),
                                   wxSize(r.right - r.left, r.bottom - r.top));
    w->Show((style & WS_VISIBLE) != 0);
    return Attach(HwndOf(w));
}

void CStatic::SetIconResource(UINT id)
{
    const char* const* xpm = AfxFindIcon(id);
    if (!xpm)
        throw std::logic_error(Describe() + ": no icon " + std::to_string(id));
    // The cast gives null for a control of another kind, which is then left unchanged without an
    // error; only an unknown id throws.
    if (wxStaticBitmap* b = dynamic_cast<wxStaticBitmap*>(GetWx()))
        b->SetBitmap(wxBitmap(xpm));
}

void CStatic::SetBitmapResource(UINT id)
{
    const char* const* xpm = AfxFindBitmap(id);
    if (!xpm)
        throw std::logic_error(Describe() + ": no bitmap " + std::to_string(id));
    if (wxStaticBitmap* b = dynamic_cast<wxStaticBitmap*>(GetWx()))
        b->SetBitmap(wxBitmap(xpm));
}
