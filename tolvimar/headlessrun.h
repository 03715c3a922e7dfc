// The update without a display: what the progress and results pages do, without windows. The
// workers start at once; once a second the status text and the lowest progress go to standard
// error; when every device has its result, each results line and the summary go to standard
// output. SIGINT and SIGTERM take the progress page's cancel path: AbortFlag set, every result
// awaited, the results written all the same.
#pragma once

#include "tolvimar/flashdevice.h"

#include <iosfwd>
#include <string>
#include <vector>

class CHeadlessRun {
public:
    CHeadlessRun(const std::vector<CFlashDevice*>& devices, const std::string& hexPath,
                 bool bootCode);

    // Runs the update to its end. True when it ran to the end, false when a signal cancelled it.
    bool Run(std::ostream& out, std::ostream& err);

private:
    std::vector<CFlashDevice*> m_devices;
    std::string m_hexPath;
    bool m_bootCode;
};
