// The Remote Access calls (dialup.h) over the link service and the phone book.
#include "platform/dialup/dialup.h"

#include "platform/dialup/errortexts.h"
#include "platform/dialup/linkservice.h"
#include "platform/dialup/modemstore.h"
#include "platform/dialup/phonebook.h"
#include "platform/system/version.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace platform::dialup;

namespace {

// A fixed-room text field of a caller's structure, up to its NUL.
std::string Field(const char* text, size_t room)
{
    // The bound matters when the caller filled the field completely and left no NUL: the whole
    // field is then the text.
    return std::string(text, strnlen(text, room));
}

void Copy(char* dst, size_t room, const std::string& src)
{
    // Text that is too long is cut without an error: with room 8, a 10-byte source gives 7 bytes
    // and the NUL. The room must be at least 1, since room - 1 would wrap round for 0.
    size_t n = src.size() < room - 1 ? src.size() : room - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The sizing rules shared by the two list calls: the caller's array must start with a record
// of the right size and hold every record.
template <typename Record>
DWORD CheckListBuffer(Record* records, LPDWORD lpcb, LPDWORD lpcCount, size_t count)
{
    if (!lpcb || !lpcCount)
        return ERROR_INVALID_PARAMETER;
    // The first record's dwSize is read only if the buffer can hold a whole record. A smaller
    // buffer falls through to the size answer below instead.
    if (records && *lpcb >= sizeof(Record) && records[0].dwSize != sizeof(Record))
        return ERROR_INVALID_SIZE;
    // Count and size are reported even on failure, so that a caller can allocate and call again: 3
    // records with room for 2 give a count of 3, the size of 3 records and ERROR_BUFFER_TOO_SMALL.
    // With nothing to list, a null array succeeds, which is why the callers test for null before
    // filling.
    DWORD needed = static_cast<DWORD>(count * sizeof(Record));
    *lpcCount = static_cast<DWORD>(count);
    bool fits = *lpcb >= needed && (records || needed == 0);
    *lpcb = needed;
    return fits ? 0 : ERROR_BUFFER_TOO_SMALL;
}

// The record sizes the profile's Windows knows: NT 4 and 9x only their own.
bool OldLayoutOnly()
{
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    // When the version cannot be read, the old layout is assumed.
    return !GetVersionExA(&v) || v.dwMajorVersion <= 4;
}

bool KnownEntrySize(DWORD size)
{
    if (OldLayoutOnly())
        return size == RASENTRYA_V400_SIZE;
    return size == RASENTRYA_V400_SIZE || size == RASENTRYA_V401_SIZE ||
           size == RASENTRYA_V500_SIZE;
}

bool ValidEntryName(const char* name)
{
    // Looking one byte past the limit tells a name of exactly RAS_MaxEntryName characters, which
    // passes, from a longer one, without scanning further. An empty name passes too; callers that
    // cannot take it must test for that themselves.
    size_t n = strnlen(name, RAS_MaxEntryName + 1);
    return n <= RAS_MaxEntryName && std::memchr(name, '\\', n) == nullptr;
}

// The record of an entry kept another way (a simulated entry or a pppd peer), or of the default
// entry before one is set: a PPP modem entry over TCP/IP.
RASENTRYA MadeRecord(const PhonebookEntry* entry)
{
    RASENTRYA r;
    // The record is later handed out byte for byte, so fields not set here must read as zero.
    std::memset(&r, 0, sizeof r);
    // This is the size of the full structure; RasGetEntryPropertiesA replaces it with the size its
    // caller asked for.
    r.dwSize = sizeof r;
    r.dwfOptions = RASEO_IpHeaderCompression | RASEO_RemoteDefaultGateway | RASEO_ModemLights |
                   RASEO_SwCompression;
    r.dwfNetProtocols = RASNP_Ip;
    r.dwFramingProtocol = RASFP_Ppp;
    r.dwType = RASET_Phone;
    Copy(r.szDeviceType, sizeof r.szDeviceType, RASDT_Modem);
    if (entry) {
        Copy(r.szLocalPhoneNumber, sizeof r.szLocalPhoneNumber, entry->phoneNumber);
        Copy(r.szDeviceType, sizeof r.szDeviceType, entry->deviceType);
        Copy(r.szDeviceName, sizeof r.szDeviceName, entry->deviceName);
    }
    return r;
}

}  // namespace

extern "C" {

DWORD RasDialA(LPRASDIALEXTENSIONS, LPCSTR, LPRASDIALPARAMSA params, DWORD notifierType,
               LPVOID notifier, LPHRASCONN lphRasConn)
{
    // The notifier type counts only when a notifier is given, and then only type 0, a plain
    // RASDIALFUNC, is accepted.
    if (!params || !lphRasConn || (notifier && notifierType != 0))
        return ERROR_INVALID_PARAMETER;
    *lphRasConn = nullptr;
    if (params->dwSize != sizeof(RASDIALPARAMSA))
        return ERROR_INVALID_SIZE;
    DialRequest request;
    request.user = Field(params->szUserName, sizeof params->szUserName);
    request.password = Field(params->szPassword, sizeof params->szPassword);
    request.phoneNumber = Field(params->szPhoneNumber, sizeof params->szPhoneNumber);
    HRASCONN handle = nullptr;
    DWORD rc = LinkService::Dial(Field(params->szEntryName, sizeof params->szEntryName), request,
                                 reinterpret_cast<RASDIALFUNC>(notifier), handle);
    *lphRasConn = handle;
    // With a notifier the call returns while the dial goes on and the notifier gets its progress;
    // without one it blocks until the dial ends and returns the result.
    if (rc != 0 || notifier)
        return rc;
    // The link may already be gone from the service, for example hung up from another thread, and
    // the lookup then finds nothing.
    auto c = LinkService::Find(handle);
    return c ? c->WaitForDialEnd() : static_cast<DWORD>(ERROR_DISCONNECTION);
}

DWORD RasHangUpA(HRASCONN hrasconn)
{
    return LinkService::HangUp(hrasconn);
}

DWORD RasGetConnectStatusA(HRASCONN hrasconn, LPRASCONNSTATUSA status)
{
    if (!status)
        return ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSA))
        return ERROR_INVALID_SIZE;
    auto c = LinkService::Find(hrasconn);
    if (!c)
        return ERROR_INVALID_HANDLE;
    c->Status(status->rasconnstate, status->dwError);
    Copy(status->szDeviceType, sizeof status->szDeviceType, c->Entry().deviceType);
    Copy(status->szDeviceName, sizeof status->szDeviceName, c->Entry().deviceName);
    return 0;
}

