/*
 * Measures the texts that controls show and raises the controls' minimum sizes to fit them, using
 * the toolkit's measures for frames, margins and headings. Most sizes set here are minimums that
 * take effect at the next layout, so Refit comes last, once the controls of a window have been
 * fitted. Widths only grow: a control that already has room keeps its size.
 */
#include "kelvo/settings/textroom.h"

#include "platform/mfc/toolkitsize.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace {


// Gives 0 for an empty array or for texts without width, which Fit takes as nothing to make room
// for.
int Widest(wxWindow* w, const wxArrayString& texts)
{
    int widest = 0;
    for (const wxString& t : texts)
        widest = std::max(widest, w->GetTextExtent(t).x);
    return widest;
}

}  // namespace

void CTextRoom::Fit(wxWindow* field, const wxArrayString& texts)
{
    wxArrayString all = texts;
    // A combo box passes this cast and the next one, so both its items and its typed value are
    // measured.
    if (wxItemContainerImmutable* items = dynamic_cast<wxItemContainerImmutable*>(field))
        for (unsigned i = 0; i < items->GetCount(); ++i)
            all.Add(items->GetString(i));
    if (wxTextEntry* entry = dynamic_cast<wxTextEntry*>(field))
        all.Add(entry->GetValue());
    int widest = Widest(field, all);
    if (widest == 0)
        return;
    int need = widest + AfxFieldFrame(field);
    // Compares with the larger of the minimum and the present width: a field 125 wide whose text
    // needs 160 gets a minimum of 160, and one that needs 110 is left alone.
    wxSize min = field->GetMinSize();
    // (A field given only a width takes a best height of the library's, taller than its own.)
    if (need > std::max(min.x, field->GetSize().x))
        field->SetMinSize(wxSize(need, min.y > 0 ? min.y : field->GetBestSize().y));
}

wxWindow* CTextRoom::FitButton(wxWindow* button)
{
    // The ampersand that marks a shortcut key is not drawn, so it must not be measured.
    wxString text = wxControl::RemoveMnemonics(button->GetLabel());
    int width = button->GetTextExtent(text).x + AfxButtonMargins(button->GetParent(), false);
    wxSize min = button->GetMinSize();
    min.IncTo(wxSize(width, AfxToolkitHeight(button)));
    button->SetMinSize(min);
    return button;
}

void CTextRoom::FitFields(wxWindow* window)
{
    // Looks at direct children only. Multi-line fields are passed over because their text can wrap
    // or scroll.
    for (wxWindow* child : window->GetChildren()) {
        wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child);
        if ((text && !text->IsMultiLine()) || dynamic_cast<wxComboBox*>(child) ||
            dynamic_cast<wxChoice*>(child))
            Fit(child);
    }
}

void CTextRoom::FitWrapped(wxStaticText* text, int width)
{
    wxString label = text->GetLabelText();
    int lines = AfxWrappedLines(text, label, width);
    // The escape character is switched off in the split, so a backslash in the label stays part of
    // its word. Once the width holds the widest word, the lines are counted again.
    if (lines == 0) {
        // A word wider than the width widens the text to it.
        for (const wxString& word : wxSplit(label, ' ', '\0'))
            width = std::max(width, AfxWidestLine(text, word));
        lines = AfxWrappedLines(text, label, width);
    }
    text->SetMinSize(wxSize(width, lines * AfxLineHeight(text)));
}

void CTextRoom::FitHeadings(wxListCtrl* list)
{
    int all = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c) {
        int need = AfxHeadingWidth(list, c);
        if (list->GetColumnWidth(c) < need)
            list->SetColumnWidth(c, need);
        // Adds the width after any widening, so the total matches the columns as they will be
        // shown.
        all += list->GetColumnWidth(c);
    }
    // The list shows every heading whole: as wide as its columns, its frame and a scroll bar.
    int frame = list->GetSize().x - list->GetClientSize().x;
    // Columns of 400, a frame of 4 and a scroll bar of 16 give 420.
    int width = all + std::max(frame, 0) + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    wxSize min = list->GetMinSize();
    if (width > min.x)
        list->SetMinSize(wxSize(width, min.y));
}

void CTextRoom::FitTitle(wxTopLevelWindow* window)
{
    int need = AfxTitleWidth(window);
    wxSize min = window->GetMinSize();
    if (min.x < need)
        window->SetMinSize(wxSize(need, min.y));
    wxSize now = window->GetSize();
    if (now.x < need)
        window->SetSize(need, now.y);
}

void CTextRoom::Refit(wxWindow* window)
{
    wxSizer* sizer = window->GetSizer();
    if (!sizer)
        return;
    wxSize need = sizer->GetMinSize();
    wxSize client = window->GetClientSize();
    // With a client area of 300 by 200 and a need of 340 by 180, the window grows to 340 by 200.
    wxSize grown(std::max(need.x, client.x), std::max(need.y, client.y));
    if (window->IsTopLevel()) {
        window->SetMinClientSize(need);
        if (grown != client)
            window->SetClientSize(grown);
    } else {
        // The sizer's need is a client size, so the borders are added before it is compared with
        // the minimum of the whole window. The parent's layout then gives the room.
        wxSize min = window->GetMinSize();
        min.IncTo(window->ClientToWindowSize(need));
        window->SetMinSize(min);
    }
    window->Layout();
}
