// CPasswordDLG: the prompt for the settings access password, shown before the settings sheet
// opens when its protection is on. Besides the password field it shows a recovery code: the
// stored (scrambled) access password in hexadecimal, which the user can give the service
// provider when the password is forgotten.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <string>

class wxStaticText;

class CPasswordDLG : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CPasswordDLG);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_PASSWORD_DLG = 10313,
        ID_PASSWORD = 10314,
        ID_CODE = 10315,
    };

    CPasswordDLG();
    CPasswordDLG(wxWindow* parent, wxWindowID id = ID_PASSWORD_DLG,
                 const wxString& caption = "Enter Password", const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);

    bool Create(wxWindow* parent, wxWindowID id = ID_PASSWORD_DLG,
                const wxString& caption = "Enter Password", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The recovery code of a stored value: every byte as "%02x" of a signed char, so a byte
    // from 0x80 up shows as eight characters ("ffffff" and its two).
    static wxString RecoveryCode(const std::string& stored);

    // Shows code in the code row.
    void SetCode(const wxString& code);
    // The password typed (after OK).
    const wxString& GetPassword() const { return m_password; }

private:
    wxStaticText* m_code;
    wxString m_password;
};
