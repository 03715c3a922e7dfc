// CPageFinish: the sign-up wizard's last page, with the completion text; its Next button is the
// Finish button.
#pragma once

#include <wx/wizard.h>

class CRegWiz;

class CPageFinish : public wxWizardPageSimple {
    wxDECLARE_DYNAMIC_CLASS(CPageFinish);
    wxDECLARE_EVENT_TABLE();

public:
    CPageFinish();
    explicit CPageFinish(CRegWiz* wizard);
    ~CPageFinish() override;

    bool Create(CRegWiz* wizard);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);
};
