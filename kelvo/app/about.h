// CAbout: the program's about box: the maker's icon, the program's name with its version, and
// the legal notice.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

// Tells the version label from the other static texts, which share wxID_STATIC.
#define ID_ABOUT_VERSION 10168

class CAbout : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CAbout);
    wxDECLARE_EVENT_TABLE();

public:
    // Leaves the window uncreated: Create must follow before the dialog is shown.
    CAbout();
    CAbout(wxWindow* parent, wxWindowID id = wxID_ABOUT, const wxString& caption = _("About Kelvo"),
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
           long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CAbout() override;

    // The second step after the default constructor. The full constructor already calls it, and it
    // must not run twice on one dialog, as it creates the window and its controls.
    bool Create(wxWindow* parent, wxWindowID id = wxID_ABOUT,
                const wxString& caption = _("About Kelvo"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);

    // "Kelvo Version <program version>".
    static wxString VersionText();

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    // The version label's validator holds this member's address; empty until OnInitDialog.
    wxString m_version;
};
