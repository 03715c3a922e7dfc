/*
 * Reads modem models from an INF file and turns a chosen model and port into an installed modem
 * record. Read goes through the file once, collecting models and the rates of their install
 * sections, then joins the two by section name. IsPortName is the check a port must pass before
 * ModemOf is given it.
 */
#include "platform/dialup/modeminf.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

namespace platform::dialup {

namespace {

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Strips one surrounding pair of quotes; the size test keeps a lone quote from counting as both
// ends.
std::string Unquote(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool ModemInf::Read(const std::string& path, std::vector<InfModel>& models)
{
    models.clear();
    std::string host = path;
    // Windows-style separators become slashes so that the path opens on Linux.
    std::replace(host.begin(), host.end(), '\\', '/');
    std::ifstream in(host);
    if (!in)
        return false;
    std::string section, line;
    // Runs parallel to models: element i names the section that holds the rate of model i.
    std::vector<std::string> modelSections;
    std::map<std::string, unsigned long> rates;  // lower-case section -> rate
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Lower(line.substr(1, line.size() - 2));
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
            // A line such as "Fast 56K" = Sec1, ID1 gives the name Fast 56K, the hardware id ID1
            // and the section sec1. Everything after the first comma belongs to the id.
            InfModel m;
            m.name = Unquote(key);
            m.hardwareId = Trim(value.substr(comma + 1));
            models.push_back(m);
            modelSections.push_back(Lower(Trim(value.substr(0, comma))));
        } else if (strcasecmp(key.c_str(), "Rate") == 0) {
            rates[section] = std::strtoul(value.c_str(), nullptr, 10);
        }
    }
    // Joined only after the whole file is read, because a model's section may follow the list. A
    // model whose section has no rate keeps InfModel's initial value.
    for (size_t i = 0; i < models.size(); ++i)
        if (rates.count(modelSections[i]))
            models[i].rate = static_cast<DWORD>(rates[modelSections[i]]);
    return true;
}

InstalledModem ModemInf::ModemOf(const InfModel& model, const std::string& port)
{
    InstalledModem modem;
    modem.friendlyName = model.name;
    modem.model = model.name;
    // Normalizes the prefix, so com3 becomes COM3. A port shorter than three characters would make
    // substr throw.
    modem.attachedTo = "COM" + port.substr(3);
    modem.rate = model.rate;
    return modem;
}

bool ModemInf::IsPortName(const std::string& port)
{
    // Needs at least one digit after the prefix, in any letter case: com12 passes, COM and COM3:
    // do not.
    return port.size() >= 4 && strncasecmp(port.c_str(), "COM", 3) == 0 &&
           std::all_of(port.begin() + 3, port.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace platform::dialup
