// The examiner on windows laid out wrong on purpose: each fault is found and names its control,
// and a window laid out right has no finding.
#include "layoutcheck/layoutexaminer.h"

#include "platform/mfc/toolkitsize.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Ends each finding with a newline, so an empty list gives "" and a failed check prints one
// finding a line.
std::string Joined(const std::vector<std::string>& findings)
{
    std::string all;
    for (const std::string& f : findings)
        all += f + "\n";
    return all;
}

// The list or text made as high as whole rows and half a row, whatever the toolkit's row
// height (measured on the screen).
void ShowRowsAndAHalf(wxWindow& d, wxWindow* scrolled, int rows)
{
    // The window has to be on the screen and its pending events handled before the scroll state is
    // read, since the row height is measured from what is displayed. The parent is the dialog,
    // because d is the panel the controls stand on.
    d.GetParent()->Show();
    kelvo::test::PumpPending();
    AfxScrollState state;
    // A failed assertion leaves this helper alone: the case goes on to Examine with the control at
    // its old height, and the test still fails.
    ASSERT_TRUE(AfxGetScrollState(scrolled, state));
    ASSERT_GT(state.row, 0);
    wxSize size = scrolled->GetSize();
    // size.y - state.shown is the part of the height that shows no rows, such as the border, and
    // is kept. With a height of 100, 96 shown, rows of 20 and rows = 4, the new height is 100 - 96
    // + 80 + 10 = 94, so the fifth row is cut in half.
    scrolled->SetSize(size.x, size.y - state.shown + rows * state.row + state.row / 2);
}

