/*
 * Runs the property page that shows and changes the driver's options in the registry and starts
 * uninstall and clean-up. OnInitDialog shows the controls that suit the system in OsFlags, loads
 * their states through ReadServiceFlag and finally disables most of them for users who are not
 * administrators. From then on a click on an option writes its value at once through
 * SetServiceFlag; there is no apply step. Reading and writing both take their key from OptionKey,
 * so they always meet in the same place.
 */
#include "tarnwick/advancedpage.h"

#include "platform/common/moduletable.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/waitcursor.h"
#include "platform/registry/registry.h"
#include "platform/system/restart.h"
#include "platform/system/security.h"
#include "platform/system/token.h"
#include "tarnwick/helpdlg.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick/uninstalldlg.h"
#include "tarnwick/uninstaller.h"

namespace {

// The package install creates this same key, so on NT systems the options lie beside the driver's
// service entry.
const char* const kServiceKeyNt = "System\\CurrentControlSet\\Services\\TarnSer";
const char* const kServiceKey98 = "Enum\\FERROVANE\\TARNWICK_4";

const char* const kMappingValue = "ComMappingBasedOnUSBPort";
const char* const kSingleDeviceValue = "ComMappingSingleDevice";
const char* const kHubFixValue = "MsHighSpeedHubFix";
const char* const kDisableSuspendValue = "TiDisableSuspend";
const char* const kEventLogValue = "TarnEventLogLevel";

// The key of the driver's options on this system; null where there is none.
const char* OptionKey()
{
    // Windows 98 is tested first and wins if both flags are set. With null, reads give FALSE and
    // writes do nothing.
    if (OsFlags & OS_WIN98)
        return kServiceKey98;
    if (OsFlags & OS_NT)
        return kServiceKeyNt;
    return nullptr;
}

}  // namespace

IMPLEMENT_DYNCREATE(CAdvancedPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CAdvancedPage, CPropertyPage)
    ON_BN_CLICKED(IDC_UNINSTALL, OnUninstall)
    ON_BN_CLICKED(IDC_MAP_BY_SERIAL, OnMapBySerialNumber)
    ON_BN_CLICKED(IDC_MAP_BY_USB_PORT, OnMapByUsbPort)
    ON_BN_CLICKED(IDC_TELL_ME_MORE, OnTellMeMore)
    ON_BN_CLICKED(IDC_CLEAN, OnClean)
    ON_BN_CLICKED(IDC_EVENT_LOGGING, OnEventLogging)
    ON_BN_CLICKED(IDC_SINGLE_DEVICE, OnSingleDevice)
    ON_BN_CLICKED(IDC_HUB_FIX, OnHubFix)
    ON_BN_CLICKED(IDC_DISABLE_SUSPEND, OnDisableSuspend)
END_MESSAGE_MAP()

CAdvancedPage::CAdvancedPage() : CPropertyPage((TarnwickAddResources(), IDD_ADVANCED))
{
    // Must be done before the page is created, so that the sheet offers no Help button for it. The
    // base class has its template id by now; the comma expression above adds the resources before
    // handing that id over.
    m_psp.dwFlags &= ~PSP_HASHELP;
}

// Only ties members to controls. No option value passes through here: OnInitDialog sets the states
// and the click handlers read them.
void CAdvancedPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_UNINSTALL, m_btnUninstall);
    DDX_Control(dx, IDC_CLEAN, m_btnClean);
    DDX_Control(dx, IDC_ADV_WARNING, m_stcWarning);
    DDX_Control(dx, IDC_ADV_REBOOT_TEXT, m_stcReboot);
    DDX_Control(dx, IDC_EVENT_LOGGING, m_chkEventLogging);
    DDX_Control(dx, IDC_HUB_FIX, m_chkHubFix);
    DDX_Control(dx, IDC_DISABLE_SUSPEND, m_chkDisableSuspend);
    DDX_Control(dx, IDC_MAPPING_GROUP, m_grpMapping);
    DDX_Control(dx, IDC_MAP_BY_SERIAL, m_radMapBySerial);
    DDX_Control(dx, IDC_MAP_BY_USB_PORT, m_radMapByUsbPort);
    DDX_Control(dx, IDC_SINGLE_DEVICE, m_chkSingleDevice);
    DDX_Control(dx, IDC_TELL_ME_MORE, m_btnTellMeMore);
}

