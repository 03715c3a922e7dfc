/* The device and port co-installer: TarnCoInstaller for an adapter, OzvPortCoInstaller for
 * each of its serial ports. */
#include "setup/coinstaller/ozvport.h"

#include "driver/include/tarnportflags.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Handles the install requests Windows sends for an adapter and for its ports. For an adapter it
   writes the General settings to the service key and installs a port INF; on removal it removes
   the port devices that carry the adapter's serial number. For a port it derives an identity from
   the instance id, looks that up in ozvport.ini, then sets the COM name and PortFlags word. The
   friendly name is set in post-processing and on property changes. DllMain sets up the lock these
   steps rely on. */
#define EXPORT __attribute__((visibility("default")))

/* In numeric order from code 1, so an entry's place must match its code; DifName subtracts 1. */
static const char *const DifNames[] = {
    "DIF_SELECTDEVICE", "DIF_INSTALLDEVICE", "DIF_ASSIGNRESOURCES", "DIF_PROPERTIES", "DIF_REMOVE",
    "DIF_FIRSTTIMESETUP", "DIF_FOUNDDEVICE", "DIF_SELECTCLASSDRIVERS", "DIF_VALIDATECLASSDRIVERS",
    "DIF_INSTALLCLASSDRIVERS", "DIF_CALCDISKSPACE", "DIF_DESTROYPRIVATEDATA", "DIF_VALIDATEDRIVER",
    "DIF_MOVEDEVICE", "DIF_DETECT", "DIF_INSTALLWIZARD", "DIF_DESTROYWIZARDDATA", "DIF_PROPERTYCHANGE",
    "DIF_ENABLECLASS", "DIF_DETECTVERIFY", "DIF_INSTALLDEVICEFILES", "DIF_UNREMOVE", "DIF_SELECTBESTCOMPATDRV",
    "DIF_ALLOW_INSTALL", "DIF_REGISTERDEVICE", "DIF_NEWDEVICEWIZARD_PRESELECT", "DIF_NEWDEVICEWIZARD_SELECT",
    "DIF_NEWDEVICEWIZARD_PREANALYZE", "DIF_NEWDEVICEWIZARD_POSTANALYZE", "DIF_NEWDEVICEWIZARD_FINISHINSTALL",
    "DIF_UNUSED1", "DIF_INSTALLINTERFACES", "DIF_DETECTCANCEL", "DIF_REGISTER_COINSTALLERS",
    "DIF_ADDPROPERTYPAGE_ADVANCED", "DIF_ADDPROPERTYPAGE_BASIC", "DIF_RESERVED1", "DIF_TROUBLESHOOTER",
    "DIF_POWERMESSAGEWAKE",
};

/* Indexed directly by property code from 0, so no entry may be left out, unused codes included. */
static const char *const SpdrpNames[] = {
    "SPDRP_DEVICEDESC", "SPDRP_HARDWAREID", "SPDRP_COMPATIBLEIDS", "SPDRP_UNUSED0", "SPDRP_SERVICE",
    "SPDRP_UNUSED1", "SPDRP_UNUSED2", "SPDRP_CLASS", "SPDRP_CLASSGUID", "SPDRP_DRIVER", "SPDRP_CONFIGFLAGS",
    "SPDRP_MFG", "SPDRP_FRIENDLYNAME", "SPDRP_LOCATION_INFORMATION", "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME",
    "SPDRP_CAPABILITIES", "SPDRP_UI_NUMBER", "SPDRP_UPPERFILTERS", "SPDRP_LOWERFILTERS", "SPDRP_BUSTYPEGUID",
    "SPDRP_LEGACYBUSTYPE", "SPDRP_BUSNUMBER", "SPDRP_ENUMERATOR_NAME", "SPDRP_SECURITY", "SPDRP_SECURITY_SDS",
    "SPDRP_DEVTYPE", "SPDRP_EXCLUSIVE", "SPDRP_CHARACTERISTICS", "SPDRP_ADDRESS",
    "SPDRP_UI_NUMBER_DESC_FORMAT",
};

/* In order of preference: InstallAdapter stops at the first one it can install. CabinetCallback
   uses the same list to pick what to extract. */
static const char *const PortInfNames[] = {"OzvPort.inf", "GenPort.inf", "DmPort.inf", "VrPort.inf"};
#define PORT_INF_COUNT (sizeof PortInfNames / sizeof PortInfNames[0])

static const char *const CabinetName = "Tarnwick.Cab";
static const char *const ServiceKey = "System\\CurrentControlSet\\Services\\Tarnser";

/* The format receives the serial number, the port number and the COM name, in that order and with
   those types. */
typedef struct FriendlyNameRow {
    const char *product;
    const char *format;
} FriendlyNameRow;

/* Product is compared with the start of the device description, with case; the first matching row
   wins. */
