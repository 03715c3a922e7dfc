/*
 * Runs a loopback test on up to 16 serial ports of a unit and shows the outcome for each.
 * OnInitDialog fills m_Records from the unit's devices and sets up the controls; the handlers then
 * keep the loopback flag and the baud and flow indexes current in members. OnBeginTest clears the
 * last outcome and calls RunTest, which copies the check boxes into the records, hands them to a
 * PortTester and writes the result texts. Record i, check box kPortBoxes[i] and result text
 * kResultBase + i belong to the same port throughout.
 */
#include "tarnwick/porttestdlg.h"

#include "platform/mfc/button.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/progressctrl.h"
#include "platform/mfc/waitcursor.h"
#include "tarnwick/osflags.h"
#include "tarnwick/toolsresource.h"
#include "tarnwick/wirediagramdlg.h"

#include <cstdlib>

// The ids are not contiguous (1121 is followed by 1125), so a box must be looked up by port index
// and cannot be computed.
const int CPortTestDlg::kPortBoxes[kMaxPorts] = {1113, 1114, 1115, 1116, 1117, 1118, 1119, 1120,
                                                 1121, 1125, 1126, 1127, 1128, 1129, 1130, 1131};

namespace {

const int kBegin = 1095, kSelectAll = 1123, kDeselectAll = 1133, kLoopback = 1122, kWiring = 1190,
          kExplain = 1124, kProgress = 1093, kGroup = 1112, kBaud = 1182, kFlow = 1181;
// The 16 result texts take 1096 to 1111, which ends just below kGroup.
const int kResultBase = 1096;

}  // namespace

// The map repeats the numbers of the constants above, so an id has to be changed in both places.
BEGIN_MESSAGE_MAP(CPortTestDlg, CDialog)
    ON_BN_CLICKED(1095, OnBeginTest)
    ON_BN_CLICKED(1123, OnSelectAll)
    ON_BN_CLICKED(1122, OnDigitalLoopback)
    ON_BN_CLICKED(1133, OnDeselectAll)
    ON_BN_CLICKED(1190, OnWiringDiagram)
    ON_CBN_SELCHANGE(1182, OnBaudChange)
    ON_CBN_SELCHANGE(1181, OnFlowChange)
    ON_CBN_EDITCHANGE(1182, OnBaudEditChange)
END_MESSAGE_MAP()

CPortTestDlg::CPortTestDlg(CWnd* parent) : CDialog((TarnwickAddToolResources(), IDD_PORTTEST), parent) {}

void CPortTestDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
}

BOOL CPortTestDlg::OnInitDialog()
{
    if (!m_pUnit)
        return FALSE;
    int n = 0;
    for (int slot = 0; slot < m_pUnit->GetSize(); slot++) {
        CTarnwick* d = m_pUnit->GetAt(slot);
        // An empty slot uses up no record, so the records stay contiguous across devices.
        if (!d)
            continue;
        m_strDeviceName = d->m_strDeviceName;
        m_strDisplayName = d->m_strDisplayName;
        m_nTotalPorts += std::atoi(d->m_strPortCount);
        // The dialog has room for 16 ports; further ones are not tested.
        for (int i = 0; i < d->GetPortCount() && n < kMaxPorts; i++, n++) {
            int com = std::atoi(d->m_strComNumber[i]);
            m_Records[n].adapter = int32_t(d->m_nDeviceNumber);
            // The tester opens by COM number on the NT family, else by the index on the adapter.
            // That index restarts with each device while n runs on: with two 4-port adapters, the
            // second one's first port is record 4 with port 0.
            m_Records[n].port = IsNtFamily() ? com : i;
            m_Records[n].comNumber = com;
        }
    }
    // The number of records filled, at most 16, because RunTest uses it to index m_Records.
    m_nTotalPorts = n;
    CDialog::OnInitDialog();
    CString text;
    text.Format("%s [%s]", m_strDeviceName.GetString(), m_strDisplayName.GetString());
    SetDlgItemText(kGroup, text);
    for (int i = 0; i < kMaxPorts; i++) {
        text.Format("Port%d [COM%d]:", i + 1, m_Records[i].comNumber);
        SetDlgItemText(kPortBoxes[i], text);
        CheckDlgButton(kPortBoxes[i], BST_CHECKED);
        SetDlgItemText(kResultBase + i, "");
        if (i >= m_nTotalPorts) {
            GetDlgItem(kPortBoxes[i])->ShowWindow(SW_HIDE);
            GetDlgItem(kResultBase + i)->ShowWindow(SW_HIDE);
        }
    }
    auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(kProgress));
    progress->SetRange32(0, PortTester::kBlocks);
    progress->SetPos(0);
    auto* baud = static_cast<CComboBox*>(GetDlgItem(kBaud));
    // Added in the order of kBauds, because the selected index and not the text goes to the
    // tester.
    for (uint32_t rate : PortTester::kBauds) {
        text.Format("%u", rate);
        baud->AddString(text);
    }
    auto* flow = static_cast<CComboBox*>(GetDlgItem(kFlow));
    // The order has to match PortTester::flowIndex: 0, 1, 2.
    for (const char* name : {"XON/XOFF", "RTS/CTS", "DTR/DSR"})
        flow->AddString(name);
    CheckDlgButton(kLoopback, BST_CHECKED);
    m_bLoopback = true;
    // SetCurSel sends no selection notice, so the members are set by hand beside it.
    baud->SetCurSel(1);
    m_nBaudIndex = 1;
    flow->SetCurSel(0);
    m_nFlowIndex = 0;
    // Loopback starts switched on and needs XON/XOFF, so the choice is locked until
    // OnDigitalLoopback frees it.
    flow->EnableWindow(FALSE);
    SetToolTips();
    return TRUE;
}