// The default counts only when the key opens but lacks the value. If the key itself cannot be
// opened the result is FALSE, whatever the default.
BOOL CAdvancedPage::ReadServiceFlag(LPCSTR name, BOOL defaultValue)
{
    const char* path = OptionKey();
    HKEY key = nullptr;
    if (!path || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return FALSE;
    // The size limits the read to four bytes; a longer value makes the query fail and so reads as
    // FALSE. Any nonzero number counts as on, so 2 reads the same as 1.
    DWORD value = 0, size = sizeof(value), type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS)
        return value != 0;
    return rc == ERROR_FILE_NOT_FOUND ? defaultValue : FALSE;
}

BOOL CAdvancedPage::SetServiceFlag(LPCSTR name, DWORD value)
{
    const char* path = OptionKey();
    HKEY key = nullptr;
    // Opens the key or creates it, so an option can be stored before the key exists.
    if (!path || RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        // The code the write returned: registry calls leave the thread's last error alone.
        CString text;
        text.Format("Unable to set the service flag requested!\nReturned Error# %d", static_cast<int>(rc));
        MessageBox(text, "Set Service Flag", MB_ICONWARNING);
    }
    return FALSE;
}

// The value is looked up directly under HKEY_LOCAL_MACHINE, not in a subkey. It must be present
// and nonzero for the Clean button to appear.
BOOL CAdvancedPage::IsSerializationStation()
{
    DWORD value = 0, size = sizeof(value), type = 0;
    return RegQueryValueExA(HKEY_LOCAL_MACHINE, "SerializationStation", nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           value != 0;
}

// Asks whether the caller's token belongs to the local Administrators group. The function is
// looked up at run time because old Windows versions lack it; there the answer is TRUE, so the
// page stays usable.
BOOL CAdvancedPage::IsUserAdmin()
{
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (!advapi)
        return TRUE;
    auto checkMembership =
        reinterpret_cast<decltype(&CheckTokenMembership)>(GetProcAddress(advapi, "CheckTokenMembership"));
    if (!checkMembership) {
        FreeLibrary(advapi);
        return TRUE;  // older Windows
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    BOOL member = FALSE;
    // Two sub-authorities, the builtin domain and the administrators alias, form the well-known
    // S-1-5-32-544.
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &administrators)) {
        // A null token means that of the calling thread. If the check fails, the user counts as no
        // administrator.
        if (!checkMembership(nullptr, administrators, &member))
            member = FALSE;
        FreeSid(administrators);
    }
    FreeLibrary(advapi);
    return member;
}

