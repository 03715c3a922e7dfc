// CRegisterUserDlg: the "E-Mail Registration Form", in which the user applies for an account:
// name, billing address, subscription, credit card, contact phones, e-mail address, two wanted
// user names and a password. OK checks the entries, keeps the record (without card number and
// password) in Misc/info so that the form opens filled in next time, and leaves the record in
// its wire form for the caller (GetRecord). Cancel writes nothing.
#pragma once

#include "kelvo/dialogs/signuprecord.h"

#include <wx/dialog.h>
#include <wx/string.h>

class wxCommandEvent;
class wxDatePickerCtrl;
class wxInitDialogEvent;

class CRegisterUserDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CRegisterUserDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_PREFIX = 10213,
        ID_FIRST_NAME = 10214,
        ID_LAST_NAME = 10215,
        ID_MIDDLE_INITIAL = 10216,
        ID_SUFFIX = 10217,
        ID_BILLING_ADDRESS = 10218,
        ID_SUBSCRIPTION = 10219,
        ID_TERM = 10220,
        ID_CARD_TYPE = 10221,
        ID_EXPIRY = 10222,
        ID_CARD_NUMBER = 10223,
        ID_PRIMARY_PHONE = 10224,
        ID_ALTERNATE_PHONE = 10225,
        ID_EMAIL = 10226,
        ID_PREFERRED_USER = 10227,
        ID_ALTERNATE_USER = 10228,
        ID_PASSWORD = 10229,
    };

    CRegisterUserDlg();
    CRegisterUserDlg(wxWindow* parent, wxWindowID id = 10212,
                     const wxString& caption = "E-Mail Registration Form",
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                     long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CRegisterUserDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = 10212,
                const wxString& caption = "E-Mail Registration Form",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // After OK: the sign-up record in its wire form.
    const wxString& GetRecord() const { return m_record; }

    static wxString NextField(wxString& record) { return CSignUpRecord::NextField(record); }
    static void ProtectCommas(wxString& text) { CSignUpRecord::ProtectCommas(text); }
    static void RestoreCommas(wxString& text) { CSignUpRecord::RestoreCommas(text); }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    CSignUpRecord Entries() const;
    void ShowRecord(const CSignUpRecord& record);

    wxDatePickerCtrl* m_expiry;
    wxString m_billingAddress;
    wxString m_cardNumber;
    wxString m_email;
    int m_cardType;
    wxString m_firstName;
    wxString m_lastName;
    wxString m_middleInitial;
    int m_prefix;
    wxString m_password;
    wxString m_primaryPhone;
    wxString m_alternatePhone;
    wxString m_suffix;
    wxString m_preferredUser;
    wxString m_alternateUser;
    int m_term;
    int m_subscriptionType;
    wxString m_record;
};
