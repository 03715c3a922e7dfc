/* The setup API: device information sets over the device nodes of the registry, device
 * properties and keys, the class installer call with co-installers loaded as shared libraries,
 * the COM port database, cabinets and OEM INF files.
 *
 * Device nodes are the keys HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\<enumerator>\
 * <device id>\<instance>; the instance id is that three-part path. A node's properties are its
 * values (DeviceDesc, HardwareID, CompatibleIDs, Service, Class, ClassGUID, Driver, Mfg,
 * FriendlyName, LocationInformation, ...), its hardware key is its "Device Parameters" subkey
 * and its software key Control\Class\<Driver value>. There is one hardware profile.
 *
 * Installers: the class installer is the class key's "Installer32" value and co-installers are
 * the class's entry under Control\CoDeviceInstallers and the device's "CoInstallers32" in its
 * software key, each "module.dll,EntryPoint" with the module in the system folder. Modules are
 * shared libraries opened with dlopen; their DllMain is called with DLL_PROCESS_ATTACH when the
 * first user loads them and with DLL_PROCESS_DETACH before the last one closes them. A program
 * that calls installers exports the functions of the platform layer to them (this library's
 * link options do that).
 *
 * Failures return FALSE (or INVALID_HANDLE_VALUE) with the error for GetLastError: Win32 codes
 * and the setup codes (0xE000xxxx) below. */
#ifndef PLATFORM_SETUPAPI_SETUPAPI_H
#define PLATFORM_SETUPAPI_SETUPAPI_H

#include "platform/common/wintypes.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HDEVINFO;
typedef void *PVOID;
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef BOOL *PBOOL;
typedef BYTE *PBYTE;
typedef UINT DI_FUNCTION;

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

#ifndef NO_ERROR
#define NO_ERROR 0L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

/* Setup error codes. */
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200L
#define ERROR_CLASS_MISMATCH 0xE0000201L
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L
#define ERROR_INVALID_DEVINST_NAME 0xE0000205L
#define ERROR_INVALID_CLASS_INSTALLER 0xE000020DL
#define ERROR_DI_DO_DEFAULT 0xE000020EL
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
#define ERROR_NO_DEVICE_SELECTED 0xE0000211L
#define ERROR_DI_POSTPROCESSING_REQUIRED 0xE0000226L
#define ERROR_INVALID_COINSTALLER 0xE0000227L

/* Install-function codes. */
#define DIF_SELECTDEVICE 0x01
#define DIF_INSTALLDEVICE 0x02
#define DIF_ASSIGNRESOURCES 0x03
#define DIF_PROPERTIES 0x04
#define DIF_REMOVE 0x05
#define DIF_FIRSTTIMESETUP 0x06
#define DIF_FOUNDDEVICE 0x07
#define DIF_SELECTCLASSDRIVERS 0x08
#define DIF_VALIDATECLASSDRIVERS 0x09
#define DIF_INSTALLCLASSDRIVERS 0x0A
#define DIF_CALCDISKSPACE 0x0B
#define DIF_DESTROYPRIVATEDATA 0x0C
#define DIF_VALIDATEDRIVER 0x0D
#define DIF_DETECT 0x0F
#define DIF_INSTALLWIZARD 0x10
#define DIF_DESTROYWIZARDDATA 0x11
#define DIF_PROPERTYCHANGE 0x12
#define DIF_ENABLECLASS 0x13
#define DIF_DETECTVERIFY 0x14
#define DIF_INSTALLDEVICEFILES 0x15
#define DIF_UNREMOVE 0x16
#define DIF_SELECTBESTCOMPATDRV 0x17
#define DIF_ALLOW_INSTALL 0x18
#define DIF_REGISTERDEVICE 0x19
#define DIF_REGISTER_COINSTALLERS 0x22

/* SetupDiGetClassDevs flags. */
#define DIGCF_DEFAULT 0x01
#define DIGCF_PRESENT 0x02
#define DIGCF_ALLCLASSES 0x04
#define DIGCF_PROFILE 0x08
#define DIGCF_DEVICEINTERFACE 0x10