BOOL CAdvancedPage::OnInitDialog()
{
    // Has to run first: it leads to DoDataExchange, and until then the control members have no
    // windows.
    CPropertyPage::OnInitDialog();

    CString format, warning;
    format.LoadString(IDS_UNINSTALL_WARNING);
    warning.Format(format, g_szFamily);
    m_stcWarning.SetWindowText(warning);

    if (IsSerializationStation()) {
        m_btnClean.EnableWindow(TRUE);
        m_btnClean.ShowWindow(SW_SHOW);
    }
    if (OsFlags & (OS_NT | OS_WIN98)) {
        for (CWnd* control : {static_cast<CWnd*>(&m_stcReboot), static_cast<CWnd*>(&m_radMapBySerial),
                              static_cast<CWnd*>(&m_radMapByUsbPort), static_cast<CWnd*>(&m_btnTellMeMore),
                              static_cast<CWnd*>(&m_grpMapping)}) {
            control->EnableWindow(TRUE);
            control->ShowWindow(SW_SHOW);
        }
        // A missing value means mapping by serial number. The single-device box can be used only
        // with mapping by USB port, here and in the two radio handlers.
        if (ReadServiceFlag(kMappingValue, FALSE)) {
            m_radMapByUsbPort.SetCheck(BST_CHECKED);
            m_chkSingleDevice.EnableWindow(TRUE);
        } else {
            m_radMapBySerial.SetCheck(BST_CHECKED);
            m_chkSingleDevice.EnableWindow(FALSE);
        }
    }
    if (OsFlags & (OS_NT5 | OS_NT6)) {
        m_chkHubFix.ShowWindow(SW_SHOW);
        // The only option that defaults to on: without a stored value the box comes up checked.
        m_chkHubFix.SetCheck(ReadServiceFlag(kHubFixValue, TRUE) ? BST_CHECKED : BST_UNCHECKED);
        m_chkDisableSuspend.ShowWindow(SW_SHOW);
        m_chkDisableSuspend.SetCheck(ReadServiceFlag(kDisableSuspendValue, FALSE) ? BST_CHECKED : BST_UNCHECKED);
        m_chkSingleDevice.ShowWindow(SW_SHOW);
        m_chkSingleDevice.SetCheck(ReadServiceFlag(kSingleDeviceValue, FALSE) ? BST_CHECKED : BST_UNCHECKED);
    }
    if (OsFlags & OS_NT) {
        m_chkEventLogging.EnableWindow(TRUE);
        m_chkEventLogging.ShowWindow(SW_SHOW);
        // The box knows just on and off; any nonzero level shows as checked.
        m_chkEventLogging.SetCheck(ReadServiceFlag(kEventLogValue, FALSE) ? BST_CHECKED : BST_UNCHECKED);
    }

    CTarnwick device(TARNWICK_TYPE_SERIAL);
    device.ReadFamilyName();
    // The tool tips quote the family name, so it must be stored before SetToolTips runs.
    m_strFamily = device.m_strFamily;
    SetToolTips();

    // Must stay after the blocks above, which enable several of these controls again. The "tell me
    // more" button changes nothing and stays usable.
    if (!IsUserAdmin()) {
        for (CButton* control : {&m_radMapBySerial, &m_radMapByUsbPort, &m_chkHubFix, &m_chkSingleDevice,
                                 &m_chkDisableSuspend, &m_chkEventLogging, &m_btnUninstall})
            control->EnableWindow(FALSE);
    }
    return TRUE;
}

void CAdvancedPage::SetToolTips()
{
    // Without a tool tip window the page still works, only without tips.
    if (!m_toolTip.CreateWithWidth(this, 300))
        return;
    CString text;
    // The cast passes a plain character pointer, as %s expects from a variable argument list.
    text.Format("Uninstall %s drivers", static_cast<const char*>(m_strFamily));
    m_toolTip.AddWindowTool(&m_btnUninstall, text);
    m_toolTip.AddWindowTool(&m_radMapBySerial, "Assign COM ports based on the converter's serial number");
    m_toolTip.AddWindowTool(&m_radMapByUsbPort, "Assign COM ports based on the converter's USB port");
    m_toolTip.AddWindowTool(&m_btnTellMeMore, "Explain port assignment in greater detail");
    CString single;
    single.Format("Allow only a single %s to operate on this system", static_cast<const char*>(m_strFamily));
    m_toolTip.AddWindowTool(&m_chkSingleDevice, single);
    CString hubFix;
    if (!hubFix.LoadString(IDS_HUB_FIX_TIP))
        hubFix = single;
    m_toolTip.AddWindowTool(&m_chkHubFix, hubFix);
    text.Format("Enable the %s drivers to add entries in the System Event Log", static_cast<const char*>(m_strFamily));
    m_toolTip.AddWindowTool(&m_chkEventLogging, text);
}

// Stores 1 for a checked box and 0 for any other state.
void CAdvancedPage::SetFlagFromBox(LPCSTR name, const CButton& box)
{
    SetServiceFlag(name, box.GetCheck() == BST_CHECKED ? 1 : 0);
}

