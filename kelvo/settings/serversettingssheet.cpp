/*
 * Assembles the settings pages in a tree book and steers them through showing, editing and saving.
 * Create builds the full set of pages; the restricted form is cut down only in OnInitDialog, so
 * SetRestricted has to come before the dialog is initialised. Pages deleted there get their
 * pointers cleared, which OnOK and OnAutoUpdateChanged test before use. While the sheet is open,
 * changes of the automatic-transfer controls travel up to it and are queued for m_miscPage; OK
 * then asks the pages in turn to save.
 */
#include "kelvo/settings/serversettingssheet.h"

#include "kelvo/settings/connectionpage.h"
#include "kelvo/settings/emailpage.h"
#include "kelvo/settings/filterpage.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/gpspage.h"
#include "kelvo/settings/miscpage.h"
#include "kelvo/settings/trackingpage.h"

#include <wx/bitmap.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>
#include <wx/treectrl.h>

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
    // The base Create makes the book control from this style, so it has to be set before.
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
    m_emailPage = nullptr;
    m_miscPage = nullptr;
    m_gpsPage = nullptr;
    m_trackingPage = nullptr;
    m_filterPage = nullptr;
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
    m_emailPage = new CEmailPage(book, CEmailPage::ID_EMAIL_PAGE, wxDefaultPosition,
                                 wxDefaultSize, kPageStyle);
    book->AddPage(m_emailPage, _("E-Mail Settings"), false);
    m_miscPage = new CMiscPage(book, CMiscPage::ID_MISC_PAGE, wxDefaultPosition, wxDefaultSize,
                               kPageStyle);
    book->AddPage(m_miscPage, _("Miscellaneous"), false);
    m_gpsPage = new CGPSPage(book, CGPSPage::ID_GPS_PAGE, wxDefaultPosition, wxDefaultSize,
                             kPageStyle);
    book->AddPage(m_gpsPage, _("GPS"), false);
    m_trackingPage = new CTrackingPage(book, CTrackingPage::ID_TRACKING_PAGE, wxDefaultPosition,
                                       wxDefaultSize, kPageStyle);
    book->AddPage(m_trackingPage, _("Tracking"), false);
    m_filterPage = new CFilterPage(book, CFilterPage::ID_FILTER_PAGE, wxDefaultPosition,
                                   wxDefaultSize, kPageStyle);
    book->AddPage(m_filterPage, _("Mail Filtering"), false);

    // GPS, then Tracking, out of the book: they stay hidden children of it, holding what they
    // loaded, and go with the sheet.
    for (wxWindow* page :
         {static_cast<wxWindow*>(m_gpsPage), static_cast<wxWindow*>(m_trackingPage)}) {
        // The pages stand at 0 to 6, with GPS at 4 and Tracking at 5. Taking out 4 moves Tracking
        // down to 4, so the same index serves twice, and Mail Filtering ends there. A page added
        // ahead of them would shift this index.
        book->RemovePage(4);
        page->Hide();
    }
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
    // Before the Gateway page exists the answer is no.
    return m_gatewayPage && m_gatewayPage->PromptSettingsPassword();
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent& event)
{
    // The default handling runs after this handler returns, so it comes when the pages below are
    // already deleted.
    event.Skip();
    if (!m_restricted)
        return;
    wxBookCtrlBase* book = GetBookCtrl();
    // Gateway and Connection hold places 0 and 1. Each deletion moves the rest down to 2, so five
    // pages shrink to two in three rounds, and a second initialisation deletes nothing. The
    // pointer is cleared before DeletePage destroys its page.
    while (book->GetPageCount() > 2) {
        wxWindow* page = book->GetPage(2);
        if (page == m_emailPage)
            m_emailPage = nullptr;
        if (page == m_miscPage)
            m_miscPage = nullptr;
        if (page == m_filterPage)
            m_filterPage = nullptr;
        book->DeletePage(2);
    }
    // The tree is narrower without the pages' names: tree and pages placed again, so that every
    // page stands clear of the tree at the same place.
    if (wxTreebook* tree = dynamic_cast<wxTreebook*>(book))
        tree->GetTreeCtrl()->InvalidateBestSize();
    book->SendSizeEvent();
    for (int id : {CGatewayPage::ID_PORT, CGatewayPage::ID_GATEWAY, CGatewayPage::ID_XFER_TIMEOUT,
                   CGatewayPage::ID_CONNECTION_TIMEOUT})
        if (wxWindow* control = m_gatewayPage->FindWindow(id))
            control->Disable();
}

void CServerSettingsSheet::OnOK(wxCommandEvent& event)
{
    // The first refusal stops the chain: if Mail Filtering refuses, Gateway, Connection and E-Mail
    // Settings have already been saved and Miscellaneous is not asked. Miscellaneous comes last,
    // so its restart of the transfer timer waits until the others have accepted.
    bool saved = m_gatewayPage->SaveSettings() && m_connectionPage->SaveSettings() &&
                 (m_restricted || !m_emailPage || m_emailPage->SaveSettings()) &&
                 (m_restricted || !m_filterPage || m_filterPage->SaveSettings()) &&
                 (m_restricted || !m_miscPage || m_miscPage->SaveSettings());
    if (saved)
        event.Skip();  // the dialog's own OK closes the sheet
}

void CServerSettingsSheet::OnAutoUpdateChanged(wxCommandEvent& event)
{
    // Null while the pages before it are being built, and again once the restricted form has
    // deleted it.
    if (!m_miscPage)
        return;
    wxCommandEvent copy(event);
    copy.SetExtraLong(1);
    // Queued, not handled at once: the page sees the copy after the present event is done, and the
    // queue keeps its own clone of this local.
    m_miscPage->GetEventHandler()->AddPendingEvent(copy);
}
