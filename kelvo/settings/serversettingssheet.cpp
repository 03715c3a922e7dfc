#include "kelvo/settings/serversettingssheet.h"

#include "kelvo/settings/connectionpage.h"
#include "kelvo/settings/filterpage.h"
#include "kelvo/settings/gatewaypage.h"

#include <wx/bitmap.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog)
    EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
    EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOK)
    EVT_CHECKBOX(CServerSettingsSheet::ID_AUTO_UPDATE, CServerSettingsSheet::OnAutoUpdateChanged)
    EVT_TEXT(CServerSettingsSheet::ID_UPDATE_INTERVAL, CServerSettingsSheet::OnAutoUpdateChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

const long kPageStyle = wxSUNKEN_BORDER | wxTAB_TRAVERSAL;

}  // namespace

CServerSettingsSheet::CServerSettingsSheet()
{
    Init();
}

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id,
                                           const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CServerSettingsSheet::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                                  const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    SetSheetStyle(wxPROPSHEET_TREEBOOK);
    if (!wxPropertySheetDialog::Create(parent, id, caption, pos, size, style, "dialog"))
        return false;
    CreateButtons(wxOK | wxCANCEL);
    CreateControls();
    LayoutDialog(wxBOTH);
    return true;
}

void CServerSettingsSheet::Init()
{
    m_gatewayPage = nullptr;
    m_connectionPage = nullptr;
    m_filterPage = nullptr;
    m_miscPage = nullptr;
    m_restricted = false;
}

void CServerSettingsSheet::CreateControls()
{
    wxBookCtrlBase* book = GetBookCtrl();
    m_gatewayPage = new CGatewayPage(book, CGatewayPage::ID_GATEWAY_PAGE, wxDefaultPosition,
                                     wxDefaultSize, kPageStyle);
    book->AddPage(m_gatewayPage, _("Gateway"), false);
    m_connectionPage = new CConnectionPage(book, CConnectionPage::ID_CONNECTION_PAGE,
                                           wxDefaultPosition, wxDefaultSize, kPageStyle);
    book->AddPage(m_connectionPage, _("Connection"), false);
    m_filterPage = new CFilterPage(book, CFilterPage::ID_FILTER_PAGE, wxDefaultPosition,
                                   wxDefaultSize, kPageStyle);
    book->AddPage(m_filterPage, _("Mail Filtering"), false);
}

wxBitmap CServerSettingsSheet::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CServerSettingsSheet::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

bool CServerSettingsSheet::CheckAccess()
{
    return m_gatewayPage && m_gatewayPage->PromptSettingsPassword();
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    if (!m_restricted)
        return;
    wxBookCtrlBase* book = GetBookCtrl();
    while (book->GetPageCount() > 2) {
        wxWindow* page = book->GetPage(2);
        if (page == m_filterPage)
            m_filterPage = nullptr;
        if (page == m_miscPage)
            m_miscPage = nullptr;
        book->DeletePage(2);
    }
    for (int id : {CGatewayPage::ID_PORT, CGatewayPage::ID_GATEWAY, CGatewayPage::ID_XFER_TIMEOUT,
                   CGatewayPage::ID_CONNECTION_TIMEOUT})
        if (wxWindow* control = m_gatewayPage->FindWindow(id))
            control->Disable();
}

void CServerSettingsSheet::OnOK(wxCommandEvent& event)
{
    bool saved = m_gatewayPage->SaveSettings() && m_connectionPage->SaveSettings() &&
                 (m_restricted || !m_filterPage || m_filterPage->SaveSettings());
    if (saved)
        event.Skip();  // the dialog's own OK closes the sheet
}

void CServerSettingsSheet::OnAutoUpdateChanged(wxCommandEvent& event)
{
    if (!m_miscPage)
        return;
    wxCommandEvent copy(event);
    copy.SetExtraLong(1);
    m_miscPage->GetEventHandler()->AddPendingEvent(copy);
}
