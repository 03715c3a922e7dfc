// CInfoPage: the sheet's "Version" page: the package's files installed on this system, with
// version, size, date and description, so that support can tell which build a computer runs.
// The 32-bit build (TARNWICK_BUILD32) lists the longer set of files of the older Windows
// versions it serves.
#pragma once

#include "platform/mfc/listctrl.h"
#include "platform/mfc/propertypage.h"
#include "platform/mfc/string.h"
#include "tarnwick/tooltip.h"

#include <string>
#include <vector>

struct _FILETIME;

class CInfoPage : public CPropertyPage {
    DECLARE_DYNCREATE(CInfoPage)
public:
    CInfoPage();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    // The file's texts; false when it cannot be opened for reading or its size or date
    // cannot be read. Version and description stay empty without a version resource.
    static bool GetFileInfo(LPCSTR path, CString& version, CString& size, CString& date, CString& description);
    // The file time in local time, to the DOS date and time: "MM/DD/YYYY hh:mm:ss" (seconds in
    // steps of two).
    static bool FormatFileDate(const _FILETIME& fileTime, CString& text);
    // Fills the list; false when the system folder cannot be read.
    bool ListDriverFiles();

    // One file of the list: its path, and whether it is the settings file (listed only when
    // it exists, with the family's description).
    struct DriverFile {
        std::string path;
        bool settingsFile = false;
    };
    // The files of this build for the system folder and the version flags, in display order.
    static std::vector<DriverFile> DriverFiles(const std::string& systemFolder, DWORD osFlags);

    // A row as ListDriverFiles adds it.
    struct Row {
        CString file, version, size, date, description;
    };
    const std::vector<Row>& Rows() const { return m_rows; }

    CListCtrl m_List;
    CToolTip m_ToolTip;
    CString m_strFamily;
    bool m_bWow64 = false;

private:
    std::vector<Row> m_rows;
};
