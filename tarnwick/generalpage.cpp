/*
 * Shows adapters and their ports as a tree and runs the commands for the selected row.
 * RefreshDeviceList drops the old rows, refills m_Devices, and lets BuildTree and FillTree make
 * the new ones; a selection change runs through SelectionFromTree and ApplySelection, which set
 * the buttons and the context menu. Rows and m_selection hold plain pointers to units of
 * m_Devices, so the list must not be rebuilt while a dialog works on a unit: a DialogHold puts
 * refreshes off until it ends. Device changes are gathered by a timer, and the settings can be
 * saved to an ini file.
 */
#include "tarnwick/generalpage.h"
#include "tarnwick/tarnclock.h"

#include "platform/common/moduletable.h"
#include "platform/gui/mainthreadcall.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/filedialog.h"
#include "platform/mfc/waitcursor.h"
#include "platform/mfc/winapp.h"
#include "platform/registry/registry.h"
#include "platform/mfc/messagebox.h"
#include "platform/system/folders.h"
#include "platform/system/processstart.h"
#include "platform/system/security.h"
#include "tarnwick/advancedpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portconfigdlg.h"
#include "tarnwick/portflagsdlg.h"
#include "tarnwick/debugleveldlg.h"
#include "tarnwick/portinfodlg.h"
#include "tarnwick/portstatusdlg.h"
#include "tarnwick/porttestdlg.h"
#include "tarnwick/powermgt.h"
#include "tarnwick/updatefwdlg.h"
#include "tarnwick/resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

time_t SystemClock()
{
    return std::time(nullptr);
}

// Every time comparison of the refresh rule reads this pointer, so a clock installed by SetClock
// governs all of them together.
time_t (*g_clock)() = &SystemClock;

// The commands of the buttons and the context menu, in menu order (Debug last, when offered).
const struct {
    int id;
    const char* menuText;
} kCommands[] = {
    {IDC_INFORMATION, "&Information"}, {IDC_CONFIGURE, "&Configuration"},
    {IDC_PORTFLAGS, "Port &Flags"},    {IDC_TESTPORTS, "&Test Ports"},
    {IDC_UPDATE, "&Update Firmware"},  {IDC_POWERMGT, "&Power Management"},
    {IDC_PORTSTATUS, "Port &Status"},  {IDC_SAVECONFIG, "Sa&ve Config"},
    {IDC_REFRESH, "&Refresh"},
};

// The commands a refresh disables until something is selected.
const int kUnitCommands[] = {IDC_INFORMATION, IDC_CONFIGURE, IDC_PORTFLAGS, IDC_TESTPORTS,
                             IDC_UPDATE,      IDC_POWERMGT,  IDC_PORTSTATUS};

}  // namespace

IMPLEMENT_DYNCREATE(CGeneralPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CGeneralPage, CPropertyPage)
    ON_BN_CLICKED(IDC_INFORMATION, OnInformation)
    ON_BN_CLICKED(IDC_CONFIGURE, OnConfigure)
    ON_BN_CLICKED(IDC_PORTFLAGS, OnPortFlags)
    ON_BN_CLICKED(IDC_TESTPORTS, OnTestPorts)
    ON_BN_CLICKED(IDC_UPDATE, OnUpdateFirmware)
    ON_BN_CLICKED(IDC_POWERMGT, OnPowerMgt)
    ON_BN_CLICKED(IDC_PORTSTATUS, OnPortStatus)
    ON_BN_CLICKED(IDC_SAVECONFIG, OnSaveConfig)
    ON_BN_CLICKED(IDC_REFRESH, OnRefresh)
    ON_BN_CLICKED(IDC_DEBUG, OnDebug)
    ON_NOTIFY(NM_RCLICK, IDC_TREE, OnTreeRightClick)
    ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, OnSelChanged)
    ON_WM_DEVICECHANGE()
    ON_WM_TIMER()
    ON_REGISTERED_MESSAGE(g_uGeneralPagePostInitMsg, OnPostInit)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CGeneralPage::CGeneralPage() : CPropertyPage((TarnwickAddResources(), IDD_GENERAL))
{
    // The initializer's comma expression calls TarnwickAddResources() before the base constructor
    // receives IDD_GENERAL, the template it is to use.
    RegisterTarnwickMessages();
    // The sheet reads this flag for its Help button, so it is cleared before the page is created.
    m_psp.dwFlags &= ~PSP_HASHELP;
}

CGeneralPage::~CGeneralPage()
{
    // OnSaveConfig sets the pointer to null once it has closed the file, so no file is closed
    // twice.
    if (m_pConfigFile)
        std::fclose(m_pConfigFile);
}

void CGeneralPage::SetClock(time_t (*clock)())
{
    // Null brings the system's time back, so g_clock can be called without a check.
    g_clock = clock ? clock : &SystemClock;
}

void CGeneralPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_TREE, m_Tree);
    DDX_Control(dx, IDC_INFORMATION, m_btnInformation);
    DDX_Control(dx, IDC_CONFIGURE, m_btnConfigure);
    DDX_Control(dx, IDC_PORTFLAGS, m_btnPortFlags);
    DDX_Control(dx, IDC_TESTPORTS, m_btnTestPorts);
    DDX_Control(dx, IDC_UPDATE, m_btnUpdate);
    DDX_Control(dx, IDC_POWERMGT, m_btnPowerMgt);
    DDX_Control(dx, IDC_PORTSTATUS, m_btnPortStatus);
    DDX_Control(dx, IDC_SAVECONFIG, m_btnSaveConfig);
    DDX_Control(dx, IDC_REFRESH, m_btnRefresh);
    DDX_Control(dx, IDC_DEBUG, m_btnDebug);
}

// The order counts here. The base call attaches the controls through DoDataExchange, the menu must
// exist before EnableCommand can gray its entries, and m_strFamily must be read before the tips
// and the first RefreshDeviceList put it into their texts.
BOOL CGeneralPage::OnInitDialog()
{
    DetectOsFlags();
    CPropertyPage::OnInitDialog();

    m_ContextMenu.CreatePopupMenu();
    for (const auto& c : kCommands)
        m_ContextMenu.AppendMenu(MF_STRING, c.id, c.menuText);
    if (IsNt5Or6() && DebugLevelPresent())
        m_ContextMenu.AppendMenu(MF_STRING, IDC_DEBUG, "&Debug");

    // An icon's position in this list is the image number BuildTree hands out: 0 for an adapter, 1
    // for a port, 2 and 3 for an adapter and a port with settings. Adding an icon anywhere but at
    // the end shifts those numbers.
    m_ImageList.Create(16, 16, ILC_MASK, 4, 4);
    m_ImageList.AddIcon(IDR_MAINFRAME);
    m_ImageList.AddIcon(IDI_PORT);
    m_ImageList.AddIcon(IDI_ADAPTER_SPECIAL);
    m_ImageList.AddIcon(IDI_PORT_SPECIAL);
    m_Tree.SetImageList(&m_ImageList, TVSIL_NORMAL);

    for (int id : kUnitCommands)
        EnableCommand(id, false);
    EnableCommand(IDC_SAVECONFIG, IsNtFamily());
    m_btnRefresh.EnableWindow(TRUE);
    m_btnRefresh.ShowWindow(SW_SHOW);

    // The list is still empty at this point, so the family name is read through a device object
    // made for this purpose alone.
    CTarnwick scratch(TARNWICK_TYPE_SERIAL);
    scratch.ReadFamilyName();
    m_strFamily = scratch.m_strFamily;

    m_ToolTip.CreateWithWidth(this, 300);
    const char* family = m_strFamily.GetString();
    const struct {
        int id;
        const char* format;
    } tips[] = {
        {IDC_TREE, "List of discovered %ss"},
        {IDC_INFORMATION, "Get detailed information about this %s"},
        {IDC_CONFIGURE, "Configure COM port assignments"},
        {IDC_PORTFLAGS, "Configure port flags"},
        {IDC_TESTPORTS, "Perform serial port confidence test"},
        {IDC_UPDATE, "Update firmware"},
        {IDC_POWERMGT, "Power management"},
        {IDC_PORTSTATUS, "Port status"},
        {IDC_SAVECONFIG, "Save configuration"},
        {IDC_REFRESH, "Refresh the list of discovered %ss"},
        {IDC_DEBUG, "Enable driver debug levels"},
    };
    for (const auto& t : tips) {
        CString text;
        // Only texts with a %s pass through Format. With the family name "Hub" the tree's tip
        // becomes "List of discovered Hubs".
        if (std::strstr(t.format, "%s"))
            text.Format(t.format, family);
        else
            text = t.format;
        m_ToolTip.AddWindowTool(GetDlgItem(t.id), text);
    }

    // Device changes reach the page as the system's broadcast reaches a window: as
    // WM_DEVICECHANGE on the main thread.
    HWND window = m_hWnd;
    // The callback keeps the window handle and the event, not the page pointer, so a call still
    // waiting in the queue holds no reference to the page object.
    m_Notices.Start([window](DWORD event, const std::string&) {
        platform::gui::QueueOnMainThread(
            [window, event] { CWnd::DeliverPosted(window, WM_DEVICECHANGE, event, 0); });
    });

    RefreshDeviceList();
    Invalidate();
    return TRUE;
}

void CGeneralPage::OnDestroy()
{
    // The notices end before the base class handles the destruction, while the page is still
    // whole.
    m_Notices.Stop();
    CPropertyPage::OnDestroy();
}

BOOL CGeneralPage::OnSetActive()
{
    // Posted, not called: the message is handled after the activation has returned, so the slow
    // device search does not hold up the page change. Each activation therefore leads to a new
    // list, also the first one, which follows the refresh in OnInitDialog.
    PostMessage(g_uGeneralPagePostInitMsg);
    return CPropertyPage::OnSetActive();
}

LRESULT CGeneralPage::OnPostInit(WPARAM, LPARAM)
{
    if (m_bStatusDlgOpen)
        return 1;
    RefreshDeviceList();
    return 1;
}

