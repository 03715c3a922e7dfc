/*
 * Finds the device that owns a COM number, opens its adapter and shows a fresh status record at
 * each timer tick. The monitor member does the polling, the rate arithmetic and the logging, while
 * the dialog moves its results into the controls. The first poll runs during initialisation, and
 * the timer starts only if that poll did not end the dialog. Both ways of closing go through one
 * release step, which stops the timer before the adapter and the log are let go.
 */
#include "tarnwick/portstatusdlg.h"

#include "platform/mfc/dataexchange.h"
#include "platform/mfc/filedialog.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/spinbuttonctrl.h"
#include "platform/system/localtime.h"
#include "tarnwick/tarnclock.h"
#include "tarnwick/toolsresource.h"

#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

const int kGroup = 1016, kStart = 1341, kStop = 1342, kInterval = 1343, kUpDown = 1344;
// Lit and dark LED of RTS, CTS, DTR, DSR, CD, RI.
const int kLit[6] = {1303, 1304, 1306, 1308, 1310, 1312};
const int kDark[6] = {1302, 1305, 1307, 1309, 1311, 1313};

}  // namespace

// The literal numbers are those of kStart, kStop and kInterval, so a change to one must be made in
// both places.
BEGIN_MESSAGE_MAP(CPortStatusDlg, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(1341, OnStartLogging)
    ON_BN_CLICKED(1342, OnStopLogging)
    ON_EN_UPDATE(1343, OnIntervalUpdate)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

CPortStatusDlg::CPortStatusDlg(CWnd* parent, int comNumber)
    : CDialog((TarnwickAddToolResources(), IDD_PORTSTATUS), parent), m_nComNumber(comNumber)
{
}

CPortStatusDlg::~CPortStatusDlg() = default;

void CPortStatusDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kInterval, m_strInterval);
}

namespace {

// The horizontal centres of a label's columns: its words or word groups set apart by two or
// more blanks ("RTS  CTS  DTR", "    Tx Total            Rx Total  "), in the label's window.
std::vector<int> ColumnCentres(wxWindow* label)
{
    // A single blank stays inside a group, so "Tx Total" counts as one column. A group ends at two
    // blanks or at a blank that closes the text. Each centre is the label's own x plus the width
    // of the text before the group plus half the group's width, which places it in the coordinates
    // the sibling controls use.
    std::vector<int> centres;
    wxString text = label->GetLabel();
    size_t i = 0;
    while (i < text.length()) {
        while (i < text.length() && text[i] == ' ')
            ++i;
        size_t start = i;
        while (i < text.length() && !(text[i] == ' ' && (i + 1 >= text.length() || text[i + 1] == ' ')))
            ++i;
        if (i > start) {
            int left = label->GetTextExtent(text.Left(start)).x;
            int width = label->GetTextExtent(text.Mid(start, i - start)).x;
            centres.push_back(label->GetPosition().x + left + width / 2);
        }
    }
    return centres;
}

}  // namespace

void CPortStatusDlg::OnControlsArranged()
{
    // An empty column list marks the LED row, whose columns each hold a lit and a dark control at
    // the same place. In the other rows each number is one counter, listed in the order of the
    // label's words.
    const struct {
        int label;
        std::vector<int> columns;
    } rows[] = {
        {1160, {}},
        {1161, {1112, 1113}},
        {1162, {1118, 1119}},
        {1164, {1114, 1115, 1116, 1117}},
    };
    for (const auto& row : rows) {
        CWnd* label = FindDlgItem(row.label);
        if (!label)
            continue;
        std::vector<int> centres = ColumnCentres(label->GetWx());
        std::vector<std::vector<int>> columns;
        if (row.columns.empty())
            for (int i = 0; i < 6; ++i)
                columns.push_back({kLit[i], kDark[i]});
        else
            for (int id : row.columns)
                columns.push_back({id});
        // Stops at the shorter of the two lists, so a label with fewer word groups leaves the
        // remaining controls where they are.
        for (size_t c = 0; c < columns.size() && c < centres.size(); ++c)
            for (int id : columns[c])
                if (CWnd* control = FindDlgItem(id)) {
                    // A counter as wide as its digits (its template width spans the next column's
                    // place on the desktop's wider font), a light as it is.
                    wxWindow* w = control->GetWx();
                    wxSize size = w->GetSize();
                    if (row.label != 1160)
                        size.x = std::min(size.x, w->GetTextExtent(w->GetLabel()).x + 4);
                    // Only the horizontal place and the width change. A counter whose digits
                    // measure 30 gets width 34, and under a centre of 100 its left edge lands at
                    // 83.
                    w->SetSize(centres[c] - size.x / 2, w->GetPosition().y, size.x, size.y);
                }
    }
}

