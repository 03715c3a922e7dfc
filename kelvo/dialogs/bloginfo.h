// BlogInfo: the notice the blog dialog shows before it opens, for as long as the setting
// Keelwrite/InfoDlg is on: what the blog service is, a help button, and a box that turns the
// notice off (saved by OK only).
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <functional>

class wxCommandEvent;

class BlogInfo : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(BlogInfo);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_BLOGINFO = 10295,
        ID_HELP_BUTTON = 10296,
        ID_DO_NOT_DISPLAY = 10297,
    };
    // Shows a page of the program's help file; start-up installs the application's.
    using HelpHandler = std::function<void(const wxString& page)>;

    BlogInfo();
    BlogInfo(wxWindow* parent, wxWindowID id = ID_BLOGINFO, const wxString& caption = "Blog Info",
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
             long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~BlogInfo() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_BLOGINFO,
                const wxString& caption = "Blog Info", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    static void SetHelpHandler(HelpHandler handler);

    // The notice text.
    static const char* const kText;

private:
    void OnHelp(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    bool m_doNotDisplay;
};
