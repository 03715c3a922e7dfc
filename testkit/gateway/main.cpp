// gateway-sim: the gateway simulator as a program, for trying the client by hand. Its
// options are described by Help below (gateway-sim --help).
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

// Set by the signal handler and read by main's waiting loop. A volatile sig_atomic_t is what the
// language lets a handler store to, so the handler does nothing more than that.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// Opens in binary so that the bytes, CR LF included, arrive unchanged. False, with data untouched,
// when the file cannot be opened. An empty file gives an empty string and true.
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
    // Cuts off parts - 1 fields; whatever is left, further colons included, becomes the last one.
    // So "bob:p:w" in 2 parts gives the password "p:w", and "bob:M1:/tmp/a:b" in 3 gives the path
    // "/tmp/a:b".
    for (size_t i = 0; i + 1 < parts; ++i) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos)
            return false;
        out[i] = text.substr(pos, colon - pos);
        pos = colon + 1;
    }
    out[parts - 1] = text.substr(pos);
    // Only the first field must hold something here: "bob:" passes with an empty password. A
    // caller that needs another field filled checks it itself.
    return !out[0].empty();
}

// The whole text must be one decimal number: "12x" fails because strtol stops at the x, and ""
// fails although strtol would give 0 for it. A minus sign is accepted, so callers check the range.
bool ToInt(const std::string& text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// This is also the table of known options: main looks each option up here as "[--word " or "
// --word ". An option that takes a value must be listed in that form, or main refuses it before
// reaching its branch.
const char kSynopsis[] =
    "usage: gateway-sim [--listen ADDRESS] [--port N] --account USER:PASSWORD ...\n"
    "       [--mail USER:NAME:FILE ...] [--netini FILE] [--refuse-login TEXT] [--drop-upload-after N]\n"
    "       [--drop-download-after N] [--close-before-upload-reply]\n"
    "       [--stall COMMAND:MS] [--stall-download-after N:MS] [--long-lines COMMAND:LENGTH]\n";

// Returns the exit status for a wrong option, so that main can leave with "return Usage(...)". It
// writes to standard error, Help to standard output.
int Usage(const char* why)
{
    std::fprintf(stderr, "gateway-sim: %s\n%s(gateway-sim --help describes the options)\n", why,
                 kSynopsis);
    return 2;
}

// The synopsis ends with a newline of its own, so the one after the first %s makes an empty line.
// The program's test splits the help at that line.
int Help()
{
    std::printf(
        "%s\n"
        "The service's gateway as kelvo's transfers meet it, on 127.0.0.1 unless --listen\n"
        "says otherwise. It prints every command it receives (passwords hidden) and what it\n"
        "does, until interrupted.\n"
        "\n"
        "Mail between its users: a mail uploaded to an address of an account it holds (the\n"
        "address's name before any \"+\", letter case ignored, any domain) waits for that\n"
        "account from the account's next login, as the service delivers mail between its users;\n"
        "a sub-account address (user+crew@...) reaches the user's account, and kelvo puts it in\n"
        "the sub-account's mailbox. Mail to other addresses is only printed.\n"
        "\n"
        "  --listen ADDRESS           listen on this IPv4 address (default 127.0.0.1; 0.0.0.0\n"
        "                             for every interface, as behind a dial-up link's far end)\n"
        "  --port N                   listen on port N (default 0: a free port, printed at start)\n"
        "  --account USER:PASSWORD    an account the gateway accepts in a login (at least one;\n"
        "                             repeat for more)\n"
        "  --mail USER:NAME:FILE      the file's bytes wait as a mail for USER at start; NAME\n"
        "                             names it in the download (kelvo stores it as NAME.Mail)\n"
        "  --netini FILE              the gateway's copy of \"Net.Ini\", which a client fetches\n"
        "                             when its own copy differs\n"
        "  --refuse-login TEXT        refuse every login with TEXT as the first reply line (it\n"
        "                             should hold \"ERROR\")\n"
        "  --drop-upload-after N      once: close the connection after N bytes of the next\n"
        "                             upload (the bytes received stay held for a resumed upload)\n"
        "  --drop-download-after N    once: close the connection after N bytes of the next\n"
        "                             download\n"
        "  --close-before-upload-reply\n"
        "                             once: close the connection after a whole upload instead\n"
        "                             of answering it\n"
        "  --stall COMMAND:MS         once: wait MS milliseconds before answering COMMAND (a\n"
        "                             protocol word such as login, xsend or xget)\n"
        "  --stall-download-after N:MS\n"
        "                             once: send N bytes of the next download, then wait MS\n"
        "                             milliseconds before the rest\n"
        "  --long-lines COMMAND:LENGTH\n"
        "                             pad the first reply line to COMMAND to LENGTH characters\n"
        "  --help, -h                 this text\n"
        "\n"
        "Exit status: 0 after an interrupt (or --help), 1 when it cannot listen, 2 for a wrong\n"
        "option.\n",
        kSynopsis);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the client has closed would otherwise end the whole program; with
    // the signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    kelvo::testkit::GatewaySimulator sim;
    kelvo::testkit::SimFaults faults;
    long port = 0;
    std::string listen = "127.0.0.1";
    bool haveAccount = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // Moves i on to the value, so the loop does not read it again as an option. The value is
        // taken as it stands, even when it begins with "--".
        auto value = [&](std::string& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v, parts[3];
        long n;
        // Options without a value are dealt with before value() can swallow the argument after
        // them. This one would also miss the lookup below, since "]" and not a space follows it in
        // the synopsis.
        if (opt == "--close-before-upload-reply") {
            faults.closeBeforeUploadReply = true;
        } else if (opt == "--help" || opt == "-h") {
            return Help();
        } else if (std::string(kSynopsis).find("[" + opt + " ") == std::string::npos &&
                   std::string(kSynopsis).find(" " + opt + " ") == std::string::npos) {
            // Decided before a value is asked for, so an unknown word at the end of the line is
            // reported as unknown, not as lacking a value.
            return Usage(("unknown option " + opt).c_str());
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
            // AddMail needs an existing account, and options take effect in the order given, so a
            // user's --account has to come before its --mail.
            sim.AddMail(parts[0], parts[1], data);
        } else if (opt == "--netini") {
            std::string data;
            if (!ReadWholeFile(v, data))
                return Usage(("cannot read " + v).c_str());
            sim.SetNetIni(data);
        } else if (opt == "--refuse-login") {
            faults.refuseLogin = v;
        } else if (opt == "--drop-upload-after") {
            // A negative count is refused because -1 in SimFaults means that the fault is off; 0
            // is a count like any other.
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
        } else if (opt == "--stall-download-after") {
            long ms;
            // The tests run left to right, so the parts are read only after Split has filled them.
            // "20:500" stops after 20 bytes for 500 milliseconds.
            if (!Split(v, 2, parts) || !ToInt(parts[0], n) || n < 0 || !ToInt(parts[1], ms) || ms < 0)
                return Usage("--stall-download-after wants N:MS");
            faults.stallDownloadAfter = n;
            faults.stallDownloadMs = static_cast<int>(ms);
        } else if (opt == "--long-lines") {
            if (!Split(v, 2, parts) || !ToInt(parts[1], n) || n < 0)
                return Usage("--long-lines wants COMMAND:LENGTH");
            faults.longLineCommand = parts[0];
            faults.longLineLength = static_cast<size_t>(n);
        } else {
            // Other words of the synopsis that stand between spaces, such as USER:PASSWORD, pass
            // the lookup too and end up here once a value has followed them.
            return Usage(("unknown option " + opt).c_str());
        }
    }
    // Checked after the loop, so --help and complaints about single options come first.
    if (!haveAccount)
        return Usage("give at least one --account");
    // Faults and observer are in place before Start, so the first connection already meets them.
    sim.SetFaults(faults);
    std::mutex outLock;
    // Connections have threads of their own, so the lock keeps events whole, one to a line. The
    // flush shows each at once when the output is a pipe. The observer refers to outLock, which is
    // destroyed before sim, so it must not run after main has returned.
    sim.SetObserver([&outLock](const std::string& event) {
        std::lock_guard<std::mutex> g(outLock);
        std::printf("%s\n", event.c_str());
        std::fflush(stdout);
    });
    if (!sim.Start(static_cast<int>(port), listen)) {
        std::fprintf(stderr, "gateway-sim: cannot listen on %s:%ld\n", listen.c_str(), port);
        return 1;
    }
    // The program's test reads the port from this line, so its wording and the flush matter. It
    // prints sim.Port() because the port asked for may be 0.
    std::printf("gateway-sim listening on %s:%d\n", listen.c_str(), sim.Port());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop)
        pause();
    sim.Stop();
    return 0;
}
