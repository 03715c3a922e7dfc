/*
 * Searches the COM ports for a phone or modem and, for Quick Install, turns the find into an
 * installed driver and a dial-up entry. The two probing handlers list the ports anew and send
 * their queries through one CModemPort, whose cancelled state they test so that a cancelled run
 * stops quietly. Quick Install goes from FindTypeKey through two conflict checks to InstallModem,
 * the type key choosing names and files from CDunTable. Next is enabled only by a finished probe
 * or a successful install.
 */
#include "dialprep/probepage.h"

#include "dialprep/comports.h"
#include "dialprep/dialprepresources.h"
#include "dialprep/dunentrynt4.h"
#include "dialprep/dunentrynt5.h"
#include "dialprep/duntable.h"
#include "dialprep/modemregistry.h"
#include "dialprep/processcloser.h"
#include "dialprep/resource.h"
#include "dialprep/systemtools.h"
#include "platform/ipc/process.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/propertysheet.h"
#include "platform/mfc/waitcursor.h"
#include "platform/system/shell.h"
#include "platform/system/version.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

BEGIN_MESSAGE_MAP(CProbePage, CPropertyPage)
    ON_BN_CLICKED(IDC_PROBE_START, OnStartProbe)
    ON_BN_CLICKED(IDC_PROBE_QUICK, OnQuickInstall)
    ON_BN_CLICKED(IDC_PROBE_SKIP, OnSkipProbe)
    ON_BN_CLICKED(IDC_PROBE_HELP, OnHelp)
    ON_BN_CLICKED(IDC_PROBE_DEVICES, OnDeviceManager)
    ON_BN_CLICKED(IDC_PROBE_HARDWARE, OnAddHardware)
    ON_BN_CLICKED(IDC_PROBE_MODEMS, OnModemOptions)
END_MESSAGE_MAP()

namespace {

const char kNoPorts[] =
    "\r\nNo COM ports found!\r\n\r\n"
    "Exit this installation program and"
    " install your serial port hardware. \r\n\r\nSerial port hardware may consist of"
    " a single USB to serial adapter, a USB HUB, a PCMCIA serial card, or any"
    " other hardware device which will add DB-9 serial ports to your computer."
    " Note that software drivers must be installed to enable add on serial devives."
    " Consult the hardware manufacturers manual for hardware and software installation"
    " instructions.";

const char kInstructions[] =
    "Turn on your phone or pactor modem and connect it up to a serial port on your computer. "
    "Make sure you have"
    " a good strong signal.\r\n\r\n"
    "Push \"Quick Install\" if you are installing drivers for Globalstar, Iridium, Thuraya or "
    "SCS Pactor modem on a Vista/XP/Win2K system."
    " \"Quick Install\" will probe your computer ports for the phone, install the appropriate "
    "modem driver, and configure a Dialup Networking adpater for the unit.\r\n\r\n"
    "Push \"Start Probe\" to scan your serial ports for all satellite phone types."
    " The probe will query each COM port on your computer searching for satellite phones."
    " Once a phone is found the COM port and baud rate a long with a description of the phone"
    " will be displayed in this status box\r\n\r\n"
    "Note to Pactor users: Your PTC must be in either autobaud mode or connected with baud rate "
    "57600 or Quick Install wii fail.\r\n\r\n"
    "Push \"Skip Probe\" to skip the probe and continue with the installation.\r\n"
    "Push \"Hardware Wizard\" to install a COM port driver if needed.\r\n"
    "Push \"Device Manager\" to debug a COM port installation.\r\n"
    "Push \"Modem Options\" to run the modem control panel application.\r\n";

int MajorVersion()
{
    // GetVersionExA needs the size filled in beforehand. A failed call gives 0, which the test for
    // more than 4 treats as no Quick Install.
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) ? static_cast<int>(v.dwMajorVersion) : 0;
}

bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, so bytes above 127 must pass through unsigned char
    // first.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Helper files are found through this folder because the application has entered its program
// folder at start-up; if the path can't be read, "." still names it.
std::string CurrentFolder()
{
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? here : ".";
}

}  // namespace

