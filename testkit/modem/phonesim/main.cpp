// phone-sim MODEL COMn [connect|busy|nocarrier]
//
// Makes a simulated phone (testkit/modem/simulatedphone.h) of MODEL on a pseudo-terminal,
// enters it as COMn in the COM port table of the platform root (KELVO_PLATFORM_ROOT), prints
// its device path and then every command line it takes, until it is interrupted.
#include "testkit/modem/simulatedphone.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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

int Usage()
{
    std::fprintf(stderr,
                 "usage: phone-sim MODEL COMn [connect|busy|nocarrier]\n"
                 "MODEL: Iridium Gsp1600 Gsp1700 Gsp2900 Telit Thuraya Matys Pactor Hayes\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return Usage();
    SimulatedPhone::Model model;
    if (!SimulatedPhone::ModelOfName(argv[1], model))
        return Usage();
    SimulatedPhone::DialAnswer answer = SimulatedPhone::DialAnswer::Connect;
    if (argc == 4) {
        if (std::strcmp(argv[3], "busy") == 0)
            answer = SimulatedPhone::DialAnswer::Busy;
        else if (std::strcmp(argv[3], "nocarrier") == 0)
            answer = SimulatedPhone::DialAnswer::NoCarrier;
        else if (std::strcmp(argv[3], "connect") != 0)
            return Usage();
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    SimulatedPhone phone(model, argv[2]);
    phone.SetDialAnswer(answer);
    phone.SetLineListener(Show);
    std::printf("%s on %s at %u bit/s\n", argv[2], phone.Pair().SlavePath().c_str(),
                SimulatedPhone::RateOf(model));
    std::fflush(stdout);
    while (!g_stop)
        pause();
    return 0;
}