BOOL CGeneralPage::OnDeviceChange(UINT eventType, DWORD_PTR data)
{
    // The port status dialog keeps the list; its end rebuilds it. Within three seconds of a
    // refresh a change is not dropped: one refresh follows at the end of those seconds.
    if (!m_bStatusDlgOpen) {
        // With the last refresh at second 100, a change at 104 refreshes at once. Changes at 101
        // and 103 share one refresh: the first sets m_bChangeRefreshDue and arms the timer, the
        // second finds the flag set and does nothing.
        if (g_clock() > m_tLastRefresh + 3) {
            RefreshDeviceList();
        } else if (!m_bChangeRefreshDue) {
            m_bChangeRefreshDue = true;
            ArmDeviceChangeTimer();
        }
    }
    return CPropertyPage::OnDeviceChange(eventType, data);
}

void CGeneralPage::ArmDeviceChangeTimer()
{
    // Without a window there is no timer to set; m_bChangeRefreshDue stays set until OnTimer or a
    // refresh clears it.
    if (!m_hWnd)
        return;
    // The wait ends at the first second that passes the test "> m_tLastRefresh + 3", which is
    // m_tLastRefresh + 4. After a refresh at 100 and with the clock at 102, left is 2 and 2000
    // goes to TimerMs. A wait that is already over becomes 1, so the refresh still comes through
    // OnTimer.
    time_t left = m_tLastRefresh + 4 - g_clock();
    SetTimer(kDeviceChangeTimer, UINT(TarnClock::TimerMs(left > 0 ? left * 1000 : 1)));
}

void CGeneralPage::OnTimer(UINT_PTR id)
{
    if (id != kDeviceChangeTimer)
        return;
    // A window timer repeats until it is killed, so each one is ended at its first tick. If the
    // clock has not moved far enough by then, the last branch below arms a new one for the rest.
    if (m_hWnd)
        KillTimer(kDeviceChangeTimer);
    // The flag is already clear when another refresh has served the change in the meantime.
    if (!m_bChangeRefreshDue)
        return;
    if (m_bStatusDlgOpen) {
        // The dialog's end rebuilds the list.
        m_bChangeRefreshDue = false;
        return;
    }
    if (g_clock() > m_tLastRefresh + 3)
        RefreshDeviceList();
    else
        ArmDeviceChangeTimer();
}

