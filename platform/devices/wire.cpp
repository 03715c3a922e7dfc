/*
 * Frames messages over a Unix stream socket. Encode and Send build the same five-word header;
 * Receive reads one message straight from the socket, while Decode cuts one from bytes the caller
 * has already read. Both readers check the announced size before they use it. Use either Receive
 * or a read-ahead buffer with Decode on a connection, since bytes already buffered are out of
 * Receive's sight.
 */
#include "platform/devices/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::devices::wire {
namespace {

// Moves size bytes through step (a send or a recv), a piece at a time; false when the other
// end went away or failed.
template <typename Buffer, typename Step>
bool MoveAll(Buffer* data, size_t size, Step step)
{
    while (size > 0) {
        ssize_t n = step(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A recv of 0 is the end of the stream, so a message cut off midway counts as a failure.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t size)
{
    return MoveAll(data, size, [fd](const char* d, size_t s) { return ::send(fd, d, s, MSG_NOSIGNAL); });
}

bool ReceiveAll(int fd, char* data, size_t size)
{
    return MoveAll(data, size, [fd](char* d, size_t s) { return ::recv(fd, d, s, 0); });
}

}  // namespace

int Connect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // NUL.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::string Encode(const Message& message)
{
    // The size word leaves itself out: four words make 16 bytes, so a payload of 5 gives 21 and 25
    // bytes travel.
    uint32_t header[5] = {uint32_t(16 + message.payload.size()), message.id, message.op, message.a, message.b};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + message.payload;
}

bool Send(int fd, const Message& message)
{
    if (message.payload.size() > kMaxPayload)
        return false;
    uint32_t header[5] = {uint32_t(16 + message.payload.size()), message.id, message.op, message.a, message.b};
    std::string buffer(reinterpret_cast<const char*>(header), sizeof header);
    // A payload up to 64 KiB is joined to its header and handed over in one piece; a larger one is
    // sent from where it lies, without a copy.
    if (message.payload.size() <= 65536) {
        buffer += message.payload;
        return SendAll(fd, buffer.data(), buffer.size());
    }
    return SendAll(fd, buffer.data(), buffer.size()) &&
           SendAll(fd, message.payload.data(), message.payload.size());
}

int Decode(std::string& bytes, Message& message)
{
    uint32_t header[5];
    if (bytes.size() < sizeof header)
        return 0;
    std::memcpy(header, bytes.data(), sizeof header);
    // The lower bound is tested first, so the subtraction cannot wrap; a size word of 8 ends here.
    if (header[0] < 16 || header[0] - 16 > kMaxPayload)
        return -1;
    size_t size = header[0] - 16;
    // Nothing has been taken from bytes yet, so the caller can append more and call again.
    if (bytes.size() - sizeof header < size)
        return 0;
    message.id = header[1];
    message.op = header[2];
    message.a = header[3];
    message.b = header[4];
    message.payload.assign(bytes, sizeof header, size);
    bytes.erase(0, sizeof header + size);
    return 1;
}

bool Receive(int fd, Message& message)
{
    uint32_t header[5];
    if (!ReceiveAll(fd, reinterpret_cast<char*>(header), sizeof header))
        return false;
    if (header[0] < 16 || header[0] - 16 > kMaxPayload)
        return false;
    message.id = header[1];
    message.op = header[2];
    message.a = header[3];
    message.b = header[4];
    // The payload grows as its bytes come: a header alone does not make the reader hold what
    // it announces.
    size_t size = header[0] - 16;
    message.payload.clear();
    const size_t kPiece = 64 * 1024;
    while (message.payload.size() < size) {
        size_t have = message.payload.size();
        size_t piece = std::min(kPiece, size - have);
        // Capacity doubles but stops at the announced size. A payload of 200000 arrives as three
        // pieces of 65536 and one of 3392.
        if (message.payload.capacity() < have + piece)
            message.payload.reserve(std::min(size, std::max(2 * message.payload.capacity(), have + piece)));
        message.payload.resize(have + piece);
        if (!ReceiveAll(fd, &message.payload[have], piece))
            return false;
    }
    return true;
}

}  // namespace platform::devices::wire
