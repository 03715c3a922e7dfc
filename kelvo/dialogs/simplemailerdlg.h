// CSimpleMailerDlg: "Simple Mailer", a plain mail written without the e-mail client: sender,
// recipient, subject and text. Send checks both addresses for an at-sign, remembers the sender
// (simplemailer/eaddr) and composes the whole message text into m_message; the opener writes
// that into the outbox (CInit::CreateMailFile). Cancel stores and composes nothing.
#pragma once

#include "kelvo/core/registrybase.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <cstdint>

class wxCommandEvent;
class wxInitDialogEvent;

class CSimpleMailerDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CSimpleMailerDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_SIMPLEMAILER = 10236,
        ID_FROM = 10240,
        ID_TO = 10241,
        ID_SUBJECT = 10242,
        ID_BODY = 10243,
    };

    CSimpleMailerDlg();
    CSimpleMailerDlg(wxWindow* parent, wxWindowID id = ID_SIMPLEMAILER,
                     const wxString& caption = "Simple Mailer",
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                     long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CSimpleMailerDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_SIMPLEMAILER,
                const wxString& caption = "Simple Mailer", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The message text: "To: ", "From: ", "Date: " (seconds since 1970, in UTC), "Subject: ",
    // an empty line and the body, each line ended by a line feed. Line breaks in the three
    // one-line fields become blanks, so they can add no header line and end no header early.
    static wxString BuildMessage(const wxString& to, const wxString& from,
                                 const wxString& subject, const wxString& body, int64_t seconds);
    // A one-line field's text with every carriage return and line feed as a blank.
    static wxString OneLine(const wxString& text);

    // The finished message after Send (empty otherwise).
    wxString m_message;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnSend(wxCommandEvent& event);

    wxString m_body;
    wxString m_from;
    wxString m_subject;
    wxString m_to;
    CRegistryBase m_settings;
};
