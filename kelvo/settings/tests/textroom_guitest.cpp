// Room for texts: a field widened for its text keeps the desktop's height for a field, and a
// report list grows to show every heading whole.
#include "kelvo/settings/textroom.h"

#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

// Puts two text fields of the same fixed width and a narrow report list on a frame, fits one field
// and the list, and compares the sizes that result. Fit and FitHeadings change minimum sizes only
// for those two controls, so Refit must follow to lay the frame out. Pending events are pumped
// before the fit and again before measuring.
TEST(TextRoomTest, AWidenedFieldKeepsItsHeightAndAListShowsItsHeadings)
{
    wxFrame frame(nullptr, wxID_ANY, "Room");
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    frame.SetSizer(column);
    wxTextCtrl* plain = new wxTextCtrl(&frame, wxID_ANY, "0", wxDefaultPosition, wxSize(125, -1));
    wxTextCtrl* date = new wxTextCtrl(&frame, wxID_ANY, "Thu Jan  1 00:00:00 1970", wxDefaultPosition,
                                      wxSize(125, -1));
    column->Add(plain, 0, wxALL, 5);
    column->Add(date, 0, wxALL, 5);
    // Five columns of 40 already take the list's whole outer width of 200, so a heading that needs
    // more room pushes the columns past it.
    wxListCtrl* list = new wxListCtrl(&frame, wxID_ANY, wxDefaultPosition, wxSize(200, 100), wxLC_REPORT);
    for (const char* heading : {"Account", "Direction", "Xfer Immediately", "Folder", "Subject"})
        list->InsertColumn(list->GetColumnCount(), heading, wxLIST_FORMAT_LEFT, 40);
    column->Add(list, 1, wxALL, 5);
    frame.Show();
    kelvo::test::PumpPending();

    CTextRoom::Fit(date);
    CTextRoom::FitHeadings(list);
    CTextRoom::Refit(&frame);
    kelvo::test::PumpPending();

    EXPECT_GT(date->GetSize().x, 125);
    // The plain field is never fitted, so its height is the reference.
    EXPECT_EQ(date->GetSize().y, plain->GetSize().y);
    int columns = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c)
        columns += list->GetColumnWidth(c);
    EXPECT_GE(list->GetClientSize().x, columns);
    frame.Hide();
}
