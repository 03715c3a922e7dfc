// gateway-sim: the gateway simulator as a program, for trying the client by hand.
//
//   gateway-sim [--listen ADDRESS] [--port N] --account USER:PASSWORD ... [--mail USER:NAME:FILE ...]
//               [--netini FILE] [--refuse-login TEXT] [--drop-upload-after N]
//               [--drop-download-after N] [--close-before-upload-reply]
//               [--stall COMMAND:MS] [--long-lines COMMAND:LENGTH]
//
// Listens on ADDRESS (an IPv4 address; default 127.0.0.1, 0.0.0.0 for every interface, or the
// address of a dial-up link's far end) and port N (0: a free one, printed at start), and prints
// every command and event until interrupted.
#include "testkit/gateway/gatewaysimulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    data = s.str();
    return true;
}

// Splits "a:b" (or "a:b:c" with parts = 3) at its first colons.
bool Split(const std::string& text, size_t parts, std::string out[3])
{
    size_t pos = 0;
    for (size_t i = 0; i + 1 < parts; ++i) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos)
            return false;
        out[i] = text.substr(pos, colon - pos);
        pos = colon + 1;
    }
    out[parts - 1] = text.substr(pos);
    return !out[0].empty();
}

bool ToInt(const std::string& text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

int Usage(const char* why)
{
    std::fprintf(stderr,
                 "gateway-sim: %s\n"
                 "usage: gateway-sim [--listen ADDRESS] [--port N] --account USER:PASSWORD ...\n"
                 "       [--mail USER:NAME:FILE ...]\n"
                 "       [--netini FILE] [--refuse-login TEXT] [--drop-upload-after N]\n"
                 "       [--drop-download-after N] [--close-before-upload-reply]\n"
                 "       [--stall COMMAND:MS] [--long-lines COMMAND:LENGTH]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    kelvo::testkit::GatewaySimulator sim;
    kelvo::testkit::SimFaults faults;
    long port = 0;
    std::string listen = "127.0.0.1";
    bool haveAccount = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v, parts[3];
        long n;
        if (opt == "--close-before-upload-reply") {
            faults.closeBeforeUploadReply = true;
        } else if (opt == "--help" || opt == "-h") {
            Usage("help");
            return 0;
        } else if (!value(v)) {
            return Usage(("missing value for " + opt).c_str());
        } else if (opt == "--listen") {
            listen = v;
        } else if (opt == "--port") {
            if (!ToInt(v, port) || port < 0 || port > 65535)
                return Usage("bad port");
        } else if (opt == "--account") {
            if (!Split(v, 2, parts))
                return Usage("--account wants USER:PASSWORD");
            sim.AddAccount(parts[0], parts[1]);
            haveAccount = true;
        } else if (opt == "--mail") {
            std::string data;
            if (!Split(v, 3, parts) || parts[1].empty())
                return Usage("--mail wants USER:NAME:FILE");
            if (!ReadWholeFile(parts[2], data))
                return Usage(("cannot read " + parts[2]).c_str());
            sim.AddMail(parts[0], parts[1], data);
        } else if (opt == "--netini") {
            std::string data;
            if (!ReadWholeFile(v, data))
                return Usage(("cannot read " + v).c_str());
            sim.SetNetIni(data);
        } else if (opt == "--refuse-login") {
            faults.refuseLogin = v;
        } else if (opt == "--drop-upload-after") {
            if (!ToInt(v, n) || n < 0)
                return Usage("bad byte count");
            faults.dropUploadAfter = n;
        } else if (opt == "--drop-download-after") {
            if (!ToInt(v, n) || n < 0)
                return Usage("bad byte count");
            faults.dropDownloadAfter = n;
        } else if (opt == "--stall") {
            if (!Split(v, 2, parts) || !ToInt(parts[1], n) || n < 0)
                return Usage("--stall wants COMMAND:MS");
            faults.stallCommand = parts[0];
            faults.stallMs = static_cast<int>(n);
        } else if (opt == "--long-lines") {
            if (!Split(v, 2, parts) || !ToInt(parts[1], n) || n < 0)
                return Usage("--long-lines wants COMMAND:LENGTH");
            faults.longLineCommand = parts[0];
            faults.longLineLength = static_cast<size_t>(n);
        } else {
            return Usage(("unknown option " + opt).c_str());
        }
    }
    if (!haveAccount)
        return Usage("give at least one --account");
    sim.SetFaults(faults);
    std::mutex outLock;
    sim.SetObserver([&outLock](const std::string& event) {
        std::lock_guard<std::mutex> g(outLock);
        std::printf("%s\n", event.c_str());
        std::fflush(stdout);
    });
    if (!sim.Start(static_cast<int>(port), listen)) {
        std::fprintf(stderr, "gateway-sim: cannot listen on %s:%ld\n", listen.c_str(), port);
        return 1;
    }
    std::printf("gateway-sim listening on %s:%d\n", listen.c_str(), sim.Port());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop)
        pause();
    sim.Stop();
    return 0;
}
