/*
 * Builds a wxFont from the desktop's GUI font, so a size or face the caller leaves out keeps the
 * desktop's. A new font replaces the old one, which ends pointers obtained from Get.
 */
#include "platform/mfc/font.h"

#include "platform/mfc/codepage.h"

#include <wx/font.h>
#include <wx/settings.h>

#include <cstdlib>

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreatePointFont(int tenthsOfPoint, const char* faceName)
{
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // Rounds tenths to whole points: 85 gives 9, 84 gives 8.
    f.SetPointSize(tenthsOfPoint > 0 ? (tenthsOfPoint + 5) / 10 : f.GetPointSize());
    if (faceName && *faceName)
        f.SetFaceName(AfxFromCp1252(faceName));
    m_font = std::make_unique<wxFont>(f);
    return TRUE;
}

BOOL CFont::CreateFont(int height, int weight, bool italic, const char* faceName)
{
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The sign is dropped, so -13 and 13 both mean 13 pixels.
    if (height != 0)
        f.SetPixelSize(wxSize(0, std::abs(height)));
    f.SetWeight(weight >= FW_BOLD ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    f.SetStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    if (faceName && *faceName)
        f.SetFaceName(AfxFromCp1252(faceName));
    m_font = std::make_unique<wxFont>(f);
    return TRUE;
}

void CFont::DeleteObject()
{
    m_font.reset();
}
