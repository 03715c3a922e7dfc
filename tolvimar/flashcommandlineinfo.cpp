/*
 * Turns the wizard's command line into option fields and takes port lists apart.
 * OrrindaleCommandLine splits the text and hands the parameters in order to ParseParam, which
 * remembers between calls, in m_pending, the option still waiting for its value. SplitPortList and
 * FindBadPortEntry work on a list string alone and advance from entry to entry by the same steps,
 * so a change to how one finds the next entry belongs in both.
 */
#include "tolvimar/flashcommandlineinfo.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Past the blanks and a "COM" in any case at the start of an entry.
const char* SkipPortPrefix(const char* p)
{
    while (Blank(*p))
        ++p;
    // Blanks are skipped before the prefix only, so for "COM 3" the result points at the blank and
    // the callers find no digit there.
    if (strncasecmp(p, "COM", 3) == 0)
        p += 3;
    return p;
}

}  // namespace

void CFlashCommandLineInfo::Reset()
{
    m_results = 1;
    m_bootCode = 0;
    m_h = 0;
    m_portList.Empty();
    m_hexFile.Empty();
    // 0 stands for no /R at all. RateOfParam never returns 0, so HasPortRun can rely on it.
    m_rate = 0;
    m_pending = None;
}

void CFlashCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL last)
{
    (void)last;
    if (m_pending != None) {
        // The value of the option before, whatever it looks like.
        switch (m_pending) {
        case PortList: m_portList = param; break;
        case HexFile: m_hexFile = param; break;
        case Rate: m_rate = RateOfParam(param); break;
        case None: break;
        }
        // Cleared before the option switch, which may set it again: "/P /F x" stores "F" as the
        // port list, then waits for the path and takes x.
        m_pending = None;
    }
    if (!flag || std::strlen(param) != 1)
        return;
    switch (std::toupper(static_cast<unsigned char>(param[0]))) {
    case 'B': m_bootCode = 1; break;
    case 'P': m_pending = PortList; break;
    case 'F': m_pending = HexFile; break;
    case 'R': m_pending = Rate; break;
    case 'S': m_results = 1; break;
    case 'H': m_h = 1; break;
    default: break;
    }
}

void OrrindaleCommandLine(const char* commandLine, CFlashCommandLineInfo& info)
{
    std::vector<std::string> params = AfxSplitCommandLine(commandLine ? commandLine : "");
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        // Here a path begins with '/': only '/' with one letter is an option, so an absolute
        // path keeps its slash as the value of /F.
        bool flag = !p.empty() && (p[0] == '-' || (p[0] == '/' && p.size() == 2));
        info.ParseParam(flag ? p.c_str() + 1 : p.c_str(), flag, i + 1 == params.size());
    }
}

DWORD RateOfParam(const char* text)
{
    static const char* const kRates[] = {"300", "1200", "2400", "4800", "9600", "19200",
                                         "38400", "57600"};
    for (const char* r : kRates)
        if (std::strcmp(text, r) == 0)
            return static_cast<DWORD>(std::strtoul(r, nullptr, 10));
    // The comparison is exact, so "09600" ends here too, as does "115200" itself.
    return 115200;
}

std::vector<PortNumber> SplitPortList(const char* list)
{
    std::vector<PortNumber> numbers;
    const char* p = list ? list : "";
    while (*p) {
        p = SkipPortPrefix(p);
        PortNumber n{0, ""};
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (n.digits.empty() && *p == '0')
                continue;
            n.digits += *p;
            // Growth stops above 255, so the value never passes 2559 and cannot overflow: "99999"
            // goes 9, 99, 999 and stays there, while digits keeps all five.
            if (n.value <= 255)
                n.value = n.value * 10 + static_cast<unsigned>(*p - '0');
        }
        if (n.digits.empty())
            n.digits = "0";
        numbers.push_back(n);
        // Whatever follows the digits is dropped: "3x,4" gives 3 and 4.
        while (*p && *p != ',')
            ++p;
        while (*p == ',' || Blank(*p))
            ++p;
    }
    return numbers;
}

std::string FindBadPortEntry(const char* list)
{
    const char* p = list ? list : "";
    while (*p) {
        const char* start = p;
        while (Blank(*start))
            ++start;
        const char* digits = SkipPortPrefix(p);
        const char* end = start;
        while (*end && *end != ',')
            ++end;
        while (end > start && Blank(end[-1]))
            --end;
        // Only the first character is tested, and the range is not: "0" and "999" pass here and
        // are left to PortNumber::InRange.
        if (!std::isdigit(static_cast<unsigned char>(*digits)))
            return std::string(start, end);
        p = end;
        while (*p && *p != ',')
            ++p;
        while (*p == ',' || Blank(*p))
            ++p;
    }
    return "";
}
