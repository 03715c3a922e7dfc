// wxRegConfig: wxConfigBase over the registry, as the Windows build of wxWidgets has it.
//
// The local root is HKEY_CURRENT_USER\Software\<vendor>\<app> (the vendor left out when empty;
// empty names come from the application object); it is created when the object is made. With
// wxCONFIG_USE_GLOBAL_FILE in the style the same path under HKEY_LOCAL_MACHINE is read as well,
// after the local one; writes always go to the local root. A non-empty local or global "file
// name" is taken, as on Windows, as the key path under Software instead of vendor\app.
//
// Groups are subkeys and entries are values; names ignore case as the registry does. Strings are
// REG_SZ of their Latin-1 bytes and are read back as stored (REG_EXPAND_SZ is not expanded
// here); longs and booleans are REG_DWORD, so GetEntryType() reports them as numbers. A DWORD
// read as a string gives its decimal text and a numeric string reads as a long. Doubles are
// strings with as many digits as they need to read back the same.
#ifndef PLATFORM_REGISTRY_REGCONFIG_H
#define PLATFORM_REGISTRY_REGCONFIG_H

#include <wx/confbase.h>

#include <string>
#include <vector>

class wxRegConfig : public wxConfigBase {
public:
    wxRegConfig(const wxString& appName = wxEmptyString, const wxString& vendorName = wxEmptyString,
                const wxString& localFilename = wxEmptyString,
                const wxString& globalFilename = wxEmptyString, long style = wxCONFIG_USE_GLOBAL_FILE);
    ~wxRegConfig() override;

    void SetPath(const wxString& strPath) override;
    const wxString& GetPath() const override { return m_strPath; }

    bool GetFirstGroup(wxString& str, long& lIndex) const override;
    bool GetNextGroup(wxString& str, long& lIndex) const override;
    bool GetFirstEntry(wxString& str, long& lIndex) const override;
    bool GetNextEntry(wxString& str, long& lIndex) const override;

    size_t GetNumberOfEntries(bool bRecursive = false) const override;
    size_t GetNumberOfGroups(bool bRecursive = false) const override;

    bool HasGroup(const wxString& strName) const override;
    bool HasEntry(const wxString& strName) const override;
    EntryType GetEntryType(const wxString& name) const override;

    bool Flush(bool bCurrentOnly = false) override;

    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;

    bool DeleteEntry(const wxString& key, bool bDeleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;
    bool DeleteAll() override;

    // The registry paths of the roots below their hives ("Software\Vendor\App"); the global one
    // is empty when it is not read.
    const std::string& LocalRoot() const { return m_localRoot; }
    const std::string& GlobalRoot() const { return m_globalRoot; }

protected:
    bool DoReadString(const wxString& key, wxString* pStr) const override;
    bool DoReadLong(const wxString& key, long* pl) const override;
    bool DoReadBool(const wxString& key, bool* pb) const override;
    bool DoReadBinary(const wxString& key, wxMemoryBuffer* buf) const override;

    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
    bool DoWriteBool(const wxString& key, bool value) override;
    bool DoWriteDouble(const wxString& key, double value) override;
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& buf) override;

private:
    // The registry path of the current group (name empty) or of a name in it, below a root.
    std::string RelPath(const wxString& name = wxEmptyString) const;
    // A value of the current group: the local root first, then the global one.
    bool ReadValue(const wxString& name, unsigned& type, std::string& data) const;
    bool WriteValue(const wxString& name, unsigned type, const std::string& data);
    // Group or entry names of a group (a path below the roots), local ones first.
    std::vector<std::string> Names(const std::string& rel, bool groups) const;
    size_t Count(const std::string& rel, bool groups, bool recursive) const;
    // The group or entry of the current group at lIndex, which moves on; false past the end.
    bool Next(wxString& str, long& lIndex, bool groups) const;

    std::string m_localRoot;
    std::string m_globalRoot;
    std::vector<std::string> m_parts;  // the current path's components
    wxString m_strPath;                // "" at the root, else "/A/B"

    wxDECLARE_NO_COPY_CLASS(wxRegConfig);
};

#endif
