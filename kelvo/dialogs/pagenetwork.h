// CPageNetwork: the sign-up wizard's page for the way to the Internet. Left forward, it runs
// the dial-up installer for a satellite phone or a Pactor modem, then the chosen way of
// registering: the account application, or the settings sheet in its restricted form. The
// wizard goes on to the finish page whatever they gave.
#pragma once

#include <wx/wizard.h>

class CRegWiz;
class wxCommandEvent;
class wxRadioBox;
class wxStaticText;

class CPageNetwork : public wxWizardPage {
    wxDECLARE_DYNAMIC_CLASS(CPageNetwork);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CONNECTION = 10257 };
    enum { SatellitePhone = 0, PactorModem = 1, NetworkConnection = 2, AlreadyConfigured = 3,
           Later = 4 };

    CPageNetwork();
    explicit CPageNetwork(CRegWiz* wizard);
    ~CPageNetwork() override;

    bool Create(CRegWiz* wizard);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxWizardPage* GetPrev() const override { return m_prev; }
    wxWizardPage* GetNext() const override { return m_next; }
    void SetPrev(wxWizardPage* prev) { m_prev = prev; }
    void SetNext(wxWizardPage* next) { m_next = next; }

    // The note about the Internet connection (shown only for "Network Connection").
    wxStaticText* GetNote() const { return m_note; }

private:
    void OnPageChanging(wxWizardEvent& event);
    void OnConnectionMethod(wxCommandEvent& event);

    wxRadioBox* m_connectionBox;
    wxStaticText* m_note;
    int m_connection;
    wxWizardPage* m_prev;
    wxWizardPage* m_next;
    CRegWiz* m_wizard;
};