static const FriendlyNameRow FriendlyNames[] = {
    {"Tarnwick", "TarnWick [%s] Serial Port - %d (%s)"},
    {"USB", "Usb [%s] Serial Port-%d (%s)"},
    {"Felspark", "Felspark [%s] Serial Port-%d (%s)"},
    {"Dunmarrow", "MarrowlinkUSB [%s] Serial Port-%d (%s)"},
};

static const char *DifName(DI_FUNCTION code)
{
    /* DIF_REMOVE is 5 and so gives entry 4. Code 0 has no entry and must not reach the
       subtraction. */
    if (code >= 1 && code <= sizeof DifNames / sizeof DifNames[0])
        return DifNames[code - 1];
    return "Unknown";
}

static const char *SpdrpName(DWORD code)
{
    if (code < sizeof SpdrpNames / sizeof SpdrpNames[0])
        return SpdrpNames[code];
    if (code == SPDRP_MAXIMUM_PROPERTY)
        return "SPDRP_MAXIMUM_PROPERTY";
    return "Unknown";
}

/* ---- instance ids ---- */

/* The three backslash-separated parts of an instance id; FALSE for any other form. */
static BOOL SplitInstanceId(const char *id, char parts[3][OZVPORT_LINE_SIZE])
{
    int part = 0;
    size_t n = 0;
    for (const char *p = id;; p++) {
        if (*p == '\\' || *p == '\0') {
            parts[part][n] = '\0';
            if (*p == '\0')
                break;
            /* A third backslash would begin a fourth part, so the id is refused before anything is
               written past the array. */
            if (++part == 3)
                return FALSE;
            n = 0;
            continue;
        }
        /* Keeps a place for each part's terminator; a longer part is refused rather than cut. */
        if (n + 1 >= OZVPORT_LINE_SIZE)
            return FALSE;
        parts[part][n++] = *p;
    }
    /* Two backslashes must have been seen and no part may be empty. */
    return part == 2 && parts[0][0] && parts[1][0] && parts[2][0];
}

/* The adapter part: the text between the first and the second backslash. */
static BOOL GetSerialNumberFromDeviceInstanceId(const char *id, char *serial, size_t size)
{
    char parts[3][OZVPORT_LINE_SIZE];
    /* The length test comes before the copy, so a serial number that does not fit is refused,
       never shortened. */
    if (!SplitInstanceId(id, parts) || strlen(parts[1]) >= size)
        return FALSE;
    strcpy(serial, parts[1]);
    return TRUE;
}

/* The port number: the digits after the first five characters of the third part, plus 1. */
static BOOL GetPortNumFromDeviceInstanceId(const char *id, DWORD *portNum)
{
    char parts[3][OZVPORT_LINE_SIZE];
    /* At least six characters are needed for a digit to stand at position 5. A third part
       "Port_02" gives index 2 and port number 3. */
    if (!SplitInstanceId(id, parts) || strlen(parts[2]) < 6 || !isdigit((unsigned char)parts[2][5]))
        return FALSE;
    unsigned long index = strtoul(parts[2] + 5, NULL, 10);
    /* Keeps the plus 1 below from wrapping to 0; it also refuses the maximum value strtoul returns
       on overflow. */
    if (index >= 0xFFFFFFFEul)
        return FALSE;
    *portNum = (DWORD)index + 1;
    return TRUE;
}

/* ---- registry helpers ---- */

static void WriteServiceParameter(const char *name, DWORD value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    RegCloseKey(key);
}

static BOOL ReadDwordValue(HKEY key, const char *name, DWORD *value)
{
    DWORD type = 0, size = sizeof *value;
    /* A value of another type or size counts as missing, even if the query itself succeeded. */
    return RegQueryValueExA(key, name, NULL, &type, (BYTE *)value, &size) == ERROR_SUCCESS && type == REG_DWORD &&
           size == sizeof *value;
}

/* On TRUE the caller owns the id and frees it; on FALSE it is NULL, which can still be passed to
   free. */
static BOOL GetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA device, char **id)
{
    DWORD size = 100;
    *id = malloc(size);
    while (*id) {
        DWORD needed = 0;
        if (SetupDiGetDeviceInstanceIdA(set, device, *id, size, &needed))
            return TRUE;
        /* Fetched before logging, because the logger's own file calls can replace the last error. */
        DWORD error = GetLastError();
        OzvPortLog(TRUE, "SetupDiGetDeviceInstanceId failure = %d\n", (int)error);
        /* Tries again only if the needed size really grew; otherwise the same call would fail for
           ever. */
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            break;
        size = needed;
        free(*id);
        *id = malloc(size);
    }
    free(*id);
    *id = NULL;
    return FALSE;
}

/* ---- the port's identity ---- */

