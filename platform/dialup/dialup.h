/* Dial-up networking: the Remote Access calls the programs make, on Linux.
 *
 * The phone book. An entry is either
 *   - a pppd peer: every file in the peers folder (HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\Dialup,
 *     value "PeersFolder"; default "/etc/ppp/peers") is an entry of that name, dialled with
 *     "pppd call NAME", but for the modem back end's helper peer "kelvo-modem"; or
 *   - a key under HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\Dialup\Phonebook named after the entry,
 *     whose value "Link" says how it is dialled: "pppd" (value "Peer" names the peer, default the
 *     entry name) or "simulated", a modem link that goes through the states of a real dial with
 *     configurable delays and failures (see platform/dialup/phonebook.h for its values), or
 *     "modem": an entry written by RasSetEntryPropertiesA, which keeps its record and is
 *     dialled by pppd on the port of the installed modem it names (modemlink.h, modemstore.h).
 * A registry entry hides a peer file of the same name. Names compare exactly.
 *
 * Connections. RasDialA starts a dial and returns at once; a thread of this layer runs the link
 * and calls the notifier with every state it reaches (RASCS_Connected ends a good dial; a state
 * with a non-zero error, or RASCS_Disconnected, ends a failed one). After a failed dial, or once
 * a connected link drops, the connection stays known (state RASCS_Disconnected with its error)
 * until RasHangUpA. RasHangUpA only starts the hang-up: the connection is known until its link
 * has ended, after which RasGetConnectStatusA answers ERROR_INVALID_HANDLE. The connections are
 * those this process dialled.
 *
 * pppd: the process runs as "pppd call PEER nodetach logfd 1 [file PATH]": a user name and
 * password travel in an options file readable by the user alone, never on the command line
 * (pppdlink.h); a phone number given to the dial is in the environment variable
 * KELVO_DIAL_NUMBER, for a connect script that wants it (chat -E). Its log lines move the
 * states on ("Serial connection established", "Connect:", "authentication succeeded",
 * "local  IP address") and the last of them are kept (RasGetLinkLogA); its exit code gives the
 * error code (pppdlink.h); a connected link is down as soon as pppd says so; hanging up sends
 * SIGTERM to pppd's process group (pppd and its connect script).
 *
 * Error codes are the Remote Access codes (600 and up) and the Win32 ones of wintypes.h. */
#ifndef PLATFORM_DIALUP_DIALUP_H
#define PLATFORM_DIALUP_DIALUP_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RAS_MaxEntryName 256
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 128
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15

typedef struct HRASCONN__ *HRASCONN;
typedef HRASCONN *LPHRASCONN;

typedef enum tagRASCONNSTATE {
    RASCS_OpenPort = 0,
    RASCS_PortOpened,
    RASCS_ConnectDevice,
    RASCS_DeviceConnected,
    RASCS_AllDevicesConnected,
    RASCS_Authenticate,
    RASCS_AuthNotify,
    RASCS_AuthRetry,
    RASCS_AuthCallback,
    RASCS_AuthChangePassword,
    RASCS_AuthProject,
    RASCS_AuthLinkSpeed,
    RASCS_AuthAck,
    RASCS_ReAuthenticate,
    RASCS_Authenticated,
    RASCS_PrepareForCallback,
    RASCS_WaitForModemReset,
    RASCS_WaitForCallback,
    RASCS_Projected,
    RASCS_Interactive = 0x1000,
    RASCS_RetryAuthentication,
    RASCS_CallbackSetByCaller,
    RASCS_PasswordExpired,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected
} RASCONNSTATE;

/* The dial's parameters. An empty phone number dials the entry's own number. */
typedef struct tagRASDIALPARAMSA {
    DWORD dwSize;
    char szEntryName[RAS_MaxEntryName + 1];
    char szPhoneNumber[RAS_MaxPhoneNumber + 1];
    char szCallbackNumber[RAS_MaxCallbackNumber + 1];
    char szUserName[UNLEN + 1];
    char szPassword[PWLEN + 1];
    char szDomain[DNLEN + 1];
} RASDIALPARAMSA, *LPRASDIALPARAMSA;

