/*
 * Builds the property sheet from three heap-allocated pages and takes them down again. The
 * constructor makes the pages and adds them; OnInitDialog then dresses the finished window with
 * icon, title and a single button, and copies the adapter family from the registry into the global
 * g_szFamily. The redirection switches are separate from this and look their functions up in
 * kernel32 at run time, so a Windows without them gives FALSE rather than a failed program start.
 */
#include "tarnwick/tarnsheet.h"

#include "platform/common/moduletable.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/winapp.h"
#include "platform/registry/registry.h"
#include "platform/system/security.h"
#include "tarnwick/advancedpage.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/infopage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"

#include <cstring>
#include <memory>

char g_szFamily[64] = {};

IMPLEMENT_DYNAMIC(CTarnSheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CTarnSheet, CPropertySheet)
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CTarnSheet::CTarnSheet() : CPropertySheet(nullptr)
{
    TarnwickAddResources();
    if (CWinApp* app = AfxGetApp())
        m_hIcon = app->LoadIcon(IDR_MAINFRAME);
    try {
        m_pGeneralPage = new CGeneralPage;
        m_pInfoPage = new CInfoPage;
        m_pAdvancedPage = new CAdvancedPage;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the pages made so
        // far are freed here. Those not reached are still null, and deleting null does nothing.
        DeletePages();
        throw;
    }
    if (m_pGeneralPage && m_pInfoPage) {
        AddPage(m_pGeneralPage);
        AddPage(m_pInfoPage);
        AddPage(m_pAdvancedPage);
    }
}

CTarnSheet::~CTarnSheet()
{
    DeletePages();
}

void CTarnSheet::DeletePages()
{
    // Out of the sheet first, so that it forgets them before they go.
    while (GetPageCount() > 0)
        RemovePage(0);
    delete m_pGeneralPage;
    delete m_pInfoPage;
    delete m_pAdvancedPage;
    m_pGeneralPage = nullptr;
    m_pInfoPage = nullptr;
    m_pAdvancedPage = nullptr;
}

BOOL CTarnSheet::OnInitDialog()
{
    // The base call comes first because the buttons looked up below have to exist by then.
    BOOL result = CPropertySheet::OnInitDialog();
    (void)result;
    if (m_hIcon) {
        SetIcon(m_hIcon, TRUE);
        SetIcon(m_hIcon, FALSE);
    }
    const char* title = AfxFindString(IDS_APP_TITLE);
    SetWindowText(title ? title : "USB Serial Ports");

    DetectOsFlags();
    const char* keyPath = nullptr;
    if (IsWin9x())
        keyPath = "Enum\\FERROVANE\\TARNWICK_4";
    else if (OsFlags & (OS_NT4 | OS_NT5 | OS_NT6))
        keyPath = "SYSTEM\\CurrentControlSet\\Services\\TarnSer";
    HKEY key = nullptr;
    if (keyPath && RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char family[sizeof g_szFamily] = {};
        // One byte is held back, so a value stored without its NUL still ends in the zeroed last
        // byte. A family of 64 or more characters does not fit and leaves the default title.
        DWORD type = 0, size = sizeof family - 1;
        if (RegQueryValueExA(key, "Family", nullptr, &type, reinterpret_cast<BYTE*>(family), &size) ==
                ERROR_SUCCESS &&
            family[0]) {
            std::memcpy(g_szFamily, family, sizeof g_szFamily);
            g_szFamily[sizeof g_szFamily - 1] = 0;
            SetWindowText((std::string(g_szFamily) + " Properties").c_str());
        }
        RegCloseKey(key);
    }

    CWnd* ok = FindDlgItem(IDOK);
    CWnd* cancel = FindDlgItem(IDCANCEL);
    if (ok && cancel) {
        RECT rect;
        cancel->GetWindowRect(&rect);
        cancel->EnableWindow(FALSE);
        cancel->ShowWindow(SW_HIDE);
        // GetWindowRect gave screen coordinates, while a child window is placed in its parent's
        // client coordinates. OK then lands where Cancel was.
        ScreenToClient(&rect);
        ok->SetWindowPos(nullptr, rect.left, rect.top, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOSIZE);
    }
    return TRUE;
}

BOOL CTarnSheet::IsWow64()
{
    typedef BOOL (*PFN_IsWow64Process)(HANDLE, PBOOL);
    HMODULE kernel = LoadLibraryA("kernel32");
    auto query = kernel ? reinterpret_cast<PFN_IsWow64Process>(GetProcAddress(kernel, "IsWow64Process"))
                        : nullptr;
    BOOL wow64 = FALSE;
    if (query && !query(GetCurrentProcess(), &wow64))
        wow64 = FALSE;
    if (kernel)
        FreeLibrary(kernel);
    return wow64;
}

// Keeps the previous state in m_pOldRedirection, which RevertFsRedirection hands back. The two
// calls belong together on one thread, as Windows keeps this switch per thread, and a revert makes
// sense only after a disable that returned TRUE.
BOOL CTarnSheet::DisableFsRedirection()
{
    typedef BOOL (*PFN_Disable)(void**);
    HMODULE kernel = LoadLibraryA("kernel32");
    auto disable = kernel ? reinterpret_cast<PFN_Disable>(
                                GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"))
                          : nullptr;
    BOOL result = disable ? disable(&m_pOldRedirection) : FALSE;
    if (kernel)
        FreeLibrary(kernel);
    return result;
}

BOOL CTarnSheet::RevertFsRedirection()
{
    typedef BOOL (*PFN_Revert)(void*);
    HMODULE kernel = LoadLibraryA("kernel32");
    auto revert = kernel ? reinterpret_cast<PFN_Revert>(
                               GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"))
                         : nullptr;
    BOOL result = revert ? revert(m_pOldRedirection) : FALSE;
    if (kernel)
        FreeLibrary(kernel);
    return result;
}

POINT CTarnSheet::IconPosition(int width, int height, int iconWidth, int iconHeight)
{
    // Centres the icon, with the + 1 rounding an odd margin up: a 32 pixel icon in a width of 37
    // starts at (37 - 32 + 1) / 2 = 3, and in a width of 36 at 2.
    return POINT{(width - iconWidth + 1) / 2, (height - iconHeight + 1) / 2};
}

void CTarnSheet::OnPaint()
{
    // A minimised window shows the icon set on it (the desktop draws it); otherwise the
    // default painting.
    DefWindowProc(WM_PAINT, 0, 0);
}

HCURSOR CTarnSheet::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(m_hIcon);
}

void CTarnSheet::OnDestroy()
{
    // The pages' objects go with the sheet object (their windows go with this window).
    CPropertySheet::OnDestroy();
}