static BOOL IsSerialForm(const char *text)
{
    /* Wants a capital first, "-" at position 9 and a digit after it, as in "A12345678-1". The
       length test comes first so that those positions exist. */
    return strlen(text) > 10 && text[0] >= 'A' && text[0] <= 'Z' && text[9] == '-' &&
           isdigit((unsigned char)text[10]);
}

static BOOL GetDeviceId(HDEVINFO set, PSP_DEVINFO_DATA device, SerialPortInfo *info)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    /* This call reports failure as INVALID_HANDLE_VALUE, not NULL, so a NULL test would miss it. */
    if (key == (HKEY)INVALID_HANDLE_VALUE) {
        OzvPortLog(TRUE, "GetDeviceId failed SetupDiOpenDevRegKey (%08x)\n", (unsigned)GetLastError());
        return FALSE;
    }
    DWORD vid = 0, pid = 0;
    BOOL ok = ReadDwordValue(key, "DeviceVid", &vid) && ReadDwordValue(key, "DevicePid", &pid);
    RegCloseKey(key);
    if (ok) {
        /* The first number is not padded, the second is padded to four digits: 0x12A and 0x5 give
           "12A-0005". A section header must use the same spelling, though its case does not
           matter. */
        snprintf(info->IDString, sizeof info->IDString, "%0X-%04X", (unsigned)vid, (unsigned)pid);
        info->HasIDString = TRUE;
    }
    return ok;
}

static BOOL GetNumPorts(HDEVINFO set, PSP_DEVINFO_DATA device, SerialPortInfo *info)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    if (key == (HKEY)INVALID_HANDLE_VALUE) {
        OzvPortLog(TRUE, "GetDeviceId failed SetupDiOpenDevRegKey (%08x)\n", (unsigned)GetLastError());
        return FALSE;
    }
    BOOL ok = ReadDwordValue(key, "NumPorts", &info->NumPorts);
    RegCloseKey(key);
    return ok;
}

/* SerialNumber and Index from the adapter part. */
static void DeriveSerialNumber(HDEVINFO set, PSP_DEVINFO_DATA device, SerialPortInfo *info)
{
    const char *part = info->OrigSerialNumber;
    /* The defaults for a name of no known form: the whole adapter part, with index 0. */
    info->Index = 0;
    strcpy(info->SerialNumber, part);
    if (IsSerialForm(part)) {
        /* "A12345678-1" becomes "A12345678" with index 1. Only the one digit after the dash
           counts. */
        memcpy(info->SerialNumber, part, 9);
        info->SerialNumber[9] = '\0';
        info->Index = (DWORD)(part[10] - '0');
    } else if (strncasecmp(part, "TW_SINGLE-", 10) == 0 && isdigit((unsigned char)part[10])) {
        strcpy(info->SerialNumber, "TW_SINGLE");
        info->Index = (DWORD)(part[10] - '0');
    } else if (strncasecmp(part, "Port-", 5) == 0) {
        /* The name itself does not hold the index here; it is taken from the OrigSerialNumber
           value in the device's key. */
        HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
        if (key == (HKEY)INVALID_HANDLE_VALUE) {
            OzvPortLog(TRUE, "GetDeviceId failed SetupDiOpenDevRegKey (%08x)\n", (unsigned)GetLastError());
            return;
        }
        char orig[41] = {0};
        /* One byte less than the zeroed buffer, so the text stays terminated even if the registry
           value is not. */
        DWORD type = 0, size = 40;
        if (RegQueryValueExA(key, "OrigSerialNumber", NULL, &type, (BYTE *)orig, &size) == ERROR_SUCCESS &&
            type == REG_SZ && IsSerialForm(orig)) {
            info->Index = (DWORD)(orig[10] - '0');
            /* Drops the last character: "Port-31" with an original of "A12345678-2" becomes
               "Port-3" with index 2. If the value is missing or has another form, the name stays
               whole and the index 0. */
            info->SerialNumber[strlen(info->SerialNumber) - 1] = '\0';
        }
        RegCloseKey(key);
    }
}

/* TRUE when every step succeeded; the identity (adapter part and port number) is there
 * whenever the instance id has its three parts. */
static BOOL GetSerialPortInfo(HDEVINFO set, PSP_DEVINFO_DATA device, SerialPortInfo *info, BOOL *hasIdentity)
{
    /* Fields of a step that fails stay zero or empty, which InstallPort can still log. */
    memset(info, 0, sizeof *info);
    *hasIdentity = FALSE;
    char *id = NULL;
    if (!GetDeviceInstanceId(set, device, &id))
        return FALSE;
    BOOL ok = GetDeviceId(set, device, info);
    /* The port count is read only if the id string was, so a failure there leaves NumPorts at 0. */
    ok = ok && GetNumPorts(set, device, info);
    /* Kept apart from ok because the identity comes from the instance id alone and can be used
       without the registry values. */
    BOOL identity = GetSerialNumberFromDeviceInstanceId(id, info->OrigSerialNumber, sizeof info->OrigSerialNumber) &&
                    GetPortNumFromDeviceInstanceId(id, &info->PortNum);
    free(id);
    if (identity) {
        *hasIdentity = TRUE;
        /* Must follow the line that fills OrigSerialNumber, as it works from that text. */
        DeriveSerialNumber(set, device, info);
    }
    return ok && identity;
}