typedef struct tagRASCONNA {
    DWORD dwSize;
    HRASCONN hrasconn;
    char szEntryName[RAS_MaxEntryName + 1];
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNA, *LPRASCONNA;

typedef struct tagRASCONNSTATUSA {
    DWORD dwSize;
    RASCONNSTATE rasconnstate;
    DWORD dwError;
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNSTATUSA, *LPRASCONNSTATUSA;

typedef struct tagRASENTRYNAMEA {
    DWORD dwSize;
    char szEntryName[RAS_MaxEntryName + 1];
} RASENTRYNAMEA, *LPRASENTRYNAMEA;

/* Extensions are accepted and ignored. */
typedef struct tagRASDIALEXTENSIONS RASDIALEXTENSIONS, *LPRASDIALEXTENSIONS;

/* Notifier type 0: called with WM_RASDIALEVENT, the state reached and its error code. */
#define WM_RASDIALEVENT 0xCCCDu
typedef void (*RASDIALFUNC)(UINT unMsg, RASCONNSTATE rasconnstate, DWORD dwError);

/* Remote Access error codes. */
#define PENDING 600L
#define ERROR_PORT_ALREADY_OPEN 602L
#define ERROR_BUFFER_TOO_SMALL 603L
#define ERROR_WRONG_INFO_SPECIFIED 604L
#define ERROR_DEVICE_DOES_NOT_EXIST 608L
#define ERROR_DEVICETYPE_DOES_NOT_EXIST 609L
#define ERROR_BUFFER_INVALID 610L
#define ERROR_PORT_NOT_CONNECTED 606L
#define ERROR_PORT_DISCONNECTED 619L
#define ERROR_CANNOT_OPEN_PHONEBOOK 621L
#define ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623L
#define ERROR_CORRUPT_PHONEBOOK 625L
#define ERROR_DISCONNECTION 628L
#define ERROR_REMOTE_DISCONNECTION 629L
#define ERROR_HARDWARE_FAILURE 630L
#define ERROR_USER_DISCONNECTION 631L
#define ERROR_INVALID_SIZE 632L
#define ERROR_PORT_NOT_AVAILABLE 633L
#define ERROR_UNKNOWN 635L
#define ERROR_REQUEST_TIMEOUT 638L
#define ERROR_AUTH_INTERNAL 645L
#define ERROR_FROM_DEVICE 651L
#define ERROR_LINE_BUSY 676L
#define ERROR_NO_ANSWER 678L
#define ERROR_NO_CARRIER 679L
#define ERROR_NO_DIALTONE 680L
#define ERROR_AUTHENTICATION_FAILURE 691L
#define ERROR_PPP_TIMEOUT 718L
#define ERROR_PPP_LCP_TERMINATED 734L
#define ERROR_PPP_LOOPBACK_DETECTED 737L
#define ERROR_PPP_NO_ADDRESS_ASSIGNED 738L
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif

/* Entry properties. */
#define RAS_MaxAreaCode 10
#define RAS_MaxPadType 32
#define RAS_MaxX25Address 200
#define RAS_MaxFacilities 200
#define RAS_MaxUserData 200
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

typedef struct tagRASIPADDR {
    BYTE a;
    BYTE b;
    BYTE c;
    BYTE d;
} RASIPADDR;

typedef struct tagRASGUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} RASGUID;

/* The entry record. Callers of the NT 4 and 9x layout set dwSize to RASENTRYA_V400_SIZE and
 * own only the fields up to dwReserved2; the Windows 2000 layout (sizeof, 2088 bytes) holds
 * every field. The record may be followed by the alternate numbers (dwAlternateOffset). */
typedef struct tagRASENTRYA {
    DWORD dwSize;
    DWORD dwfOptions;
    DWORD dwCountryID;
    DWORD dwCountryCode;
    char szAreaCode[RAS_MaxAreaCode + 1];
    char szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
    DWORD dwAlternateOffset;
    RASIPADDR ipaddr;
    RASIPADDR ipaddrDns;
    RASIPADDR ipaddrDnsAlt;
    RASIPADDR ipaddrWins;
    RASIPADDR ipaddrWinsAlt;
    DWORD dwFrameSize;
    DWORD dwfNetProtocols;
    DWORD dwFramingProtocol;
    char szScript[MAX_PATH];
    char szAutodialDll[MAX_PATH];
    char szAutodialFunc[MAX_PATH];
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
    char szX25PadType[RAS_MaxPadType + 1];
    char szX25Address[RAS_MaxX25Address + 1];
    char szX25Facilities[RAS_MaxFacilities + 1];
    char szX25UserData[RAS_MaxUserData + 1];
    DWORD dwChannels;
    DWORD dwReserved1;
    DWORD dwReserved2;
    /* NT 4 and 9x end here. */
    DWORD dwSubEntries;
    DWORD dwDialMode;
    DWORD dwDialExtraPercent;
    DWORD dwDialExtraSampleSeconds;
    DWORD dwHangUpExtraPercent;
    DWORD dwHangUpExtraSampleSeconds;
    DWORD dwIdleDisconnectSeconds;
    DWORD dwType;
    DWORD dwEncryptionType;
    DWORD dwCustomAuthKey;
    RASGUID guidId;
    char szCustomDialDll[MAX_PATH];
    DWORD dwVpnStrategy;
} RASENTRYA, *LPRASENTRYA;

#define RASENTRYA_V400_SIZE 1768u
#define RASENTRYA_V401_SIZE 1796u
#define RASENTRYA_V500_SIZE 2088u

/* dwfOptions */
#define RASEO_UseCountryAndAreaCodes 0x00000001
#define RASEO_SpecificIpAddr 0x00000002
#define RASEO_SpecificNameServers 0x00000004
#define RASEO_IpHeaderCompression 0x00000008
#define RASEO_RemoteDefaultGateway 0x00000010
#define RASEO_DisableLcpExtensions 0x00000020
#define RASEO_TerminalBeforeDial 0x00000040
#define RASEO_TerminalAfterDial 0x00000080
#define RASEO_ModemLights 0x00000100
#define RASEO_SwCompression 0x00000200
#define RASEO_RequireEncryptedPw 0x00000400
#define RASEO_RequireMsEncryptedPw 0x00000800
#define RASEO_RequireDataEncryption 0x00001000
#define RASEO_NetworkLogon 0x00002000
#define RASEO_UseLogonCredentials 0x00004000
#define RASEO_PromoteAlternates 0x00008000
#define RASEO_SecureLocalFiles 0x00010000
#define RASEO_RequireEAP 0x00020000
#define RASEO_RequirePAP 0x00040000
#define RASEO_RequireSPAP 0x00080000
#define RASEO_Custom 0x00100000
#define RASEO_PreviewPhoneNumber 0x00200000
#define RASEO_SharedPhoneNumbers 0x00800000
#define RASEO_PreviewUserPw 0x01000000
#define RASEO_PreviewDomain 0x02000000
#define RASEO_ShowDialingProgress 0x04000000
#define RASEO_RequireCHAP 0x08000000
#define RASEO_RequireMsCHAP 0x10000000
#define RASEO_RequireMsCHAP2 0x20000000
#define RASEO_RequireW95MSCHAP 0x40000000
#define RASEO_CustomScript 0x80000000

/* dwfNetProtocols */
#define RASNP_NetBEUI 0x00000001
#define RASNP_Ipx 0x00000002
#define RASNP_Ip 0x00000004

/* dwFramingProtocol */
#define RASFP_Ppp 0x00000001
#define RASFP_Slip 0x00000002
#define RASFP_Ras 0x00000004

/* dwType */
#define RASET_Phone 1
#define RASET_Vpn 2
#define RASET_Direct 3
#define RASET_Internet 4

#define RASDT_Modem "modem"

typedef struct tagRASDEVINFOA {
    DWORD dwSize;
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
} RASDEVINFOA, *LPRASDEVINFOA;

/* The properties of an entry; the name "" is the default entry (set by RasSetEntryPropertiesA
 * with that name; before that a plain PPP modem entry). lpRasEntry->dwSize must be one of the
 * three sizes the profile's Windows knows (only RASENTRYA_V400_SIZE on NT 4 and 9x). *lpdwSize
 * is the room of lpRasEntry; when it is smaller than dwSize (or lpRasEntry is null) the call
 * answers ERROR_BUFFER_TOO_SMALL with the size needed in *lpdwSize. On success *lpdwSize is
 * the size written (dwSize). Device information is not kept: a non-null pointer gets size 0.
 * ERROR_CANNOT_FIND_PHONEBOOK_ENTRY for an unknown name. */
DWORD RasGetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry,
                             LPDWORD lpdwEntryInfoSize, LPBYTE lpbDeviceInfo,
                             LPDWORD lpdwDeviceInfoSize);

