// CPageWelcome: the sign-up wizard's first page, where the user chooses how to register. Left
// forward, it gives the wizard the chosen method.
#pragma once

#include <wx/wizard.h>

class CRegWiz;
class wxRadioBox;

class CPageWelcome : public wxWizardPage {
    wxDECLARE_DYNAMIC_CLASS(CPageWelcome);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_METHOD = 10256 };

    CPageWelcome();
    explicit CPageWelcome(CRegWiz* wizard);
    ~CPageWelcome() override;

    bool Create(CRegWiz* wizard);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxWizardPage* GetPrev() const override { return nullptr; }
    wxWizardPage* GetNext() const override { return m_next; }
    void SetNext(wxWizardPage* next) { m_next = next; }

private:
    void OnPageChanging(wxWizardEvent& event);

    wxRadioBox* m_methodBox;
    int m_method;
    wxWizardPage* m_next;
    CRegWiz* m_wizard;
};