void CPortTestDlg::SetToolTips()
{
    if (!m_ToolTip.CreateWithWidth(this, 300))
        return;
    m_ToolTip.AddWindowTool(GetDlgItem(IDOK), "Close this window");
    m_ToolTip.AddWindowTool(GetDlgItem(kBegin), "Begin the serial port confidence test");
    m_ToolTip.AddWindowTool(GetDlgItem(kSelectAll), "Select all ports");
    m_ToolTip.AddWindowTool(GetDlgItem(kDeselectAll), "Deselect all ports");
    m_ToolTip.AddWindowTool(GetDlgItem(kWiring), "View loopback plug wiring diagram");
    m_ToolTip.AddWindowTool(GetDlgItem(kLoopback), "Enable/disable digital loopback");
    m_ToolTip.AddWindowTool(GetDlgItem(1183), "Select the baud rate to use");
    m_ToolTip.AddWindowTool(GetDlgItem(kBaud), "Select the baud rate to use");
    m_ToolTip.AddWindowTool(GetDlgItem(1184), "Select the flow control to use");
    m_ToolTip.AddWindowTool(GetDlgItem(kFlow), "Select the flow control to use");
    m_ToolTip.AddWindowTool(GetDlgItem(kProgress), "Confidence test progress");
    for (int id : kPortBoxes)
        m_ToolTip.AddWindowTool(GetDlgItem(id), "Select ports to test");
}

void CPortTestDlg::OnDigitalLoopback()
{
    m_bLoopback = IsDlgButtonChecked(kLoopback) == BST_CHECKED;
    auto* flow = static_cast<CComboBox*>(GetDlgItem(kFlow));
    if (m_bLoopback) {
        SetDlgItemText(kExplain, "Selecting this option tests the ports using an internal digital loopback system, "
                                 "that does not require loopback plugs to be attached to the ports. This requires "
                                 "XON/XOFF flow control.");
        flow->SetCurSel(0);
        flow->EnableWindow(FALSE);
    } else {
        SetDlgItemText(kExplain, "Unselecting this option tests the ports using an external analog loopback plug "
                                 "attached to each of the ports to be tested. Click the button above to view "
                                 "loopback plug wiring diagrams.");
        flow->SetCurSel(0);
        flow->EnableWindow(TRUE);
    }
    // Both branches go back to XON/XOFF from code, which does not trigger OnFlowChange, so the
    // index is stored here.
    m_nFlowIndex = 0;
}

void CPortTestDlg::OnSelectAll()
{
    for (int id : kPortBoxes)
        CheckDlgButton(id, BST_CHECKED);
}

void CPortTestDlg::OnDeselectAll()
{
    for (int id : kPortBoxes)
        CheckDlgButton(id, BST_UNCHECKED);
}

void CPortTestDlg::OnBaudChange()
{
    // GetCurSel gives -1 when no list entry is selected; RunTest then falls back to a default.
    m_nBaudIndex = static_cast<CComboBox*>(GetDlgItem(kBaud))->GetCurSel();
}

void CPortTestDlg::OnFlowChange()
{
    m_nFlowIndex = static_cast<CComboBox*>(GetDlgItem(kFlow))->GetCurSel();
}

void CPortTestDlg::OnBaudEditChange() {}

void CPortTestDlg::OnWiringDiagram()
{
    CWireDiagramDlg dialog(this);
    dialog.DoModal();
}

void CPortTestDlg::OnBeginTest()
{
    // The button stays off until the workers are done. A disabled button cannot hold the focus, so
    // it is given back at the end.
    GetDlgItem(kBegin)->EnableWindow(FALSE);
    for (int i = 0; i < kMaxPorts; i++)
        SetDlgItemText(kResultBase + i, "");
    static_cast<CProgressCtrl*>(GetDlgItem(kProgress))->SetPos(0);
    RunTest();
    GetDlgItem(kBegin)->EnableWindow(TRUE);
    GetDlgItem(kBegin)->SetFocus();
}

bool CPortTestDlg::RunTest()
{
    for (int i = 0; i < kMaxPorts; i++)
        m_Records[i].selected = IsDlgButtonChecked(kPortBoxes[i]) == BST_CHECKED;
    CWaitCursor wait;
    PortTester tester;
    // No selection (-1) becomes 115200 here and XON/XOFF below.
    tester.baudIndex = m_nBaudIndex < 0 ? 1 : m_nBaudIndex;
    tester.flowIndex = m_nFlowIndex < 0 ? 0 : m_nFlowIndex;
    tester.loopback = m_bLoopback;
    tester.ntFamily = IsNtFamily();
    auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(kProgress));
    // The tester calls this back on the thread that called it, not from a worker, so the bar can
    // be set directly.
    bool passed = tester.RunTest(m_Records, m_nTotalPorts, [progress](int p) { progress->SetPos(p); });
    for (int i = 0; i < m_nTotalPorts; i++)
        SetDlgItemText(kResultBase + i, PortTester::ResultText(m_Records[i].result));
    return passed;
}
