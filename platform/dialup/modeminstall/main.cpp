// dorvane: the modem-install program the dial-up installer runs from its folder as
// "dorvane.exe INF COMn HWID". It installs the INF's model for the hardware id on the port
// into the modem store and exits 0; a missing or unreadable INF, an id the INF does not list,
// or a port that is not "COMn" exits non-zero with a line on standard error.
#include "platform/common/usage.h"
#include "platform/dialup/modeminf.h"
#include "platform/dialup/modemstore.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: dorvane INF COMn HWID\n"
    "Installs the model of the INF file whose hardware id is HWID as a modem on the port COMn\n"
    "(the dial-up installer's Quick Install runs it). Exit status 0 installed, 2 refused.\n"
    "  dorvane --help (or -h)  shows this and ends.\n";

int Fail(const std::string& why)
{
    std::fprintf(stderr, "dorvane: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using platform::dialup::ModemInf;
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(kUsage);
    if (argc != 4)
        return Fail("usage: dorvane INF COMn HWID");
    const std::string infPath = argv[1];
    const std::string port = argv[2];
    const std::string hwid = argv[3];
    if (!ModemInf::IsPortName(port))
        return Fail("not a port: " + port);
    std::vector<platform::dialup::InfModel> models;
    if (!ModemInf::Read(infPath, models))
        return Fail("cannot read " + infPath);
    for (const auto& m : models) {
        if (strcasecmp(m.hardwareId.c_str(), hwid.c_str()) != 0)
            continue;
        if (platform::dialup::ModemStore::Install(ModemInf::ModemOf(m, port)) < 0)
            return Fail("the modem store refused " + m.name);
        return 0;
    }
    return Fail("no model for " + hwid + " in " + infPath);
}
