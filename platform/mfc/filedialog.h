// CFileDialog: the open and save-as file dialogs. Filters come in the system's form,
// "Text (*.txt)|*.txt|All Files (*.*)|*.*||"; the default extension is added to a chosen
// name without one. While a dialog script runs, the script answers (dialogscript.h).
#pragma once

#include "platform/mfc/string.h"
#include "platform/mfc/object.h"

#include <string>

class CWnd;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

struct OPENFILENAME {
    DWORD Flags;
    const char* lpstrInitialDir;
    const char* lpstrTitle;
};

class CFileDialog : public CObject {
public:
    CFileDialog(BOOL openFileDialog, LPCTSTR defaultExt = nullptr, LPCTSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr,
                CWnd* parent = nullptr);

    // IDOK with a chosen path, or IDCANCEL.
    INT_PTR DoModal();
    CString GetPathName() const { return m_path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

    // The filter in the toolkit's form ("a|b"); a filter without pairs fails loudly.
    static std::string ToolkitFilter(const char* filter);
    // name with ".ext" added when its last part has no extension.
    static std::string WithDefaultExt(const std::string& name, const std::string& ext);

    bool IsOpen() const { return m_open; }
    const std::string& Filter() const { return m_filter; }
    const std::string& DefaultExt() const { return m_defExt; }
    const std::string& InitialName() const { return m_fileName; }

    OPENFILENAME m_ofn{};

private:
    bool m_open;
    std::string m_defExt, m_fileName, m_filter;
    CWnd* m_parent;
    CString m_path;
};
