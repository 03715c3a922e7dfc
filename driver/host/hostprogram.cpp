/*
 * Runs the driver host, or, when the first argument is a word rather than an option, sends that
 * one command to a running host and turns the reply into an exit status. The host form checks its
 * arguments first, then brings up the driver, the adapters, the socket server and the
 * pseudo-terminal bridges before it prints "ready". Commands run on the server's pool threads and
 * call the driver directly, while the main thread waits on a pipe that a signal or the stop
 * command writes to. The bridges are shared between these threads under a mutex, and shutdown
 * takes them down before the server and the driver.
 */
#include "driver/host/hostprogram.h"

#include "driver/host/driverhost.h"
#include "driver/host/hostserver.h"
#include "driver/host/hostsession.h"
#include "driver/host/ptybridge.h"
#include "platform/usbhost/usbhost.h"
#include "platform/common/root.h"
#include "platform/devices/devices.h"
#include "platform/common/usage.h"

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
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace driverhost {
namespace {

// The verbs named here are also listed in ClientCommand and in the command lambda of HostMain; a
// new one has to go into all three.
const char kUsage[] =
    "usage: tarnser-host [--adapter ADAPTER]... [--usb [BUS-PORT[.PORT]...]] [--usb-detach] [--pty COMn]...\n"
    "       tarnser-host plug ADAPTER | unplug NAME | replug NAME | remove INSTANCE | list | restart | stop\n"
    "       tarnser-host --help (or -h)\n"
    "The first form runs the USB serial driver with the simulated adapters given (and with --usb\n"
    "the machine's own adapters) until SIGINT, SIGTERM or stop; it prints \"ready\" once it serves.\n"
    "The second talks to the running host. Exit status: 0 done, 1 refused, 2 bad usage, 3 no host\n"
    "runs or the host could not start.\n"
    "  --adapter ADAPTER  plugs a simulated adapter at start (plug ADAPTER: while the host runs)\n"
    "  --usb [LOCATION]   drives the adapters on the machine's USB bus (or only the one at 1-2, 2-1.3)\n"
    "  --usb-detach       with --usb: takes the adapters from the system's own serial driver\n"
    "  --pty COMn         a pseudo-terminal that stands for the port COMn (prints its path)\n"
    "ADAPTER: FAMILY[:SETTING=VALUE,...], FAMILY classic (3B29:0101, 4 ports) or ti (3B29:0201, 2 ports)\n"
    "  serial=TEXT  the serial number, also the adapter's NAME (default TW0000001, TI0000001, ...)\n"
    "  vid=HEX      USB vendor id          pid=HEX  USB product id\n"
    "  ports=N      serial ports: classic 1-8, ti 1-4\n"
    "  at=C-P       host controller 0 or 1 and root port 1-4 (default: the next free one)\n"
    "  sensor=R     ti only: a sensor adapter of CPU revision 2 or 3, with its memory of records\n"
    "  power=1      ti sensors only: the power controller behind the first port\n"
    "  plug=NAME    a loopback plug on every port: db9, db25, rj12, rj45 or rs422\n"
    "  for example: tarnser-host --adapter classic:ports=8,plug=db9 --adapter ti:pid=020C,sensor=2,power=1\n";

std::mutex g_logMutex;
// Global because a signal handler is handed no context: OnSignal writes to [1], HostMain polls
// [0].
int g_stopPipe[2] = {-1, -1};

void Log(const std::string& line)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    // The reentrant form, since the main thread and the server's threads log at once and the lock
    // is taken only after the time is formatted.
    localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Microseconds are cut to milliseconds and padded: 45678 gives 45 and prints as ".045".
    std::fprintf(stderr, "tarnser-host %s.%03ld %s\n", stamp, static_cast<long>(tv.tv_usec / 1000), line.c_str());
    std::fflush(stderr);
}

// Does no more than write(), which is async-signal-safe; logging or locking here could deadlock
// with the interrupted thread. The byte is left in the pipe, so a signal that comes during startup
// is still seen when the main loop first polls.
void OnSignal(int)
{
    char b = 1;
    (void)!write(g_stopPipe[1], &b, 1);
}

int ClientCommand(int argc, char** argv)
{
    std::string verb = argv[1];
    bool needsArgument = verb == "plug" || verb == "unplug" || verb == "replug" || verb == "remove";
    // The word count must fit exactly: "unplug" without a name and "list" with an extra word both
    // get the usage text and status 2.
    if (!(needsArgument || verb == "list" || verb == "restart" || verb == "stop") ||
        argc != (needsArgument ? 3 : 2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A root this user may not use has no host to speak to: the reason, not "no driver host
    // runs" (main prints what this throws).
    platform::Root();
    // Joined with one space, which the host splits at again: "unplug" and "TI0000001" travel as
    // "unplug TI0000001".
    std::string command = verb + (needsArgument ? " " + std::string(argv[2]) : "");
    std::string answer;
    LONG rc = platform::devices::HostCommand(command, answer);
    // Tested ahead of the general result below, so that an absent host gives 3 and a refused
    // command gives 1.
    if (rc == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "tarnser-host: no driver host runs\n");
        return 3;
    }
    // The list reply already ends its last line, "stopping" does not; an empty answer stays empty.
    if (!answer.empty() && answer.back() != '\n')
        answer += '\n';
    std::fputs(answer.c_str(), rc == ERROR_SUCCESS ? stdout : stderr);
    return rc == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int HostMain(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(kUsage);
    // An empty first argument also counts as a command here and ends in the usage text.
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
            // The location is optional, so the next word is taken as one unless it starts with a
            // dash. Without it usbLocation stays empty.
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
        // An option that is the last word has no value and falls through to the usage text.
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

    // Checked after the loop, so the two options may come in either order.
    if (usbDetach && !usb) {
        std::fprintf(stderr, "tarnser-host: --usb-detach goes with --usb\n");
        return 2;
    }

    // Made before the handlers are installed, so OnSignal has a valid descriptor from its first
    // call.
    if (pipe2(g_stopPipe, O_CLOEXEC) != 0)
        return 3;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a socket whose client has gone then fails with EPIPE instead of ending the whole
    // host.
    signal(SIGPIPE, SIG_IGN);

    DriverHost host(Log);
    std::string error;
    if (!host.Start(error)) {
        Log(error);
        return 3;
    }
    // Plugged before the socket listens, so the first client finds all of them. One that fails
    // ends the start.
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
    // The command lambda is built before the server it is handed to, so restart reaches the server
    // through this pointer.
    HostServer* serving = nullptr;
    HostServer server(
        [&host, &serving, &bridges, &bridgesMutex](const std::string& command, std::string& answer) {
            // Splits at the first space: "plug ti:ports=2" gives "plug" and "ti:ports=2". With no
            // space find returns npos, the verb is the whole command and the argument is empty.
            std::string verb = command.substr(0, command.find(' '));
            std::string argument = command.size() > verb.size() ? command.substr(verb.size() + 1) : "";
            if (verb != "list" && verb != "stop") {
                // What changes the devices needs the registry: not while the root is refused.
                try {
                    platform::Root();
                } catch (const std::runtime_error& e) {
                    answer = e.what();
                    return false;
                }
            }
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
                // The host is asked before bridgesMutex is taken, here and in the notice callback,
                // so neither calls the host while holding it.
                answer = host.List();
                // The bridged ports, with the path a program opens and the bytes taken from the port.
                {
                    std::lock_guard<std::mutex> lock(bridgesMutex);
                    for (auto& bridge : bridges)
                        answer += "pty " + bridge->ComName() + " " + bridge->LinkPath() +
                                  " received=" + std::to_string(bridge->Received()) + "\n";
                }
                answer += "requests pending " + std::to_string(HostSession::PendingRequests()) + "\n";
                return true;
            }
            if (verb == "restart") {
                // Open files are hung up first and waited for, up to 10 s, so this command can
                // hold its pool thread that long.
                if (serving)
                    serving->HangupFiles();
                return host.Restart(answer);
            }
            if (verb == "stop") {
                answer = "stopping";
                // Just wakes the main thread. Stopping the server from here would hang, because
                // HostServer::Stop waits for the pool threads to end and this code runs on one.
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
                // Other event codes still reach the watching clients through Notify but leave the
                // bridges as they are.
                if (event == 0x8004u)
                    bridge->PortGone();
                else if (event == 0x8000u)
                    bridge->PortBack();
            }
    });
    // Set before Listen, which starts the thread that takes clients: a restart may arrive at once.
    serving = &server;
    if (!server.Listen(platform::devices::SocketPath(), error)) {
        // The callback refers to the server and the bridges, which are destroyed before the host
        // on return, so it is taken out first.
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
        // Added once Start has succeeded, and under the lock, because clients are already served:
        // a list command sent now shows the bridges started so far.
        std::lock_guard<std::mutex> lock(bridgesMutex);
        bridges.push_back(std::move(bridge));
    }

    std::printf("ready\n");
    // Standard output is buffered when it is a pipe; without the flush a program waiting for
    // "ready" or the pty paths would not see them.
    std::fflush(stdout);

    std::string rootTrouble;  // why the platform root may not be used, logged once
    for (;;) {
        pollfd p = {g_stopPipe[0], POLLIN, 0};
        // The 200 ms limit makes the event log and the root check below run about five times a
        // second. A signal that interrupts the wait gives -1, and the next round finds its byte in
        // the pipe.
        int n = poll(&p, 1, 200);
        host.LogEvents();
        if (n > 0)
            break;
        // A root opened to others while the host runs: every access to it is refused (the
        // driver sees its registry calls fail) until it is closed again; the host serves on.
        std::string trouble;
        try {
            platform::Root();
        } catch (const std::runtime_error& e) {
            trouble = e.what();
        }
        // Logs changes only: a new reason is printed once, the same reason 200 ms later is not,
        // and a return to empty prints that the root may be used again.
        if (trouble != rootTrouble)
            Log(trouble.empty() ? "the platform root may be used again"
                                : trouble + "; its registry and files are refused until it is closed again");
        rootTrouble = trouble;
    }
    Log("stopping");
    {
        // Each bridge closes its port first, which ends what still waits on it: none waits long.
        std::lock_guard<std::mutex> lock(bridgesMutex);
        bridges.clear();
    }
    host.SetNotice(nullptr);
    // Returns once the pool threads have ended, so no command is still calling the host when it is
    // stopped next.
    server.Stop();
    host.Stop();
    return 0;
}

}  // namespace driverhost
