// The Remote Access calls (dialup.h) over the link service and the phone book.
#include "platform/dialup/dialup.h"

#include "platform/dialup/errortexts.h"
#include "platform/dialup/linkservice.h"
#include "platform/dialup/phonebook.h"

#include <cstring>
#include <string>

using namespace platform::dialup;

namespace {

// A fixed-room text field of a caller's structure, up to its NUL.
std::string Field(const char* text, size_t room)
{
    return std::string(text, strnlen(text, room));
}

void Copy(char* dst, size_t room, const std::string& src)
{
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
    if (records && *lpcb >= sizeof(Record) && records[0].dwSize != sizeof(Record))
        return ERROR_INVALID_SIZE;
    DWORD needed = static_cast<DWORD>(count * sizeof(Record));
    *lpcCount = static_cast<DWORD>(count);
    bool fits = *lpcb >= needed && (records || needed == 0);
    *lpcb = needed;
    return fits ? 0 : ERROR_BUFFER_TOO_SMALL;
}

}  // namespace

extern "C" {

DWORD RasDialA(LPRASDIALEXTENSIONS, LPCSTR, LPRASDIALPARAMSA params, DWORD notifierType,
               LPVOID notifier, LPHRASCONN lphRasConn)
{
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
    if (rc != 0 || notifier)
        return rc;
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
    auto list = LinkService::Connections();
    DWORD rc = CheckListBuffer(lprasconn, lpcb, lpcConnections, list.size());
    if (rc != 0 || !lprasconn)
        return rc;
    for (size_t i = 0; i < list.size(); ++i) {
        RASCONNA& r = lprasconn[i];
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

DWORD RasGetErrorStringA(UINT code, LPSTR text, DWORD size)
{
    const char* found = ErrorTexts::Find(code);
    if (!found || !text)
        return ERROR_INVALID_PARAMETER;
    if (std::strlen(found) + 1 > size)
        return ERROR_INSUFFICIENT_BUFFER;
    std::strcpy(text, found);
    return 0;
}

}  // extern "C"
