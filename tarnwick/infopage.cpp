/*
 * Lists the driver's installed files with version, size, date and description. On opening, the
 * page sets up the columns, turns off file system redirection where the sheet reports WOW64, and
 * fills the list. The fill takes candidate paths from DriverFiles, reads each through GetFileInfo
 * and leaves out those that can't be read. Results go to m_rows and, when the window exists, to
 * the list control in the same order.
 */
#include "tarnwick/infopage.h"

#include "platform/mfc/dataexchange.h"
#include "platform/mfc/messagebox.h"
#include "platform/system/files.h"
#include "platform/system/fileversion.h"
#include "platform/system/folders.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/tarnwick.h"

#include <wx/window.h>

#include <cstdio>
#include <vector>

IMPLEMENT_DYNCREATE(CInfoPage, CPropertyPage)

CInfoPage::CInfoPage() : CPropertyPage((TarnwickAddResources(), IDD_VERSION))
{
    // Without this flag the sheet does not enable its Help button for this page.
    m_psp.dwFlags &= ~PSP_HASHELP;
}

void CInfoPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_VERSION_LIST, m_List);
}

BOOL CInfoPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // A temporary object serves just to read the family name. That must happen before the list is
    // filled, because the settings file's description is built from it.
    CTarnwick scratch(TARNWICK_TYPE_SERIAL);
    scratch.ReadFamilyName();
    m_strFamily = scratch.m_strFamily;

    const struct {
        UINT heading;
        int format;
    } columns[] = {{IDS_COLUMN_FILENAME, LVCFMT_LEFT},
                   {IDS_COLUMN_VERSION, LVCFMT_RIGHT},
                   {IDS_COLUMN_SIZE, LVCFMT_RIGHT},
                   {IDS_COLUMN_DATE, LVCFMT_LEFT},
                   {IDS_COLUMN_DESCRIPTION, LVCFMT_LEFT}};
    // The column order is fixed by ListDriverFiles, which writes version, size, date and
    // description to subitems 1 to 4.
    for (int c = 0; c < 5; ++c) {
        CString heading;
        heading.LoadString(columns[c].heading);
        // The version column is the heading's width and 25 pixels; the others fit their
        // content once the list is filled.
        int width = m_List.m_hWnd ? m_List.GetWx()->GetTextExtent(heading.GetString()).GetWidth() + 25 : 80;
        m_List.InsertColumn(c, heading, columns[c].format, width);
    }

    m_ToolTip.CreateWithWidth(this, 300);
    CString tip;
    tip.Format("%s drivers and system files", m_strFamily.GetString());
    m_ToolTip.AddWindowTool(&m_List, tip);

    CTarnSheet* sheet = dynamic_cast<CTarnSheet*>(GetParent());
    // True only with a CTarnSheet as parent, so the sheet pointer is not null on the path below
    // that uses it.
    m_bWow64 = sheet && sheet->IsWow64();
    if (!m_bWow64) {
        ListDriverFiles();
        return TRUE;
    }
    // Under WOW64 a 32-bit process asking for system32 is sent to another folder, so the listing
    // would describe the wrong files. Redirection stays off just for the listing and is restored
    // right after it.
    if (!sheet->DisableFsRedirection()) {
        MessageBox("Failed to disable the File System Redirection!\n\nUnable to display file information.",
                   "File System Redirection", MB_ICONWARNING);
        return FALSE;
    }
    ListDriverFiles();
    if (!sheet->RevertFsRedirection()) {
        MessageBox("Failed to restore the File System Redirection!", "File System Redirection", MB_ICONWARNING);
        return FALSE;
    }
    return TRUE;
}

