// The driver host's socket: a connection's bytes, whatever they are, against a host with
// simulated adapters (two of each family) on the real clock. The host must answer or end the
// connection, and end it within seconds of the client's end, whatever was asked.
#include "driver/host/driverhost.h"
#include "driver/host/hostserver.h"
#include "fuzz/fuzzroot.h"
#include "platform/devices/devices.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::unique_ptr<driverhost::DriverHost> g_host;
std::unique_ptr<driverhost::HostServer> g_server;

void Quiet(const std::string&) {}

int Connect()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = platform::devices::SocketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::FuzzRoot();
    g_host = std::make_unique<driverhost::DriverHost>(Quiet);
    std::string error;
    if (!g_host->Start(error)) {
        std::fprintf(stderr, "the host did not start: %s\n", error.c_str());
        std::abort();
    }
    for (const char* text : {"classic:serial=TW1000001,ports=2", "ti:serial=TI1000001,ports=2"}) {
        driverhost::AdapterConfig desc;
        std::string answer;
        if (!driverhost::AdapterConfig::Parse(text, desc, answer) || !g_host->Plug(desc, answer))
            std::abort();
    }
    // Commands that change the machine are not the socket's to fuzz: only the list answers.
    g_server = std::make_unique<driverhost::HostServer>(
        [](const std::string& command, std::string& answer) {
            if (command == "list") {
                answer = g_host->List();
                return true;
            }
            answer = "unknown command";
            return false;
        },
        Quiet);
    if (!g_server->Listen(platform::devices::SocketPath(), error)) {
        std::fprintf(stderr, "the host does not listen: %s\n", error.c_str());
        std::abort();
    }
    std::atexit([] {
        g_server->Stop();
        g_host->Stop();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = Connect();
    size_t sent = 0;
    bool ended = false;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char scrap[65536];
    for (;;) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the host neither ended the connection nor took its bytes\n");
            std::abort();
        }
        if (sent == size && !ended) {
            shutdown(fd, SHUT_WR);
            ended = true;
        }
        pollfd p = {fd, short(POLLIN | (ended ? 0 : POLLOUT)), 0};
        poll(&p, 1, 100);
        if (p.revents & POLLOUT) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                sent = size;  // the host hung up: what is left is not taken
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            ssize_t n = recv(fd, scrap, sizeof scrap, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                break;
        }
    }
    close(fd);
    return 0;
}
