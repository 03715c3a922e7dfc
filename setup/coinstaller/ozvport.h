/* The device and port co-installer: its records, the ozvport.ini readers, the PortFlags writer
 * and the log. Only the entry points and DllMain leave the module. */
#ifndef SETUP_COINSTALLER_OZVPORT_H
#define SETUP_COINSTALLER_OZVPORT_H

#include "platform/setupapi/setupapi.h"

#define TARNCOIN_VERSION "5.00.03"
#define OZVPORT_LINE_SIZE 256 /* 255 characters and the zero */

/* The result of a port section read: every field 0 before the read. */
typedef struct PortIniSettings {
    DWORD ComPortNum;
    BYTE LowLatency;
    BYTE RemapBaud;
    BYTE IgnoreFlush;
    BYTE FastWrites;
    BYTE FastReads;
    BYTE DisablePnp;
    BYTE IgnoreTxPurge;
    BYTE DelayConfig;
    BYTE IndustrialSettings;
} PortIniSettings;

/* The result of the General section read: every field 0 before the read. A found flag says
 * that a line of its key had a valid value. */
typedef struct GeneralIniSettings {
    BYTE ComMappingFound;
    DWORD ComMappingBasedOnUsbPort;
    DWORD ComMappingSingleDevice;
    BYTE HubFixFound;
    DWORD MSHighSpeedHubFix;
    BYTE DisableSuspendFound;
    DWORD TiDisableSuspend;
    BYTE EventLogLevelFound;
    DWORD TarnEventLogLevel;
} GeneralIniSettings;

/* The identity of a port device under which its section is looked up. */
typedef struct SerialPortInfo {
    char OrigSerialNumber[OZVPORT_LINE_SIZE];
    char SerialNumber[OZVPORT_LINE_SIZE];
    char IDString[32];
    BOOL HasIDString;
    DWORD PortNum;
    DWORD NumPorts;
    DWORD Index;
} SerialPortInfo;

/* The process-wide lock of the co-installer (made at attach, gone at detach). */
void OzvPortLockInit(void);
void OzvPortLockDelete(void);
void OzvPortLock(void);
void OzvPortUnlock(void);

/* One log record: with stamp, "MM-DD-YYYY: HH:MM:SS " and the message; without, the message
 * alone. At most 255 characters; a record cut short still ends its line. */
void OzvPortLog(BOOL stamp, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The ini file readers (under the lock). */
BOOL OzvPortGetGeneralSettings(GeneralIniSettings *settings);
BOOL OzvPortGetSerialPortSettings(const char *origSerialNumber, const char *serialNumber, const char *idString,
                                  DWORD index, DWORD portNum, DWORD numPorts, PortIniSettings *settings);

/* Packs a port's options into its word of the PortFlags buffer (length bytes long, room for
 * capacity) and stores the value under the adapter's key. A buffer too short for the word is
 * lengthened; ports 1-8 only. */
BOOL WritePortFlags(const char *origSerialNumber, DWORD portNum, const PortIniSettings *settings, BYTE *buffer,
                    DWORD length, DWORD capacity);

/* The word of a port's options. */
DWORD PackPortFlags(const PortIniSettings *settings);

#endif
