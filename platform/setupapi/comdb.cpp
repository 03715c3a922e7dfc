// The COM port database: a bitmap value changed under a lock file that every process shares.
#include "platform/setupapi/setupapi.h"

#include "platform/common/moduletable.h"
#include "platform/common/root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Records which COM port numbers are taken, one bit per port, in a registry value. A claim or
// release checks its arguments, takes DatabaseLock, reads the whole bitmap, changes the copy and
// writes it back before the lock goes. Nothing is cached between calls, so changes by other
// processes are seen. A handle carries no data: what counts is that its address is in g_handles.
const char* const kArbiterPath = "System\\CurrentControlSet\\Control\\COM Name Arbiter";
const char* const kValue = "ComDB";
// Sizes in bytes, at eight ports to a byte.
const size_t kMinBytes = COMDB_MIN_PORTS_ARBITRATED / 8;
const size_t kMaxBytes = COMDB_MAX_PORTS_ARBITRATED / 8;

// Exists for its address, which serves as the handle.
struct Database {
    int unused = 0;
};

// Guards g_handles inside this process; the bitmap itself is guarded by DatabaseLock.
std::mutex g_handlesLock;
std::set<Database*> g_handles;

// Compares the pointer value without following it, so a null or closed handle is refused rather
// than read.
bool Known(HCOMDB handle)
{
    std::lock_guard<std::mutex> hold(g_handlesLock);
    return g_handles.count(static_cast<Database*>(handle)) != 0;
}

