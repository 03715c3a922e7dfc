#include "driver/host/hostprogram.h"

#include "driver/host/driverhost.h"
#include "driver/host/hostserver.h"
#include "driver/host/ptybridge.h"
#include "platform/usbhost/usbhost.h"
#include "platform/devices/devices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace driverhost {
namespace {

const char kUsage[] =
    "usage: tarnser-host [--adapter ADAPTER]... [--usb [BUS-PORT[.PORT]...]] [--usb-detach] [--pty COMn]...\n"
    "       tarnser-host plug ADAPTER | unplug NAME | replug NAME | remove INSTANCE | list | restart | stop\n"
    "ADAPTER: classic|ti[:serial=TEXT,vid=HEX,pid=HEX,ports=N,at=C-P]\n";

std::mutex g_logMutex;
int g_stopPipe[2] = {-1, -1};

void Log(const std::string& line)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fprintf(stderr, "tarnser-host %s.%03ld %s\n", stamp, static_cast<long>(tv.tv_usec / 1000), line.c_str());
    std::fflush(stderr);
}

void OnSignal(int)
{
    char b = 1;
    (void)!write(g_stopPipe[1], &b, 1);
}

int ClientCommand(int argc, char** argv)
{
    std::string verb = argv[1];
    bool needsArgument = verb == "plug" || verb == "unplug" || verb == "replug" || verb == "remove";
    if (!(needsArgument || verb == "list" || verb == "restart" || verb == "stop") ||
        argc != (needsArgument ? 3 : 2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = verb + (needsArgument ? " " + std::string(argv[2]) : "");
    std::string answer;
    LONG rc = platform::devices::HostCommand(command, answer);
    if (rc == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "tarnser-host: no driver host runs\n");
        return 3;
    }
    if (!answer.empty() && answer.back() != '\n')
        answer += '\n';
    std::fputs(answer.c_str(), rc == ERROR_SUCCESS ? stdout : stderr);
    return rc == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int HostMain(int argc, char** argv)
{
    if (argc >= 2 && argv[1][0] != '-')
        return ClientCommand(argc, argv);
    std::vector<AdapterConfig> adapters;
    std::vector<std::string> ptys;
    bool usb = false, usbDetach = false;
    std::vector<int> usbLocation;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--usb") {
            if (usb) {
                std::fprintf(stderr, "tarnser-host: --usb is given twice\n");
                return 2;
            }
            usb = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                if (!usbhost::UsbHost::ParseLocation(argv[i + 1], usbLocation)) {
                    std::fprintf(stderr, "tarnser-host: \"%s\" is no USB location (BUS-PORT[.PORT...], as 1-2 or 2-1.3)\n",
                                 argv[i + 1]);
                    return 2;
                }
                ++i;
            }
            continue;
        }
        if (arg == "--usb-detach") {
            usbDetach = true;
            continue;
        }
        if ((arg == "--adapter" || arg == "--pty") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--pty") {
                ptys.push_back(value);
                continue;
            }
            AdapterConfig desc;
            std::string error;
            if (!AdapterConfig::Parse(value, desc, error)) {
                std::fprintf(stderr, "tarnser-host: %s\n", error.c_str());
                return 2;
            }
            adapters.push_back(desc);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    if (usbDetach && !usb) {
        std::fprintf(stderr, "tarnser-host: --usb-detach goes with --usb\n");
        return 2;
    }

    if (pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return 3;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    DriverHost host(Log);
    std::string error;
    if (!host.Start(error)) {
        Log(error);
        return 3;
    }
    for (const AdapterConfig& desc : adapters) {
        std::string answer;
        if (!host.Plug(desc, answer)) {
            Log(answer);
            host.Stop();
            return 3;
        }
        host.LogEvents();
    }
    if (usb) {
        if (!host.AttachUsb(usbLocation, usbDetach, error)) {
            Log(error);
            host.Stop();
            return 3;
        }
        host.LogEvents();
    }
    std::vector<std::unique_ptr<PtyBridge>> bridges;
    std::mutex bridgesMutex;
    HostServer* serving = nullptr;
    HostServer server(
        [&host, &serving, &bridges, &bridgesMutex](const std::string& command, std::string& answer) {
            std::string verb = command.substr(0, command.find(' '));
            std::string argument = command.size() > verb.size() ? command.substr(verb.size() + 1) : "";
            if (verb == "plug") {
                AdapterConfig desc;
                if (!AdapterConfig::Parse(argument, desc, answer))
                    return false;
                return host.Plug(desc, answer);
            }
            if (verb == "unplug")
                return host.Unplug(argument, answer);
            if (verb == "replug")
                return host.Replug(argument, answer);
            if (verb == "remove")
                return host.RemoveDevice(argument, answer);
            if (verb == "list") {
                answer = host.List();
                // The bridged ports, with the path a program opens and the bytes taken from the port.
                std::lock_guard<std::mutex> lock(bridgesMutex);
                for (auto& bridge : bridges)
                    answer += "pty " + bridge->ComName() + " " + bridge->LinkPath() +
                              " received=" + std::to_string(bridge->Received()) + "\n";
                return true;
            }
            if (verb == "restart") {
                if (serving)
                    serving->HangupFiles();
                return host.Restart(answer);
            }
            if (verb == "stop") {
                answer = "stopping";
                OnSignal(0);
                return true;
            }
            answer = "unknown command \"" + verb + "\"";
            return false;
        },
        Log);
    host.SetNotice([&server, &host, &bridges, &bridgesMutex](uint32_t event, const std::string& name) {
        server.Notify(event, name);
        // The bridges of the adapter's ports hang up when it goes and open again when it is back.
        std::vector<std::string> coms = host.ComNames(name);
        std::lock_guard<std::mutex> lock(bridgesMutex);
        for (auto& bridge : bridges)
            if (std::find(coms.begin(), coms.end(), bridge->ComName()) != coms.end()) {
                if (event == 0x8004u)
                    bridge->PortGone();
                else if (event == 0x8000u)
                    bridge->PortBack();
            }
    });
    serving = &server;
    if (!server.Listen(platform::devices::SocketPath(), error)) {
        host.SetNotice(nullptr);
        Log(error);
        host.Stop();
        return 3;
    }
    Log("serving on " + platform::devices::SocketPath());
    for (const std::string& com : ptys) {
        auto bridge = std::make_unique<PtyBridge>(com, Log);
        std::string path;
        if (!bridge->Start(path, error)) {
            Log(error);
            {
                std::lock_guard<std::mutex> lock(bridgesMutex);
                bridges.clear();
            }
            host.SetNotice(nullptr);
            server.Stop();
            host.Stop();
            return 3;
        }
        Log(com + " is bridged to " + path);
        std::printf("pty %s %s\n", com.c_str(), path.c_str());
        std::lock_guard<std::mutex> lock(bridgesMutex);
        bridges.push_back(std::move(bridge));
    }

    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        pollfd p = {g_stopPipe[0], POLLIN, 0};
        int n = poll(&p, 1, 200);
        host.LogEvents();
        if (n > 0)
            break;
    }
    Log("stopping");
    {
        // Each bridge closes its port first, which ends what still waits on it: none waits long.
        std::lock_guard<std::mutex> lock(bridgesMutex);
        bridges.clear();
    }
    host.SetNotice(nullptr);
    server.Stop();
    host.Stop();
    return 0;
}

}  // namespace driverhost