// Converts to local time and then to the packed DOS form. Times that form can't hold, such as
// years before 1980, give false and leave the text unchanged.
bool CInfoPage::FormatFileDate(const _FILETIME& fileTime, CString& text)
{
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return false;
    // The date packs the year from 1980, month and day; the time packs hours, minutes and
    // two-second units. For example, date 0x586F and time 0x6DAF give "03/15/2024 13:45:30"; odd
    // seconds are lost.
    text.Format("%02d/%02d/%d %02d:%02d:%02d", (date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 1980, time >> 11,
                (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return true;
}

// Size and date are required: without them the result is false. Version and description are
// optional, and a file lacking them still gives true with those texts empty.
bool CInfoPage::GetFileInfo(LPCSTR path, CString& version, CString& size, CString& date, CString& description)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD bytes = GetFileSize(file, nullptr);
    FILETIME written;
    // The checks are joined so that the handle is closed on success and failure alike.
    bool ok = bytes != INVALID_FILE_SIZE && GetFileTime(file, nullptr, nullptr, &written) &&
              FormatFileDate(written, date);
    CloseHandle(file);
    if (!ok)
        return false;
    size.Format("%d", static_cast<int>(bytes));

    version.Empty();
    description.Empty();
    DWORD handle = 0;
    DWORD length = GetFileVersionInfoSizeA(path, &handle);
    if (length == 0)
        return true;
    std::vector<char> block(length);
    if (!GetFileVersionInfoA(path, handle, length, block.data()))
        return true;
    LPVOID value = nullptr;
    UINT valueLength = 0;
    // Each entry is a pair of 16-bit words, language and code page, hence the minimum of 4 bytes.
    // Only the first pair is used.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &valueLength) || valueLength < 4)
        return true;
    const WORD* translation = static_cast<const WORD*>(value);
    char name[64];
    // The string table's name is the pair in hex: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904b0\FileVersion".
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
    if (VerQueryValueA(block.data(), name, &value, &valueLength) && valueLength)
        version = static_cast<const char*>(value);
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileDescription", translation[0], translation[1]);
    if (VerQueryValueA(block.data(), name, &value, &valueLength) && valueLength)
        description = static_cast<const char*>(value);
    return true;
}

// Gives candidates without looking at the disk; ListDriverFiles drops the absent ones. The order
// here is the order of the rows.
std::vector<CInfoPage::DriverFile> CInfoPage::DriverFiles(const std::string& systemFolder, DWORD osFlags)
{
    std::vector<DriverFile> files;
    auto add = [&files](const std::string& folder, std::initializer_list<const char*> names) {
        for (const char* name : names)
            files.push_back({folder + name, false});
    };
    const std::string system = systemFolder + "\\";
#ifndef TARNWICK_BUILD32
    (void)osFlags;
    const std::string drivers = systemFolder + "\\drivers\\";
    add(drivers, {"tarnser64.sys", "ozvenum64.sys"});
    add(system, {"tarncoin64.dll", "quilcoin64.dll", "tarnwick64.exe", "tolvimar.exe"});
    // The true marks the settings file, which has no version resource and gets its description
    // from ListDriverFiles.
    files.push_back({system + "ozvport.ini", true});
#else
    // The 32-bit build: the folders of each Windows version.
    std::string drivers;
    // The system folder there ends in "SYSTEM", so appending "32" turns "C:\WINDOWS\SYSTEM" into
    // "C:\WINDOWS\SYSTEM32\drivers\".
    if (osFlags & OS_WIN98)
        drivers = systemFolder + "32\\drivers\\";
    else if (osFlags & OS_NT)
        drivers = systemFolder + "\\drivers\\";
    const std::string vmm32 = systemFolder + "\\vmm32\\";
    const bool win9x = (osFlags & OS_WIN9X) != 0;
    const bool nt4 = (osFlags & OS_NT4) != 0;
    add(win9x ? system : drivers, {"tarnser.sys", "ozvptr.sys"});
    if (nt4) {
        add(drivers, {"usbd.sys", "usbhub.sys", "usbhid.sys", "usbprint.sys", "usbtq.sys", "usbhx.sys"});
        add(system, {"usbhxdll.dll"});
        add(drivers, {"ozvlhlan.sys", "ozvlhusb.sys"});
        add(system, {"lhprop.dll"});
    } else if (osFlags > 0x3F) {
        // The comparison holds as soon as a flag above the low six bits is set: 0x40 enters, 0x3F
        // does not. NT4 has been taken out by the branch before.
        add(drivers, {"ozvenum.sys", "ozvlhlan.sys"});
        add(system, {"tarncoinstaller.dll", "tarncoin.dll", "quilcoin.dll"});
        files.push_back({system + "ozvport.ini", true});
    } else {
        add(drivers, {"uhcd.sys", "openhci.sys", "usbhub.sys", "usbd.sys"});
        add(vmm32, {"ntkern.vxd"});
    }
    if (win9x)
        add(system, {"ozvport.vxd", "ozvpenum.vxd", "ozvlhlan.sys", "ozvptrci.dll"});
    add(system, {"ozvptrmn.dll", "ozvptrin.dll", "tarnvdd.dll", "tarnui.dll", "usbrelay.dll", "ozvusb.exe",
                 "usbdock.exe", "ozvusbui.exe", "tarnwick.exe", "tolvimar.exe"});
#endif
    return files;
}

bool CInfoPage::ListDriverFiles()
{
    char folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(folder, sizeof folder);
    // When the buffer is too small, the call returns the size it needs, so a length reaching the
    // buffer's size is a failure too. The old rows are then kept.
    if (length == 0 || length >= sizeof folder)
        return false;
    m_rows.clear();
    if (m_hWnd)
        m_List.DeleteAllItems();
    for (const DriverFile& f : DriverFiles(folder, OsFlags)) {
        const size_t slash = f.path.find_last_of('\\');
        Row row;
        row.file = (slash == std::string::npos ? f.path : f.path.substr(slash + 1)).c_str();
        if (f.settingsFile) {
            if (GetFileAttributesA(f.path.c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            // Takes both the version and the description, so the version column stays empty for
            // this file.
            CString unused;
            if (!GetFileInfo(f.path.c_str(), unused, row.size, row.date, unused))
                continue;
            row.description = m_strFamily + " configuration file";
        } else if (!GetFileInfo(f.path.c_str(), row.version, row.size, row.date, row.description)) {
            continue;
        }
        if (m_hWnd) {
            // Inserting at the current row count, before the row is stored, keeps list positions
            // equal to indexes in m_rows.
            int index = m_List.InsertItem(static_cast<int>(m_rows.size()), row.file);
            m_List.SetItemText(index, 1, row.version);
            m_List.SetItemText(index, 2, row.size);
            m_List.SetItemText(index, 3, row.date);
            m_List.SetItemText(index, 4, row.description);
        }
        m_rows.push_back(row);
    }
    // Column 1 is left out, as it keeps the width computed from its heading.
    if (m_hWnd)
        for (int c : {0, 2, 3, 4})
            m_List.SetColumnWidth(c, LVSCW_AUTOSIZE);
    return true;
}
