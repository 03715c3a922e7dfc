// Resource ids of the adapter configuration utility.
#pragma once

// Icons and the accelerator table.
#define IDR_MAINFRAME 128
#define IDI_PORT 140
#define IDI_ADAPTER_SPECIAL 152
#define IDI_PORT_SPECIAL 153

// Dialog templates.
#define IDD_GENERAL 106
#define IDD_ADVANCED 107
#define IDD_PORTINFO 131
#define IDD_VERSION 135

// Strings.
#define IDS_APP_TITLE 57344
#define IDS_BAD_COMMAND_LINE 57357

// General page controls and commands.
#define IDC_TREE 1000
#define IDC_INFORMATION 1001
#define IDC_CONFIGURE 1002
#define IDC_PORTFLAGS 1003
#define IDC_POWERMGT 1004
#define IDC_DEBUG 1005
#define IDC_UPDATE 1014
#define IDC_TESTPORTS 1015
#define IDC_REFRESH 1084
#define IDC_PORTSTATUS 1085
#define IDC_SAVECONFIG 1086
#define IDC_UNINSTALL 1006
#define IDC_STATUSTEXT 0xFFFF

// The standard help command and the sheet's page switching.
#define ID_HELP 57670
#define ID_NEXT_PAGE 57680
#define ID_PREV_PAGE 57681

// Information dialog values.
#define IDC_INFO_BOOTVERSION 1017
#define IDC_INFO_FIRMWAREVERSION 1018
#define IDC_INFO_DEVICENAME 1019
#define IDC_INFO_MANUFACTURER 1021
#define IDC_INFO_PRODUCTID 1029
#define IDC_INFO_ROMSIZE 1030
#define IDC_INFO_RAMSIZE 1031
#define IDC_INFO_CPUREV 1032
#define IDC_INFO_BOARDREV 1033
#define IDC_INFO_PORTCOUNT 1035
#define IDC_INFO_IDENTIFIER 1037
#define IDC_INFO_PARTNUMBER 1038
#define IDC_INFO_MFGDATE 1041
#define IDC_INFO_SERIAL 1043
#define IDC_INFO_VENDORID 1044

// Registers the utility's strings, icons, accelerators and dialog templates (once; later calls
// do nothing).
void TarnwickAddResources();