BOOL CPortStatusDlg::OnInitDialog()
{
    if (!m_pUnit) {
        CDialog::OnInitDialog();
        return TRUE;
    }
    // The device and index of the port with the COM number.
    bool found = false;
    // The first port whose number matches wins, and the flag ends the outer loop as well. If none
    // matches, m_pDevice stays null, and the warning further down appears instead of a poll.
    for (int slot = 0; slot < m_pUnit->GetSize() && !found; slot++) {
        CTarnwick* d = m_pUnit->GetAt(slot);
        if (!d)
            continue;
        for (int i = 0; i < d->GetPortCount(); i++)
            if (std::atoi(d->m_strComNumber[i]) == m_nComNumber) {
                m_pDevice = d;
                m_nSlot = slot;
                m_nPortIndex = i;
                found = true;
                break;
            }
    }
    if (m_pDevice) {
        m_strDeviceName = m_pDevice->m_strDeviceName;
        m_strDisplayName = m_pDevice->m_strDisplayName;
        m_strAdapterKey = m_pDevice->m_strAdapterKey;
        m_nPortCount = m_pDevice->GetPortCount();
        m_nDeviceNumber = m_pDevice->m_nDeviceNumber;
    }
    CDialog::OnInitDialog();
    CString title;
    title.Format("%s [%s] - COM%d", m_strDeviceName.GetString(), m_strDisplayName.GetString(), m_nComNumber);
    SetDlgItemText(kGroup, title);
    if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(GetDlgItem(kUpDown))) {
        spin->SetRange32(1, 60);
        spin->SetBase(10);
        // Shows the interval the monitor already uses. Updates of the field during initialisation
        // are ignored because m_bOpening is still true.
        spin->SetPos(m_Monitor.Interval());
    }
    if (!m_pDevice || !OpenAdapter()) {
        AfxShowMessageBox("Unable to open a valid handle\nto communicate with serial port!\n\nUnable to retieve port status!",
                          "Open USB Serial Device", MB_OK | MB_ICONWARNING, this);
    } else {
        QueryPortStatus();
        // The first poll can find the adapter gone and close the dialog through OnOK. Starting the
        // timer after that would undo the KillTimer in ReleaseResources.
        if (!HasEnded())
            StartPollTimer();
    }
    m_bOpening = false;
    return TRUE;
}

bool CPortStatusDlg::OpenAdapter()
{
    char name[40];
    // The device number is padded to three digits: 7 opens \\.\USBSERIAL007. Larger numbers simply
    // use more digits, and the buffer has room for any 32-bit value.
    snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03u", unsigned(m_nDeviceNumber));
    m_pAdapter = DeviceLink::Open(name);
    return m_pAdapter != nullptr;
}

void CPortStatusDlg::StartPollTimer()
{
    SetTimer(kPollTimer, UINT(TarnClock::TimerMs(m_Monitor.PeriodMs())));
}

void CPortStatusDlg::OnTimer(UINT_PTR id)
{
    if (id == kPollTimer)
        QueryPortStatus();
}

void CPortStatusDlg::QueryPortStatus()
{
    if (!m_pAdapter)
        return;
    PortStatusMonitor::View view;
    // False means that the view was not filled. OnOK also releases the adapter, so nothing may use
    // m_pAdapter after it.
    if (!m_Monitor.Poll(*m_pAdapter, uint32_t(m_nPortIndex), view)) {
        // The adapter was unplugged.
        OnOK();
        return;
    }
    UpdateStatus(view);
}