/* Device registry properties. */
#define SPDRP_DEVICEDESC 0x00
#define SPDRP_HARDWAREID 0x01
#define SPDRP_COMPATIBLEIDS 0x02
#define SPDRP_SERVICE 0x04
#define SPDRP_CLASS 0x07
#define SPDRP_CLASSGUID 0x08
#define SPDRP_DRIVER 0x09
#define SPDRP_CONFIGFLAGS 0x0A
#define CONFIGFLAG_REINSTALL 0x00000020
#define CONFIGFLAG_FAILEDINSTALL 0x00000040
#define SPDRP_MFG 0x0B
#define SPDRP_FRIENDLYNAME 0x0C
#define SPDRP_LOCATION_INFORMATION 0x0D
#define SPDRP_MAXIMUM_PROPERTY 0x24

/* Device keys. */
#define DICS_FLAG_GLOBAL 0x01
#define DICS_FLAG_CONFIGSPECIFIC 0x02
#define DIREG_DEV 0x01
#define DIREG_DRV 0x02

/* Install parameter flags. */
#define DI_NEEDRESTART 0x00000080L
#define DI_NEEDREBOOT 0x00000100L
#define DI_DONOTCALLCONFIGMG 0x00020000L

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    uintptr_t Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVINSTALL_PARAMS_A {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    void *InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    void *FileQueue;
    uintptr_t ClassInstallReserved;
    DWORD Reserved;
    char DriverPath[MAX_PATH];
} SP_DEVINSTALL_PARAMS_A, *PSP_DEVINSTALL_PARAMS_A;

typedef struct _COINSTALLER_CONTEXT_DATA {
    BOOL PostProcessing;
    DWORD InstallResult;
    PVOID PrivateData;
} COINSTALLER_CONTEXT_DATA, *PCOINSTALLER_CONTEXT_DATA;

/* Entry points of installer modules. */
typedef DWORD (*CLASS_INSTALL_PROC)(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                    PSP_DEVINFO_DATA DeviceInfoData);
typedef DWORD (*COINSTALLER_PROC)(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                                  PSP_DEVINFO_DATA DeviceInfoData,
                                  PCOINSTALLER_CONTEXT_DATA Context);
typedef BOOL (*DLLMAIN_PROC)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* Device information sets. Enumerator and parent window are not used; DIGCF_PRESENT gives
 * every node (this machine keeps no record of which devices are attached). Without
 * DIGCF_ALLCLASSES a class GUID is needed (ERROR_INVALID_PARAMETER). */
HDEVINFO SetupDiGetClassDevsA(const GUID *ClassGuid, LPCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
/* ERROR_NO_MORE_ITEMS past the end; ERROR_INVALID_USER_BUFFER for a wrong cbSize. */
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
/* Adds the node of an instance id to the set: ERROR_INVALID_DEVINST_NAME for an id that is not
 * three parts, ERROR_NO_SUCH_DEVINST when it has no node. */
BOOL SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, LPCSTR DeviceInstanceId, HWND hwndParent,
                            DWORD OpenFlags, PSP_DEVINFO_DATA DeviceInfoData);
/* An empty set (of one class when ClassGuid is given). */
HDEVINFO SetupDiCreateDeviceInfoList(const GUID *ClassGuid, HWND hwndParent);
BOOL SetupDiDeleteDeviceInfo(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

/* The instance id; ERROR_INSUFFICIENT_BUFFER with *RequiredSize (zero included) when short. */
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 LPSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, LPDWORD RequiredSize);

/* Properties: ERROR_INVALID_DATA when the node has none, ERROR_INSUFFICIENT_BUFFER with
 * *RequiredSize when short, ERROR_INVALID_REG_PROPERTY for a property this layer does not keep. */
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, LPDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize, LPDWORD RequiredSize);
/* Sets a property; a null buffer deletes it. */
BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, const BYTE *PropertyBuffer, DWORD PropertyBufferSize);

/* Device keys: DIREG_DEV the hardware key, DIREG_DRV the software key. Open fails with
 * ERROR_KEY_DOES_NOT_EXIST when the key is missing; create makes it. */
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                          DWORD HwProfile, DWORD KeyType, REGSAM samDesired);
HKEY SetupDiCreateDevRegKeyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                             DWORD HwProfile, DWORD KeyType, void *InfHandle, LPCSTR InfSectionName);