/* Writes the entry whole (it replaces an entry of that name, of any kind); dwEntryInfoSize must
 * hold dwSize. An entry with device type "modem" is dialled through the modem of its device
 * name (see below). ERROR_INVALID_SIZE for a size the profile's Windows does not know,
 * ERROR_INVALID_NAME for a name with a backslash or too long. */
DWORD RasSetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry,
                             DWORD dwEntryInfoSize, LPBYTE lpbDeviceInfo,
                             DWORD dwDeviceInfoSize);

/* Removes an entry written by RasSetEntryPropertiesA or kept in the registry; pppd peer files
 * are not removed. ERROR_CANNOT_FIND_PHONEBOOK_ENTRY when there is none. */
DWORD RasDeleteEntryA(LPCSTR lpszPhonebook, LPCSTR lpszEntry);

/* The installed modems (type "modem", name = the modem's friendly name), in instance order;
 * buffer rules as RasEnumConnectionsA. */
DWORD RasEnumDevicesA(LPRASDEVINFOA lpRasDevInfo, LPDWORD lpcb, LPDWORD lpcDevices);

/* Starts a dial of the entry named in the parameters (lpszPhonebook and the extensions are
 * ignored: there is one phone book). With a notifier (type 0) it returns at once and the
 * notifier sees every state; without one it returns when the dial has ended, with 0 when it
 * connected or the failure's error code. *lphRasConn receives the connection (0 when the call
 * is refused). Refusals: ERROR_INVALID_PARAMETER, ERROR_INVALID_SIZE,
 * ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, or a refusal the entry is set up to give. */
