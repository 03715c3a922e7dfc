#include "kelvo/settings/textroom.h"

#include "platform/mfc/toolkitsize.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <map>

namespace {


int Widest(wxWindow* w, const wxArrayString& texts)
{
    int widest = 0;
    for (const wxString& t : texts)
        widest = std::max(widest, w->GetTextExtent(t).x);
    return widest;
}

// The room a field of this kind takes around its text (frame, padding, a drop-down's button),
// measured once on a field of its own: the desktop gives a field its style's sizes only once it
// is on the screen, so the field stands for a moment in a window of its own, transparent and
// off the screen.
int FrameOf(wxWindow* field)
{
    enum Kind { Text, Combo, ReadOnlyCombo, Choice };
    // (The desktop's combo box is a kind of choice: asked first.)
    Kind kind = dynamic_cast<wxComboBox*>(field) ? (field->HasFlag(wxCB_READONLY) ? ReadOnlyCombo : Combo)
                : dynamic_cast<wxChoice*>(field) ? Choice
                                                 : Text;
    static std::map<std::pair<Kind, int>, int> measured;
    int points = field->GetFont().GetPointSize();
    auto known = measured.find({kind, points});
    if (known != measured.end())
        return known->second;
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "", wxPoint(-4000, -4000), wxSize(300, 100),
                                  wxFRAME_NO_TASKBAR | wxBORDER_NONE);
    window->SetFont(field->GetFont());
    wxWindow* probe = nullptr;
    if (kind == Text)
        probe = new wxTextCtrl(window, wxID_ANY);
    else if (kind == Choice)
        probe = new wxChoice(window, wxID_ANY);
    else
        probe = new wxComboBox(window, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr,
                               kind == ReadOnlyCombo ? wxCB_READONLY : 0);
    window->SetTransparent(0);
    window->Show();
    const int text = 100;
    int frame = 0;
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(probe))
        frame = t->GetSizeFromTextSize(text).x - text;
    else if (wxComboBox* c = dynamic_cast<wxComboBox*>(probe))
        frame = c->GetSizeFromTextSize(text).x - text;
    else if (wxChoice* c = dynamic_cast<wxChoice*>(probe))
        frame = c->GetSizeFromTextSize(text).x - text;
    window->Hide();
    window->Destroy();
    measured[{kind, points}] = frame;
    return frame;
}

}  // namespace

void CTextRoom::Fit(wxWindow* field, const wxArrayString& texts)
{
    wxArrayString all = texts;
    if (wxItemContainerImmutable* items = dynamic_cast<wxItemContainerImmutable*>(field))
        for (unsigned i = 0; i < items->GetCount(); ++i)
            all.Add(items->GetString(i));
    if (wxTextEntry* entry = dynamic_cast<wxTextEntry*>(field))
        all.Add(entry->GetValue());
    int widest = Widest(field, all);
    if (widest == 0)
        return;
    int need = widest + FrameOf(field);
    wxSize min = field->GetMinSize();
    if (need > std::max(min.x, field->GetSize().x))
        field->SetMinSize(wxSize(need, min.y));
}

wxWindow* CTextRoom::FitButton(wxWindow* button)
{
    wxString text = wxControl::RemoveMnemonics(button->GetLabel());
    int width = button->GetTextExtent(text).x + AfxButtonMargins(button->GetParent(), false);
    wxSize min = button->GetMinSize();
    min.IncTo(wxSize(width, AfxToolkitHeight(button)));
    button->SetMinSize(min);
    return button;
}

void CTextRoom::FitFields(wxWindow* window)
{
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
    for (int c = 0; c < list->GetColumnCount(); ++c) {
        int need = AfxHeadingWidth(list, c);
        if (list->GetColumnWidth(c) < need)
            list->SetColumnWidth(c, need);
    }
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
    wxSize grown(std::max(need.x, client.x), std::max(need.y, client.y));
    if (window->IsTopLevel()) {
        window->SetMinClientSize(need);
        if (grown != client)
            window->SetClientSize(grown);
    } else {
        wxSize min = window->GetMinSize();
        min.IncTo(window->ClientToWindowSize(need));
        window->SetMinSize(min);
    }
    window->Layout();
}
