// phone-sim MODEL COMn [connect|busy|nocarrier] [--answer-after MS]
//           [--line PATH | --answer PROGRAM [ARG...]]
// With --answer-after the far end answers MS milliseconds after the dial, unless the port hangs
// up first (no CONNECT then); "-- CONNECT" and "-- the port hung up before the call was
// answered" are printed.
//
// Makes a simulated phone (testkit/modem/simulatedphone.h) of MODEL on a pseudo-terminal,
// enters it as COMn in the COM port table of the platform root (KELVO_PLATFORM_ROOT), prints
// its device path and then every command line it takes, until it is interrupted.
//
// A call (after CONNECT) carries its bytes to the far end: with --line to the terminal at PATH
// (opened for each call), with --answer to PROGRAM, started for each call with a
// pseudo-terminal of its own as its standard input and output (an answering
// "pppd ... passive", say; no shell). Without either the call's bytes are dropped. The call ends
// with NO CARRIER when the far end hangs up or the port drops DTR.
#include "platform/common/usage.h"
#include "testkit/modem/simulatedphone.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using kelvo::test::SimulatedPhone;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

void Show(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char kUsage[] =
    "usage: phone-sim MODEL COMn [connect|busy|nocarrier] [--answer-after MS]\n"
    "                 [--line PATH | --answer PROGRAM [ARG...]]\n"
    "Puts a simulated phone of MODEL on a pseudo-terminal, enters it as COMn in the COM port\n"
    "table of the platform root, prints its device path and then every command line it takes,\n"
    "until it is interrupted. A dial is answered with CONNECT (default), BUSY or NO CARRIER.\n"
    "  --answer-after MS         the far end answers MS milliseconds after the dial\n"
    "  --line PATH               a call carries its bytes to the terminal at PATH\n"
    "  --answer PROGRAM [ARG...]  a call starts PROGRAM on a pseudo-terminal of its own\n"
    "                            (an answering pppd, say)\n"
    "MODEL: Iridium Gsp1600 Gsp1700 Gsp2900 Telit Thuraya Matys Pactor Hayes\n"
    "  phone-sim --help (or -h)  shows this and ends.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(kUsage);
    if (argc < 3)
        return Usage();
    SimulatedPhone::Model model;
    if (!SimulatedPhone::ModelOfName(argv[1], model))
        return Usage();
    SimulatedPhone::DialAnswer answer = SimulatedPhone::DialAnswer::Connect;
    int next = 3;
    if (next < argc && argv[next][0] != '-') {
        if (std::strcmp(argv[next], "busy") == 0)
            answer = SimulatedPhone::DialAnswer::Busy;
        else if (std::strcmp(argv[next], "nocarrier") == 0)
            answer = SimulatedPhone::DialAnswer::NoCarrier;
        else if (std::strcmp(argv[next], "connect") != 0)
            return Usage();
        ++next;
    }
    int answerAfter = 0;
    if (next + 1 < argc && std::strcmp(argv[next], "--answer-after") == 0) {
        const char* ms = argv[next + 1];
        if (!*ms)
            return Usage();
        for (; *ms; ++ms) {
            if (*ms < '0' || *ms > '9' || answerAfter > 3600000)
                return Usage();
            answerAfter = answerAfter * 10 + (*ms - '0');
        }
        next += 2;
    }
    std::string line;
    std::vector<std::string> program;
    if (next < argc) {
        if (std::strcmp(argv[next], "--line") == 0 && next + 2 == argc)
            line = argv[next + 1];
        else if (std::strcmp(argv[next], "--answer") == 0 && next + 1 < argc)
            program.assign(argv + next + 1, argv + argc);
        else
            return Usage();
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    SimulatedPhone phone(model, argv[2]);
    phone.SetDialAnswer(answer);
    phone.SetAnswerDelay(answerAfter);
    if (!line.empty())
        phone.SetCallTerminal(line);
    if (!program.empty())
        phone.SetCallProgram(program);
    phone.SetLineListener(Show);
    std::printf("%s on %s at %u bit/s\n", argv[2], phone.Pair().SlavePath().c_str(),
                SimulatedPhone::RateOf(model));
    std::fflush(stdout);
    while (!g_stop)
        pause();
    return 0;
}