// Holds the database's lock file for one read-modify-write.
class DatabaseLock {
public:
    DatabaseLock()
    {
        // A flock lock belongs to the open file, and each object opens its own, so threads of one
        // process also wait for one another. O_CLOEXEC keeps a started program from inheriting the
        // descriptor and with it the lock.
        m_fd = ::open(platform::RootPath("comdb.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // A signal can interrupt the wait; it is then started again.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~DatabaseLock()
    {
        // Closing the descriptor also releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Call with DatabaseLock held. A missing value, or one that is not REG_BINARY, reads as a bitmap
// with no port taken. On success the length lies between kMinBytes and kMaxBytes.
LONG ReadBitmap(std::string& bitmap)
{
    HKEY key = nullptr;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kArbiterPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD size = 0, type = 0;
    bitmap.clear();
    if (RegQueryValueExA(key, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        bitmap.assign(size, '\0');
        if (size)
            RegQueryValueExA(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&bitmap[0]), &size);
        bitmap.resize(std::min<size_t>(size, kMaxBytes));
    }
    if (bitmap.size() < kMinBytes)
        bitmap.resize(kMinBytes, '\0');
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

// Replaces the whole value, so the lock must have been held since ReadBitmap; otherwise a claim
// made in between would be lost.
LONG WriteBitmap(const std::string& bitmap)
{
    HKEY key = nullptr;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kArbiterPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    result = RegSetValueExA(key, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bitmap.data()),
                            static_cast<DWORD>(bitmap.size()));
    RegCloseKey(key);
    return result;
}

// Port 10 is byte 1, bit 1, because (10 - 1) / 8 = 1 with remainder 1. The number must be at least
// 1, as 0 would wrap around. Ports past the end count as free.
bool InUse(const std::string& bitmap, DWORD number)
{
    size_t byte = (number - 1) / 8;
    return byte < bitmap.size() && (static_cast<unsigned char>(bitmap[byte]) >> ((number - 1) % 8)) & 1;
}

void Mark(std::string& bitmap, DWORD number, bool used)
{
    size_t byte = (number - 1) / 8;
    if (byte >= bitmap.size()) {
        // Grows in steps of 1024 ports, as far as the number needs.
        size_t size = bitmap.size();
        // From 32 bytes, port 300 needs byte 37, so one step makes 160 bytes before the cap.
        // Callers keep the number within COMDB_MAX_PORTS_ARBITRATED, so its byte still fits after
        // the cap.
        while (size <= byte)
            size += 128;
        bitmap.resize(std::min(size, kMaxBytes), '\0');
    }
    unsigned char bit = static_cast<unsigned char>(1u << ((number - 1) % 8));
    if (used)
        bitmap[byte] = static_cast<char>(bitmap[byte] | bit);
    else
        bitmap[byte] = static_cast<char>(bitmap[byte] & ~bit);
}

}  // namespace

extern "C" {

LONG ComDBOpen(PHCOMDB PHComDB)
{
    if (!PHComDB)
        return ERROR_INVALID_PARAMETER;
    *PHComDB = HCOMDB_INVALID_HANDLE_VALUE;
    DatabaseLock lock;
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    std::string bitmap;
    // The bitmap is read just to show that the database can be reached; its content is dropped.
    LONG result = ReadBitmap(bitmap);
    if (result != ERROR_SUCCESS)
        return result;
    auto* database = new Database;
    std::lock_guard<std::mutex> hold(g_handlesLock);
    g_handles.insert(database);
    *PHComDB = database;
    return ERROR_SUCCESS;
}

LONG ComDBClose(HCOMDB HComDB)
{
    auto* database = static_cast<Database*>(HComDB);
    std::lock_guard<std::mutex> hold(g_handlesLock);
    // Erase and delete share one lock, so of two threads closing the same handle one gets
    // ERROR_INVALID_PARAMETER.
    if (g_handles.erase(database) == 0)
        return ERROR_INVALID_PARAMETER;
    delete database;
    return ERROR_SUCCESS;
}

LONG ComDBClaimPort(HCOMDB HComDB, DWORD ComNumber, BOOL ForceClaim, PBOOL Forced)
{
    if (!Known(HComDB) || ComNumber < 1 || ComNumber > COMDB_MAX_PORTS_ARBITRATED)
        return ERROR_INVALID_PARAMETER;
    DatabaseLock lock;
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    std::string bitmap;
    LONG result = ReadBitmap(bitmap);
    if (result != ERROR_SUCCESS)
        return result;
    bool used = InUse(bitmap, ComNumber);
    // Tells that the port was already taken, and is filled in even when the claim is then refused.
    if (Forced)
        *Forced = used ? TRUE : FALSE;
    // A forced claim writes nothing, since the bit is already set.
    if (used)
        return ForceClaim ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    Mark(bitmap, ComNumber, true);
    return WriteBitmap(bitmap);
}

LONG ComDBClaimNextFreePort(HCOMDB HComDB, LPDWORD ComNumber)
{
    if (!Known(HComDB) || !ComNumber)
        return ERROR_INVALID_PARAMETER;
    DatabaseLock lock;
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    std::string bitmap;
    LONG result = ReadBitmap(bitmap);
    if (result != ERROR_SUCCESS)
        return result;
    // Runs to the highest port allowed, not to the end of the bitmap. With 32 bytes all taken,
    // port 257 looks free and Mark lengthens the value for it.
    for (DWORD n = 1; n <= COMDB_MAX_PORTS_ARBITRATED; n++) {
        if (InUse(bitmap, n))
            continue;
        Mark(bitmap, n, true);
        result = WriteBitmap(bitmap);
        // The caller's number is set only once the claim is stored.
        if (result == ERROR_SUCCESS)
            *ComNumber = n;
        return result;
    }
    return ERROR_NO_MORE_ITEMS;
}

LONG ComDBReleasePort(HCOMDB HComDB, DWORD ComNumber)
{
    if (!Known(HComDB) || ComNumber < 1 || ComNumber > COMDB_MAX_PORTS_ARBITRATED)
        return ERROR_INVALID_PARAMETER;
    DatabaseLock lock;
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    std::string bitmap;
    LONG result = ReadBitmap(bitmap);
    if (result != ERROR_SUCCESS)
        return result;
    // Releasing a free port succeeds without a write.
    if (!InUse(bitmap, ComNumber))
        return ERROR_SUCCESS;
    Mark(bitmap, ComNumber, false);
    return WriteBitmap(bitmap);
}

LONG ComDBGetCurrentPortUsage(HCOMDB HComDB, PBYTE Buffer, DWORD BufferSize, ULONG ReportType,
                              LPDWORD MaxPortsReported)
{
    if (!Known(HComDB) || (ReportType != CDB_REPORT_BITS && ReportType != CDB_REPORT_BYTES) ||
        (!Buffer && !MaxPortsReported))
        return ERROR_INVALID_PARAMETER;
    DatabaseLock lock;
    if (!lock.Held())
        return ERROR_ACCESS_DENIED;
    std::string bitmap;
    LONG result = ReadBitmap(bitmap);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD ports = static_cast<DWORD>(bitmap.size() * 8);
    // Without a buffer this is a size query, answered in ports whatever the report type.
    if (!Buffer) {
        *MaxPortsReported = ports;
        return ERROR_SUCCESS;
    }
    DWORD reported = 0;
    if (ReportType == CDB_REPORT_BYTES) {
        // One byte per port here, one bit per port below: a 4-byte buffer reports at most 4 ports
        // in this form and 32 in the other.
        reported = std::min(BufferSize, ports);
        for (DWORD n = 1; n <= reported; n++)
            Buffer[n - 1] = InUse(bitmap, n) ? 1 : 0;
    } else {
        DWORD bytes = std::min<DWORD>(BufferSize, static_cast<DWORD>(bitmap.size()));
        std::memcpy(Buffer, bitmap.data(), bytes);
        reported = bytes * 8;
    }
    if (MaxPortsReported)
        *MaxPortsReported = reported;
    return ERROR_SUCCESS;
}

}  // extern "C"

namespace platform::setupapi {

void RegisterComDbModule()
{
    // Erases the signature so that functions of different types fit one table; a caller must cast
    // back to the true type before calling.
    auto proc = [](auto* function) { return reinterpret_cast<FARPROC>(function); };
    platform::RegisterModule("msports.dll",
                             {{"ComDBOpen", proc(&ComDBOpen)},
                              {"ComDBClose", proc(&ComDBClose)},
                              {"ComDBClaimPort", proc(&ComDBClaimPort)},
                              {"ComDBClaimNextFreePort", proc(&ComDBClaimNextFreePort)},
                              {"ComDBReleasePort", proc(&ComDBReleasePort)},
                              {"ComDBGetCurrentPortUsage", proc(&ComDBGetCurrentPortUsage)}});
}

}  // namespace platform::setupapi
