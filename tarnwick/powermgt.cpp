/*
 * Shows and switches the power of an adapter's ports through a PowerControl. OnInitDialog copies
 * the first device's data, opens the link, draws the first state and starts a timer. Timer ticks
 * and button presses both end in RefreshPortPower, which redraws LEDs and buttons from the
 * controller's report, so the screen does not rest on what was requested. Closing by either button
 * stops the timer and then closes the link.
 */
#include "tarnwick/powermgt.h"

#include "platform/mfc/button.h"
#include "platform/mfc/waitcursor.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tarnclock.h"
#include "tarnwick/toolsresource.h"

#include <cstdlib>

namespace {

// The tables are indexed by port number minus 1. The ids jump after the fourth entry, so they
// cannot be computed from the first.
const int kLit[8] = {1285, 1286, 1287, 1288, 1293, 1299, 1300, 1301};
const int kDark[8] = {1289, 1290, 1291, 1292, 1302, 1303, 1304, 1305};
const int kButtons[8] = {1294, 1295, 1296, 1297, 1306, 1307, 1308, 1309};
// Labels of ports 5 to 8 only, hence the index i - 4 in SetTexts.
const int kLabels[4] = {1100, 1101, 1102, 1103};

}  // namespace

BEGIN_MESSAGE_MAP(CPowerMgt, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(1294, OnPortButton1)
    ON_BN_CLICKED(1295, OnPortButton2)
    ON_BN_CLICKED(1296, OnPortButton3)
    ON_BN_CLICKED(1297, OnPortButton4)
    ON_BN_CLICKED(1306, OnPortButton5)
    ON_BN_CLICKED(1307, OnPortButton6)
    ON_BN_CLICKED(1308, OnPortButton7)
    ON_BN_CLICKED(1309, OnPortButton8)
END_MESSAGE_MAP()

CPowerMgt::CPowerMgt(CWnd* parent) : CDialog((TarnwickAddToolResources(), IDD_POWERMGT), parent) {}

CPowerMgt::~CPowerMgt() = default;

BOOL CPowerMgt::OnInitDialog()
{
    CTarnwick* d = CTarnwickList::FirstDevice(m_pUnit);
    if (!d) {
        CDialog::OnInitDialog();
        // Without a device there is nothing to control, so the dialog ends at once with 0.
        EndDialog(0);
        return FALSE;
    }
    m_strDeviceName = d->m_strDeviceName;
    m_strDisplayName = d->m_strDisplayName;
    m_strAdapterKey = d->m_strAdapterKey;
    m_nDeviceNumber = d->m_nDeviceNumber;
    // The controller is reached through the adapter's first port, so only that COM number is
    // needed.
    m_nComNumber = std::atoi(d->m_strComNumber[0]);
    m_strProductId = d->m_strProductId;
    CDialog::OnInitDialog();
    m_pControl = std::make_unique<PowerControl>(m_strProductId.str());
    // A port that cannot be opened leaves the template as it is.
    if (!m_pControl->Open(IsNtFamily(), m_nComNumber, m_nDeviceNumber))
        return FALSE;
    SetTexts();
    // Draws the state now, as the timer first fires after its full interval.
    RefreshPortPower();
    SetupToolTips();
    SetTimer(kRefreshTimer, UINT(TarnClock::TimerMs(1000)));
    return TRUE;
}

void CPowerMgt::SetTexts()
{
    CString group;
    group.Format("%s [%s]", m_strDeviceName.GetString(), m_strDisplayName.GetString());
    SetDlgItemText(1112, group);
    SetDlgItemText(1124, "Press the ON/OFF buttons next to each port below to toggle the USB+ Power on and off.\n\n"
                         "The LEDs below will light up when the USB+ Power is turned on and will turn off when the "
                         "power is turned off.");
    // Only an eight-port adapter gets the second row of controls; with four ports these ids are
    // left alone here and in RefreshPortPower.
    if (m_pControl->Ports() == 8) {
        for (int i = 4; i < 8; i++) {
            GetDlgItem(kDark[i])->EnableWindow(TRUE);
            GetDlgItem(kDark[i])->ShowWindow(SW_SHOW);
            auto* button = static_cast<CButton*>(GetDlgItem(kButtons[i]));
            button->SetCheck(BST_UNCHECKED);
            button->SetWindowText("OFF");
            button->ShowWindow(SW_SHOW);
            GetDlgItem(kLabels[i - 4])->ShowWindow(SW_SHOW);
        }
    }
}

void CPowerMgt::SetupToolTips()
{
    if (!m_ToolTip.CreateWithWidth(this, 300))
        return;
    m_ToolTip.AddWindowTool(GetDlgItem(IDOK), "Close this window");
    for (int id : kButtons)
        m_ToolTip.AddWindowTool(GetDlgItem(id), "Press button to toggle power on and off");
}

void CPowerMgt::RefreshPortPower()
{
    if (!m_pControl || !m_pControl->IsOpen())
        return;
    // A controller that does not answer yields 0, which shows each port as OFF.
    m_nPortStatus = m_pControl->Refresh();
    for (int i = 0; i < m_pControl->Ports(); i++) {
        // Bit 0 is port 1: a status of 0x05 lights ports 1 and 3. Of each LED pair, exactly one is
        // shown.
        bool on = (m_nPortStatus & (1u << i)) != 0;
        GetDlgItem(kLit[i])->EnableWindow(on);
        GetDlgItem(kLit[i])->ShowWindow(on ? SW_SHOW : SW_HIDE);
        GetDlgItem(kDark[i])->EnableWindow(!on);
        GetDlgItem(kDark[i])->ShowWindow(on ? SW_HIDE : SW_SHOW);
        auto* button = static_cast<CButton*>(GetDlgItem(kButtons[i]));
        button->SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
        button->SetWindowText(on ? "ON" : "OFF");
        // Also gives back the button that OnPortButton disabled during the switch.
        button->EnableWindow(TRUE);
    }
}

void CPowerMgt::OnTimer(UINT_PTR id)
{
    if (id == kRefreshTimer)
        RefreshPortPower();
}

void CPowerMgt::OnPortButton(int port)
{
    // After a failed open the control exists but has no link, so a press ends here.
    if (!m_pControl || !m_pControl->IsOpen())
        return;
    CWaitCursor wait;
    auto* button = static_cast<CButton*>(GetDlgItem(kButtons[port - 1]));
    button->EnableWindow(FALSE);
    // The check state after the click is taken as the wanted state: checked means switch on. The
    // refresh below then replaces it with what the controller reports, so a switch that had no
    // effect flips the button back.
    m_pControl->Switch(port, button->GetCheck() == BST_CHECKED);
    RefreshPortPower();
}

// A click handler in the message map gets no argument, so each button needs its own function to
// supply its port number.
void CPowerMgt::OnPortButton1() { OnPortButton(1); }
void CPowerMgt::OnPortButton2() { OnPortButton(2); }
void CPowerMgt::OnPortButton3() { OnPortButton(3); }
void CPowerMgt::OnPortButton4() { OnPortButton(4); }
void CPowerMgt::OnPortButton5() { OnPortButton(5); }
void CPowerMgt::OnPortButton6() { OnPortButton(6); }
void CPowerMgt::OnPortButton7() { OnPortButton(7); }
void CPowerMgt::OnPortButton8() { OnPortButton(8); }

void CPowerMgt::OnOK()
{
    // A tick already queued when the timer is stopped finds the link closed, and RefreshPortPower
    // returns without using it.
    KillTimer(kRefreshTimer);
    if (m_pControl)
        m_pControl->Close();
    EndDialog(IDOK);
}

void CPowerMgt::OnCancel()
{
    KillTimer(kRefreshTimer);
    if (m_pControl)
        m_pControl->Close();
    EndDialog(IDCANCEL);
}