/* ---- COM name and friendly name ---- */

static BOOL SetComPortname(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD number)
{
    OzvPortLog(TRUE, "+SetComPortname for COM%d\n", (int)number);
    HCOMDB db;
    LONG result = ComDBOpen(&db);
    if (result != ERROR_SUCCESS) {
        OzvPortLog(TRUE, "SetComPortname failed ComDBOpen %d\n", (int)result);
    } else {
        BOOL forced = FALSE;
        /* TRUE asks for the number even if it is already claimed; forced then reports whether that
           happened. */
        result = ComDBClaimPort(db, number, TRUE, &forced);
        if (result != ERROR_SUCCESS)
            OzvPortLog(TRUE, "SetComPortname failed ComDBClaimPort %d\n", (int)result);
        else
            OzvPortLog(TRUE, "SetComPortname claimed COM%d %s\n", (int)number, forced ? "by Force" : "");
        ComDBClose(db);
    }

    /* This first open just finds out whether the device key exists, so that it can be created if
       not. The handle is closed again and the key reopened below with the access needed for
       writing. */
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == (HKEY)INVALID_HANDLE_VALUE) {
        key = SetupDiCreateDevRegKeyA(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, NULL, NULL);
        if (key == (HKEY)INVALID_HANDLE_VALUE)
            OzvPortLog(TRUE, "SetComPortname failed SetupDiCreateDevRegKey (%08x)\n", (unsigned)GetLastError());
        else
            OzvPortLog(TRUE, "SetComPortname Created Dev Key\n");
    }
    if (key != (HKEY)INVALID_HANDLE_VALUE)
        RegCloseKey(key);

    key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    if (key == (HKEY)INVALID_HANDLE_VALUE) {
        OzvPortLog(TRUE, "SetComPortname failed SetupDiOpenDevRegKey (%08x)\n", (unsigned)GetLastError());
        return FALSE;
    }
    char name[16];
    snprintf(name, sizeof name, TARN_PORTNAME_FORMAT, (unsigned)number);
    /* The stored size includes the terminator, as REG_SZ expects. */
    result = RegSetValueExA(key, TARN_PORTNAME_VALUE, 0, REG_SZ, (const BYTE *)name, (DWORD)strlen(name) + 1);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        OzvPortLog(TRUE, "SetComPortname failed RegSetValueEx %d\n", (int)result);
        return FALSE;
    }
    return TRUE;
}

/* The PortName text, whole; NULL when it cannot be read. */
static char *GetComPortName(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD *error)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == (HKEY)INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return NULL;
    }
    DWORD size = 20;
    char *name = NULL;
    LONG result;
    for (;;) {
        /* One extra byte, since a registry string need not be stored with its terminator. If
           realloc fails, name still holds the old block and is freed below. */
        char *grown = realloc(name, size + 1);
        if (!grown) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        name = grown;
        /* Reset in each round, because the query overwrites it with the size found. */
        DWORD type = 0, got = size;
        result = RegQueryValueExA(key, TARN_PORTNAME_VALUE, NULL, &type, (BYTE *)name, &got);
        /* The value did not fit and its size is now known, so the next round uses it. Demanding
           growth keeps the loop from repeating at the same size. */
        if (result == ERROR_MORE_DATA && got > size) {
            size = got;
            continue;
        }
        if (result == ERROR_SUCCESS) {
            /* The query was limited to size bytes and the block has one more, so this index is
               inside it. */
            name[got] = '\0';
            if (type != REG_SZ)
                result = ERROR_INVALID_DATA;
        }
        break;
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        free(name);
        *error = (DWORD)result;
        return NULL;
    }
    return name;
}

/* Builds the name from the product's format, the instance id and the current PortName. A device
   whose description matches no product keeps the name it has. */
