// CGeneralPage: the first page of the sheet. A tree of the attached units and their ports, a
// column of buttons that open the per-unit dialogs, a context menu with the same commands, and
// a status line in the tree's place while the devices are searched. It owns the device list
// and rebuilds it on demand, when the system reports a device change, and after dialogs that
// change ports.
//
// The page's decisions (the tree's items and images, which commands a selection enables, when
// a device change refreshes) are plain functions and members that work without the window, so
// tests drive them directly; with the window they are applied to the controls.
//
// A dialog opened from the page holds a unit of the list: while one runs (DialogHold), device
// changes and activations do not rebuild the list; one refresh follows the dialog's end.
#pragma once

#include "platform/devices/devicenotices.h"
#include "platform/mfc/button.h"
#include "platform/mfc/font.h"
#include "platform/mfc/imagelist.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/propertypage.h"
#include "platform/mfc/static.h"
#include "platform/mfc/treectrl.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

#include <cstdio>
#include <ctime>
#include <vector>

class CGeneralPage : public CPropertyPage {
    DECLARE_DYNCREATE(CGeneralPage)
    DECLARE_MESSAGE_MAP()
public:
    CGeneralPage();
    ~CGeneralPage() override;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;

    // Rebuilds the device list and the tree; 1.
    LRESULT RefreshDeviceList();

