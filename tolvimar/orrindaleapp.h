// The firmware wizard's application object: reads the command line, builds the list of COM
// ports to update, runs the wizard (or, without a display, the same update without windows)
// and ends with the exit code: 0 at every normal end (also when ports failed), 1 when the user
// cancelled before programming began or the command line was refused, 101 when the selection
// kept no device. Without a display: 0 when every port was updated, 1 when nothing could be run
// (the command line incomplete or refused), 2 when any port failed or was cancelled.
#pragma once

#include "platform/mfc/winapp.h"
#include "tolvimar/flashcommandlineinfo.h"
#include "tolvimar/flashdevice.h"
#include "tolvimar/hexfileentry.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class COrrindaleApp : public CWinApp {
public:
    COrrindaleApp();
    ~COrrindaleApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // The start up to the wizard: the command line parsed, the HEX file asked for when a port
    // list and a rate came without one, the devices made. False when the program ends at once:
    // the file dialog was cancelled (the exit code stays 0), or a port list entry that is no
    // number or a HEX file that is no readable file was refused in a box (exit code 1).
    bool PrepareStart();

    // The run without a display: with a port list, a rate and a HEX file it updates the ports as
    // the progress page does, writes the status to err once a second and the results lines and
    // the summary to out; a run that would need a question, or whose port list or HEX file is
    // refused, fails with one line on err and 1 before any port is touched. SIGINT and SIGTERM
    // cancel the update between blocks; the results are still written. 2 when any port was not
    // updated.
    int RunWithoutDisplay(std::ostream& out, std::ostream& err);

    // The devices in list order.
    std::vector<CFlashDevice*> Devices() const;
    // The selection: the chosen devices (at most the first 40 in list order) get rate, every
    // other device is removed and destroyed; path becomes the HEX file.
    void KeepSelected(const std::vector<CFlashDevice*>& chosen, unsigned rate,
                      const std::string& path);
    // The path of the first HEX file entry ("" when there is none).
    std::string HexFile() const;

    std::vector<std::unique_ptr<CFlashDevice>> m_devices;
    std::vector<CHexFileEntry> m_hexFiles;
    CFlashCommandLineInfo m_cmdInfo;
    int m_exitCode = 0;

private:
    // The message that refuses the command line's port list or HEX file; "" when it is fine.
    std::string RefusedPortList() const;
    std::string RefusedHexFile() const;
    void CreateDevicesFromPortList();
    void CreateAllDevices();
};

// The most devices one selection updates.
const int kMaxSelectedDevices = 40;