// A command shows up as a button and as a menu entry, and both must agree. Either can be absent:
// the page may have no window, the dialog no such button, or the menu may not be created yet.
void CGeneralPage::EnableCommand(int id, bool enable)
{
    if (m_hWnd)
        if (CWnd* button = FindDlgItem(id))
            button->EnableWindow(enable ? TRUE : FALSE);
    if (m_ContextMenu.m_hMenu)
        m_ContextMenu.EnableMenuItem(id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

void CGeneralPage::ShowStatus(const CString& text)
{
    // The text is kept even without a window, so the page's state can be read from m_strStatus
    // alone.
    m_strStatus = text;
    if (!m_hWnd)
        return;
    // The static control is made once, at the first status text, and covers the tree's rectangle.
    // GetWindowRect answers in screen coordinates, while a child is placed in those of its parent,
    // hence the conversion.
    if (!m_StatusText.m_hWnd) {
        RECT rect;
        m_Tree.GetWindowRect(&rect);
        ScreenToClient(&rect);
        m_StatusText.Create("", WS_CHILD | WS_VISIBLE, rect, this, IDC_STATUSTEXT);
        m_StatusFont.CreateFont(16, FW_BOLD, false, "Arial");
        m_StatusText.SetFont(&m_StatusFont);
    }
    m_StatusText.EnableWindow(TRUE);
    m_StatusText.ShowWindow(SW_SHOW);
    m_StatusText.SetWindowText(text);
    Invalidate();
    // Paints at once. RefreshDeviceList goes straight on to the device search, during which no
    // paint message would be handled and the "Searching for" text would not appear.
    UpdateWindow();
}

// Makes one item for each unit and under it one row for each port of its devices, without touching
// the control. The items point into devices and are valid only until that list is refreshed.
std::vector<CGeneralPage::UnitItem> CGeneralPage::BuildTree(const CTarnwickList& devices)
{
    std::vector<UnitItem> items;
    for (int u = 0; CTarnwickUnit* unit = devices.GetUnit(u); ++u) {
        UnitItem item{CString(), 0, unit, {}};
        bool first = true;
        // Counts the ports over all devices of the unit, while k starts again at 0 for each
        // device. If the first device has 4 ports, the second one's first port is labelled with k
        // = 0 and running = 4.
        int running = 0;
        for (int slot = 0; slot < unit->GetSize(); ++slot) {
            CTarnwick* device = unit->GetAt(slot);
            // A unit can have empty slots; they add no rows and do not advance the port count.
            if (!device)
                continue;
            // The first device present names the adapter row, whichever slot it is in.
            if (first) {
                item.text = device->m_strDeviceName + " [" + device->m_strDisplayName + "]";
                item.image = device->AnyPortHasSettings() ? 2 : 0;
                first = false;
            }
            for (int k = 0; k < device->GetPortCount(); ++k) {
                bool special = device->PortHasSettings(k);
                item.ports.push_back({device->FormatPortLabel(k, running), special ? 3 : 1});
                // One port with settings is enough to mark the whole adapter, also when it belongs
                // to a later device than the one that gave the name.
                if (special)
                    item.image = 2;
                ++running;
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

void CGeneralPage::FillTree()
{
    for (const UnitItem& unit : m_items) {
        HTREEITEM root = m_Tree.InsertItem(unit.text, unit.image, unit.image, TVI_ROOT, TVI_LAST);
        // Only adapter rows carry a unit pointer. Port rows carry 0, which is why
        // SelectionFromTree goes to the parent row for the unit.
        m_Tree.SetItemData(root, reinterpret_cast<DWORD_PTR>(unit.unit));
        for (const PortItem& port : unit.ports) {
            HTREEITEM item = m_Tree.InsertItem(port.text, port.image, port.image, root, TVI_LAST);
            m_Tree.SetItemData(item, 0);
        }
        m_Tree.Expand(root, TVE_EXPAND);
    }
}

LRESULT CGeneralPage::RefreshDeviceList()
{
    if (m_nDialogHolds > 0) {
        // A dialog holds a unit of the list: the refresh follows its end.
        m_bRefreshPending = true;
        return 1;
    }
    CWaitCursor wait;
    ++m_nRefreshes;
    // Taken before the search, so the three seconds of quiet count from the start of a refresh and
    // not from its end.
    m_tLastRefresh = g_clock();
    // This refresh also serves a device change that waited for one.
    if (m_bChangeRefreshDue && m_hWnd)
        KillTimer(kDeviceChangeTimer);
    m_bChangeRefreshDue = false;
    // The selection, the items and the tree rows all hold unit pointers of the old list, so they
    // go before m_Devices.Refresh() replaces it. Until a row is selected again, SelectedUnit()
    // answers null and the command handlers do nothing.
    m_selection = Selection();
    m_items.clear();
    if (m_hWnd)
        m_Tree.DeleteAllItems();
    for (int id : kUnitCommands)
        EnableCommand(id, false);
    m_enabling = Enabling();
    m_enabling.saveConfig = IsNtFamily();

    // The tree makes room for the status text, which lies in the same place. It comes back only
    // when devices were found.
    if (m_hWnd) {
        m_Tree.EnableWindow(FALSE);
        m_Tree.ShowWindow(SW_HIDE);
    }
    ShowStatus("Searching for " + m_strFamily + " devices...");

    m_Devices.Refresh();

    // On an empty list the tree stays hidden, m_items stays empty, and the status text remains as
    // the page's content.
    if (m_Devices.IsEmpty()) {
        for (int id : kUnitCommands)
            EnableCommand(id, false);
        ShowStatus("No " + m_strFamily + " devices were detected.");
        return 1;
    }

    m_strStatus.Empty();
    m_items = BuildTree(m_Devices);
    if (m_hWnd) {
        m_StatusText.EnableWindow(FALSE);
        m_StatusText.ShowWindow(SW_HIDE);
        m_Tree.ShowWindow(SW_SHOW);
        m_Tree.EnableWindow(TRUE);
        Invalidate();
        FillTree();
        if (HTREEITEM first = m_Tree.GetRootItem())
            m_Tree.SelectSetFirstVisible(first);
        m_Tree.SetScrollPos(SB_HORZ, 0);
        Invalidate();
    }
    return 1;
}

void CGeneralPage::OnRefresh()
{
    RefreshDeviceList();
}

// Decides from its arguments alone what a selection allows. Without a first device only saving can
// be on. For an administrator on the adapter row of a modem, information, configure, portFlags and
// update are on, powerMgt follows m_bPowerMgt, and testPorts and portStatus are off.
CGeneralPage::Enabling CGeneralPage::ComputeEnabling(const Selection& selection, bool admin,
                                                     DWORD osFlags)
{
    Enabling e;
    const bool nt = (osFlags & OS_NT) != 0;
    e.saveConfig = nt;
    CTarnwick* first = CTarnwickList::FirstDevice(selection.unit);
    if (!first)
        return e;
    // Port status is the one command for a port row; the other unit commands need the adapter row.
    const bool adapter = !selection.port;
    e.information = adapter;
    e.configure = adapter && admin;
    e.portFlags = adapter && admin && !first->m_bPrinter && !first->m_bSensor;
    e.testPorts = adapter && !first->m_bPrinter && !first->m_bModem && !first->m_bSensor &&
                  !first->m_bNoDescriptors;
    e.update = adapter && admin && (first->m_bModem || first->m_bSensor);
    e.powerMgt = adapter && admin && first->m_bPowerMgt;
    e.portStatus = nt && selection.port && !first->m_bPrinter && !first->m_bModem &&
                   !first->m_bSensor && !first->m_bNoDescriptors;
    return e;
}

// Reads the digits behind the first capital M, up to a closing bracket if there is one: "[COM12]"
// gives 12. A text without an M, or without a number right behind it, gives 0, which callers take
// as no COM port.
int CGeneralPage::ComNumberOfItemText(const CString& text)
{
    int m = text.Find('M');
    if (m < 0)
        return 0;
    CString rest = text.Mid(m + 1);
    int close = rest.Find(']');
    if (close >= 0)
        rest = rest.Left(close);
    return std::atoi(rest);
}

// Ports without a number leave no gap: texts with COM3, a disabled port and COM10 give "3,10".
CString CGeneralPage::JoinComNumbers(const std::vector<CString>& portTexts)
{
    CString joined;
    for (const CString& text : portTexts) {
        int number = ComNumberOfItemText(text);
        if (number <= 0)
            continue;
        if (!joined.IsEmpty())
            joined += ",";
        joined.AppendFormat("%d", number);
    }
    return joined;
}

void CGeneralPage::ApplySelection(const Selection& selection)
{
    m_selection = selection;
    // The administrator check loads a library and asks for the token, so it is made only when
    // there is a unit to act on.
    const bool admin = selection.unit ? IsUserAdmin() : false;
    CTarnwick* first = CTarnwickList::FirstDevice(selection.unit);
    // Kept for OnPortStatus, which opens its dialog on this port. Selecting an adapter row leaves
    // the number of the last port in place.
    if (selection.unit && selection.port)
        m_nSelectedComNumber = ComNumberOfItemText(selection.text);
    if (selection.unit && !selection.port && first && first->m_bModem) {
        // The list buffer holds 15 characters, cut after the last whole number that fits;
        // m_strFirmwarePorts keeps the whole list.
        m_strFirmwarePorts = JoinComNumbers(selection.portTexts);
        CString fitting = m_strFirmwarePorts;
        if (fitting.GetLength() > 15) {
            // Sixteen characters are looked at so that a comma right behind the fifteenth still
            // counts. "3,4,10,11,12,13,14" has one at index 15 and keeps "3,4,10,11,12,13", all 15
            // characters. "3,4,5,6,7,8,9,10" has its last comma at index 13 and keeps
            // "3,4,5,6,7,8,9", not a cut "1".
            fitting = fitting.Left(16);
            int comma = fitting.ReverseFind(',');
            fitting = comma > 0 ? fitting.Left(comma) : fitting.Left(15);
        }
        // Zeroing the whole buffer first supplies the end of the string, which the copy leaves
        // out.
        std::memset(m_szFirmwarePorts, 0, sizeof m_szFirmwarePorts);
        std::memcpy(m_szFirmwarePorts, fitting.GetString(), fitting.GetLength());
    }
    m_enabling = ComputeEnabling(selection, admin, OsFlags);
    // Without a unit the buttons stay as they are; RefreshDeviceList has already disabled them
    // along with dropping the selection.
    if (!selection.unit)
        return;
    EnableCommand(IDC_INFORMATION, m_enabling.information);
    EnableCommand(IDC_CONFIGURE, m_enabling.configure);
    EnableCommand(IDC_PORTFLAGS, m_enabling.portFlags);
    EnableCommand(IDC_TESTPORTS, m_enabling.testPorts);
    EnableCommand(IDC_UPDATE, m_enabling.update);
    EnableCommand(IDC_POWERMGT, m_enabling.powerMgt);
    if (IsNtFamily()) {
        EnableCommand(IDC_PORTSTATUS, m_enabling.portStatus);
        EnableCommand(IDC_SAVECONFIG, true);
    }
}

CGeneralPage::Selection CGeneralPage::SelectionFromTree() const
{
    Selection s;
    if (!m_hWnd)
        return s;
    HTREEITEM item = m_Tree.GetSelectedItem();
    if (!item)
        return s;
    // The tree has two levels, so a row with a parent is a port and one without is an adapter.
    HTREEITEM parent = m_Tree.GetParentItem(item);
    HTREEITEM adapter = parent ? parent : item;
    s.port = parent != nullptr;
    s.unit = reinterpret_cast<CTarnwickUnit*>(m_Tree.GetItemData(adapter));
    if (s.port)
        s.text = m_Tree.GetItemText(item);
    // The texts of all the adapter's ports are collected whichever of its rows is selected;
    // ApplySelection makes the modem's port list from them.
    for (HTREEITEM child = m_Tree.GetChildItem(adapter); child; child = m_Tree.GetNextSiblingItem(child))
        s.portTexts.push_back(m_Tree.GetItemText(child));
    return s;
}

void CGeneralPage::OnSelChanged(NMHDR*, LRESULT* result)
{
    ApplySelection(SelectionFromTree());
    if (result)
        *result = 0;
}

void CGeneralPage::OnTreeRightClick(NMHDR*, LRESULT* result)
{
    if (result)
        *result = 0;
    POINT cursor;
    GetCursorPos(&cursor);
    // The hit test wants the point in the tree's own coordinates, the menu further down wants it
    // on the screen, so both are kept.
    POINT inTree = cursor;
    m_Tree.ScreenToClient(&inTree);
    UINT flags = 0;
    HTREEITEM item = m_Tree.HitTest(inTree, &flags);
    if (!item)
        return;
    // Selecting the row first sends TVN_SELCHANGED if the selection moves, and OnSelChanged then
    // sets the menu entries for this row before the menu opens.
    m_Tree.SelectItem(item);
    if (OpensContextMenu(SelectionFromTree()))
        m_ContextMenu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
}

// With adapterOnly a selected port row counts as no selection. The handlers check for null
// themselves and do not rely on their button being disabled.
CTarnwickUnit* CGeneralPage::SelectedUnit(bool adapterOnly) const
{
    if (!m_selection.unit || (adapterOnly && m_selection.port))
        return nullptr;
    return m_selection.unit;
}

CGeneralPage::DialogHold::DialogHold(CGeneralPage& page) : m_page(page)
{
    ++m_page.m_nDialogHolds;
}

CGeneralPage::DialogHold::~DialogHold()
{
    // The count drops first, because RefreshDeviceList only sets the flag again while it is above
    // 0. With nested holds the outermost one does the refresh, and many requests in between end in
    // a single one.
    if (--m_page.m_nDialogHolds == 0 && m_page.m_bRefreshPending) {
        m_page.m_bRefreshPending = false;
        m_page.RefreshDeviceList();
    }
}

void CGeneralPage::OnInformation()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    // The hold is declared before the dialog and so destroyed after it: a refresh put off
    // meanwhile runs only when the dialog with its unit pointer is gone. The other handlers that
    // open a dialog keep the same order.
    DialogHold hold(*this);
    CPortInfoDlg dialog;
    dialog.m_pUnit = unit;
    dialog.DoModal();
}

void CGeneralPage::OnConfigure()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    DialogHold hold(*this);
    CPortConfigDlg dialog;
    dialog.m_pUnit = unit;
    // A new list is asked for only after OK, as a cancelled dialog leaves nothing new to show, and
    // only on the NT family.
    if (dialog.DoModal() == IDOK && (OsFlags & OS_NT))
        hold.RefreshAfter();
}

void CGeneralPage::OnPortFlags()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    DialogHold hold(*this);
    CPortFlagsDlg dialog;
    dialog.m_pUnit = unit;
    if (dialog.DoModal() == IDOK)
        hold.RefreshAfter();
}

void CGeneralPage::RunFirmwareWizard()
{
    RunFirmwareWizard(m_strFirmwarePorts, this);
}

void CGeneralPage::RunFirmwareWizard(const CString& ports, CWnd* owner)
{
    // No is the default button, so pressing Enter by habit does not start an update.
    if (AfxShowMessageBox("Do you wish to Update the modem Firmware?", "Update Modem Firmware",
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, owner) != IDYES)
        return;
    char systemFolder[MAX_PATH] = "";
    GetSystemDirectoryA(systemFolder, sizeof systemFolder);
    // The program's path in quotes: a blank in the system folder cannot split it. The port list
    // is the whole list of the adapter's COM numbers.
    CString commandLine;
    commandLine.Format("\"%s\\tolvimar.exe\" /P %s /R 115200", systemFolder, ports.GetString());
    // CreateProcessA takes a writable command line, so the text is copied; the + 1 brings its
    // closing zero along. Ports "5,6" end the line with /P 5,6 /R 115200.
    std::vector<char> line(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    platform::system::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    platform::system::PROCESS_INFORMATION process{};
    if (!platform::system::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                          &process)) {
        CString text;
        text.Format("Could not locate %s\\system\\tolvimar.exe.\n\nUnable to run Firmware Update Wizard.", systemFolder);
        AfxShowMessageBox(text, "Update Modem Firmware", MB_ICONWARNING, owner);
        return;
    }
    // The sheet waits for the wizard, as the wizard programs the adapter's ports.
    platform::ipc::WaitForSingleObject(process.hProcess, INFINITE);
    // Both handles belong to the caller and must be closed, the thread's too although it is not
    // used.
    platform::ipc::CloseHandle(process.hProcess);
    platform::ipc::CloseHandle(process.hThread);
}

void CGeneralPage::OnTestPorts()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    DialogHold hold(*this);
    CPortTestDlg dialog;
    dialog.m_pUnit = unit;
    dialog.DoModal();
}

void CGeneralPage::OnUpdateFirmware()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    CTarnwick* first = CTarnwickList::FirstDevice(unit);
    if (!first)
        return;
    // A modem is updated by a separate program that gets COM numbers and not the unit, so this
    // branch needs no hold.
    if (first->m_bModem) {
        RunFirmwareWizard();
        return;
    }
    if (!first->m_bSensor)
        return;
    if (AfxShowMessageBox("Do you wish to Update the Lookhaven Firmware?", "Update Lookhaven Firmware",
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, nullptr) != IDYES)
        return;
    DialogHold hold(*this);
    CUpdateFwDlg dialog;
    dialog.m_pUnit = unit;
    if (dialog.DoModal() != 0)
        hold.RefreshAfter();
}

void CGeneralPage::OnPowerMgt()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    DialogHold hold(*this);
    CPowerMgt dialog;
    dialog.m_pUnit = unit;
    dialog.DoModal();
}

