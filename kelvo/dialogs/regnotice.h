// CRegNotice: the "Registration Notice" that opens an account application: the service is
// charged monthly, the user must be registered with the service's company, a user who already
// holds a logon id and password presses Cancel and enters them in the settings, and the ways of
// registering with the company's web address and telephone number. Cancel ends the application.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxInitDialogEvent;

class CRegNotice : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CRegNotice);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_TEXT = 10208 };

    CRegNotice();
    CRegNotice(wxWindow* parent, wxWindowID id = 10207,
               const wxString& caption = "Registration Notice",
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CRegNotice() override;

    bool Create(wxWindow* parent, wxWindowID id = 10207,
                const wxString& caption = "Registration Notice",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The notice for the product name, the company's name, web address and telephone number.
    static wxString NoticeText(const wxString& appName, const wxString& companyName,
                               const wxString& regUrl, const wxString& regTel);

private:
    void OnInitDialog(wxInitDialogEvent& event);

    wxString m_notice;
};
