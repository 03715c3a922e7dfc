// CMailFilterDlg: the modal dialog "Server Side Mail Filtering", in which the user chooses what
// the service's mail robot is to do for one local user: recurring filters (the in-bound size
// above which mail is held on the server, the out-bound cut-off, SMS alerts) and one-time
// actions (move large mails, synchronise the held-mail list, purges). On OK it writes the
// MailFilter settings it changed and queues one request mail per chosen action into the outbox
// (CMailFilterPlan); the requests leave with the next transfer. Cancel writes nothing.
#pragma once

#include "kelvo/engine/mailbot.h"

#include <wx/dialog.h>
#include <wx/string.h>

class wxChoice;
class wxCommandEvent;
class wxInitDialogEvent;
class wxRadioBox;

class CMailFilterDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CMailFilterDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_USER = 10148,
        ID_INBOUND_ON = 10149,
        ID_INBOUND_SIZE = 10150,
        ID_OUTBOUND_ON = 10151,
        ID_OUTBOUND_SIZE = 10152,
        ID_SMS = 10153,
        ID_PHONE = 10154,
        ID_PHONE_TYPE = 10155,
        ID_MOVE = 10156,
        ID_SYNC = 10157,
        ID_PURGE_INBOX = 10158,
        ID_PURGE_TOVRAND = 10159,
        ID_PURGE_LARGER = 10160,
        ID_PURGE_SIZE = 10161,
    };

    CMailFilterDlg();
    CMailFilterDlg(wxWindow* parent, wxWindowID id = 10147,
                   const wxString& caption = "Server Side Mail Filtering",
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                   long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CMailFilterDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = 10147,
                const wxString& caption = "Server Side Mail Filtering",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The SMS number check of OK (see CMailFilterPlan::CheckSmsNumber); a refusal is shown.
    bool CheckSmsNumber(wxString& number, const wxString& typeWord);

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnInBoundSizeChanged(wxCommandEvent& event);
    void OnOutBoundSizeChanged(wxCommandEvent& event);
    void OnPurgeSizeChanged(wxCommandEvent& event);
    void OnSmsChoice(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    // A size box changed by the user ticks the box of its row.
    void SizeChanged(bool& flag);
    // Shows the values; the size boxes' change events it causes tick nothing.
    void ShowValues();
    void EnablePhone(bool enable);

    wxString m_user;
    bool m_inBoundOn;
    wxString m_inBoundSize;
    bool m_outBoundOn;
    wxString m_outBoundSize;
    int m_sms;
    wxString m_phoneNumber;
    int m_phoneType;
    bool m_moveLarge;
    bool m_syncTovrand;
    bool m_purgeInbox;
    bool m_purgeTovrand;
    bool m_purgeLarger;
    wxString m_purgeSize;

    CMailBot m_bot;
    wxChoice* m_userChoice;
    wxRadioBox* m_smsBox;
    bool m_loading;
};
