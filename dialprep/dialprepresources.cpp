#include "dialprep/dialprepresources.h"

#include "dialprep/resource.h"
#include "platform/mfc/resources.h"

void DialprepAddResources()
{
    if (AfxFindDialogTemplate(IDD_DUN))
        return;
    AfxAddDialogTemplate(
        {IDD_PROBE, "Probing for Satellite Phones on all COM ports", 317, 193, "MS Sans Serif", 8,
         0,
         {{-1, CtlKind::LText,
           "Turn on phone,  acquire a strong signal, and connect it to your computer.", 8, 4,
           300, 10},
          {-1, CtlKind::GroupBox, "Quick Install", 8, 16, 70, 34},
          {IDC_PROBE_QUICK, CtlKind::PushButton, "Quick Install", 14, 28, 58, 14},
          {-1, CtlKind::GroupBox, "Custom Install", 84, 16, 150, 34},
          {IDC_PROBE_START, CtlKind::PushButton, "Start Probe", 90, 28, 66, 14},
          {IDC_PROBE_SKIP, CtlKind::PushButton, "Skip Probe", 162, 28, 66, 14},
          {-1, CtlKind::GroupBox, "Satellite Phone Installation Help", 8, 52, 302, 30},
          {IDC_PROBE_DEVICES, CtlKind::PushButton, "Device Manager", 14, 63, 66, 14},
          {IDC_PROBE_HARDWARE, CtlKind::PushButton, "Add Hardware", 86, 63, 66, 14},
          {IDC_PROBE_MODEMS, CtlKind::PushButton, "Modem Options", 158, 63, 66, 14},
          {IDC_PROBE_HELP, CtlKind::PushButton, "Help", 240, 63, 64, 14},
          {IDC_PROBE_PROGRESS, CtlKind::LText, "", 8, 86, 302, 10},
          {IDC_PROBE_STATUS, CtlKind::Edit, "", 8, 98, 302, 92,
           ES_MULTILINE | ES_READONLY | WS_VSCROLL}}});
    AfxAddDialogTemplate(
        {IDD_DUN, "DialUp Networking Configuration", 317, 193, "MS Sans Serif", 8, 0,
         {{-1, CtlKind::LText,
           "Your are about to create the Windows Dial-Up adaptor to use for your wireless "
           "e-mail.  Please select the service provider you plan to use and the Modem to use "
           "from the lists below.  ",
           95, 8, 215, 36},
          {-1, CtlKind::LText, "Select Service Provider:", 95, 48, 120, 10},
          {IDC_DUN_PROVIDER, CtlKind::ComboBox, "", 95, 60, 215, 90, CBS_DROPDOWNLIST},
          {-1, CtlKind::LText, "Select Modem:", 95, 80, 120, 10},
          {IDC_DUN_MODEM, CtlKind::ComboBox, "", 95, 92, 215, 90, CBS_DROPDOWNLIST},
          {IDC_DUN_CALLSIGN_LABEL, CtlKind::LText, "Your CALL Sign:", 95, 114, 70, 10, 0,
           WS_VISIBLE},
          {IDC_DUN_CALLSIGN, CtlKind::Edit, "", 170, 112, 60, 14, ES_AUTOHSCROLL, WS_VISIBLE},
          {IDC_DUN_RADIO_LABEL, CtlKind::LText, "Select Your Radio:", 95, 132, 70, 10, 0,
           WS_VISIBLE},
          {IDC_DUN_RADIO, CtlKind::ComboBox, "", 170, 130, 140, 90, CBS_DROPDOWNLIST,
           WS_VISIBLE},
          {IDC_DUN_BEGIN, CtlKind::PushButton, " Begin DUN Install  ", 230, 150, 80, 14, 0,
           WS_VISIBLE},
          {-1, CtlKind::LText,
           "* The modem you select can be the one just installed or any other pre-existing "
           "suitable modem.",
           95, 170, 215, 20}}});
}
