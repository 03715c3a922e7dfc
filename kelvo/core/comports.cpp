#include "kelvo/core/comports.h"

#include "platform/serial/comportmap.h"

#include <cctype>
#include <strings.h>

namespace {

// Port numbers above this are not taken: the names must stay "COM%d" of an int, with room for
// the 20 that follow.
const long kMaxPortNumber = 1000000;

// The number after the first three characters, when they are all decimal digits and the value
// is within range; -1 otherwise.
long PortNumber(const std::string& name)
{
    if (name.size() <= 3 || name.size() > 3 + 9)
        return -1;
    long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n <= kMaxPortNumber ? n : -1;
}

}  // namespace

void EnumerateComPorts(wxArrayString& ports)
{
    ports.Clear();
    for (const std::string& name : platform::ComPortMap::ListDeviceNames()) {
        if (strncasecmp(name.c_str(), "COM", 3) != 0)
            continue;
        long n = PortNumber(name);
        if (n > 0)
            ports.Add(wxString::Format("COM%ld", n));
    }
}

void ListNextComPortNames(wxArrayString& ports)
{
    long highest = 0;
    for (const wxString& name : ports) {
        long n = PortNumber(name.ToStdString());
        if (n > highest)
            highest = n;
    }
    ports.Clear();
    for (long n = highest + 1; n <= highest + 20; ++n)
        ports.Add(wxString::Format("COM%ld", n));
}
