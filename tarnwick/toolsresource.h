// Resource ids of the utility's tools: port status, power management, debug zones, port test,
// wiring diagram and sensor firmware update (the dialogs' own control ids are in their
// sources).
#pragma once

#define IDD_PORTTEST 103
#define IDD_DEBUGLEVEL 104
#define IDD_UPDATEFW 109
#define IDD_POWERMGT 162
#define IDD_WIREDIAGRAM 165
#define IDD_PORTSTATUS 166

#define IDB_WIREDIAGRAM 160
#define IDB_LED_LIT 163
#define IDB_LED_DARK 164

// Registers the tools' templates and bitmaps (once).
void TarnwickAddToolResources();
