// CInstallPage: the manual modem install. "Begin Modem Install" runs the modem control panel
// and waits for it, so that the user adds the modem from the driver folder; only after that
// does the wizard offer Next. A control panel that cannot be started ends the installer.
#pragma once

#include "platform/mfc/propertypage.h"

class CInstallPage : public CPropertyPage {
public:
    CInstallPage();

    // "Begin Modem Install" (button 1).
    void OnOK() override;
    BOOL OnSetActive() override;

    DWORD Buttons() const { return m_buttons; }
    bool BeginEnabled() const { return m_beginEnabled; }

private:
    void SetButtons(DWORD flags);
    void EnableBegin(bool enable);

    DWORD m_buttons = 0;
    bool m_beginEnabled = true;
};