// Runs a table of faults, each built in a fresh window, and looks for the expected words among the
// joined findings. Further findings for the same window do not fail a case.
TEST(LayoutExaminer, FindsEachFaultAndNamesItsControl)
{
    // The lambdas hold this by reference, so it must outlive the table. The expected findings
    // spell it out as 90x40 and change with it.
    const wxSize ok(90, 40);
    struct Case {
        const char* fault;
        std::function<void(wxWindow&, LayoutExaminer&)> make;
        // Stops before any number that depends on the font or theme, such as the width a text
        // needs.
        const char* finding;  // a part of the finding, with the control's id
    } cases[] = {
        {"outside", [&](wxWindow& d, LayoutExaminer&) { new wxButton(&d, 101, "Go", wxPoint(250, 10), ok); },
         "control 101 (wxButton \"Go\") at 250,10 90x40 lies outside the client area"},
        {"overlap",
         [&](wxWindow& d, LayoutExaminer&) {
             // A covers x 10 to 100 and y 10 to 50, B starts at 50,20: they share 50 x 30 px.
             new wxButton(&d, 102, "A", wxPoint(10, 10), ok);
             new wxButton(&d, 103, "B", wxPoint(50, 20), ok);
         },
         "control 102 (wxButton \"A\") at 10,10 90x40 and control 103 (wxButton \"B\") at 50,20 90x40 overlap"},
        {"across a group box",
         [&](wxWindow& d, LayoutExaminer&) {
             // The box covers 10,10 to 160,110. Button 105 lies wholly inside it, while 106
             // reaches 210,120 and so crosses its right and bottom edges.
             new wxStaticBox(&d, 104, "Box", wxPoint(10, 10), wxSize(150, 100));
             new wxButton(&d, 105, "In", wxPoint(20, 30), ok);
             new wxButton(&d, 106, "Out", wxPoint(120, 80), ok);
         },
         "control 104 (wxStaticBox \"Box\") at 10,10 150x100 and control 106"},
        {"cut label",
         [&](wxWindow& d, LayoutExaminer&) {
             new wxStaticText(&d, 107, "Poll Interval (seconds)", wxPoint(10, 10), wxSize(40, 20),
                              wxST_NO_AUTORESIZE);
         },
         "control 107 (wxStaticText \"Poll Interval (seconds)\") is 40 px wide"},
        {"squeezed button",
         [&](wxWindow& d, LayoutExaminer&) { new wxButton(&d, 108, "...", wxPoint(10, 10), wxSize(15, 40)); },
         "control 108 (wxButton \"...\") is 15 px wide"},
        {"narrow combo",
         [&](wxWindow& d, LayoutExaminer&) {
             wxArrayString items;
             items.Add("kelvo.qtkmail.example");
             new wxComboBox(&d, 109, "", wxPoint(10, 10), wxSize(60, -1), items);
         },
         "control 109 (wxComboBox) is 60 px wide, \"kelvo.qtkmail.example\" needs"},
        {"field narrower than its default",
         [&](wxWindow& d, LayoutExaminer& examiner) {
             // The field itself is empty: the text it is too narrow for comes from ExpectText,
             // matched by the id.
             new wxTextCtrl(&d, 110, "", wxPoint(10, 10), wxSize(60, -1));
             examiner.ExpectText(110, "qtkmail.example");
         },
         "control 110 (wxTextCtrl) is 60 px wide, \"qtkmail.example\" needs"},
        {"cut heading",
         [&](wxWindow& d, LayoutExaminer&) {
             wxListCtrl* list = new wxListCtrl(&d, 111, wxPoint(10, 10), wxSize(200, 100), wxLC_REPORT);
             list->InsertColumn(0, "Description", wxLIST_FORMAT_LEFT, 20);
         },
         "control 111 (wxListCtrl): column \"Description\" is 20 px wide"},
        {"title",
         [&](wxWindow& d, LayoutExaminer&) {
             // The title belongs to the dialog, which is the parent of the panel passed in.
             static_cast<wxDialog*>(d.GetParent())->SetTitle("Primary User Account Management");
         },
         "px wide, its title \"Primary User Account Management\" needs"},
        {"text to read that does not wrap",
         [&](wxWindow& d, LayoutExaminer&) {
             new wxTextCtrl(&d, 112, "You may pass the installer on to others only as you received it.",
                            wxPoint(10, 10), wxSize(120, 80), wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
         },
         "control 112 (wxTextCtrl): its lines are up to"},
        {"page over its sheet's tree",
         [&](wxWindow& d, LayoutExaminer&) {
             // The page placed left of where the book put it, over the tree.
             wxTreebook* book = new wxTreebook(&d, 113, wxPoint(5, 5), wxSize(290, 190));
             book->AddPage(new wxPanel(book, 114), "Connection");
             // The book must have placed its page before the page is moved, otherwise the
             // rectangle read below is not the final one. Moving the left edge by 20 and widening
             // by 20 keeps the right edge where it was.
             d.GetParent()->Show();
             kelvo::test::PumpPending();
             wxRect page = book->GetPage(0)->GetRect();
             book->GetPage(0)->SetSize(page.x - 20, page.y, page.width + 20, page.height);
         },
         "and control 114 (wxPanel) at"},
        {"window larger than the screen",
         [&](wxWindow& d, LayoutExaminer&) { d.GetParent()->SetSize(1030, 400); },
         "the window is 1030 x 400 px and its frame"},
        {"list cut without its scroll bar",
         [&](wxWindow& d, LayoutExaminer&) {
             wxArrayString ports;
             for (int i = 1; i <= 20; ++i)
                 ports.Add(wxString::Format("COM%d", i));
             // Twenty entries against four and a half visible rows leave plenty below the cut.
             ShowRowsAndAHalf(d, new wxListBox(&d, 115, wxPoint(10, 10), wxSize(120, 100), ports), 4);
         },
         "control 115 (wxListBox): its last row is cut"},
        {"text cut without its scroll bar",
         [&](wxWindow& d, LayoutExaminer&) {
             wxString notice;
             for (int i = 1; i <= 20; ++i)
                 notice << "Line " << i << "\n";
             ShowRowsAndAHalf(d, new wxTextCtrl(&d, 120, notice, wxPoint(10, 10), wxSize(150, 100),
                                                wxTE_MULTILINE | wxTE_READONLY), 3);
         },
         "control 120 (wxTextCtrl): its last row is cut"},
        {"heading past the list's edge",
         [&](wxWindow& d, LayoutExaminer&) {
             wxListCtrl* list = new wxListCtrl(&d, 116, wxPoint(10, 10), wxSize(200, 100), wxLC_REPORT);
             // The second heading runs from 160 to 160 + 100 = 260, past the list's width of 200.
             list->InsertColumn(0, "Account", wxLIST_FORMAT_LEFT, 160);
             list->InsertColumn(1, "Subject", wxLIST_FORMAT_LEFT, 100);
         },
         "control 116 (wxListCtrl): the heading \"Subject\" runs from 160"},
        {"button away from its field",
         [&](wxWindow& d, LayoutExaminer&) {
             // The field ends at 10 + 100 = 110 and the button starts at 200, hence the 90 px in
             // the finding.
             new wxTextCtrl(&d, 117, "", wxPoint(10, 10), wxSize(100, -1));
             new wxButton(&d, 118, "...", wxPoint(200, 10), wxDefaultSize, wxBU_EXACTFIT);
         },
         "control 118 (wxButton \"...\") stands 90 px right of control 117 (wxTextCtrl)"},
        {"progress bar taller than the toolkit draws it",
         [&](wxWindow& d, LayoutExaminer&) { new wxGauge(&d, 119, 100, wxPoint(10, 10), wxSize(200, 30)); },
         "control 119 (wxGauge) is 30 px high: the toolkit draws its bar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The controls on a panel that fills the window's 300 by 200 client area.
        wxDialog d(nullptr, wxID_ANY, "OK", wxDefaultPosition, wxSize(300, 200));
        wxPanel* panel = new wxPanel(&d, wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
        // A new examiner for each case, so a text expected in one is not looked for in the next.
        LayoutExaminer examiner;
        c.make(*panel, examiner);
        d.Show();
        kelvo::test::PumpPending();
        // Examines the dialog rather than the panel, so that the title and the window's own size
        // are covered too.
        std::string findings = Joined(examiner.Examine(&d, "Window"));
        // An expectation, not an assertion: the remaining cases still run after a miss.
        EXPECT_NE(findings.find(c.finding), std::string::npos) << findings;
        d.Hide();
    }
}

// The counterpart of the faults above: correct neighbours, nesting and sizes must not be reported.
TEST(LayoutExaminer, AWindowLaidOutRightHasNoFinding)
{
    wxDialog d(nullptr, wxID_ANY, "OK", wxDefaultPosition, wxSize(300, 200));
    wxPanel* panel = new wxPanel(&d, wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
    // Reaches from 5 to 125 downwards, so the label, field and bar stand wholly inside it and the
    // Close button at 140 is clear of it.
    new wxStaticBox(panel, 201, "Box", wxPoint(5, 5), wxSize(290, 120));
    new wxStaticText(panel, 202, "Port 1:", wxPoint(15, 35), wxSize(80, 20));
    new wxButton(panel, 203, "Close", wxPoint(150, 140), wxSize(100, 40));
    // A field with its "..." button beside it, and a progress bar as high as the toolkit's.
    wxTextCtrl* folder = new wxTextCtrl(panel, 204, "", wxPoint(15, 60), wxSize(150, -1));
    // GetRight is the last pixel inside the field, 15 + 150 - 1 = 164, so the button starts at
    // 170, close enough to count as beside it.
    new wxButton(panel, 205, "...", wxPoint(folder->GetRect().GetRight() + 6, 60));
    wxGauge* bar = new wxGauge(panel, 206, 100, wxPoint(15, 105), wxSize(270, 10));
    // The toolkit's height is asked of the finished bar, so the 10 px given above is only a start.
    bar->SetSize(270, AfxToolkitOwnHeight(bar));
    d.Show();
    kelvo::test::PumpPending();
    EXPECT_EQ(Joined(LayoutExaminer().Examine(&d, "Window")), "");
}

}  // namespace