const std::vector<int>& CProbePage::ProbeSpeeds()
{
    static const std::vector<int> speeds = {57600, 19200, 38400, 9600, 4800, 115200};
    return speeds;
}

// The comma expression makes DialprepAddResources run before the base constructor receives the
// dialog id.
CProbePage::CProbePage()
    : CPropertyPage((DialprepAddResources(), IDD_PROBE)), m_quickInstallAllowed(MajorVersion() > 4)
{
}

void CProbePage::SetFollowingPages(CPropertyPage* installPage, CPropertyPage* dunPage)
{
    m_installPage = installPage;
    m_dunPage = dunPage;
}

void CProbePage::ShowStatus()
{
    if (GetSafeHwnd())
        SetDlgItemText(IDC_PROBE_STATUS, m_status.c_str());
}

void CProbePage::SetProgress(const std::string& text)
{
    m_progress = text;
    if (GetSafeHwnd())
        SetDlgItemText(IDC_PROBE_PROGRESS, m_progress.c_str());
}

void CProbePage::SetButtons(DWORD flags)
{
    if (GetSheet())
        GetSheet()->SetWizardButtons(flags);
}

void CProbePage::Prepare()
{
    EnumComPorts(m_ports);
    if (m_ports.empty()) {
        m_status = kNoPorts;
    } else {
        // The monitor programs are closed only when there is a port to free; each close may wait
        // up to five seconds.
        CProcessCloser closer;
        closer.CloseProcess("vedrup.exe");
        closer.CloseProcess("drevik.exe");
        m_status = kInstructions;
    }
    ShowStatus();
}

BOOL CProbePage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    Prepare();
    return TRUE;
}

// Entering the page offers Back alone, even after an earlier probe, and reads the Windows version
// again for the Quick Install button.
BOOL CProbePage::OnSetActive()
{
    SetButtons(PSWIZB_BACK);
    m_quickInstallAllowed = MajorVersion() > 4;
    if (GetSafeHwnd())
        GetDlgItem(IDC_PROBE_QUICK)->EnableWindow(m_quickInstallAllowed);
    return CPropertyPage::OnSetActive();
}

// The port is cancelled before the base class ends the dialog, so a handler still inside
// IdentifyPhone finds Cancelled() true when that call returns and leaves without touching the
// status or buttons.
void CProbePage::OnCancel()
{
    m_port.Cancel();
    CPropertyPage::OnCancel();
}

void CProbePage::EnableProbeButtons(bool enable)
{
    if (!GetSafeHwnd())
        return;
    for (int id : {IDC_PROBE_START, IDC_PROBE_QUICK, IDC_PROBE_SKIP})
        GetDlgItem(id)->EnableWindow(enable);
}

std::string CProbePage::IdentifyPhone(int port, const std::string& settings,
                                      const std::vector<std::string>& queries)
{
    return m_port.IdentifyPhone(port, settings, queries);
}

void CProbePage::OnStartProbe()
{
    m_status.clear();
    ShowStatus();
    EnumComPorts(m_ports);
    EnableProbeButtons(false);
    // Speed is the outer loop: with COM1 and COM3 the order is COM1 57600, COM3 57600, COM1 19200
    // and so on, twelve calls in all. An answer doesn't end the search.
    for (int speed : ProbeSpeeds()) {
        for (int port : m_ports) {
            if (port == 0)
                continue;
            CWaitCursor wait;
            const std::string settings = std::to_string(speed) + ",N,8,1";
            const std::string line = "COM" + std::to_string(port) + " " + std::to_string(speed) +
                                     " - ";
            SetProgress("Probing: " + line);
            m_status += line;
            ShowStatus();
            std::string found = IdentifyPhone(port, settings, CModemPort::StandardQueries());
            if (Cancelled())
                return;
            m_status += found + "\r\n";
            ShowStatus();
        }
    }
    m_status += "DONE\r\n";
    SetProgress("DONE");
    // The whole list is searched, with case, so one of these words from any port at any speed
    // suppresses the failure text. With no ports the loops add nothing and the text appears.
    if (!Has(m_status, "IRIDIUM") && !Has(m_status, "GSP") && !Has(m_status, "ROBOTICS") &&
        !Has(m_status, "PTC") && !Has(m_status, "THURAYA") && !Has(m_status, "Generic"))
        m_status += "\r\nFailed to find any Satellite phones.\r\n\r\n"
                    "Exit the installer, turn on the phone and make sure it is attached"
                    " to your computer, and then run the installer again.\r\n";
    ShowStatus();
    EnableProbeButtons(true);
    // Next is enabled whether or not a phone was found.
    SetButtons(PSWIZB_NEXT);
}