void CGeneralPage::OnPortStatus()
{
    CTarnwickUnit* unit = SelectedUnit(false);
    if (!unit)
        return;
    // The page keeps its list while the dialog runs and rebuilds it once afterwards.
    DialogHold hold(*this);
    // While this is set, OnDeviceChange, OnTimer and OnPostInit leave the list alone. It is
    // cleared before the hold ends, and the hold's refresh then runs with the page back in its
    // normal state.
    m_bStatusDlgOpen = 1;
    CPortStatusDlg dialog(nullptr, m_nSelectedComNumber);
    dialog.m_pUnit = unit;
    dialog.DoModal();
    m_bStatusDlgOpen = 0;
    hold.RefreshAfter();
}

void CGeneralPage::WriteConfigLine(const char* text)
{
    // Text mode: the system's line end.
    std::fputs(text, m_pConfigFile);
    std::fputs("\r\n", m_pConfigFile);
}

namespace {

// The port's COM number when its label is one the co-installer takes ("COM1" to "COM255"),
// else 0.
int ComNumberOfLabel(const CString& label)
{
    // Three to six characters would let through at most three digits, so number cannot overflow.
    // "COM12" gives 12; "COM0", "COM256" and "<Disabled>" give 0.
    if (label.GetLength() < 4 || label.GetLength() > 6 || label.Left(3) != "COM")
        return 0;
    int number = 0;
    for (int i = 3; i < label.GetLength(); ++i) {
        char c = label[i];
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 255 ? number : 0;
}

}  // namespace

// Writes the driver's options under [General], then for each unit a heading comment and one
// section for each port. It needs m_pConfigFile open and does not look at write errors;
// OnSaveConfig checks the stream once at the end.
void CGeneralPage::WriteConfigFile()
{
    // The Part's line buffers: what does not fit is cut, so no line reaches the reader's 255
    // characters.
    char section[24], line[56], comment[112], display[56], product[40];

    WriteConfigLine("[General]");
    // The page object is used only for its ReadServiceFlag and is never shown.
    CAdvancedPage advanced;
    const struct {
        const char* name;
        BOOL defaultValue;
    } values[] = {
        {"ComMappingBasedOnUSBPort", FALSE}, {"ComMappingSingleDevice", FALSE}, {"TarnEventLogLevel", FALSE},
        {"MsHighSpeedHubFix", TRUE},         {"TiDisableSuspend", FALSE},
    };
    // A missing value is written with its default, so the file names all five options. Any nonzero
    // value becomes 1.
    for (const auto& v : values) {
        std::snprintf(line, sizeof line, "%s = %d", v.name, advanced.ReadServiceFlag(v.name, v.defaultValue) ? 1 : 0);
        WriteConfigLine(line);
    }
    WriteConfigLine("");

    const struct {
        DWORD bit;
        const char* key;
    } options[] = {
        {0x1, "LowLatency"},   {0x2, "RemapBaud"},      {0x100, "IgnoreFlush"}, {0x200, "FastWrites"},
        // The co-installer knows bit 0x400 by this name only.
        {0x400, "DisablePnp"}, {0x800, "IgnoreTxPurge"}, {0x1000, "FastReads"},  {0x2000, "DelayConfig"},
    };
    for (int u = 0; CTarnwickUnit* unit = m_Devices.GetUnit(u); ++u) {
        bool first = true;
        for (int slot = 0; slot < unit->GetSize(); ++slot) {
            CTarnwick* device = unit->GetAt(slot);
            if (!device)
                continue;
            CString key = device->m_strAdapterKey;
            // The co-installer looks a port of adapter part "KEY-d" up under KEY with the port
            // number plus d times the adapter's port count, so that is the number written: the
            // ports of "-0" are 1 to 4, those of "-1" 5 to 8, whichever devices are present. A
            // key written whole (the display name, a key without "-d") is looked up with the
            // port's own number.
            int index = 0;
            if (key.GetLength() >= 2 && key[key.GetLength() - 2] == '-') {
                char digit = key[key.GetLength() - 1];
                index = digit >= '0' && digit <= '9' ? digit - '0' : 0;
                key = key.Left(key.GetLength() - 2);
            }
            if (device->m_bCpuRevAbove1) {
                key = device->m_strDisplayName;
                index = 0;
            }
            if (first) {
                first = false;
                std::snprintf(display, sizeof display, "%s", device->m_strDisplayName.GetString());
                std::snprintf(product, sizeof product, "%s", device->m_strDeviceName.GetString());
                WriteConfigLine(";");
                std::snprintf(comment, sizeof comment, "; %s[%s]", product, display);
                WriteConfigLine(comment);
                WriteConfigLine(";");
            }
            // A count that is no number gives 0 and so no sections. The upper limit keeps j inside
            // the per-port arrays m_PortFlags and m_EnableTimer.
            int ports = std::atoi(device->m_strPortCount);
            if (ports > TARNWICK_MAX_PORTS)
                ports = TARNWICK_MAX_PORTS;
            for (int j = 0; j < ports; ++j) {
                // The second port (j = 1) of part "-1" with 4 ports becomes 1 * 4 + 1 + 1 = 6.
                const int n = index * ports + j + 1;
                std::snprintf(section, sizeof section, "[%s:%d]", key.GetString(), n);
                WriteConfigLine(section);
                // A port without a COM number writes no PortName: the co-installer would
                // refuse "<Disabled>", and with it the whole file.
                int com = j < device->m_PortLabels.GetSize() ? ComNumberOfLabel(device->m_PortLabels[j]) : 0;
                if (com) {
                    std::snprintf(line, sizeof line, "PortName = COM%d", com);
                    WriteConfigLine(line);
                }
                DWORD word = device->m_PortFlags[j];
                if (word) {
                    for (const auto& o : options)
                        if (word & o.bit) {
                            std::snprintf(line, sizeof line, "%s = 1", o.key);
                            WriteConfigLine(line);
                        }
                    // Bits 16 to 23 form one number and are not single switches: the word
                    // 0x00050001 writes "LowLatency = 1" and "IndustrialSettings = 5".
                    if (word & 0xFF0000) {
                        std::snprintf(line, sizeof line, "IndustrialSettings = %u",
                                      static_cast<unsigned>((word >> 16) & 0xFF));
                        WriteConfigLine(line);
                    }
                }
                if (device->m_EnableTimer[j])
                    WriteConfigLine("TimerLogic = 1");
                WriteConfigLine("");
            }
        }
    }
}

void CGeneralPage::OnSaveConfig()
{
    const CString initial =
        platform::system::HostPath(platform::system::SystemFolder() + "\\ozvport.ini").c_str();
    // Repeats until a file name is settled. Cancel leaves with nothing written, a name not yet in
    // use is taken at once, and No to overwriting opens the dialog again with the initial path.
    for (;;) {
        m_strConfigPath = initial;
        CFileDialog dialog(FALSE, "ini", m_strConfigPath, OFN_EXPLORER | OFN_HIDEREADONLY,
                           "Tarnwick Configuration File (.ini)|*.ini|All Files (*.*)|*.*||", this);
        if (dialog.DoModal() != IDOK)
            return;
        m_strConfigName = dialog.GetFileName();
        // Kept as chosen: a Linux path in another case is another file.
        m_strConfigPath = dialog.GetPathName();
        struct stat st;
        if (::stat(m_strConfigPath, &st) != 0)
            break;
        CString question;
        question.Format("The file %s already exists!\n\nWould you like to overwrite this file?",
                        m_strConfigPath.GetString());
        if (MessageBox(question, "Save Configuration", MB_YESNO | MB_ICONQUESTION) == IDYES)
            break;
    }

    // Written to a temporary file beside the chosen one and renamed over it: a failed write
    // leaves the old file and shows the create error, never the success message.
    const std::string target = m_strConfigPath.GetString();
    const size_t slash = target.rfind('/');
    // The temporary file lies in the target's own folder because rename() cannot move a file to
    // another file system. A target without a slash uses the current folder.
    std::string temp = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/.ozvport-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd >= 0) {
        // mkstemp creates the file readable by its owner only; the saved file is to be readable by
        // others too.
        fchmod(fd, 0644);
        m_pConfigFile = fdopen(fd, "w");
        // fclose closes the descriptor only once a stream owns it; when fdopen fails it must be
        // closed by hand.
        if (!m_pConfigFile)
            close(fd);
    }
    bool written = false;
    if (m_pConfigFile) {
        WriteConfigFile();
        // Each step catches what the one before cannot. fflush hands over the buffered text,
        // ferror remembers a failure of any earlier fputs, and fsync waits for the disk, so the
        // rename does not put a file with unwritten contents in place of the old one.
        written = std::fflush(m_pConfigFile) == 0 && !std::ferror(m_pConfigFile) && fsync(fileno(m_pConfigFile)) == 0;
        // fclose stands first so that it runs even after a failed step; its own failure counts as
        // well.
        written = std::fclose(m_pConfigFile) == 0 && written;
        m_pConfigFile = nullptr;
        written = written && std::rename(temp.c_str(), target.c_str()) == 0;
    }
    // The temporary file is removed whenever it was created, also when only the rename failed.
    if (!written) {
        if (fd >= 0)
            unlink(temp.c_str());
        CString error;
        error.Format("Unable to create configuration file %s!\n\nUnable to save your configuration settings.",
                     m_strConfigName.GetString());
        MessageBox(error, "Save Configuration", MB_ICONERROR);
        return;
    }
    CString done;
    done.Format("Configuration file %s has been created.", m_strConfigPath.GetString());
    MessageBox(done, "Configuration Saved", MB_ICONINFORMATION);
}

