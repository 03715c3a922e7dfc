// A template laid out on the display as a user reads it: a multi-line text to read wraps unless
// it scrolls sideways as typed, a picture the window never shows takes no room, a progress bar
// stands at the toolkit's own height in the middle of its rectangle, a spin button's field holds
// the widest number of its range, and lists and texts show whole rows.
#include "platform/mfc/afx.h"
#include "platform/mfc/toolkitsize.h"

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum {
    IDD_FIT = 600,
    ID_TEXT = 6001,
    ID_TYPED = 6002,
    ID_PICTURE = 6003,
    ID_CLOSE = 6004,
    ID_BAR = 6005,
    ID_FIELD = 6006,
    ID_SPIN = 6007,
    ID_PORTS = 6008,
    ID_LOG = 6009,
    IDB_LARGE = 160,
};

// A picture far larger than the template's room for it.
std::vector<std::string> g_rows;
std::vector<const char*> g_large;

const char* const* LargePicture()
{
    if (g_large.empty()) {
        g_rows = {"400 400 1 1", "x c #204080"};
        g_rows.insert(g_rows.end(), 400, std::string(400, 'x'));
        for (const std::string& r : g_rows)
            g_large.push_back(r.c_str());
    }
    return g_large.data();
}

class TemplateFitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AfxAddBitmap(IDB_LARGE, LargePicture());
        DialogTemplate t{IDD_FIT, "Fit", 300, 200, "MS Sans Serif", 8, 0, {}};
        t.items = {
            {ID_TEXT, CtlKind::Edit, "", 5, 5, 140, 40, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL},
            {ID_TYPED, CtlKind::Edit, "", 150, 5, 140, 40, ES_MULTILINE | ES_AUTOHSCROLL | WS_HSCROLL},
            {ID_PICTURE, CtlKind::Bitmap, "", 5, 50, 20, 20, 0, WS_VISIBLE, IDB_LARGE},
            {ID_CLOSE, CtlKind::PushButton, "Close", 5, 75, 50, 14},
            {ID_BAR, CtlKind::Progress, "", 5, 95, 140, 12},
            {ID_FIELD, CtlKind::Edit, "", 150, 95, 18, 12, ES_NUMBER},
            {ID_SPIN, CtlKind::UpDown, "", 168, 95, 10, 12, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT},
            {ID_PORTS, CtlKind::ListBox, "", 5, 112, 140, 53},
            {ID_LOG, CtlKind::Edit, "", 150, 112, 140, 53, ES_MULTILINE | ES_READONLY | WS_VSCROLL},
        };
        AfxAddDialogTemplate(t);
    }
    void TearDown() override { AfxClearResources(); }
};

class FitDlg : public CDialog {
public:
    FitDlg() : CDialog(IDD_FIT) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(ID_SPIN)))
            spin->SetRange32(1, 99999);
        return TRUE;
    }
};

}  // namespace

TEST_F(TemplateFitTest, ControlsPlacedAsAUserReadsThem)
{
    FitDlg d;
    ASSERT_TRUE(d.Create(IDD_FIT));
    wxWindow* w = d.GetWx();
    auto rect = [&](int id) { return w->FindWindow(id)->GetRect(); };

    // Horizontal scrolling only where the template types sideways.
    EXPECT_FALSE(w->FindWindow(ID_TEXT)->HasFlag(wxTE_DONTWRAP));
    EXPECT_TRUE(w->FindWindow(ID_TYPED)->HasFlag(wxTE_DONTWRAP));

    // The hidden picture pushes nothing down: the button stays in its template row.
    RECT close = MapDialogUnits({5, 75, 55, 89}, BaseUnitsOf(*AfxFindDialogTemplate(IDD_FIT)));
    EXPECT_LT(rect(ID_CLOSE).y, close.top + 40) << "the button moved down by the hidden picture";

    // The bar at the toolkit's own height, in the middle of where the template puts it.
    wxWindow* bar = w->FindWindow(ID_BAR);
    EXPECT_EQ(rect(ID_BAR).height, AfxToolkitOwnHeight(bar));
    EXPECT_LT(std::abs(rect(ID_BAR).GetTop() + rect(ID_BAR).height / 2 -
                       (rect(ID_FIELD).GetTop() + rect(ID_FIELD).height / 2)),
              rect(ID_FIELD).height / 2);

    // The field beside the spin button holds 99999; the button stands right beside it.
    wxWindow* field = w->FindWindow(ID_FIELD);
    EXPECT_GE(rect(ID_FIELD).width, field->GetTextExtent("99999").x + AfxFieldFrame(field));
    EXPECT_EQ(rect(ID_SPIN).x, rect(ID_FIELD).GetRight() + 1);

    // Whole rows: the list's and the text's rows fill their visible height.
    int row = AfxListRowHeight(w->FindWindow(ID_PORTS));
    ASSERT_GT(row, 0);
    EXPECT_EQ((rect(ID_PORTS).height - 2) % row, 0) << rect(ID_PORTS).height << " for rows of " << row;
    int line = AfxLineHeight(w->FindWindow(ID_LOG));
    EXPECT_EQ((rect(ID_LOG).height - 2) % line, 0) << rect(ID_LOG).height << " for lines of " << line;
    d.DestroyWindow();
}