// Asks at four speeds in turn and returns at the first known word, so the order decides between
// types. Each word counts only in its own pass: a "GSP-16" answer at 57600 is passed over and
// taken when it comes again at 38400. The last pass sends the Matys queries instead of the
// standard ones.
std::string CProbePage::FindTypeKey(int port)
{
    const std::vector<std::string>& standard = CModemPort::StandardQueries();
    std::string id = IdentifyPhone(port, "57600,N,8,1", standard);
    if (Has(id, "PTC"))
        return "Pactor";
    // A cancelled search also returns an empty key, so the caller has to test Cancelled() before
    // reading it as nothing found.
    if (Cancelled())
        return "";
    id = IdentifyPhone(port, "38400,N,8,1", standard);
    if (Has(id, "GSP-16"))
        return "Globalstar1600";
    if (Has(id, "GSP-17"))
        return "Globalstar1700";
    if (Cancelled())
        return "";
    id = IdentifyPhone(port, "19200,N,8,1", standard);
    if (Has(id, "IRIDIUM"))
        return "Iridium";
    if (Has(id, "Telit"))
        return "Telit";
    if (Has(id, "THURAYA"))
        return "Thuraya";
    if (Has(id, "GSP-2"))
        return "GlobalstarFixed";
    if (Cancelled())
        return "";
    id = IdentifyPhone(port, "9600,N,8,1", CModemPort::MatysQueries());
    if (Has(id, "MATYS"))
        return "Matys";
    return "";
}

void CProbePage::OnQuickInstall()
{
    EnumComPorts(m_ports);
    EnableProbeButtons(false);
    m_status = "\r\nProbing ports for phones. This can take a few minutes. Please wait...\r\n\r\n";
    ShowStatus();
    std::string key;
    int found = 0;
    for (int port : m_ports) {
        if (port == 0)
            continue;
        CWaitCursor wait;
        key = FindTypeKey(port);
        if (Cancelled())
            return;
        if (!key.empty()) {
            found = port;
            break;
        }
    }
    EnableProbeButtons(true);
    if (key.empty()) {
        m_status +=
            "The COM port probe failed to find a Globalstar, Iridium, Thuraya, or SCS Pactor "
            "Modem attached to your system. Please debug your hardware installation and run "
            "\"Quick Install\" again. Use the tools in the Custom Install section to trouble "
            "shoot your installation. \r\n\r\nYou may proceed with a custom driver installation "
            "by selecting \"Skip Probe\".";
        ShowStatus();
        return;
    }
    char text[512];
    std::string onPort;
    // A modem already on this port is accepted when its name contains the type key, ignoring case:
    // key "Iridium" agrees with "IRIDIUM Phone", while "Standard Modem" is a conflict and stops
    // the install.
    if (CModemRegistry::FindModemOnPort(found, onPort) &&
        !Has(Lower(onPort), Lower(key).c_str())) {
        std::snprintf(text, sizeof text,
                      "A %s phone was found on COM%d but it conflics with a modem already "
                      "configured for this port. Click the \"Modem Options\" button, remove the "
                      "conflicting modem, and run \"Quick Install\" again.",
                      key.c_str(), found);
        m_status += text;
        ShowStatus();
        return;
    }
    const std::string modem = CDunTable::GetModemName(key);
    // The same modem may already be installed on another port: if the phone answers on COM3 and
    // the modem is on COM5, the message names COM5 and nothing is installed. Past this check the
    // modem is either absent or on the found port.
    if (CModemRegistry::IsModemInstalled(modem)) {
        int other = CModemRegistry::GetComPort(modem);
        if (other != found) {
            std::snprintf(text, sizeof text,
                          "A \"%s\" modem was found on COM%d which conflics with the modem we "
                          "are trying to install. Click the \"Modem Options\" button, remove "
                          "the conflicting modem, and run \"Quick Install\" again.",
                          key.c_str(), other);
            m_status += text;
            ShowStatus();
            return;
        }
    }
    if (InstallModem(key, found)) {
        if (CPropertySheet* sheet = GetSheet()) {
            // Each pointer is cleared with its page's removal, so a second Quick Install doesn't
            // remove a page twice and OnSkipProbe has no removed page to go to.
            if (m_installPage) {
                sheet->RemovePage(m_installPage);
                m_installPage = nullptr;
            }
            if (key != "Pactor" && m_dunPage) {
                sheet->RemovePage(m_dunPage);
                m_dunPage = nullptr;
            }
        }
        SetButtons(PSWIZB_NEXT);
        m_status += "Your " + key +
                    " phone driver has been successfully installed.  Please push \"Next\" to "
                    "complete the installation.";
    } else {
        m_status += "Installation of the " + key +
                    " phone driver has failed. Please continue the installation using the "
                    "custom install options.";
    }
    ShowStatus();
}

