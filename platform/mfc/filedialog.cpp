/*
 * Collects the settings of an open or save dialog and gets a path in DoModal, from the script when
 * one is installed, else from a wxFileDialog. Both ways meet at the end of DoModal, where the
 * default extension is added and the path stored. The name getters cut their parts from that
 * stored path.
 */
#include "platform/mfc/filedialog.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/wnd.h"

#include <wx/filedlg.h>

#include <stdexcept>

CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR defaultExt, LPCTSTR fileName, DWORD flags,
                         LPCTSTR filter, CWnd* parent)
    : m_open(openFileDialog != FALSE), m_defExt(defaultExt ? defaultExt : ""),
      m_fileName(fileName ? fileName : ""), m_filter(filter ? filter : ""), m_parent(parent)
{
    m_ofn.Flags = flags;
    ToolkitFilter(m_filter.c_str());  // a malformed filter fails here, where it is written
}

std::string CFileDialog::ToolkitFilter(const char* filter)
{
    std::string f = filter ? filter : "";
    // Closing bars go first, so that n name and pattern pairs leave 2n - 1 bars. "A|*.a|B|*.b||"
    // is cut to three bars and passes; an even count means a name lacks its pattern.
    while (!f.empty() && f.back() == '|')
        f.pop_back();
    if (f.empty())
        return "All Files (*.*)|*";
    size_t bars = 0;
    for (char c : f)
        bars += c == '|';
    if (bars % 2 == 0)
        throw std::logic_error("file dialog filter without a pattern for each name: \"" +
                               std::string(filter) + "\"");
    // "*.*" means every file; on this system a name need not have a dot.
    std::string out;
    for (size_t p = 0; p < f.size();) {
        // Only a whole pattern, bounded by bars, semicolons or the ends, is replaced. "All
        // (*.*)|*.*" becomes "All (*.*)|*", because the first one follows a bracket.
        if (f.compare(p, 3, "*.*") == 0 && (p + 3 == f.size() || f[p + 3] == '|' || f[p + 3] == ';') &&
            (p == 0 || f[p - 1] == '|' || f[p - 1] == ';')) {
            out += "*";
            p += 3;
        } else {
            out += f[p++];
        }
    }
    return out;
}

std::string CFileDialog::WithDefaultExt(const std::string& name, const std::string& ext)
{
    if (ext.empty() || name.empty())
        return name;
    // Dots in folder names must not count: "/a.b/c" with "txt" becomes "/a.b/c.txt". An extension
    // given as ".txt" yields the same result.
    size_t slash = name.find_last_of("/\\");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find('.') != std::string::npos)
        return name;
    return name + "." + (ext[0] == '.' ? ext.substr(1) : ext);
}

INT_PTR CFileDialog::DoModal()
{
    std::string path;
    int answer = IDCANCEL;
    if (DialogScript::IsInstalled()) {
        if (!DialogScript::NextFileAnswer(*this, answer, path))
            answer = IDCANCEL;
    } else {
        long style = m_open ? wxFD_OPEN : wxFD_SAVE;
        if (m_ofn.Flags & OFN_FILEMUSTEXIST)
            style |= wxFD_FILE_MUST_EXIST;
        if (!m_open && (m_ofn.Flags & OFN_OVERWRITEPROMPT))
            style |= wxFD_OVERWRITE_PROMPT;
        if (!(m_ofn.Flags & OFN_NOCHANGEDIR))
            style |= wxFD_CHANGE_DIR;
        wxString dir = AfxFromCp1252(m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "");
        std::string name = m_fileName;
        size_t slash = name.find_last_of('/');
        // A folder within the initial name serves only when no initial folder was set:
        // "/tmp/a.txt" splits into "/tmp" and "a.txt".
        if (slash != std::string::npos && dir.empty()) {
            dir = AfxFromCp1252(name.substr(0, slash));
            name = name.substr(slash + 1);
        }
        wxFileDialog dlg(m_parent && m_parent->m_hWnd ? m_parent->GetWx() : nullptr,
                         AfxFromCp1252(m_ofn.lpstrTitle ? m_ofn.lpstrTitle
                                                        : (m_open ? "Open" : "Save As")),
                         dir, AfxFromCp1252(name), AfxFromCp1252(ToolkitFilter(m_filter.c_str())),
                         style);
        if (dlg.ShowModal() == wxID_OK) {
            answer = IDOK;
            path = AfxToCp1252(dlg.GetPath());
        }
    }
    // Any answer but IDOK counts as cancelled and leaves m_path as it was.
    if (answer != IDOK)
        return IDCANCEL;
    m_path = WithDefaultExt(path, m_defExt);
    return IDOK;
}

CString CFileDialog::GetFileName() const
{
    // ReverseFind gives -1 when nothing is found, so a path without separators starts at 0 and is
    // returned whole.
    int slash = std::max(m_path.ReverseFind('/'), m_path.ReverseFind('\\'));
    return m_path.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const
{
    CString name = GetFileName();
    // The last dot decides: "a.tar.gz" has the extension "gz" and, in GetFileTitle, the title
    // "a.tar".
    int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    return dot < 0 ? name : name.Left(dot);
}
