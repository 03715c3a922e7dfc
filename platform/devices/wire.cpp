#include "platform/devices/wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::devices::wire {
namespace {

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool Send(int fd, const Message& message)
{
    if (message.payload.size() > kMaxPayload)
        return false;
    uint32_t header[5] = {uint32_t(16 + message.payload.size()), message.id, message.op, message.a, message.b};
    std::string buffer(reinterpret_cast<const char*>(header), sizeof header);
    if (message.payload.size() <= 65536) {
        buffer += message.payload;
        return SendAll(fd, buffer.data(), buffer.size());
    }
    return SendAll(fd, buffer.data(), buffer.size()) &&
           SendAll(fd, message.payload.data(), message.payload.size());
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
    message.payload.assign(header[0] - 16, '\0');
    return message.payload.empty() || ReceiveAll(fd, &message.payload[0], message.payload.size());
}

}  // namespace platform::devices::wire
