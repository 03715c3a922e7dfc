// CServerSettingsSheet: the "Settings" dialog, a property sheet with the page titles in a tree.
// It makes the pages (each loads the stored settings at once) and shows Gateway, Connection,
// E-Mail Settings, Miscellaneous and Mail Filtering; the GPS and Tracking pages are built too
// but taken out of the book at once. On OK it saves Gateway, Connection, E-Mail Settings, Mail
// Filtering and Miscellaneous in that order, staying open when a page refuses its values;
// Cancel saves nothing.
// Openers ask CheckAccess first and show the sheet only when it allows. The restricted form
// for the first set-up keeps only the Gateway and Connection pages, with the gateway host,
// port and time-outs greyed.
#pragma once

#include <wx/propdlg.h>

class CConnectionPage;
class CEmailPage;
class CFilterPage;
class CGatewayPage;
class CGPSPage;
class CMiscPage;
class CTrackingPage;
class wxCommandEvent;
class wxInitDialogEvent;

class CServerSettingsSheet : public wxPropertySheetDialog {
    wxDECLARE_DYNAMIC_CLASS(CServerSettingsSheet);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_SETTINGS_SHEET = 10046,
        ID_AUTO_UPDATE = 10086,
        ID_UPDATE_INTERVAL = 10087,
    };

    CServerSettingsSheet();
    CServerSettingsSheet(wxWindow* parent, wxWindowID id = ID_SETTINGS_SHEET,
                         const wxString& caption = "Settings",
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    bool Create(wxWindow* parent, wxWindowID id = ID_SETTINGS_SHEET,
                const wxString& caption = "Settings", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize,
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Set by the opener between construction and showing.
    void SetRestricted(bool restricted) { m_restricted = restricted; }
    bool IsRestricted() const { return m_restricted; }

    // True when the sheet may be shown: no access password is set, or the user typed it.
    bool CheckAccess();

    CGatewayPage* GetGatewayPage() const { return m_gatewayPage; }
    CConnectionPage* GetConnectionPage() const { return m_connectionPage; }
    CEmailPage* GetEmailPage() const { return m_emailPage; }
    CMiscPage* GetMiscPage() const { return m_miscPage; }
    CFilterPage* GetFilterPage() const { return m_filterPage; }
    // Built and loaded but out of the book: never shown, never saved.
    CGPSPage* GetGPSPage() const { return m_gpsPage; }
    CTrackingPage* GetTrackingPage() const { return m_trackingPage; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnAutoUpdateChanged(wxCommandEvent& event);

    CGatewayPage* m_gatewayPage;
    CConnectionPage* m_connectionPage;
    CEmailPage* m_emailPage;
    // The page that saves the automatic-transfer settings; changes of them on any page are
    // passed to it.
    CMiscPage* m_miscPage;
    CGPSPage* m_gpsPage;
    CTrackingPage* m_trackingPage;
    CFilterPage* m_filterPage;
    bool m_restricted;
};
