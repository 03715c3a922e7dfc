// CProbePage: the wizard page that looks for the user's satellite phone or Pactor modem on the
// COM ports. "Start Probe" asks every port at six speeds and lists what answers; "Quick
// Install" finds the first known phone, installs it as a modem through the modem-install
// program "dorvane.exe" beside the installer, makes its dial-up entry and takes the pages that
// are no longer needed out of the wizard; "Skip Probe" goes to the manual modem install.
//
// The page's work runs without its window as well (the status and progress texts are kept in
// members and shown when the window exists), so tests drive it directly.
#pragma once

#include "dialprep/modemport.h"
#include "platform/mfc/propertypage.h"

#include <string>
#include <vector>

class CProbePage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    // The speeds Start Probe tries, in order.
    static const std::vector<int>& ProbeSpeeds();

    CProbePage();

    // The manual install page and the dial-up page, which a successful Quick Install removes
    // from the wizard (the dial-up page stays for a Pactor modem).
    void SetFollowingPages(CPropertyPage* installPage, CPropertyPage* dunPage);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    // The wizard's Cancel (or its window closed), also in the middle of a probe or a Quick
    // Install: the port is closed within a second and nothing more is installed, written or
    // shown.
    void OnCancel() override;
    bool Cancelled() const { return m_port.Cancelled(); }

    // Lists the ports and, when there are any, closes the two monitor programs that may hold
    // them; sets the status text to the instructions or to the no-port text.
    void Prepare();
    std::string IdentifyPhone(int port, const std::string& settings,
                              const std::vector<std::string>& queries);
    // Installs the modem of a type key on a port and makes its dial-up entry; true when both
    // were done. A modem of that type already installed on that port is used as it is.
    bool InstallModem(const std::string& typeKey, int port);
    void EnableProbeButtons(bool enable);

    void OnStartProbe();
    void OnQuickInstall();
    void OnSkipProbe();
    void OnHelp();
    // The system tools, as on the hardware page.
    void OnDeviceManager();
    void OnAddHardware();
    void OnModemOptions();

    const std::string& Status() const { return m_status; }
    const std::string& Progress() const { return m_progress; }
    const std::vector<int>& Ports() const { return m_ports; }
    bool QuickInstallAllowed() const { return m_quickInstallAllowed; }

private:
    void ShowStatus();
    void SetProgress(const std::string& text);
    void SetButtons(DWORD flags);
    // The type key of what answers on a port; "" when nothing known does.
    std::string FindTypeKey(int port);

    CModemPort m_port;
    std::vector<int> m_ports;
    std::string m_status;
    std::string m_progress;
    bool m_quickInstallAllowed = false;
    CPropertyPage* m_installPage = nullptr;
    CPropertyPage* m_dunPage = nullptr;
};
