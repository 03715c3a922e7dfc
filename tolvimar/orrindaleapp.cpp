/*
 * Leads from the command line to a list of flash devices in two ways: InitInstance prepares the
 * start and shows the wizard, while RunWithoutDisplay refuses whatever would need a question and
 * runs the update itself. Both parse into m_cmdInfo and fill m_devices and m_hexFiles, which are
 * then read through Devices and HexFile. The application owns the devices, so the plain pointers
 * it hands out end with KeepSelected, for devices not chosen, or with the clearing of the list.
 */
#include "tolvimar/orrindaleapp.h"

#include "platform/mfc/filedialog.h"
#include "platform/mfc/messagebox.h"
#include "tolvimar/flashengine.h"
#include "tolvimar/headlessrun.h"
#include "tolvimar/resource.h"
#include "tolvimar/wizard.h"

#include <algorithm>
#include <ostream>

namespace {

const char kHexFilter[] = "hex files(*.hex)|*.hex|All Files (*.*)|*.*||";

}  // namespace

COrrindaleApp::COrrindaleApp() : CWinApp("Orrindale") {}

COrrindaleApp::~COrrindaleApp()
{
    m_devices.clear();  // each waits for its worker
}

BOOL COrrindaleApp::InitInstance()
{
    OrrindaleAddResources();
    if (!PrepareStart())
        return FALSE;
    CWizard wizard(this);
    wizard.DoModal();
    // FALSE makes the framework skip its message loop and go straight to ExitInstance; the modal
    // wizard has already done the work.
    return FALSE;
}

int COrrindaleApp::ExitInstance()
{
    for (auto& d : m_devices)
        d->Join();
    return m_exitCode;
}

bool COrrindaleApp::PrepareStart()
{
    m_exitCode = 0;
    m_cmdInfo.Reset();
    OrrindaleCommandLine(m_lpCmdLine, m_cmdInfo);
    m_devices.clear();
    m_hexFiles.clear();
    // Needs the port list and the rate together; otherwise a /F path is not carried into
    // m_hexFiles and the wizard asks for everything.
    if (m_cmdInfo.HasPortRun()) {
        std::string refused = RefusedPortList();
        if (!refused.empty()) {
            AfxMessageBox(refused.c_str(), MB_OK | MB_ICONSTOP);
            m_exitCode = 1;
            return false;
        }
        if (m_cmdInfo.m_hexFile.IsEmpty()) {
            AfxMessageBox("You will need to select the *.HEX file that will be used to update "
                          "the Modem Firmware.",
                          MB_OK | MB_ICONINFORMATION);
            CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                               kHexFilter);
            if (dialog.DoModal() != IDOK)
                return false;
            m_cmdInfo.m_hexFile = dialog.GetPathName();
        }
        // Checked after the dialog, so a path picked there passes the same test as one from the
        // command line.
        refused = RefusedHexFile();
        if (!refused.empty()) {
            AfxMessageBox(refused.c_str(), MB_OK | MB_ICONSTOP);
            m_exitCode = 1;
            return false;
        }
        CreateDevicesFromPortList();
    } else {
        CreateAllDevices();
    }
    return true;
}

void COrrindaleApp::CreateDevicesFromPortList()
{
    for (const PortNumber& n : SplitPortList(m_cmdInfo.m_portList)) {
        auto device = std::make_unique<CFlashDevice>("\\\\.\\COM" + n.digits, 115200);
        // A number outside the range still gets its device, merely marked: 256 becomes COM256 with
        // m_portInRange false.
        device->m_portInRange = n.InRange();
        device->m_rate = m_cmdInfo.m_rate;
        m_devices.push_back(std::move(device));
        // One entry per device, all with the same path; HexFile reads the first.
        m_hexFiles.emplace_back(std::string(m_cmdInfo.m_hexFile));
    }
}

void COrrindaleApp::CreateAllDevices()
{
    for (int n = 1; n <= 255; ++n)
        m_devices.push_back(std::make_unique<CFlashDevice>("\\\\.\\COM" + std::to_string(n), 115200));
}

std::vector<CFlashDevice*> COrrindaleApp::Devices() const
{
    std::vector<CFlashDevice*> list;
    for (const auto& d : m_devices)
        list.push_back(d.get());
    return list;
}

void COrrindaleApp::KeepSelected(const std::vector<CFlashDevice*>& chosen, unsigned rate,
                                 const std::string& path)
{
    std::vector<CFlashDevice*> taken(chosen.begin(),
                                     chosen.begin() + std::min<size_t>(chosen.size(),
                                                                       kMaxSelectedDevices));
    std::vector<std::unique_ptr<CFlashDevice>> kept;
    // Walking m_devices rather than the chosen list keeps the original order. Devices left behind
    // are destroyed by the assignment below, and an empty choice leaves an empty list, which the
    // caller has to check for.
    for (auto& d : m_devices) {
        if (std::find(taken.begin(), taken.end(), d.get()) != taken.end()) {
            d->m_rate = rate;
            kept.push_back(std::move(d));
        }
    }
    m_devices = std::move(kept);
    m_hexFiles.clear();
    m_hexFiles.emplace_back(path);
}

std::string COrrindaleApp::HexFile() const
{
    return m_hexFiles.empty() ? std::string() : m_hexFiles.front().Path();
}

int COrrindaleApp::RunWithoutDisplay(std::ostream& out, std::ostream& err)
{
    m_exitCode = 0;
    m_cmdInfo.Reset();
    OrrindaleCommandLine(m_lpCmdLine, m_cmdInfo);
    if (!m_cmdInfo.HasPortRun()) {
        err << "tolvimar: choosing the ports needs a display; give /P ports /R rate /F file\n";
        return 1;
    }
    if (m_cmdInfo.m_hexFile.IsEmpty()) {
        err << "tolvimar: choosing the HEX file needs a display; give /F file\n";
        return 1;
    }
    // Both checks run before the loop starts; if both refuse, the port list's message is the one
    // written.
    for (const std::string& refused : {RefusedPortList(), RefusedHexFile()}) {
        if (!refused.empty()) {
            err << "tolvimar: " << refused << "\n";
            return 1;
        }
    }
    CreateDevicesFromPortList();
    CHeadlessRun run(Devices(), HexFile(), m_cmdInfo.m_bootCode != 0);
    run.Run(out, err);
    // A script reads the exit code: any port not updated (failed or cancelled) makes it 2.
    m_exitCode = 0;
    // Results have to be read before the devices are cleared below.
    for (CFlashDevice* d : Devices())
        if (d->Result() != FLASH_OK)
            m_exitCode = 2;
    m_devices.clear();
    return m_exitCode;
}

std::string COrrindaleApp::RefusedPortList() const
{
    std::string bad = FindBadPortEntry(m_cmdInfo.m_portList.GetString());
    if (bad.empty())
        return "";
    return "\"" + bad + "\" is not a COM port number (give numbers such as 3,4 or COM3).";
}

std::string COrrindaleApp::RefusedHexFile() const
{
    if (IsReadableFile(m_cmdInfo.m_hexFile.GetString()))
        return "";
    return std::string("Unable to open .HEX file: ") + m_cmdInfo.m_hexFile.GetString();
}