static void UpdateFriendlyName(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    const FriendlyNameRow *row = NULL;
    for (size_t i = 0; i < sizeof FriendlyNames / sizeof FriendlyNames[0] && !row; i++) {
        /* One byte longer than the size passed and zeroed, so the description is always terminated
           for the comparison. */
        char description[513] = {0};
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DEVICEDESC, &type, (BYTE *)description, 512,
                                               NULL))
            continue;
        if (strncmp(description, FriendlyNames[i].product, strlen(FriendlyNames[i].product)) == 0)
            row = &FriendlyNames[i];
    }
    if (!row)
        return;

    /* Both pointers start as NULL so that the cleanup at done works from whichever step fails. */
    char *id = NULL;
    char serial[OZVPORT_LINE_SIZE];
    DWORD portNum = 0, error = 0;
    char *portName = NULL;
    if (!GetDeviceInstanceId(set, device, &id))
        goto done;
    OzvPortLog(TRUE, "DeviceInstanceId = %s\n", id);
    if (!GetSerialNumberFromDeviceInstanceId(id, serial, sizeof serial)) {
        OzvPortLog(TRUE, "GetSerialNumberFromDeviceInstanceId failure = %d\n", (int)ERROR_INVALID_DATA);
        goto done;
    }
    OzvPortLog(TRUE, "SerialNumber = %s\n", serial);
    if (!GetPortNumFromDeviceInstanceId(id, &portNum)) {
        OzvPortLog(TRUE, "GetPortNumFromDeviceInstanceId failure = %d\n", (int)ERROR_INVALID_DATA);
        goto done;
    }
    OzvPortLog(TRUE, "PortNum = %d\n", (int)portNum);
    portName = GetComPortName(set, device, &error);
    if (!portName) {
        OzvPortLog(TRUE, "GetComPortName failure = %d\n", (int)error);
        goto done;
    }
    OzvPortLog(TRUE, "ComPortName = %s\n", portName);

    char friendly[OZVPORT_LINE_SIZE * 2];
    /* For the first row, serial A12345678, port 2 and COM7 give "TarnWick [A12345678] Serial Port
       - 2 (COM7)". */
    snprintf(friendly, sizeof friendly, row->format, serial, (int)portNum, portName);
    OzvPortLog(TRUE, "FriendlyName = %s\n", friendly);
    if (!SetupDiSetDeviceRegistryPropertyA(set, device, SPDRP_FRIENDLYNAME, (const BYTE *)friendly,
                                           (DWORD)strlen(friendly) + 1))
        OzvPortLog(TRUE, "SetupDiSetDeviceRegistryProperty failure = %d\n", (int)GetLastError());
done:
    free(id);
    free(portName);
    OzvPortLog(TRUE, "UpdateFriendlyName-\n");
}

/* ---- adapter removal ---- */

/* The property's strings, logged; NULL when it cannot be read. */
static BOOL ReadLoggedProperty(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, char *buffer, DWORD size)
{
    DWORD type = 0;
    memset(buffer, 0, size);
    /* The last two bytes stay zero, so even a string list that fills the buffer has the empty
       string that ends the walk below. The size must therefore be more than 2. */
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, &type, (BYTE *)buffer, size - 2, NULL))
        return FALSE;
    OzvPortLog(TRUE, "Getting Property %s = ", SpdrpName(property));
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        OzvPortLog(FALSE, "%s\n", buffer);
    } else if (type == REG_MULTI_SZ) {
        /* A multi-string is a run of terminated strings closed by an empty one; each step jumps
           past one terminator. */
        for (const char *s = buffer; *s; s += strlen(s) + 1)
            OzvPortLog(FALSE, "%s ", s);
        OzvPortLog(FALSE, "\n");
    } else {
        OzvPortLog(FALSE, "Unknown RegType\n");
    }
    return TRUE;
}

/* Whether an id names a TarnSer device of the adapter with this serial number. */
static BOOL NamesAdapter(const char *id, const char *serial)
{
    const char *first = strchr(id, '\\');
    /* The part before the first backslash must be exactly this long, so a longer name that merely
       starts the same way does not match. */
    if (!first || (size_t)(first - id) != strlen("TarnSer") || strncasecmp(id, "TarnSer", 7) != 0)
        return FALSE;
    const char *second = first + 1;
    /* A compatible id may end after the serial number, while an instance id goes on with a third
       part; both are accepted. */
    const char *end = strchr(second, '\\');
    size_t length = end ? (size_t)(end - second) : strlen(second);
    /* Comparing lengths first keeps adapter A1 from matching the ports of A12. */
    return length == strlen(serial) && strncasecmp(second, serial, length) == 0;
}

static BOOL IsTarnSerId(const char *id)
{
    return strncasecmp(id, "TarnSer\\", 8) == 0;
}

/* Goes through the devices of all classes and removes those named after this adapter. TRUE means
   the walk was made, not that something was removed. */