void CPortStatusDlg::UpdateStatus(const PortStatusMonitor::View& v)
{
    CString text;
    text.Format(v.open ? "Status COM%d: Port Open" : "Status COM%d: Port Closed", m_nComNumber);
    SetWindowText(text);
    // Same order as kLit and kDark. Exactly one control of each pair is shown, whichever way the
    // line stands.
    const bool lit[6] = {v.rts, v.cts, v.dtr, v.dsr, v.cd, v.ri};
    for (int i = 0; i < 6; i++) {
        GetDlgItem(kLit[i])->ShowWindow(lit[i] ? SW_SHOW : SW_HIDE);
        GetDlgItem(kDark[i])->ShowWindow(lit[i] ? SW_HIDE : SW_SHOW);
    }
    text.Format("%llu", (unsigned long long)v.sent);
    SetDlgItemText(1112, text);
    text.Format("%llu", (unsigned long long)v.received);
    SetDlgItemText(1113, text);
    text.Format("%ld", v.txCps);
    SetDlgItemText(1118, text);
    text.Format("%ld", v.rxCps);
    SetDlgItemText(1119, text);
    // The counters 1114 to 1117 are consecutive, so the array order decides which count appears
    // where: breaks, overruns, parity, framing.
    const uint32_t errors[4] = {v.breaks, v.overruns, v.parity, v.framing};
    for (int i = 0; i < 4; i++) {
        text.Format("%lu", (unsigned long)errors[i]);
        SetDlgItemText(1114 + i, text);
    }
}

void CPortStatusDlg::OnIntervalUpdate()
{
    // Filling the field during initialisation also raises this notification, and it must not
    // restart a timer then.
    if (m_bOpening)
        return;
    CString text;
    GetDlgItemText(kInterval, text);
    // An empty field, 0 or no number keeps the running period.
    if (!m_Monitor.SetInterval(text.Left(63).str()))
        return;
    m_strInterval = m_Monitor.IntervalText().c_str();
    // Restarting makes the new period count from this moment. Without an open adapter the interval
    // is still stored, but no timer runs.
    KillTimer(kPollTimer);
    if (m_pAdapter)
        StartPollTimer();
}

void CPortStatusDlg::OnStartLogging()
{
    CFileDialog dialog(TRUE, "log", nullptr, OFN_HIDEREADONLY | OFN_EXPLORER,
                       "Port Status Log (.log)|*.log|All Files (*.*)|*.*||", this);
    if (dialog.DoModal() != IDOK)
        return;
    m_strLogPath = dialog.GetPathName();
    m_strLogName = dialog.GetFileName();
    SYSTEMTIME st;
    GetLocalTime(&st);
    std::tm now = {};
    // std::tm counts years from 1900 and months from 0, and the log header adds both back: March
    // 2024 is stored as 124 and 2 and printed as 3 and 2024.
    now.tm_year = st.wYear - 1900;
    now.tm_mon = st.wMonth - 1;
    now.tm_mday = st.wDay;
    now.tm_hour = st.wHour;
    now.tm_min = st.wMinute;
    now.tm_sec = st.wSecond;
    if (!m_Monitor.StartLog(m_strLogPath.str(), m_nComNumber, now)) {
        CString text;
        text.Format("Unable to create the log file %s!", m_strLogPath.GetString());
        AfxShowMessageBox(text, "File Open", MB_OK | MB_ICONERROR, this);
        return;
    }
    GetDlgItem(kStart)->ShowWindow(SW_HIDE);
    GetDlgItem(kStop)->ShowWindow(SW_SHOW);
    // The header names one interval for the whole log, so the field and its spin button stay
    // locked until logging stops.
    GetDlgItem(kInterval)->EnableWindow(FALSE);
    GetDlgItem(kUpDown)->EnableWindow(FALSE);
}

void CPortStatusDlg::OnStopLogging()
{
    m_Monitor.StopLog();
    GetDlgItem(kStart)->ShowWindow(SW_SHOW);
    GetDlgItem(kStop)->ShowWindow(SW_HIDE);
    GetDlgItem(kInterval)->EnableWindow(TRUE);
    GetDlgItem(kUpDown)->EnableWindow(TRUE);
}

void CPortStatusDlg::ReleaseResources()
{
    // KillTimer needs a window, whereas the adapter and log are released with or without one.
    // Repeating the call is harmless.
    if (GetSafeHwnd())
        KillTimer(kPollTimer);
    m_pAdapter.reset();
    m_Monitor.StopLog();
}

void CPortStatusDlg::OnOK()
{
    // Also reached when the adapter is unplugged, so the caller gets IDOK in that case too.
    ReleaseResources();
    EndDialog(IDOK);
}

void CPortStatusDlg::OnClose()
{
    ReleaseResources();
    EndDialog(IDCANCEL);
}
