/*
 * Carries broadcast messages between processes and gives message names numbers that those
 * processes share. A broadcast goes to the recorder, then is encoded as one fixed-size datagram
 * and sent to each listener socket found in the broadcast folder; DecodeBroadcast is the receiving
 * side's inverse. Registered names live in a text file where a name's line position determines its
 * number, so lines may only be appended, under a file lock.
 */
#include "platform/ipc/broadcast.h"

#include "platform/common/root.h"
#include "platform/ipc/broadcastrecorder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace platform::ipc {
namespace {

constexpr char kMagic[4] = {'K', 'B', 'C', '1'};
// The sum is 36 bytes: magic at 0, flags at 4, msg at 8, wParam at 12, lParam at 20 and sender pid
// at 28. DecodeBroadcast reads at these offsets, so a changed field must be changed there and in
// EncodeBroadcast too.
constexpr size_t kRecordSize = 4 + 4 + 4 + 8 + 8 + 8;
constexpr UINT kFirstMessage = 0xC000;
constexpr UINT kLastMessage = 0xFFFF;

// Writes the lowest byte first whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00
// 00.
void PutLE(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetLE(const char* p, int bytes)
{
    uint64_t v = 0;
    // The step through unsigned char stops a byte such as 0x80 from being sign-extended and
    // setting all the bits above it.
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// The pid a listener socket's name carries ("<pid>-<n>.sock"); 0 when the name is not one.
long SocketOwner(const char* name)
{
    char* end = nullptr;
    long pid = std::strtol(name, &end, 10);
    // "12-3.sock" gives 12, while "." and ".." have no leading digits and give 0, so the folder's
    // own entries drop out here.
    if (end == name || *end != '-' || pid <= 0)
        return 0;
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strcmp(dot, ".sock") != 0)
        return 0;
    return pid;
}

void DeliverToListeners(const BroadcastMessage& m)
{
    std::string folder = BroadcastFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    // Paths are collected first, so no socket file is unlinked while the folder is still being
    // read.
    std::vector<std::string> targets;
    while (struct dirent* e = readdir(dir)) {
        long owner = SocketOwner(e->d_name);
        if (owner == 0)
            continue;
        if ((m.flags & BSF_IGNORECURRENTTASK) && owner == static_cast<long>(getpid()))
            continue;
        targets.push_back(folder + "/" + e->d_name);
    }
    closedir(dir);
    if (targets.empty())
        return;

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    std::string record = EncodeBroadcast(m);
    for (const std::string& path : targets) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero needs room as well, so a path exactly as long as sun_path is
        // already skipped.
        if (path.size() >= sizeof addr.sun_path)
            continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // MSG_DONTWAIT keeps one listener with a full queue from blocking the sender; that
        // listener misses the message and the loop goes on.
        ssize_t n = sendto(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Only these errors count as a dead listener. A full queue gives another error, and its
        // socket file must stay.
        if (n < 0 && (errno == ECONNREFUSED || errno == ENOENT))
            unlink(path.c_str());  // its listener has gone
    }
    close(fd);
}

}  // namespace

std::string BroadcastFolder()
{
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset, which avoids a folder directly under the root directory.
    std::string folder = (run && *run) ? std::string(run) + "/kelvo-broadcast" : RootPath("broadcast");
    MakeDirs(folder, 0700);
    return folder;
}

std::string EncodeBroadcast(const BroadcastMessage& m)
{
    std::string out(kMagic, sizeof kMagic);
    PutLE(out, m.flags, 4);
    PutLE(out, m.msg, 4);
    PutLE(out, static_cast<uint64_t>(m.wParam), 8);
    PutLE(out, static_cast<uint64_t>(m.lParam), 8);
    PutLE(out, static_cast<uint64_t>(m.senderPid), 8);
    return out;
}

bool DecodeBroadcast(const char* data, size_t length, BroadcastMessage& m)
{
    // The length must match exactly, and m is left unchanged when the record is refused.
    if (length != kRecordSize || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return false;
    m.flags = static_cast<DWORD>(GetLE(data + 4, 4));
    m.msg = static_cast<UINT>(GetLE(data + 8, 4));
    m.wParam = static_cast<WPARAM>(GetLE(data + 12, 8));
    m.lParam = static_cast<LPARAM>(GetLE(data + 20, 8));
    m.senderPid = static_cast<long>(GetLE(data + 28, 8));
    return true;
}

}  // namespace platform::ipc

extern "C" UINT RegisterWindowMessageA(LPCSTR lpString)
{
    // A newline inside a name would make two lines of it and shift the number of every later name.
    if (!lpString || !*lpString || std::strchr(lpString, '\n'))
        return 0;
    std::string path = platform::RootPath("registered-messages");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    // The lock spans both the search and the append; otherwise two processes could give the same
    // number to different names.
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return 0;
    }
    std::string table;
    UINT result = 0;
    if (platform::ReadAll(fd, table)) {
        // The first line stands for 0xC000 and the third for 0xC002.
        UINT id = platform::ipc::kFirstMessage;
        size_t pos = 0;
        while (pos < table.size()) {
            size_t nl = table.find('\n', pos);
            if (nl == std::string::npos)
                nl = table.size();
            // Case is ignored, so "Ping" and "PING" share one number.
            if (strcasecmp(table.substr(pos, nl - pos).c_str(), lpString) == 0) {
                result = id;
                break;
            }
            ++id;
            pos = nl + 1;
        }
        // After a search without a match, id is the number of the next free line. Past 0xFFFF,
        // that is after 16384 names, nothing is added and the result stays 0.
        if (result == 0 && id <= platform::ipc::kLastMessage) {
            // A torn last line (a writer that died half-way) is finished first.
            std::string line = (!table.empty() && table.back() != '\n') ? "\n" : "";
            // The search already counted the torn piece as a line, so ending it keeps id equal to
            // the new line's place.
            line += std::string(lpString) + "\n";
            // The number is given out only once the name is written, since other processes learn
            // it from the file.
            if (lseek(fd, 0, SEEK_END) >= 0 && platform::WriteAll(fd, line.data(), line.size()))
                result = id;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return result;
}

extern "C" long BroadcastSystemMessageA(DWORD flags, LPDWORD lpInfo, UINT msg, WPARAM wParam,
                                        LPARAM lParam)
{
    if (msg == 0)
        return -1;
    platform::ipc::BroadcastMessage m;
    m.flags = flags;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.senderPid = static_cast<long>(getpid());
    platform::ipc::BroadcastRecorder::RecordEverywhere(m);
    // A null lpInfo means all components. That value is zero, so it needs the equality test below;
    // a bit test would miss it.
    DWORD recipients = lpInfo ? *lpInfo : BSM_ALLCOMPONENTS;
    if (recipients == BSM_ALLCOMPONENTS || (recipients & BSM_APPLICATIONS))
        platform::ipc::DeliverToListeners(m);
    // The result is 1 even if no listener was there or a send failed; delivery is not reported
    // back.
    return 1;
}