static BOOL RemoveAdapterPorts(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    char id[500];
    if (!SetupDiGetDeviceInstanceIdA(set, device, id, sizeof id, NULL)) {
        OzvPortLog(TRUE, "TarnCoin: SetupDiEnumDeviceInfo failed (%d)\n", (int)GetLastError());
        return FALSE;
    }
    OzvPortLog(TRUE, "Device Instance = %s\n", id);
    char parts[3][OZVPORT_LINE_SIZE];
    if (!SplitInstanceId(id, parts)) {
        OzvPortLog(TRUE, "TarnCoin: no serial number in %s\n", id);
        return FALSE;
    }
    /* In the adapter's own id the serial number is the third part; in the ids of its ports it is
       the second. */
    const char *serial = parts[2];
    OzvPortLog(TRUE, "TarnWick Serial Number is = %s\n", serial);

    /* Without the present-only flag the set also holds devices that are not plugged in, so ports
       of an absent adapter are found too. */
    HDEVINFO all = SetupDiGetClassDevsA(NULL, NULL, NULL, DIGCF_ALLCLASSES);
    if (all == INVALID_HANDLE_VALUE) {
        OzvPortLog(TRUE, "TarnCoin: SetupDiGetClassDevs failed (%d)\n", (int)GetLastError());
        return FALSE;
    }
    SP_DEVINFO_DATA data;
    /* The enumeration call requires the size to be set beforehand. */
    data.cbSize = sizeof data;
    DWORD index = 0;
    while (SetupDiEnumDeviceInfo(all, index, &data)) {
        char ids[1000];
        BOOL match = FALSE;
        /* The compatible ids are tried first; as they form a list, just the first string is
           compared. Only if that is not a TarnSer id does the instance id decide. */
        if (ReadLoggedProperty(all, &data, SPDRP_COMPATIBLEIDS, ids, sizeof ids) && IsTarnSerId(ids)) {
            match = NamesAdapter(ids, serial);
        } else {
            char other[500];
            if (!SetupDiGetDeviceInstanceIdA(all, &data, other, sizeof other, NULL)) {
                OzvPortLog(TRUE, "TarnCoin: SetupDiGetDeviceInstanceId failed (%d)\n", (int)GetLastError());
                /* Needed before continue, or the loop would ask for the same device again without
                   end. */
                index++;
                continue;
            }
            OzvPortLog(TRUE, "Device Instance = %s\n", other);
            match = NamesAdapter(other, serial);
        }
        /* A removed device leaves the set: the next one takes its index. */
        if (match && SetupDiCallClassInstaller(DIF_REMOVE, all, &data))
            continue;
        /* Also reached when a removal fails: that device stays in the set and has to be stepped
           over. */
        index++;
    }
    /* Logged on the normal way out as well, because running out of devices also makes the
       enumeration call return FALSE. */
    OzvPortLog(TRUE, "TarnCoin: SetupDiEnumDeviceInfo failed (%d)\n", (int)GetLastError());
    SetupDiDestroyDeviceInfoList(all);
    return TRUE;
}

/* ---- the adapter's install ---- */

static UINT CabinetCallback(PVOID context, UINT notification, uintptr_t param1, uintptr_t param2)
{
    (void)param2;
    const char *folder = context;
    /* Asked once for each file in the cabinet. The port INFs go to the driver folder under the
       table's spelling, and other files are skipped. */
    if (notification == SPFILENOTIFY_FILEINCABINET) {
        FILE_IN_CABINET_INFO_A *info = (FILE_IN_CABINET_INFO_A *)param1;
        for (size_t i = 0; i < PORT_INF_COUNT; i++) {
            if (strcasecmp(info->NameInCabinet, PortInfNames[i]) == 0) {
                snprintf(info->FullTargetName, sizeof info->FullTargetName, "%s\\%s", folder, PortInfNames[i]);
                return FILEOP_DOIT;
            }
        }
        return FILEOP_SKIP;
    }
    if (notification == SPFILENOTIFY_FILEEXTRACTED) {
        const FILEPATHS_A *paths = (const FILEPATHS_A *)param1;
        OzvPortLog(TRUE, "Extracted %s\n", paths->Target);
    }
    /* NO_ERROR lets the extraction go on after notifications that need no answer. */
    return NO_ERROR;
}

