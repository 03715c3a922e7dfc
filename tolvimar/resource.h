// Resource ids of the firmware wizard.
#pragma once

#define IDD_PROGRESS 136
#define IDD_SELECT 137
#define IDD_RESULTS 139
#define IDB_WIZARD 139

#define IDC_BOOTCODE 1002
#define IDC_PROGRESS 1007
#define IDC_STATUS 1008
#define IDC_RESULTS 1014
#define IDC_RATE 1017
#define IDC_HEXFILE 1018
#define IDC_BROWSE 1019
#define IDC_PORTS 1021

// Registers the wizard's dialog templates and its bitmap (once; later calls do nothing).
void OrrindaleAddResources();
