// Resource ids of the dial-up installer.
#pragma once

#define IDD_DUN 136
#define IDC_DUN_PROVIDER 1006
#define IDC_DUN_RADIO 1007
#define IDC_DUN_MODEM 1008
#define IDC_DUN_CALLSIGN 1009
#define IDC_DUN_CALLSIGN_LABEL 1013
#define IDC_DUN_RADIO_LABEL 1014
#define IDC_DUN_BEGIN 1
