// CTerms: the "Terms and Conditions" of the service, read from "license.txt" in the program
// folder, with the choice to agree or not. OK gives wxID_OK only when the user agreed; OK while
// refusing, like Cancel, gives wxID_CANCEL and ends the account application.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxCommandEvent;
class wxInitDialogEvent;

class CTerms : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CTerms);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_TEXT = 10210, ID_AGREEMENT = 10211 };

    CTerms();
    CTerms(wxWindow* parent, wxWindowID id = 10209,
           const wxString& caption = "Terms and Conditions",
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
           long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CTerms() override;

    bool Create(wxWindow* parent, wxWindowID id = 10209,
                const wxString& caption = "Terms and Conditions",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The terms as shown: every line of the file followed by "\n", or "Missing License File."
    // when the file cannot be opened.
    static wxString LoadTerms(const wxString& path);
    // "license.txt" in the program folder.
    static wxString TermsPath();

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    wxString m_terms;
    int m_agreement;
};