/* Install parameters of an element (DriverPath: the folder of the INF being installed) or,
 * without one, of the set. */
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);

/* Runs the co-installers' pre-processing, the class installer (or the default action when it
 * answers ERROR_DI_DO_DEFAULT or there is none), then the post-processing of the co-installers
 * that asked for it, last first; a co-installer's error in pre-processing ends the call with
 * it. Default actions: DIF_REMOVE deletes the device node with its keys and takes the element
 * out of the set; the others do nothing. */
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                               PSP_DEVINFO_DATA DeviceInfoData);
/* The default action of DIF_REMOVE. */
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

/* The COM port database: one bit per COM number (COM1 is bit 0 of byte 0) in the REG_BINARY
 * value "ComDB" of HKLM\System\CurrentControlSet\Control\COM Name Arbiter, at least 32 bytes.
 * Every change is a read and a write under a lock shared by all processes. */
typedef void *HCOMDB;
typedef HCOMDB *PHCOMDB;
#define HCOMDB_INVALID_HANDLE_VALUE ((HCOMDB)(intptr_t)-1)
#define COMDB_MIN_PORTS_ARBITRATED 256
#define COMDB_MAX_PORTS_ARBITRATED 4096
#define CDB_REPORT_BITS 0x0
#define CDB_REPORT_BYTES 0x1

LONG ComDBOpen(PHCOMDB PHComDB);
LONG ComDBClose(HCOMDB HComDB);
/* A number in use gives ERROR_SHARING_VIOLATION unless ForceClaim; *Forced (when given) says
 * whether it was in use. Numbers run from 1 to COMDB_MAX_PORTS_ARBITRATED. */
LONG ComDBClaimPort(HCOMDB HComDB, DWORD ComNumber, BOOL ForceClaim, PBOOL Forced);
/* The lowest free number. */
LONG ComDBClaimNextFreePort(HCOMDB HComDB, LPDWORD ComNumber);
LONG ComDBReleasePort(HCOMDB HComDB, DWORD ComNumber);
/* Without a buffer: *MaxPortsReported is the database's size in ports. With one: bytes (one
 * per port, 1 = in use) or bits, as many as fit, and the ports reported. */
LONG ComDBGetCurrentPortUsage(HCOMDB HComDB, PBYTE Buffer, DWORD BufferSize, ULONG ReportType,
                              LPDWORD MaxPortsReported);

/* Cabinets are folders: every file in the folder, in name order, is offered to the handler
 * with SPFILENOTIFY_FILEINCABINET; FILEOP_DOIT copies it to FullTargetName and reports
 * SPFILENOTIFY_FILEEXTRACTED, FILEOP_SKIP passes it over, FILEOP_ABORT ends the walk with the
 * handler's error. A missing cabinet fails with ERROR_FILE_NOT_FOUND. */
#define SPFILENOTIFY_CABINETINFO 0x00000010
#define SPFILENOTIFY_FILEINCABINET 0x00000011
#define SPFILENOTIFY_NEEDNEWCABINET 0x00000012
#define SPFILENOTIFY_FILEEXTRACTED 0x00000013
#define FILEOP_ABORT 0
#define FILEOP_DOIT 1
#define FILEOP_SKIP 2

typedef UINT (*PSP_FILE_CALLBACK_A)(PVOID Context, UINT Notification, uintptr_t Param1, uintptr_t Param2);

typedef struct _FILE_IN_CABINET_INFO_A {
    LPCSTR NameInCabinet;
    DWORD FileSize;
    DWORD Win32Error;
    WORD DosDate;
    WORD DosTime;
    WORD DosAttribs;
    char FullTargetName[MAX_PATH];
} FILE_IN_CABINET_INFO_A, *PFILE_IN_CABINET_INFO_A;

typedef struct _FILEPATHS_A {
    LPCSTR Target;
    LPCSTR Source;
    UINT Win32Error;
    DWORD Flags;
} FILEPATHS_A, *PFILEPATHS_A;