static DWORD InstallAdapter(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    GeneralIniSettings general;
    /* The result is not needed: without a usable file all found flags are FALSE and nothing is
       written. */
    OzvPortGetGeneralSettings(&general);
    if (general.ComMappingFound) {
        /* The flag is shared, so both are written together and a key absent from the file is
           stored as 0. */
        WriteServiceParameter("ComMappingBasedOnUsbPort", general.ComMappingBasedOnUsbPort);
        WriteServiceParameter("ComMappingSingleDevice", general.ComMappingSingleDevice);
    }
    if (general.HubFixFound)
        WriteServiceParameter("MSHighSpeedHubFix", general.MSHighSpeedHubFix);
    if (general.DisableSuspendFound)
        WriteServiceParameter("TiDisableSuspend", general.TiDisableSuspend);
    if (general.EventLogLevelFound)
        WriteServiceParameter("TarnEventLogLevel", general.TarnEventLogLevel);

    SP_DEVINSTALL_PARAMS_A params;
    memset(&params, 0, sizeof params);
    params.cbSize = sizeof params;
    if (!SetupDiGetDeviceInstallParamsA(set, device, &params)) {
        OzvPortLog(TRUE, "TarnCoInstaller: SetupDiGetDeviceInstallParams failed (%d)\n", (int)GetLastError());
        /* Leaves an empty string for the path building below, and the install goes on. */
        params.DriverPath[0] = '\0';
    }
    char cabinet[MAX_PATH + 32];
    snprintf(cabinet, sizeof cabinet, "%s\\%s", params.DriverPath, CabinetName);
    OzvPortLog(TRUE, "TarnCoInstaller: Cabinet = %s\n", cabinet);
    /* Has to run before the copy loop, which looks for the extracted INFs in the same folder. A
       failure is only logged, as the INFs may already be there. */
    if (!SetupIterateCabinetA(cabinet, 0, CabinetCallback, params.DriverPath))
        OzvPortLog(TRUE, "TarnCoInstaller: SetupIterateCabinet failed (%d)\n", (int)GetLastError());

    for (size_t i = 0; i < PORT_INF_COUNT; i++) {
        char inf[MAX_PATH + 32];
        snprintf(inf, sizeof inf, "%s\\%s", params.DriverPath, PortInfNames[i]);
        BOOL copied = SetupCopyOEMInfA(inf, NULL, SPOST_NONE, 0, NULL, 0, NULL, NULL);
        OzvPortLog(TRUE, "TarnCoInstaller: SetupCopyOEMInf[%d] %s = %s\n", (int)i, inf, copied ? "TRUE" : "FALSE");
        /* One installed INF is enough; the rest of the table is tried only after failures. Both
           ways out ask for post-processing, so a failed copy does not stop the adapter's install. */
        if (copied)
            return ERROR_DI_POSTPROCESSING_REQUIRED;
    }
    OzvPortLog(TRUE, "TarnCoInstaller: SetupCopyOEMInf failed (%d)\n", (int)GetLastError());
    return ERROR_DI_POSTPROCESSING_REQUIRED;
}

/* ---- the port's install ---- */

static void InstallPort(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    SerialPortInfo info;
    BOOL hasIdentity = FALSE;
    /* Not the end yet: with an identity but no id string, the ini lookup can still use the
       original serial number. */
    if (!GetSerialPortInfo(set, device, &info, &hasIdentity))
        OzvPortLog(TRUE, "OzvPortCoInstaller: Failed GetSerialPortInfo\n");
    OzvPortLog(TRUE, "**********************************\n");
    OzvPortLog(TRUE, "OrigSerialNumber %s\n", info.OrigSerialNumber);
    OzvPortLog(TRUE, "SerialNumber     %s\n", info.SerialNumber);
    OzvPortLog(TRUE, "IDString         %s\n", info.IDString);
    OzvPortLog(TRUE, "PortNum          %d\n", (int)info.PortNum);
    OzvPortLog(TRUE, "NumPorts         %d\n", (int)info.NumPorts);
    OzvPortLog(TRUE, "Index            %d\n", (int)info.Index);
    /* Without serial number and port number there is no section to look up and no PortFlags word
       to address. */
    if (!hasIdentity) {
        OzvPortLog(TRUE, "OzvPortCoInstaller: no port identity, ozvport.ini not used\n");
        return;
    }

    PortIniSettings settings;
    if (!OzvPortGetSerialPortSettings(info.OrigSerialNumber, info.SerialNumber,
                                      info.HasIDString ? info.IDString : NULL, info.Index, info.PortNum,
                                      info.NumPorts, &settings))
        return;
    OzvPortLog(TRUE, "OzvPortCoInstaller: Found ozvport.ini serial port settings\n");
    /* 0 means the file gave no PortName, so the device keeps the name it has. */
    if (settings.ComPortNum != 0)
        SetComPortname(set, device, settings.ComPortNum);

    /* One adapter's value is read, changed and written as one step, so two ports installed at
     * once both keep their words. */
    OzvPortLock();
    char path[OZVPORT_LINE_SIZE + 64];
    snprintf(path, sizeof path, TARN_PORTFLAGS_KEY_FORMAT, info.OrigSerialNumber);
    BYTE *buffer = NULL;
    /* The length used when nothing is stored yet: the value is then written at full size, with
       zero words for the other ports. */
    DWORD length = TARN_PORTFLAGS_MAX_SIZE;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        /* This first query passes no buffer and just asks for type and size. A value of another
           type is ignored and replaced. */
        if (RegQueryValueExA(key, TARN_PORTFLAGS_VALUE, NULL, &type, NULL, &size) == ERROR_SUCCESS &&
            type == REG_BINARY) {
            /* A value longer than the driver reads is kept whole. */
            buffer = calloc(1, size > TARN_PORTFLAGS_MAX_SIZE ? size : TARN_PORTFLAGS_MAX_SIZE);
            /* A stored value shorter than the maximum keeps its own length here; WritePortFlags
               extends it if this port's word lies beyond its end. */
            if (buffer && RegQueryValueExA(key, TARN_PORTFLAGS_VALUE, NULL, &type, buffer, &size) == ERROR_SUCCESS)
                length = size;
            else
                length = TARN_PORTFLAGS_MAX_SIZE;
        }
        RegCloseKey(key);
    }
    /* Matches the size allocated above, so WritePortFlags can extend a short value inside the
       buffer. */
    DWORD capacity = length > TARN_PORTFLAGS_MAX_SIZE ? length : TARN_PORTFLAGS_MAX_SIZE;
    /* Reached when there is no key, no binary value, or no memory for the first buffer. */
    if (!buffer) {
        buffer = calloc(1, capacity);
        length = TARN_PORTFLAGS_MAX_SIZE;
    }
    if (buffer)
        WritePortFlags(info.OrigSerialNumber, info.PortNum, &settings, buffer, length, capacity);
    free(buffer);
    /* The lock is released after the write, not after the read; otherwise another port could write
       its word in between and lose it here. */
    OzvPortUnlock();
}

