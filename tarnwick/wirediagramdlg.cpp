/*
 * Paints the plug table once into an in-memory bitmap and hands it out as the string array of an
 * XPM image. Drawing() has Draw() paint the boxes, with the font that ConnectionFont() measured,
 * saves the bitmap as XPM source text and cuts the quoted strings out of it. Strings and pointers
 * stay in two file-level vectors, so the returned array remains valid between calls. Without a
 * wxApp, or when saving fails, callers get a one-pixel blank image.
 */
#include "tarnwick/wirediagramdlg.h"

#include "tarnwick/toolsresource.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/xpmdecod.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

BEGIN_MESSAGE_MAP(CWireDiagramDlg, CDialog)
END_MESSAGE_MAP()

const CWireDiagramDlg::Plug CWireDiagramDlg::kPlugs[5] = {
    {"RS232 DB9F", {"RXD 2 to TXD 3", "DTR 4 to DSR 6 and DCD 1", "RTS 7 to CTS 8 and RI 9"}},
    {"RS422 DB9F", {"TXD- 3 to RXD- 8", "TXD+ 7 to RXD+ 4", nullptr}},
    {"RS232 RJ-12", {"RTS 1 to CTS 6", "TXD 3 to RXD 4", nullptr}},
    {"RS232 DB25F", {"RXD 3 to TXD 2", "RTS 4 to CTS 5 and RI 22", "DTR 20 to DSR 6 and DCD 8"}},
    {"RS232 RJ-45", {"RTS 1 to CTS 8", "DSR 2 to DTR 7 and DCD 3", "RXD 4 to TXD 5"}},
};

// The comma expression runs TarnwickAddToolResources() before CDialog's constructor gets the id; a
// call in the body would come too late for that.
CWireDiagramDlg::CWireDiagramDlg(CWnd* parent) : CDialog((TarnwickAddToolResources(), IDD_WIREDIAGRAM), parent) {}

namespace {

// g_xpm points into these strings, so g_lines must not change once g_xpm is filled.
std::vector<std::string> g_lines;
std::vector<const char*> g_xpm;

const char* const kBlank[] = {"1 1 1 1", "  c None", " "};

const int kBoxWidth = 220, kTextIndent = 32, kTextMargin = 10;

// The connections' font: the largest, up to 9 points, in which the longest connection stands
// clear of its box's right border.
wxFont ConnectionFont(wxMemoryDC& dc)
{
    for (int points = 9;; --points) {
        wxFont font{wxFontInfo(points)};
        dc.SetFont(font);
        int widest = 0;
        for (const CWireDiagramDlg::Plug& p : CWireDiagramDlg::kPlugs)
            for (const char* c : p.connections)
                if (c)
                    widest = std::max(widest, dc.GetTextExtent(c).x);
        // Six points is taken even when too wide, which ends the loop. A text 178 wide still fits,
        // as 32 + 178 + 10 = 220.
        if (points <= 6 || kTextIndent + widest + kTextMargin <= kBoxWidth)
            return font;
    }
}

// Each plug a box with its name and, for every joined pin group, a line between the pins.
void Draw(wxMemoryDC& dc)
{
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetTextForeground(*wxBLACK);
    const wxFont connections = ConnectionFont(dc);
    dc.SetFont(wxFont(wxFontInfo(12).Bold()));
    dc.DrawText("Loopback Plug Wiring Diagrams", 110, 8);
    for (int i = 0; i < 5; i++) {
        const CWireDiagramDlg::Plug& p = CWireDiagramDlg::kPlugs[i];
        // Two columns: plug 3 lands at x 238, y 184; plug 4, at y 324, ends at 444, just above the
        // notes.
        int x = i % 2 == 0 ? 10 : 238, y = 44 + (i / 2) * 140;
        dc.SetPen(wxPen(*wxBLACK, 2));
        dc.SetBrush(wxBrush(wxColour(230, 230, 230)));
        dc.DrawRoundedRectangle(x, y, kBoxWidth, 120, 8);
        dc.SetFont(wxFont(wxFontInfo(10).Bold()));
        dc.DrawText(p.name, x + 10, y + 6);
        dc.SetFont(connections);
        for (int k = 0; k < 3 && p.connections[k]; k++) {
            int ly = y + 36 + k * 28;
            dc.SetPen(wxPen(wxColour(200, 0, 0), 2));
            dc.DrawCircle(x + 14, ly + 7, 4);
            dc.DrawLine(x + 14, ly + 7, x + 28, ly + 7);
            dc.DrawText(p.connections[k], x + kTextIndent, ly);
        }
    }
    dc.SetFont(wxFont(wxFontInfo(9)));
    dc.DrawText("The RJ-12 and RJ-45 plugs are drawn with the clip on top,", 16, 448);
    dc.DrawText("pins facing the viewer and the cable away from the viewer.", 16, 462);
}

}  // namespace

const char* const* CWireDiagramDlg::Drawing()
{
    static std::once_flag once;
    // Tested outside the once flag, so a call made before the application exists does not use up
    // the one drawing.
    if (!wxTheApp)
        return kBlank;
    std::call_once(once, [] {
        wxBitmap bitmap(468, 481);
        {
            // The inner scope destroys the DC and so releases the bitmap before it is converted.
            wxMemoryDC dc(bitmap);
            Draw(dc);
        }
        wxImage image = bitmap.ConvertToImage();
        if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM))
            wxImage::AddHandler(new wxXPMHandler);
        wxMemoryOutputStream out;
        if (!image.SaveFile(out, wxBITMAP_TYPE_XPM))
            return;
        std::string text(out.GetLength(), '\0');
        out.CopyTo(&text[0], text.size());
        // The strings of the C source, in order.
        for (size_t at = 0; (at = text.find('"', at)) != std::string::npos;) {
            size_t end = text.find('"', at + 1);
            if (end == std::string::npos)
                break;
            g_lines.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        }
        // Pointers are taken only after the last push_back, since a growing vector moves its
        // strings.
        for (auto& l : g_lines)
            g_xpm.push_back(l.c_str());
    });
    return g_xpm.empty() ? kBlank : g_xpm.data();
}
