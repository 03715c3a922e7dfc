/*
 * Routes the page's four buttons through the message map to handlers that each start one system
 * tool. The handlers keep no state and leave the wizard where it is.
 */
#include "dialprep/hardwareinstpage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/resource.h"
#include "dialprep/systemtools.h"

BEGIN_MESSAGE_MAP(CHardwareInstPage, CPropertyPage)
    ON_BN_CLICKED(IDC_HW_DEVICES, OnDeviceManager)
    ON_BN_CLICKED(IDC_HW_HARDWARE, OnAddHardware)
    ON_BN_CLICKED(IDC_HW_MODEMS, OnModemOptions)
    ON_BN_CLICKED(IDC_HW_USBHELP, OnUsbHelp)
END_MESSAGE_MAP()

CHardwareInstPage::CHardwareInstPage() : CPropertyPage((DialprepAddResources(), IDD_HARDWARE)) {}

void CHardwareInstPage::OnDeviceManager()
{
    // The page's window handle goes along; it is null while the page has no window.
    LaunchDeviceManager(GetSafeHwnd());
}

void CHardwareInstPage::OnAddHardware()
{
    LaunchAddHardware();
}

void CHardwareInstPage::OnModemOptions()
{
    LaunchModemControlPanel();
}

void CHardwareInstPage::OnUsbHelp()
{
    LaunchUsbHelp(GetSafeHwnd());
}