/* ---- entry points ---- */

EXPORT DWORD TarnCoInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA device,
                             PCOINSTALLER_CONTEXT_DATA context)
{
    OzvPortLog(TRUE, "TarnCoInstaller: Install Function = %s\n", DifName(function));
    OzvPortLog(TRUE, "TarnCoInstaller: PostProcessing   = %s\n", context->PostProcessing ? "TRUE" : "FALSE");
    OzvPortLog(TRUE, "TarnCoInstaller: Install Result   = 0x%X\n", (unsigned)context->InstallResult);
    switch (function) {
    case DIF_INSTALLDEVICE:
        /* The work is done before Windows installs the device, so that the service parameters and
           port INFs are there first. InstallAdapter asks for the second call, which is only
           logged. */
        if (!context->PostProcessing)
            return InstallAdapter(set, device);
        OzvPortLog(TRUE, "TarnCoInstaller: Got DIF_INSTALLDEVICE PostProcessing\n");
        break;
    case DIF_REMOVE:
        /* The result is ignored: a failure to remove the ports must not block removal of the
           adapter. */
        RemoveAdapterPorts(set, device);
        break;
    default:
        OzvPortLog(TRUE, "TarnCoInstaller: Default InstallFunction (nothing done here)\n");
        break;
    }
    OzvPortLog(TRUE, "TarnCoInstaller: returning NO_ERROR\n");
    return NO_ERROR;
}

EXPORT DWORD OzvPortCoInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA device,
                                PCOINSTALLER_CONTEXT_DATA context)
{
    switch (function) {
    case DIF_INSTALLDEVICE:
        if (!context->PostProcessing) {
            /* Settings go in before the device is installed; the returned code makes Windows call
               again afterwards. */
            InstallPort(set, device);
            return ERROR_DI_POSTPROCESSING_REQUIRED;
        }
        /* Done in the second call, because the name includes the COM name, which the installation
           itself may assign. */
        UpdateFriendlyName(set, device);
        return NO_ERROR;
    case DIF_PROPERTYCHANGE:
        /* A property change can include a new COM name, so the friendly name is built again from
           the current value. */
        UpdateFriendlyName(set, device);
        return NO_ERROR;
    default:
        return NO_ERROR;
    }
}

EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        OzvPortLog(TRUE, "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_PROCESS_ATTACH (0x%X)\n", (unsigned)reason);
        /* Comes after a log call, which works because the logger does not use the lock. */
        OzvPortLockInit();
        break;
    case DLL_PROCESS_DETACH:
        OzvPortLog(TRUE, "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_PROCESS_DETACH (0x%X)\n", (unsigned)reason);
        OzvPortLockDelete();
        break;
    case DLL_THREAD_ATTACH:
        OzvPortLog(TRUE, "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_THREAD_ATTACHED (0x%X)\n", (unsigned)reason);
        break;
    case DLL_THREAD_DETACH:
        OzvPortLog(TRUE, "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_THREAD_DETACH (0x%X)\n", (unsigned)reason);
        break;
    default:
        OzvPortLog(TRUE, "TarnCoInstaller: (APIENTRY DllMain) dwReason = Default (0x%X)\n", (unsigned)reason);
        break;
    }
    /* FALSE on process attach would make the library fail to load, so each reason gets TRUE. */
    return TRUE;
}
