// The firmware wizard's command line:
//   /B        boot code ("ATN\r" after the handshake)
//   /P list   COM port numbers separated by commas ("3,4"; "COM3" is read as 3)
//   /F path   the HEX file
//   /R rate   300, 1200, 2400, 4800, 9600, 19200, 38400 or 57600 as written; anything else 115200
//   /S /H     the results flag (always set) and a flag nothing reads
// Options begin with '/' or '-', in either case; a parameter of more than one letter after a
// '/' is a path, not an option. The parameter after /P, /F or /R is always that
// option's value, even when it is an option itself (which then also takes effect); other
// parameters are passed over.
#pragma once

#include "platform/mfc/commandlineinfo.h"

#include <string>
#include <vector>

class CFlashCommandLineInfo : public CCommandLineInfo {
public:
    enum Pending { None, PortList, HexFile, Rate };

    CFlashCommandLineInfo() { Reset(); }
    void Reset();
    void ParseParam(const char* param, BOOL flag, BOOL last) override;

    // True with a port list and a rate: the devices come from the list and the update starts
    // at once.
    bool HasPortRun() const { return !m_portList.IsEmpty() && m_rate != 0; }

    BYTE m_results;
    DWORD m_bootCode;
    BYTE m_h;
    CString m_portList;
    CString m_hexFile;
    DWORD m_rate;
    Pending m_pending;
};

// Splits commandLine (without the program's name) as the platform does and parses it into info.
void OrrindaleCommandLine(const char* commandLine, CFlashCommandLineInfo& info);

// The rate of a /R value.
DWORD RateOfParam(const char* text);

// One number of a port list: its value (kept above 255 however many digits it has) and its
// digits as written, leading zeros dropped ("0" for none).
struct PortNumber {
    unsigned value;
    std::string digits;
    bool InRange() const { return value >= 1 && value <= 255; }
};

// Walks a port list: the number at each position (blanks and a "COM" in any case before it
// skipped, no digits giving 0), then on past the next comma and any commas and blanks after it.
std::vector<PortNumber> SplitPortList(const char* list);

// The first entry of a port list that does not begin with a number (after blanks and an optional
// "COM"), such as "abc" or "COM"; "" when every entry does. Such an entry names no port, and the
// list is refused before any port is touched.
std::string FindBadPortEntry(const char* list);