    afx_msg void OnInformation();
    afx_msg void OnConfigure();
    afx_msg void OnPortFlags();
    afx_msg void OnTestPorts();
    afx_msg void OnUpdateFirmware();
    // Asks, then starts the modem firmware wizard "tolvimar.exe" of the system folder on the
    // selected modem adapter's ports at 115200 bit/s and waits until it has ended.
    void RunFirmwareWizard();
    // The same for a list of COM numbers ("3,4"), with owner as the boxes' owner.
    static void RunFirmwareWizard(const CString& ports, CWnd* owner);
    afx_msg void OnPowerMgt();
    afx_msg void OnPortStatus();
    afx_msg void OnSaveConfig();
    afx_msg void OnRefresh();
    afx_msg void OnDebug();
    afx_msg void OnTreeRightClick(NMHDR* nm, LRESULT* result);
    afx_msg void OnSelChanged(NMHDR* nm, LRESULT* result);
    afx_msg BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    // The timer of a refresh that a device change inside the three seconds after a refresh
    // asked for: it runs at the end of those seconds.
    afx_msg void OnTimer(UINT_PTR id);
    static const UINT_PTR kDeviceChangeTimer = 7105;
    afx_msg LRESULT OnPostInit(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDestroy();

    // Save Config: the settings file for the co-installer of another computer. OnSaveConfig
    // asks for the file (on the system folder's ozvport.ini, in its Linux form) and writes it
    // through a temporary file renamed over the chosen one, so that a failed write leaves the
    // old file; WriteConfigFile writes the lines into m_pConfigFile: the driver's service values
    // and, per unit of the list, its ports' COM numbers and options.
    void WriteConfigFile();
    void WriteConfigLine(const char* text);

    // Whether the process's token is a member of the built-in Administrators group; true when
    // the system lacks the check.
    static bool IsUserAdmin();
    // Whether the driver's service key is missing or has a value "TarnDebugLevel".
    static bool DebugLevelPresent();

    // The tree as a refresh builds it.
    struct PortItem {
        CString text;
        int image;  // 1, or 3 with special settings
    };
    struct UnitItem {
        CString text;
        int image;  // 0, or 2 when a port has special settings
        CTarnwickUnit* unit;
        std::vector<PortItem> ports;
    };
    static std::vector<UnitItem> BuildTree(const CTarnwickList& devices);

    // What is selected: a unit's adapter item, or one of its port items (its text).
    struct Selection {
        CTarnwickUnit* unit = nullptr;
        bool port = false;
        CString text;                   // the port item's text
        std::vector<CString> portTexts;  // the texts of the adapter's port items, in tree order
    };
    // The commands a selection enables (a button and its menu item each).
    struct Enabling {
        bool information = false, configure = false, portFlags = false, testPorts = false,
             update = false, powerMgt = false, portStatus = false, saveConfig = false;
    };
    static Enabling ComputeEnabling(const Selection& selection, bool admin, DWORD osFlags);
    // The number after the first "M" of a port item's text, up to the "]"; 0 without an "M".
    static int ComNumberOfItemText(const CString& text);
    // The COM numbers of the port items, joined by ","; items without one give nothing.
    static CString JoinComNumbers(const std::vector<CString>& portTexts);

    // Takes a selection as a selection change of the tree does: the selected COM number, the
    // firmware port list of a modem adapter, the commands' enabling.
    void ApplySelection(const Selection& selection);
    // Whether a right-click on the item selected opens the context menu (adapter items only).
    static bool OpensContextMenu(const Selection& selection) { return selection.unit && !selection.port; }

    // Holds refreshes while a dialog opened from the page runs; the last hold to end runs one
    // refresh when one was asked for meanwhile (or by RefreshAfter).
    class DialogHold {
    public:
        explicit DialogHold(CGeneralPage& page);
        ~DialogHold();
        DialogHold(const DialogHold&) = delete;
        DialogHold& operator=(const DialogHold&) = delete;
        void RefreshAfter() { m_page.m_bRefreshPending = true; }

    private:
        CGeneralPage& m_page;
    };
    bool RefreshHeld() const { return m_nDialogHolds > 0; }

    // The clock of the refresh timing (seconds); tests fix it.
    static void SetClock(time_t (*clock)());

    // For tests and the dialogs.
    CTarnwickList& Devices() { return m_Devices; }
    const std::vector<UnitItem>& TreeItems() const { return m_items; }
    const Enabling& CurrentEnabling() const { return m_enabling; }
    const Selection& CurrentSelection() const { return m_selection; }
    int RefreshCount() const { return m_nRefreshes; }
    // A device change waits for its refresh at the end of the three seconds.
    bool DeviceChangeRefreshDue() const { return m_bChangeRefreshDue; }
    const CString& StatusText() const { return m_strStatus; }
    // The COM numbers for the modem firmware wizard: m_szFirmwarePorts holds at most 15
    // characters; this is the whole list.
    const CString& FirmwarePorts() const { return m_strFirmwarePorts; }
    int SelectedComNumber() const { return m_nSelectedComNumber; }

    CTreeCtrl m_Tree;
    CButton m_btnInformation, m_btnConfigure, m_btnPortFlags, m_btnTestPorts, m_btnUpdate,
        m_btnPowerMgt, m_btnPortStatus, m_btnSaveConfig, m_btnRefresh, m_btnDebug;
    CString m_strConfigPath, m_strConfigName;
    int m_nSelectedComNumber = 0;
    int m_bStatusDlgOpen = 0;
    CToolTip m_ToolTip;
    CString m_strFamily;
    CTarnwickList m_Devices;
    FILE* m_pConfigFile = nullptr;
    CImageList m_ImageList;
    CMenu m_ContextMenu;
    time_t m_tLastRefresh = 0;
    CStatic m_StatusText;
    CFont m_StatusFont;
    char m_szFirmwarePorts[16] = {};
    CString m_strFirmwarePorts;
    // The driver host's arrival and removal notices, delivered to the page's window as
    // WM_DEVICECHANGE while the window exists.
    platform::devices::DeviceNotices m_Notices;

private:
    // The unit of the selected item (a port's parent's); null without a selection.
    CTarnwickUnit* SelectedUnit(bool adapterOnly) const;
    Selection SelectionFromTree() const;
    void EnableCommand(int id, bool enable);
    void ShowStatus(const CString& text);
    void FillTree();

    std::vector<UnitItem> m_items;
    Selection m_selection;
    Enabling m_enabling;
    CString m_strStatus;
    int m_nDialogHolds = 0;
    bool m_bRefreshPending = false;
    int m_nRefreshes = 0;
    bool m_bChangeRefreshDue = false;
    void ArmDeviceChangeTimer();
};
