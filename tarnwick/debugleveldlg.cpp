/*
 * Shows a debug-zone mask as check boxes and sends the state of the boxes back as a mask. Each
 * read or write opens the adapter afresh through OpenAdapter() and closes it when the unique_ptr
 * leaves its scope, while DebugZones makes the device calls and the conversions. OpenAdapter()
 * builds the name from m_nDeviceNumber, which OnInitDialog takes from the unit's first device.
 */
#include "tarnwick/debugleveldlg.h"

#include "platform/mfc/button.h"
#include "platform/mfc/messagebox.h"
#include "tarnwick/debugzones.h"
#include "tarnwick/devicelink.h"
#include "tarnwick/toolsresource.h"

BEGIN_MESSAGE_MAP(CDebugLevelDlg, CDialog)
    ON_BN_CLICKED(1149, OnSetLevel)
    ON_BN_CLICKED(1150, OnGetLevel)
    ON_BN_CLICKED(1151, OnSetAll)
    ON_BN_CLICKED(1152, OnClearAll)
END_MESSAGE_MAP()

CDebugLevelDlg::CDebugLevelDlg(CWnd* parent) : CDialog((TarnwickAddToolResources(), IDD_DEBUGLEVEL), parent) {}

std::unique_ptr<DeviceLink> CDebugLevelDlg::OpenAdapter()
{
    // Device number 7 gives the name \\.\USBSERIAL007.
    char name[40];
    snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03u", unsigned(m_nDeviceNumber));
    std::unique_ptr<DeviceLink> adapter = DeviceLink::Open(name);
    if (!adapter)
        AfxShowMessageBox("Returned Invalid handle on Open Device.", "Open Device", MB_OK | MB_ICONWARNING, this);
    return adapter;
}

BOOL CDebugLevelDlg::OnInitDialog()
{
    CTarnwick* d = CTarnwickList::FirstDevice(m_pUnit);
    if (d)
        m_nDeviceNumber = d->m_nDeviceNumber;
    CDialog::OnInitDialog();
    TickAll(false);
    // Without a device in the unit no adapter is opened and the boxes stay clear.
    if (d)
        if (auto adapter = OpenAdapter())
            GetDebugZones(*adapter);
    return TRUE;
}

uint32_t CDebugLevelDlg::ReadZoneMask()
{
    bool ticked[21];
    for (int i = 0; i < 21; i++)
        ticked[i] = IsDlgButtonChecked(DebugZones::kZones[i].id) == BST_CHECKED;
    return DebugZones::MaskOf(ticked);
}

void CDebugLevelDlg::ShowZoneMask(uint32_t mask)
{
    // This sets ticks and never removes one, so OnInitDialog and OnGetLevel call TickAll(false)
    // first; ticks of an earlier mask would otherwise mix with the new one.
    for (int i = 0; i < 21; i++)
        if (DebugZones::Ticks(mask, i))
            CheckDlgButton(DebugZones::kZones[i].id, BST_CHECKED);
}

void CDebugLevelDlg::ShowDebugLevel(uint32_t mask)
{
    m_strLevel = DebugZones::LevelText(mask).c_str();
    SetDlgItemText(1155, m_strLevel);
}

void CDebugLevelDlg::GetDebugZones(DeviceLink& adapter)
{
    uint32_t mask = 0;
    if (!DebugZones::Get(adapter, mask)) {
        AfxShowMessageBox("Get Debug Zones IOCTL Failed.", "Debug Zones", MB_OK | MB_ICONWARNING, this);
        return;
    }
    ShowDebugLevel(mask);
    ShowZoneMask(mask);
}

void CDebugLevelDlg::SetDebugZones(DeviceLink& adapter, uint32_t mask)
{
    if (!DebugZones::Set(adapter, mask)) {
        AfxShowMessageBox("Set Debug Zones IOCTL Failed.", "Debug Zones", MB_OK | MB_ICONWARNING, this);
        return;
    }
    // Set may have changed this copy of mask, so the level text shows the value after the call,
    // while the boxes stay as ticked.
    ShowDebugLevel(mask);
}

void CDebugLevelDlg::TickAll(bool tick)
{
    for (const auto& zone : DebugZones::kZones)
        CheckDlgButton(zone.id, tick ? BST_CHECKED : BST_UNCHECKED);
}

void CDebugLevelDlg::OnSetLevel()
{
    if (auto adapter = OpenAdapter())
        SetDebugZones(*adapter, ReadZoneMask());
}

void CDebugLevelDlg::OnGetLevel()
{
    if (auto adapter = OpenAdapter()) {
        // A failed open leaves the boxes untouched; a failed read leaves them all clear.
        TickAll(false);
        GetDebugZones(*adapter);
    }
}

void CDebugLevelDlg::OnSetAll() { TickAll(true); }

void CDebugLevelDlg::OnClearAll() { TickAll(false); }
