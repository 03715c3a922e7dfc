/*
 * Turns an adapter's one-line setting text into a checked AdapterConfig, and a config back into
 * text for display. Parse takes the family first, because it sets the defaults and decides which
 * settings are allowed, then goes through the comma-separated items and stops at the first bad one
 * with a message. Fields are written as they are read, so after a failure the config is partly
 * filled and must not be used. The plug table serves both the check of a plug's name and the list
 * of names in the refusal.
 */
#include "driver/host/adapterconfig.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace driverhost {
namespace {

// The loopback plugs, as the host's settings name them, and the wiring each stands for.
const struct {
    // Matched exactly, in lower case, and listed to the user in table order. The wiring must not
    // be empty, since Parse takes an empty one for an unknown plug.
    const char* key;
    const char* wiring;
} kPlugs[] = {{"db9", "RS232 DB9F"}, {"db25", "RS232 DB25F"}, {"rj12", "RS232 RJ-12"},
              {"rj45", "RS232 RJ-45"}, {"rs422", "RS422 DB9F"}};

// Four digits cannot exceed 0xFFFF, so the cast loses nothing. The digit check keeps out what
// strtoul would accept by itself: signs, leading spaces and "0x".
bool ParseHex16(const std::string& text, uint16_t& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    value = static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// The limit of three digits keeps atoi from overflowing. value is written before the range check,
// so with limits 1 to 8 the text "9" returns false but leaves 9 in value.
bool ParseNumber(const std::string& text, int low, int high, int& value)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// "0-1" gives controller 0 and path {1}. The split is at the first dash, so "0-1-2" fails on the
// port text "1-2".
bool ParseLocation(const std::string& text, int& controller, std::vector<int>& path)
{
    size_t dash = text.find('-');
    if (dash == std::string::npos || !ParseNumber(text.substr(0, dash), 0, 1, controller))
        return false;
    int port = 0;
    if (!ParseNumber(text.substr(dash + 1), 1, 4, port))
        return false;
    path = {port};
    return true;
}

}  // namespace

bool AdapterConfig::Parse(const std::string& text, AdapterConfig& desc, std::string& error)
{
    desc = AdapterConfig();
    // Without a colon substr takes the whole text, so "ti" alone is a valid adapter with its
    // defaults.
    size_t colon = text.find(':');
    std::string family = text.substr(0, colon);
    if (family == "classic") {
        desc.family = Family::Classic;
    } else if (family == "ti") {
        desc.family = Family::Ti;
        desc.pid = 0x0201;
        desc.ports = 2;
    } else {
        error = "unknown adapter family \"" + family + "\" (classic or ti)";
        return false;
    }
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    size_t start = 0;
    // A comma at the very end is ignored, but an empty item before another one is refused for
    // having no "=". A setting given twice keeps the last value.
    while (start < rest.size()) {
        size_t comma = rest.find(',', start);
        std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? rest.size() : comma + 1;
        // Only the first "=" splits the item; later ones belong to the value.
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        std::string valid;  // what the setting takes, for the refusal
        if (!ok) {
            valid = "a value after \"=\"";
        } else if (key == "serial") {
            // Letters and digits, and "-" inside (the unit suffix of multi-unit products).
            ok = !value.empty() && value.size() <= 16 && value.front() != '-';
            for (char c : value)
                ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
            desc.serial = value;
            valid = "1 to 16 letters and digits, and \"-\" inside";
        } else if (key == "vid" || key == "pid") {
            ok = ParseHex16(value, key == "vid" ? desc.vid : desc.pid);
            valid = "1 to 4 hexadecimal digits";
        } else if (key == "ports") {
            ok = ParseNumber(value, 1, 8, desc.ports);
            valid = "1 to 8 (a TI adapter 1 to 4)";
        } else if (key == "at") {
            ok = ParseLocation(value, desc.controller, desc.path);
            valid = "C-P: host controller 0 or 1, root port 1 to 4";
        } else if (key == "sensor") {
            ok = desc.family == Family::Ti && ParseNumber(value, 2, 3, desc.sensor);
            valid = "2 or 3, on a ti adapter";
        } else if (key == "power") {
            // "power=0" is refused too; power is left off by omitting the setting.
            ok = desc.family == Family::Ti && value == "1";
            desc.power = ok;
            valid = "1, on a ti adapter";
        } else if (key == "plug") {
            ok = !PlugWiring(value).empty();
            desc.plug = value;
            valid = PlugNames();
        } else {
            error = "unknown adapter setting \"" + key + "\" (" + SettingNames() + ")";
            return false;
        }
        if (!ok) {
            error = "bad adapter setting \"" + item + "\" (" + key + ": " + valid + ")";
            return false;
        }
    }
    // The ports setting accepts up to 8 for either family, so "ti:ports=6" gets through the loop
    // and is refused here.
    if (desc.family == Family::Ti && desc.ports > 4) {
        error = "a TI adapter has at most 4 serial ports";
        return false;
    }
    return true;
}

// Serial, ids and ports are always shown, the rest only when set. The parts are separated by
// spaces, so Parse does not read this text back.
std::string AdapterConfig::Describe() const
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", vid, pid);
    std::string text = std::string(family == Family::Classic ? "classic" : "ti") + " serial=" + serial + " " + ids +
                       " ports=" + std::to_string(ports);
    if (sensor)
        text += " sensor=" + std::to_string(sensor);
    if (power)
        text += " power=1";
    if (!plug.empty())
        text += " plug=" + plug;
    if (controller >= 0) {
        text += " at=" + std::to_string(controller) + "-" + std::to_string(path.empty() ? 0 : path[0]);
    }
    return text;
}

std::string AdapterConfig::PlugWiring(const std::string& plug)
{
    for (const auto& p : kPlugs)
        if (plug == p.key)
            return p.wiring;
    return "";
}

std::string AdapterConfig::PlugNames()
{
    std::string names;
    const size_t count = sizeof kPlugs / sizeof kPlugs[0];
    // Testing for the first name before the last keeps a one-entry table free of a stray " or ".
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kPlugs[i].key;
    return names;
}

std::string AdapterConfig::SettingNames()
{
    // Kept by hand: a key added to Parse must be added here too.
    return "serial, vid, pid, ports, at, sensor, power or plug";
}

std::string AdapterConfig::UsbId() const
{
    // The text takes 21 characters and the terminator, as both ids are padded to four digits:
    // 0x0101 gives "0101".
    char id[40];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vid, pid);
    return id;
}

}  // namespace driverhost