DWORD RasDialA(LPRASDIALEXTENSIONS lpRasDialExtensions, LPCSTR lpszPhonebook,
               LPRASDIALPARAMSA lpRasDialParams, DWORD dwNotifierType, LPVOID lpvNotifier,
               LPHRASCONN lphRasConn);

/* Starts the hang-up of a connection (see above); ERROR_INVALID_HANDLE for an unknown one. */
DWORD RasHangUpA(HRASCONN hrasconn);

/* The connection's state and error code; ERROR_INVALID_HANDLE once it is gone. */
DWORD RasGetConnectStatusA(HRASCONN hrasconn, LPRASCONNSTATUSA lprasconnstatus);

/* The known connections into the caller's array (its first dwSize must be sizeof(RASCONNA)).
 * *lpcb is the array's size in bytes; when it is too small the call answers
 * ERROR_BUFFER_TOO_SMALL with the size needed in *lpcb and the count in *lpcConnections. */
DWORD RasEnumConnectionsA(LPRASCONNA lprasconn, LPDWORD lpcb, LPDWORD lpcConnections);

/* The phone book's entry names, sorted; buffer rules as RasEnumConnectionsA. */
DWORD RasEnumEntriesA(LPCSTR reserved, LPCSTR lpszPhonebook, LPRASENTRYNAMEA lprasentryname,
                      LPDWORD lpcb, LPDWORD lpcEntries);

/* This layer's own call (Windows keeps its link logs elsewhere): the last lines the link
 * program wrote for the connection (pppd's own words on why it failed or ended), each ending in
 * a line feed, with a terminating NUL. *lpcb is the room of lpszLog; when it is too small the
 * call answers ERROR_BUFFER_TOO_SMALL with the size needed in *lpcb. ERROR_INVALID_HANDLE for
 * an unknown connection: read the lines before the hang-up that forgets it. */
DWORD RasGetLinkLogA(HRASCONN hrasconn, LPSTR lpszLog, LPDWORD lpcb);

/* The text of an error code; ERROR_INVALID_PARAMETER for a code without one,
 * ERROR_INSUFFICIENT_BUFFER when the text does not fit (with its terminating NUL). */
DWORD RasGetErrorStringA(UINT uErrorValue, LPSTR lpszErrorString, DWORD cBufSize);

#ifdef __cplusplus
}
#endif

#endif
