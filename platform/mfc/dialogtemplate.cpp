/*
 * Converts dialog units to pixels for the display's own font. BaseUnitsOf measures the font from
 * TemplateFont and BaseUnitsFromExtent averages the width; MapDialogUnits then scales a rectangle
 * by those units through MulDiv.
 */
#include "platform/mfc/dialogtemplate.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/settings.h>

#include <cstdlib>

const DialogItem* DialogTemplate::Find(int itemId) const
{
    // The first of several items sharing an id wins. The pointer leads into items and dies when
    // that vector reallocates.
    for (const DialogItem& item : items)
        if (item.id == itemId)
            return &item;
    return nullptr;
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // The product needs 64 bits. Rounding works on absolute values so halves move away from zero:
    // 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7 gives -11.
    long long product = static_cast<long long>(number) * numerator;
    bool negative = (product < 0) != (denominator < 0);
    long long a = std::llabs(product);
    long long d = std::llabs(static_cast<long long>(denominator));
    long long q = (a + d / 2) / d;
    return static_cast<int>(negative ? -q : q);
}

DialogBaseUnits BaseUnitsFromExtent(int extentOf52Letters, int charHeight)
{
    return {(extentOf52Letters + 26) / 52, charHeight};
}

RECT MapDialogUnits(const RECT& u, DialogBaseUnits base)
{
    return {MulDiv(u.left, base.cx, 4), MulDiv(u.top, base.cy, 8), MulDiv(u.right, base.cx, 4),
            MulDiv(u.bottom, base.cy, 8)};
}

wxFont TemplateFont(const DialogTemplate& t)
{
    // The programs' fonts are the classic sans-serif dialog fonts; the desktop's sans-serif
    // face at the template's size stands for them.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetFamily(wxFONTFAMILY_SWISS);
    if (t.pointSize > 0)
        font.SetPointSize(t.pointSize);
    return font;
}

DialogBaseUnits BaseUnitsOf(const DialogTemplate& t)
{
    // A memory DC needs a bitmap before it can measure; one pixel will do, as nothing is drawn.
    wxBitmap bitmap(1, 1);
    wxMemoryDC dc(bitmap);
    dc.SetFont(TemplateFont(t));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
    return BaseUnitsFromExtent(w, dc.GetCharHeight());
}
