// CDUNPage: the wizard page that makes the dial-up entry: the service provider from
// "dialprep.ini" and the dial-up modem to use, and for a Pactor controller the call sign and
// the radio. Next (or the page's own begin button) makes the entry named after the provider
// and prepares a Pactor controller: 57600 baud, the call sign stored in the installer's
// profile, the modem's init sent.
//
// The checks and the entry making are static or need no window, so tests drive them directly.
#pragma once

#include "dialprep/modemport.h"
#include "dialprep/providerlist.h"
#include "platform/mfc/propertypage.h"

#include <string>
#include <vector>

class CDUNPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    static const int kMaxCallSign = 20;

    // Reads "dialprep.ini" (its absence ends the installer).
    CDUNPage();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    void OnOK() override;
    // The wizard's Cancel, also while a Pactor controller is being prepared: its port is closed
    // within a second, and neither the call sign nor the init goes anywhere.
    void OnCancel() override;

    void ShowPactorControls();
    void HidePactorControls();

    // The dial-out modems of the Remote Access device list, in its order; false when the list
    // cannot be read.
    static bool ListModems(std::vector<std::string>& names);
    // The message that keeps the page, or null when the choice can go on.
    static const char* CheckChoice(int modemIndex, int providerIndex, int providerType,
                                   const std::string& callSign);
    // Makes the entry (the Windows 2000 or NT 4 builder after the system's version) and, for a
    // Pactor provider, prepares the controller over port (nothing more once the port's
    // conversation has been cancelled).
    static void MakeEntry(CModemPort& port, const std::string& modemName,
                          const std::string& providerName, const std::string& callSign,
                          int radioIndex, int providerType);

    const CProviderList& Providers() const { return m_providers; }

    CString m_callSign;
    int m_modemIndex = -1;
    int m_providerIndex = -1;
    int m_radioIndex = 0;
    int m_providerType = PROVIDER_NONE;

protected:
    void OnSelchangeProvider();

private:
    // Checks and makes the entry; false when the page stays.
    bool Install();

    CProviderList m_providers;
    CModemPort m_port;
    bool m_busy = false;
};