// Keeps the rule that the single-device option is off unless ports are mapped by USB port.
// SetCheck sends no click message, so OnSingleDevice does not run and the 0 has to be written
// here.
void CAdvancedPage::OnMapBySerialNumber()
{
    SetServiceFlag(kMappingValue, 0);
    m_chkSingleDevice.SetCheck(BST_UNCHECKED);
    SetServiceFlag(kSingleDeviceValue, 0);
    m_chkSingleDevice.EnableWindow(FALSE);
}

// Only unlocks the single-device box; the stored option stays as it is until the user clicks.
void CAdvancedPage::OnMapByUsbPort()
{
    SetServiceFlag(kMappingValue, 1);
    m_chkSingleDevice.EnableWindow(TRUE);
}

void CAdvancedPage::OnSingleDevice()
{
    SetFlagFromBox(kSingleDeviceValue, m_chkSingleDevice);
}

// Unchecking writes an explicit 0. Removing the value instead would turn the option on again,
// because a missing one reads as TRUE.
void CAdvancedPage::OnHubFix()
{
    SetFlagFromBox(kHubFixValue, m_chkHubFix);
}

void CAdvancedPage::OnDisableSuspend()
{
    SetFlagFromBox(kDisableSuspendValue, m_chkDisableSuspend);
}

void CAdvancedPage::OnEventLogging()
{
    SetFlagFromBox(kEventLogValue, m_chkEventLogging);
}

void CAdvancedPage::OnTellMeMore()
{
    CHelpDlg help(nullptr, 0);
    help.DoModal();
}

void CAdvancedPage::OnUninstall()
{
#ifdef TARNWICK_BUILD32
    // This branch always returns, so the dialog further down is never reached on NT 4.
    if (OsFlags & OS_NT4) {
        // Windows NT 4: the uninstall programs of the earlier packages do the work; no question
        // and no dialog (the log is made anew and stays empty).
        CUninstaller uninstaller;
        if (!uninstaller.RunOzvUninstallStrings()) {
            MessageBox("Could not locate USB drivers to uninstall.", "Uninstall Drivers", MB_ICONWARNING);
            return;
        }
        if (MessageBox("You will need to reboot your computer to complete the uninstall process.\n\n"
                       "Would you like to reboot now?",
                       "Reboot Now?", MB_YESNO | MB_ICONWARNING) == IDYES) {
            // Windows refuses the restart unless the shutdown privilege has been enabled in the
            // process token first.
            EnableTokenPrivilege(SE_SHUTDOWN_NAME);
            ExitWindowsEx(EWX_REBOOT, 0);
        }
        return;
    }
#endif
    // "No" is the default button, so pressing Enter by mistake removes nothing.
    if (AfxMessageBox(IDS_UNINSTALL_QUESTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    CUninstallDlg dialog(this);
    // After a completed uninstall the button goes dead, so it cannot be started twice from this
    // page. A cancelled dialog leaves it enabled.
    if (dialog.DoModal() == IDOK)
        m_btnUninstall.EnableWindow(FALSE);
}

// Reached through a button that OnInitDialog enables on serialization stations. It asks the same
// question as the uninstall but works without its dialog.
void CAdvancedPage::OnClean()
{
    if (AfxMessageBox(IDS_UNINSTALL_QUESTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    bool cleaned;
    {
        CUninstaller uninstaller;
        {
            // The inner block ends the wait cursor before a message box appears, while the
            // uninstaller lives on until the box is closed.
            CWaitCursor wait;
            // Both results are stored before they are combined, so the registry entries are
            // removed even when removing the files failed.
            BOOL files = uninstaller.Remove9xFiles();
            BOOL registry = uninstaller.Remove9xRegistryEntries();
            cleaned = files && registry;
        }
        if (cleaned)
            MessageBox("Clean Up Successful", "Clean Up", MB_ICONINFORMATION | MB_YESNO | MB_DEFBUTTON2);
        else
            MessageBox("An error occured during the clean up process! For more details, please refer to the "
                       "uninstall log file.",
                       "Clean Up", MB_ICONWARNING);
    }
}
