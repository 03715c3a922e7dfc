// The driver host's socket: a connection's bytes, whatever they are, against a host with
// simulated adapters (two of each family) on the real clock. The host must answer or end the
// connection, and end it within seconds of the client's end, whatever was asked.
#include "driver/host/driverhost.h"
#include "driver/host/hostserver.h"
#include "fuzz/fuzzroot.h"
#include "platform/devices/devices.h"
#include "platform/devices/wire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<driverhost::DriverHost> g_host;
std::unique_ptr<driverhost::HostServer> g_server;

void Quiet(const std::string&) {}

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
    int fd = platform::devices::wire::Connect(platform::devices::SocketPath());
    if (fd < 0)
        std::abort();
    fuzzing::Converse(fd, data, size);
    return 0;
}