void CGeneralPage::OnDebug()
{
    CTarnwickUnit* unit = SelectedUnit(true);
    if (!unit)
        return;
    DialogHold hold(*this);
    CDebugLevelDlg dialog;
    dialog.m_pUnit = unit;
    dialog.DoModal();
}

// Asks whether the caller's token has the Administrators group enabled. The function is looked up
// at run time, and a system without it counts the user as an administrator. A failure to build the
// group's SID or to make the check gives false.
bool CGeneralPage::IsUserAdmin()
{
    typedef BOOL (*PFN_CheckTokenMembership)(HANDLE, PSID, PBOOL);
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (!advapi)
        return true;
    auto check = reinterpret_cast<PFN_CheckTokenMembership>(GetProcAddress(advapi, "CheckTokenMembership"));
    if (!check) {
        FreeLibrary(advapi);
        return true;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    bool result = false;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &admins)) {
        BOOL member = FALSE;
        // The call's own success and its answer are separate, and both are needed.
        result = check(nullptr, admins, &member) && member;
        FreeSid(admins);
    }
    // The library stays loaded until the last call through check is done.
    FreeLibrary(advapi);
    return result;
}

bool CGeneralPage::DebugLevelPresent()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return true;
    DWORD type = 0, size = 0;
    // With no data buffer the query only tells whether the value exists and how large it is; its
    // contents do not matter here.
    LONG rc = RegQueryValueExA(key, "TarnDebugLevel", nullptr, &type, nullptr, &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}
