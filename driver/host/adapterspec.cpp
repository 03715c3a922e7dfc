/*
 * Turns an adapter's text form into a spec, and a spec into text for messages and USB matching.
 * Parse resets the spec and settles the family first, since that decides the defaults, then
 * applies the comma-separated settings from left to right, so a later duplicate wins. The helpers
 * each check one kind of value. After a failure the spec may hold part of the settings, so it is
 * usable only when Parse returns true.
 */
#include "driver/host/adapterspec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace driverhost {
namespace {

bool ParseHex16(const std::string& text, uint16_t& value)
{
    // Four digits at most keep the value within 16 bits.
    if (text.empty() || text.size() > 4)
        return false;
    // strtoul alone would accept signs, blanks and a "0x" prefix; here "0x1F" fails on its x.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    value = static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

bool ParseNumber(const std::string& text, int low, int high, int& value)
{
    // Three digits cannot overflow atoi. The number is stored before the range test, so "9"
    // against 1 to 8 writes 9 and returns false.
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

bool ParseLocation(const std::string& text, int& controller, std::vector<int>& path)
{
    // "1-3" gives controller 1 and path {3}. "1-3-2" fails, because the port text "3-2" is not all
    // digits.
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

bool AdapterSpec::Parse(const std::string& text, AdapterSpec& spec, std::string& error)
{
    spec = AdapterSpec();
    size_t colon = text.find(':');
    // Without a colon this takes the whole text, so "ti" alone is valid and keeps the family's
    // defaults.
    std::string family = text.substr(0, colon);
    if (family == "classic") {
        spec.family = Family::Classic;
    } else if (family == "ti") {
        spec.family = Family::Ti;
        spec.pid = 0x0201;
        spec.ports = 2;
    } else {
        error = "unknown adapter family \"" + family + "\" (classic or ti)";
        return false;
    }
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    size_t start = 0;
    // For "serial=A,ports=2" start goes from 0 to 9 to 16. A trailing comma ends the loop quietly,
    // while an empty item between commas has no "=" and is refused.
    while (start < rest.size()) {
        size_t comma = rest.find(',', start);
        std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? rest.size() : comma + 1;
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (!ok) {
        } else if (key == "serial") {
            ok = !value.empty() && value.size() <= 16;
            for (char c : value)
                ok = ok && std::isalnum(static_cast<unsigned char>(c));
            spec.serial = value;
        } else if (key == "vid") {
            ok = ParseHex16(value, spec.vid);
        } else if (key == "pid") {
            ok = ParseHex16(value, spec.pid);
        } else if (key == "ports") {
            ok = ParseNumber(value, 1, 8, spec.ports);
        } else if (key == "at") {
            ok = ParseLocation(value, spec.controller, spec.path);
        } else {
            error = "unknown adapter setting \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad adapter setting \"" + item + "\"";
            return false;
        }
    }
    return true;
}

std::string AdapterSpec::Describe() const
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", vid, pid);
    std::string text = std::string(family == Family::Classic ? "classic" : "ti") + " serial=" + serial + " " + ids +
                       " ports=" + std::to_string(ports);
    // A negative controller means no root port is chosen yet, so the location is left out.
    if (controller >= 0) {
        text += " at=" + std::to_string(controller) + "-" + std::to_string(path.empty() ? 0 : path[0]);
    }
    return text;
}

std::string AdapterSpec::UsbId() const
{
    char id[40];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vid, pid);
    return id;
}

}  // namespace driverhost
