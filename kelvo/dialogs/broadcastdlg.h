// CBroadcastDlg: asks for the subject and body of a message that the sub-account manager then
// delivers to every sub-account of a main account. The dialog only collects the two texts;
// OK needs neither of them.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

#define ID_BROADCAST_DLG 10142
#define ID_BROADCAST_SUBJECT 10143
#define ID_BROADCAST_BODY 10144

class CBroadcastDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CBroadcastDlg);

public:
    CBroadcastDlg();
    CBroadcastDlg(wxWindow* parent, wxWindowID id = ID_BROADCAST_DLG,
                  const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CBroadcastDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_BROADCAST_DLG,
                const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    // What OK took from the fields (empty until then).
    wxString GetBody() const { return m_body; }
    wxString GetSubject() const { return m_subject; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    wxString m_body;
    wxString m_subject;
};