typedef struct _CABINET_INFO_A {
    LPCSTR CabinetPath;
    LPCSTR CabinetFile;
    LPCSTR DiskName;
    WORD SetId;
    WORD CabinetNumber;
} CABINET_INFO_A, *PCABINET_INFO_A;

BOOL SetupIterateCabinetA(LPCSTR CabinetFile, DWORD Reserved, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context);

/* Copies an INF into the INF folder as "oemN.inf" (the lowest free N, or the N of a copy with
 * the same content) with its ".pnf" twin, and gives the new path. */
#define SPOST_NONE 0
#define SPOST_PATH 1
#define SP_COPY_NOOVERWRITE 0x0000008
BOOL SetupCopyOEMInfA(LPCSTR SourceInfFileName, LPCSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                      DWORD CopyStyle, LPSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                      LPDWORD RequiredSize, LPSTR *DestinationInfFileNameComponent);

/* The names without the character-set suffix. */
#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiOpenDeviceInfo SetupDiOpenDeviceInfoA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
#define SetupDiSetDeviceRegistryProperty SetupDiSetDeviceRegistryPropertyA
#define SetupDiCreateDevRegKey SetupDiCreateDevRegKeyA
#define SetupDiGetDeviceInstallParams SetupDiGetDeviceInstallParamsA
#define SetupDiSetDeviceInstallParams SetupDiSetDeviceInstallParamsA
#define SetupIterateCabinet SetupIterateCabinetA
#define SetupCopyOEMInf SetupCopyOEMInfA
typedef SP_DEVINSTALL_PARAMS_A SP_DEVINSTALL_PARAMS, *PSP_DEVINSTALL_PARAMS;
typedef FILE_IN_CABINET_INFO_A FILE_IN_CABINET_INFO, *PFILE_IN_CABINET_INFO;
typedef FILEPATHS_A FILEPATHS, *PFILEPATHS;
typedef CABINET_INFO_A CABINET_INFO, *PCABINET_INFO;
typedef PSP_FILE_CALLBACK_A PSP_FILE_CALLBACK;

#ifdef __cplusplus
}

#include <functional>
#include <string>

namespace platform::setupapi {

// The class step of an install: what the device's class does for DIF_INSTALLDEVICE when its
// class installer leaves the request to the default (or it has none). Returns a Win32 or setup
// code.
using ClassInstallStep = std::function<DWORD(HDEVINFO set, PSP_DEVINFO_DATA device)>;

// Installs a new device node: registers the co-installers that the installed packages name
// for its hardware or compatible ids in its software key, then runs DIF_INSTALLDEVICE with
// installFolder as the INF folder of its install parameters and classStep as the default
// action, and marks the node installed in its "ConfigFlags" (0, or CONFIGFLAG_FAILEDINSTALL
// when the install failed, so that the next arrival tries again). The result code of the
// install (NO_ERROR when it succeeded).
DWORD InstallDevice(const std::string& instanceId, const std::string& installFolder,
                    const ClassInstallStep& classStep);

// Registers the device co-installers ("module.dll,EntryPoint" each) that the package install
// gives to devices with this hardware or compatible id. An id "USB\VID_xxxx" stands for every
// product of the vendor.
bool RegisterPackageCoInstallers(const std::string& deviceId, const std::string& coInstallers);

// The registry path (below HKEY_LOCAL_MACHINE) of a device node.
std::string DeviceNodePath(const std::string& instanceId);

// What removes a device node from the running system (the configuration manager's part of a
// device removal): SetupDiRemoveDevice calls it with the node's instance id before it deletes
// the node's keys, unless the install parameters carry DI_DONOTCALLCONFIGMG. The driver host's
// client installs it (platform/devices); without one only the keys go.
using RunningDeviceRemoval = std::function<void(const std::string& instanceId)>;
void SetRunningDeviceRemoval(RunningDeviceRemoval removal);

// The ports class installer's library "msports.dll" in the module table, offering the COM port
// database functions to programs that load it by name.
void RegisterComDbModule();
inline const bool kComDbModuleRegistered = (RegisterComDbModule(), true);

}  // namespace platform::setupapi
#endif

#endif
