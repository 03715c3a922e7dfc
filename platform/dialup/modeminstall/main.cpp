// dorvane: the modem-install program the dial-up installer runs from its folder as
// "dorvane.exe INF COMn HWID". It installs the INF's model for the hardware id on the port
// into the modem store and exits 0; a missing or unreadable INF, an id the INF does not list,
// or a port that is not "COMn" exits non-zero with a line on standard error.
//
// The INF's [Models] section lists the models as
//   "<modem name>" = <section>, <hardware id>
// and a model's own section may give its speed with Rate=<bit/s>.
#include "platform/dialup/modemstore.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string Unquote(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "dorvane: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return Fail("usage: dorvane INF COMn HWID");
    std::string infPath = argv[1];
    std::replace(infPath.begin(), infPath.end(), '\\', '/');
    const std::string port = argv[2];
    const std::string hwid = argv[3];
    if (port.size() < 4 || strncasecmp(port.c_str(), "COM", 3) != 0 ||
        !std::all_of(port.begin() + 3, port.end(),
                     [](unsigned char c) { return std::isdigit(c); }))
        return Fail("not a port: " + port);

    std::ifstream in(infPath);
    if (!in)
        return Fail("cannot read " + infPath);
    std::string section, line, name, modelSection;
    std::map<std::string, unsigned long> rates;  // lower-case section -> rate
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            std::transform(section.begin(), section.end(), section.begin(), ::tolower);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (section == "models") {
            size_t comma = value.find(',');
            if (comma == std::string::npos)
                continue;
            const std::string id = Trim(value.substr(comma + 1));
            if (name.empty() && strcasecmp(id.c_str(), hwid.c_str()) == 0) {
                name = Unquote(key);
                modelSection = Trim(value.substr(0, comma));
                std::transform(modelSection.begin(), modelSection.end(), modelSection.begin(),
                               ::tolower);
            }
        } else if (strcasecmp(key.c_str(), "Rate") == 0) {
            rates[section] = std::strtoul(value.c_str(), nullptr, 10);
        }
    }
    if (name.empty())
        return Fail("no model for " + hwid + " in " + infPath);

    platform::dialup::InstalledModem modem;
    modem.friendlyName = name;
    modem.model = name;
    modem.attachedTo = "COM" + port.substr(3);
    modem.rate = static_cast<DWORD>(rates.count(modelSection) ? rates[modelSection] : 0);
    if (platform::dialup::ModemStore::Install(modem) < 0)
        return Fail("the modem store refused " + name);
    return 0;
}