DWORD RasEnumConnectionsA(LPRASCONNA lprasconn, LPDWORD lpcb, LPDWORD lpcConnections)
{
    // The same list serves for the size check and the filling, so links that come or go meanwhile
    // cannot make the loop write more records than were checked.
    auto list = LinkService::Connections();
    DWORD rc = CheckListBuffer(lprasconn, lpcb, lpcConnections, list.size());
    if (rc != 0 || !lprasconn)
        return rc;
    for (size_t i = 0; i < list.size(); ++i) {
        RASCONNA& r = lprasconn[i];
        // Only the first record's dwSize was checked; it is written into each one, so the caller
        // need not prepare the rest.
        r.dwSize = sizeof(RASCONNA);
        r.hrasconn = list[i]->Handle();
        Copy(r.szEntryName, sizeof r.szEntryName, list[i]->Entry().name);
        Copy(r.szDeviceType, sizeof r.szDeviceType, list[i]->Entry().deviceType);
        Copy(r.szDeviceName, sizeof r.szDeviceName, list[i]->Entry().deviceName);
    }
    return 0;
}

DWORD RasEnumEntriesA(LPCSTR, LPCSTR, LPRASENTRYNAMEA lprasentryname, LPDWORD lpcb,
                      LPDWORD lpcEntries)
{
    auto names = Phonebook::Names();
    DWORD rc = CheckListBuffer(lprasentryname, lpcb, lpcEntries, names.size());
    if (rc != 0 || !lprasentryname)
        return rc;
    for (size_t i = 0; i < names.size(); ++i) {
        lprasentryname[i].dwSize = sizeof(RASENTRYNAMEA);
        Copy(lprasentryname[i].szEntryName, sizeof lprasentryname[i].szEntryName, names[i]);
    }
    return 0;
}

DWORD RasGetLinkLogA(HRASCONN handle, LPSTR text, LPDWORD lpcb)
{
    if (!lpcb)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<Connection> c = LinkService::Find(handle);
    if (!c)
        return ERROR_INVALID_HANDLE;
    std::string log;
    for (const std::string& line : c->LogLines())
        log += line + "\n";
    // The size includes the closing NUL: lines "AB" and "C" become "AB\nC\n", 5 characters, so 6
    // bytes are needed. A null text is a size query and gets ERROR_BUFFER_TOO_SMALL along with
    // that figure.
    DWORD needed = static_cast<DWORD>(log.size() + 1);
    bool fits = text && *lpcb >= needed;
    *lpcb = needed;
    if (!fits)
        return ERROR_BUFFER_TOO_SMALL;
    std::memcpy(text, log.c_str(), needed);
    return 0;
}

DWORD RasGetErrorStringA(UINT code, LPSTR text, DWORD size)
{
    const char* found = ErrorTexts::Find(code);
    if (!found || !text)
        return ERROR_INVALID_PARAMETER;
    // The NUL needs room too: a text of 10 characters takes a size of at least 11. This check is
    // what bounds the strcpy below.
    if (std::strlen(found) + 1 > size)
        return ERROR_INSUFFICIENT_BUFFER;
    std::strcpy(text, found);
    return 0;
}