// Runs the driver program only if the modem isn't on the port yet, then builds the dial-up entry
// and judges the result by the names the builder recorded.
bool CProbePage::InstallModem(const std::string& typeKey, int port)
{
    const std::string modem = CDunTable::GetModemName(typeKey);
    const std::string entry = CDunTable::GetEntryName(modem);
    const std::string hardwareId = CDunTable::GetHardwareId(modem);
    const std::string folder = CurrentFolder();
    std::string inf = CDunTable::GetInfFile(modem);
    // The INF path is joined to the folder without a separator, so it has to begin with one:
    // "\\drivers\\a.inf" becomes "/drivers/a.inf" and then follows the folder.
    std::replace(inf.begin(), inf.end(), '\\', '/');

    if (Cancelled())
        return false;
    // A second Quick Install finds the modem the first one installed on this port: installing
    // it again would make a second modem of the same name.
    const bool installed =
        CModemRegistry::IsModemInstalled(modem) && CModemRegistry::GetComPort(modem) == port;
    if (!installed) {
        platform::ipc::ProcessHandle program = platform::ipc::Spawn(
            {folder + "/dorvane.exe", folder + inf, "COM" + std::to_string(port), hardwareId});
        // The tests run left to right, so a program that can't be started, awaited or asked for
        // its code fails like one ending with a non-zero code, and no entry is made.
        int code = -1;
        if (!program.IsValid() || !program.WaitForExit(-1) || !program.ExitCode(code) ||
            code != 0)
            return false;
    }

    char text[512];
    std::snprintf(text, sizeof text,
                  "Installing Modem \"%s\" for use by Dial-up Connection \"%s\" ",
                  modem.c_str(), entry.c_str());
    AfxMessageBox(text);
    // Names left by an earlier entry are cleared first; otherwise they could satisfy the
    // comparison below although this build failed.
    CDunTable::SetChosenNames("", "");
    // Each builder is a temporary whose work is over when its statement ends, so the names can be
    // compared right after.
    if (m_quickInstallAllowed)
        CDunEntryNT5(modem, entry, "", 0);
    else
        CDunEntryNT4(modem, entry, "", 0);
    // The builder records the names once the entry is written; a provider missing from
    // "dialprep.ini" has been reported and left no entry, which is no success.
    return CDunTable::GetChosenModemName() == modem && CDunTable::GetChosenEntryName() == entry;
}

// Does nothing once a successful Quick Install has removed the page and cleared m_installPage.
void CProbePage::OnSkipProbe()
{
    CPropertySheet* sheet = GetSheet();
    if (sheet && m_installPage)
        sheet->SetActivePage(m_installPage);
}

void CProbePage::OnHelp()
{
    ShellExecuteA(GetSafeHwnd(), "open", (CurrentFolder() + "/satelliteinstall.chm").c_str(),
                  nullptr, nullptr, SW_SHOWNORMAL);
}

void CProbePage::OnDeviceManager()
{
    LaunchDeviceManager(GetSafeHwnd());
}

void CProbePage::OnAddHardware()
{
    LaunchAddHardware();
}

void CProbePage::OnModemOptions()
{
    LaunchModemControlPanel();
}
