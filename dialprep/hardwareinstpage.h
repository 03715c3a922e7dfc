// CHardwareInstPage: help for connecting the serial hardware, with buttons that open the
// system's device manager, add-hardware wizard and modem control panel, and the USB help.
// The page leaves the wizard's buttons as the page before left them.
#pragma once

#include "platform/mfc/propertypage.h"

class CHardwareInstPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    CHardwareInstPage();

    void OnDeviceManager();
    void OnAddHardware();
    void OnModemOptions();
    void OnUsbHelp();
};
