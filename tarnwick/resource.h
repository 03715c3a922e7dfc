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
#define IDS_COLUMN_FILENAME 57345
#define IDS_COLUMN_VERSION 57346
#define IDS_COLUMN_SIZE 57347
#define IDS_COLUMN_DATE 57348
#define IDS_COLUMN_DESCRIPTION 57349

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

// Version page controls.
#define IDC_VERSION_LIST 1023
#define IDC_VERSION_GROUP 1024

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

// Advanced page, uninstall dialog and their resources.
#define IDD_UNINSTALL 141
#define IDI_CHECK_MARK 142
#define IDI_EXCLAMATION 143
#define IDS_UNINSTALL_QUESTION 57350
#define IDS_UNINSTALL_WARNING 57356
#define IDS_HUB_FIX_TIP 57370
#define IDC_CLEAN 1007
#define IDC_ADV_WARNING 1005
#define IDC_ADV_REBOOT_TEXT 1087
#define IDC_EVENT_LOGGING 1216
#define IDC_HUB_FIX 1352
#define IDC_DISABLE_SUSPEND 1353
#define IDC_MAPPING_GROUP 1089
#define IDC_MAP_BY_SERIAL 1085
#define IDC_MAP_BY_USB_PORT 1086
#define IDC_SINGLE_DEVICE 1351
#define IDC_TELL_ME_MORE 1088
#define IDC_UNINSTALL_PROGRAM_ICON 1049
#define IDC_UNINSTALL_TITLE 1042
#define IDC_REGISTRY_TEXT 1045
#define IDC_REGISTRY_ICON 1043
#define IDC_FILES_TEXT 1044
#define IDC_FILES_ICON 1046
#define IDC_RESULT_TEXT 1350
#define IDC_VIEW_LOG 1349
#define IDC_UNINSTALL_EDIT 1050

// Registers the strings, icons and templates of the Advanced page and the uninstall dialog
// (TarnwickAddResources calls it).
void AddRemovalResources();

// Registers the utility's strings, icons, accelerators and dialog templates (once; later calls
// do nothing).
void TarnwickAddResources();