DWORD RasGetEntryPropertiesA(LPCSTR, LPCSTR entryName, LPRASENTRYA entry, LPDWORD lpdwSize,
                             LPBYTE deviceInfo, LPDWORD deviceInfoSize)
{
    if (!lpdwSize || (deviceInfo && !deviceInfoSize))
        return ERROR_INVALID_PARAMETER;
    // A null name is the same as an empty one, and both stand for the default entry.
    std::string name = entryName ? entryName : "";
    if (!ValidEntryName(name.c_str()))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // dwSize may be read only if the buffer reaches that far. Since a dwSize of 0 is refused next,
    // a wanted of 0 after that means that the caller gave no readable size.
    DWORD wanted = entry && *lpdwSize >= sizeof(DWORD) ? entry->dwSize : 0;
    if (entry && *lpdwSize >= sizeof(DWORD) && !KnownEntrySize(wanted))
        return ERROR_INVALID_SIZE;

    std::string record;
    // A stored record comes first, then one made from an entry kept another way. The default entry
    // can always be made, so only a non-empty name can fail to be found.
    if (!Phonebook::ReadRasEntry(name, record)) {
        PhonebookEntry found;
        bool known = !name.empty() && Phonebook::Find(name, found);
        if (!name.empty() && !known)
            return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        RASENTRYA made = MadeRecord(known ? &found : nullptr);
        record.assign(reinterpret_cast<const char*>(&made), sizeof made);
    }
    // A call without a usable buffer is a size query. It is answered with the size the caller
    // named in dwSize, or else with the largest layout the profile's Windows knows.
    if (!entry || *lpdwSize < sizeof(DWORD) || *lpdwSize < wanted) {
        *lpdwSize = wanted != 0 ? wanted : OldLayoutOnly() ? RASENTRYA_V400_SIZE : RASENTRYA_V500_SIZE;
        return ERROR_BUFFER_TOO_SMALL;
    }
    // The stored record may have another layout than the one asked for: a longer one is cut, and a
    // shorter one leaves the remaining bytes zero. Its own dwSize is copied along, so it has to be
    // overwritten afterwards.
    std::memset(entry, 0, wanted);
    std::memcpy(entry, record.data(), std::min<size_t>(record.size(), wanted));
    entry->dwSize = wanted;
    *lpdwSize = wanted;
    // No device information is kept for an entry, so its size is reported as 0.
    if (deviceInfoSize)
        *deviceInfoSize = 0;
    return 0;
}

DWORD RasSetEntryPropertiesA(LPCSTR, LPCSTR entryName, LPRASENTRYA entry, DWORD size, LPBYTE,
                             DWORD)
{
    // The buffer must at least cover dwSize before that field is read below.
    if (!entry || size < sizeof(DWORD))
        return ERROR_INVALID_PARAMETER;
    std::string name = entryName ? entryName : "";
    if (!ValidEntryName(name.c_str()))
        return ERROR_INVALID_NAME;
    if (!KnownEntrySize(entry->dwSize))
        return ERROR_INVALID_SIZE;
    // A buffer larger than the record is accepted, but only the dwSize bytes of the record are
    // kept.
    if (size < entry->dwSize)
        return ERROR_BUFFER_TOO_SMALL;
    // The explicit length keeps the NUL bytes inside the binary record.
    std::string record(reinterpret_cast<const char*>(entry), entry->dwSize);
    if (!Phonebook::WriteRasEntry(name, record,
                                  Field(entry->szLocalPhoneNumber, sizeof entry->szLocalPhoneNumber),
                                  Field(entry->szDeviceType, sizeof entry->szDeviceType),
                                  Field(entry->szDeviceName, sizeof entry->szDeviceName)))
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    return 0;
}

DWORD RasDeleteEntryA(LPCSTR, LPCSTR entryName)
{
    std::string name = entryName ? entryName : "";
    // The empty name, which stands for the default entry when reading or setting properties,
    // cannot be deleted.
    if (name.empty() || !ValidEntryName(name.c_str()))
        return ERROR_INVALID_NAME;
    return Phonebook::Remove(name) ? 0 : static_cast<DWORD>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

DWORD RasEnumDevicesA(LPRASDEVINFOA devices, LPDWORD lpcb, LPDWORD lpcDevices)
{
    auto modems = ModemStore::List();
    DWORD rc = CheckListBuffer(devices, lpcb, lpcDevices, modems.size());
    if (rc != 0 || !devices)
        return rc;
    for (size_t i = 0; i < modems.size(); ++i) {
        devices[i].dwSize = sizeof(RASDEVINFOA);
        // Each device in the store is reported with the modem type, whatever its name.
        Copy(devices[i].szDeviceType, sizeof devices[i].szDeviceType, RASDT_Modem);
        Copy(devices[i].szDeviceName, sizeof devices[i].szDeviceName, modems[i].friendlyName);
    }
    return 0;
}

}  // extern "C"
