/*
 * Shows an address list and two switches, and writes them back together. The list exists twice:
 * m_list holds the entries as loaded or last saved, while the list box holds the user's working
 * copy. Add, Delete and Delete All change only the list box, so nothing reaches m_list or its file
 * until SaveSettings copies the box over. The switches pass through validators, and the
 * restriction switch also decides whether the list controls are enabled.
 */
#include "kelvo/settings/filterpage.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/prompt.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CFilterPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CFilterPage, wxPanel)
    EVT_CHECKBOX(CFilterPage::ID_RESTRICT, CFilterPage::OnRestrictClicked)
    EVT_BUTTON(CFilterPage::ID_ADD, CFilterPage::OnAddExpression)
    EVT_BUTTON(CFilterPage::ID_DELETE, CFilterPage::OnDeleteExpression)
    EVT_BUTTON(CFilterPage::ID_DELETE_ALL, CFilterPage::OnDeleteAll)
wxEND_EVENT_TABLE()
// clang-format on

// The list member has loaded the file when Init runs.
CFilterPage::CFilterPage()
{
    Init();
}

CFilterPage::CFilterPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style)
{
    Init();
    Create(parent, id, pos, size, style);
}

bool CFilterPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    LoadSettings();
    return true;
}

// The null pointers let LoadSettings and EnableListControls tell that no controls exist yet.
// m_list is left alone, since it already holds its entries.
void CFilterPage::Init()
{
    m_restrict = false;
    m_allowTovrand = true;
    m_listBox = nullptr;
    m_add = nullptr;
    m_delete = nullptr;
    m_deleteAll = nullptr;
}

void CFilterPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    wxStaticBoxSizer* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Outgoing Mail Filters"));
    top->Add(box, 1, wxGROW | wxALL, 5);

    wxCheckBox* allow = new wxCheckBox(
        this, ID_ALLOW_TOVRAND,
        _("Allow users to bypass outgoing size filter by appending +tovrand to address"));
    allow->SetValidator(wxGenericValidator(&m_allowTovrand));
    box->Add(allow, 0, wxALIGN_LEFT | wxALL, 5);
    wxCheckBox* restrict = new wxCheckBox(this, ID_RESTRICT,
                                          _("Restrict outgoing e-mail to the following addresses"));
    restrict->SetValidator(wxGenericValidator(&m_restrict));
    box->Add(restrict, 0, wxALIGN_LEFT | wxALL, 5);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    box->Add(row, 1, wxGROW | wxALL, 5);
    // Single selection lets the delete handler work with one index. Sorting means that a new entry
    // lands in its alphabetical place, and that SaveSettings stores the entries in sorted order.
    m_listBox = new wxListBox(this, ID_LIST, wxDefaultPosition, wxDefaultSize, wxArrayString(),
                              wxLB_SINGLE | wxLB_SORT | wxLB_HSCROLL);
    AfxShowScrollBars(m_listBox);
    row->Add(m_listBox, 1, wxGROW | wxALL, 5);
    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_add = new wxButton(this, ID_ADD, _("Add"));
    m_delete = new wxButton(this, ID_DELETE, _("Delete"));
    m_deleteAll = new wxButton(this, ID_DELETE_ALL, _("Delete All"));
    for (wxButton* b : {m_add, m_delete, m_deleteAll})
        buttons->Add(b, 0, wxGROW | wxALL, 5);
}

wxBitmap CFilterPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CFilterPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Expects an empty list box, because the entries are appended to whatever it holds; Create calls
// this once, just after making the controls.
bool CFilterPage::LoadSettings()
{
    CRegistry settings;
    m_restrict = settings.Misc.usewhitelistonsend;
    m_allowTovrand = settings.Misc.allowplustovrandonsend;
    EnableListControls(m_restrict);
    if (m_listBox)
        for (const std::string& entry : m_list.Entries())
            m_listBox->Append(FromLatin1(entry));
    TransferDataToWindow();
    return true;
}

bool CFilterPage::SaveSettings()
{
    TransferDataFromWindow();

    // The list first: when it cannot be written, nothing of the page is.
    std::vector<std::string> previous = m_list.Entries();
    // The member list is rebuilt from the list box in its displayed order, so deleted entries drop
    // out and added ones come in. The copy taken above is what allows a way back.
    m_list.Entries().clear();
    if (m_listBox)
        for (unsigned int i = 0; i < m_listBox->GetCount(); ++i)
            m_list.Entries().push_back(ToLatin1(m_listBox->GetString(i)));
    if (!m_list.SaveList()) {
        // Puts the member list back to what it was before the attempt. The list box keeps the
        // user's edits, so the save can be tried again.
        m_list.Entries() = previous;
        KelvoMessageBox("The list of outgoing addresses could not be written to " +
                            FromLatin1(GetListPath()) + ".\nNo setting of this page was saved.",
                        "Message", wxOK | wxCENTRE);
        return false;
    }

    CRegistry settings;
    settings.Misc.usewhitelistonsend = m_restrict;
    settings.Misc.allowplustovrandonsend = m_allowTovrand;
    settings.SaveMisc();
    return true;
}

// Disabling only blocks editing: the entries stay in the box and are still saved. The casts give
// the four pointers one common type, which the braced list needs.
void CFilterPage::EnableListControls(bool on)
{
    for (wxWindow* w : {static_cast<wxWindow*>(m_listBox), static_cast<wxWindow*>(m_add),
                        static_cast<wxWindow*>(m_delete), static_cast<wxWindow*>(m_deleteAll)})
        if (w)
            w->Enable(on);
}

// m_restrict still has its old value when the click arrives, so the window is read before the
// controls are switched.
void CFilterPage::OnRestrictClicked(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnableListControls(m_restrict);
}

// Cancelling the prompt adds nothing. An accepted expression goes into the list box without a
// check for one already there.
void CFilterPage::OnAddExpression(wxCommandEvent&)
{
    wxString expression;
    if (KelvoGetTextFromUser(_("Expression:"), _("Enter E-Mail Address Expression to Match"),
                             wxEmptyString, expression, this))
        m_listBox->Append(expression);
}

void CFilterPage::OnDeleteExpression(wxCommandEvent&)
{
    int selected = m_listBox->GetSelection();
    // wxNOT_FOUND is negative and must be caught before the cast to unsigned below, where it would
    // become a huge index.
    if (selected == wxNOT_FOUND) {
        KelvoMessageBox("Click on an item in the list before deleting", "Message", wxOK | wxCENTRE);
        return;
    }
    m_listBox->Delete(static_cast<unsigned int>(selected));
}

// Clears without asking. The stored list stays intact until the page is saved.
void CFilterPage::OnDeleteAll(wxCommandEvent&)
{
    m_listBox->Clear();
}
