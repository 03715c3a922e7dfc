// CRegWiz: the "Registration Wizard" through which the user gets an account with the service.
// The welcome page asks for the way of registering (apply for a new account, or enter an
// assigned user name and password), the network page for the way to the Internet; leaving the
// network page forward runs the dial-up installer first for a satellite phone or a Pactor
// modem, then the account application (CRegister) or the restricted settings sheet. The finish
// page closes the wizard whatever the sign-up step gave.
#pragma once

#include <wx/wizard.h>

class CPageWelcome;
class CPageNetwork;
class CPageFinish;

class CRegWiz : public wxWizard {
    wxDECLARE_DYNAMIC_CLASS(CRegWiz);
    wxDECLARE_EVENT_TABLE();

public:
    enum { Apply = 0, EnterAssigned = 1 };

    CRegWiz();
    CRegWiz(wxWindow* parent, wxWindowID id = 10252, const wxPoint& pos = wxDefaultPosition);
    ~CRegWiz() override;

    bool Create(wxWindow* parent, wxWindowID id = 10252, const wxPoint& pos = wxDefaultPosition);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Runs the wizard modally from its first page; true when the user finished it.
    bool Run();

    void SetMethod(int method) { m_method = method; }
    int GetMethod() const { return m_method; }

    CPageWelcome* GetWelcomePage() const { return m_welcome; }
    CPageNetwork* GetNetworkPage() const { return m_network; }
    CPageFinish* GetFinishPage() const { return m_finish; }

private:
    CPageWelcome* m_welcome;
    CPageNetwork* m_network;
    CPageFinish* m_finish;
    int m_method;
};
