// The per-user settings store: a registry configuration rooted at
// HKEY_CURRENT_USER\Software\<vendor>\<application>, one subkey per section and one named value
// per setting, with typed reads and writes addressed by section and key, and the export of the
// whole tree to an ini file and its import back.
//
// The vendor and application names are the application object's. A program or test without
// one sets them with SetRootNames before the first object is made.
#pragma once

#include "platform/registry/regconfig.h"

#include <wx/string.h>

#include <functional>

class CRegistryBase : public wxRegConfig {
public:
    CRegistryBase();
    ~CRegistryBase() override;

    // Reads return the stored value, or def when the value is absent or cannot be read; they
    // never write the default back. Strings pass through environment-variable expansion.
    wxString ReadString(const wxString& section, const wxString& key, const wxString& def);
    int ReadInt(const wxString& section, const wxString& key, int def);
    long ReadLong(const wxString& section, const wxString& key, long def);
    // A stored number other than 0 reads as true.
    bool ReadBool(const wxString& section, const wxString& key, bool def);

    // Writes create the section when needed; true on success.
    bool WriteString(const wxString& section, const wxString& key, const wxString& value);
    bool WriteInt(const wxString& section, const wxString& key, int value);
    bool WriteBool(const wxString& section, const wxString& key, bool value);
    bool WriteLong(const wxString& section, const wxString& key, long value);

    // Copies every section of the ini file at path into the registry. False when the file
    // does not exist or an entry cannot be copied (earlier entries stay copied).
    virtual bool ImportFromFile(const wxString& path);
    // Copies every section of the registry into the ini file at path, creating the file when
    // missing; entries the file held that the registry lacks stay in it. False when the file
    // cannot be created or an entry cannot be copied.
    virtual bool ExportToFile(const wxString& path);

    // Names the root for processes without an application object. Empty names (the default)
    // take the application object's names.
    static void SetRootNames(const wxString& vendorName, const wxString& appName);

protected:
    // Tells the entries (section, key) that an export leaves out.
    using EntryFilter = std::function<bool(const wxString& section, const wxString& key)>;

    // ExportToFile that leaves out, and removes from the file, every entry that omit names.
    bool ExportToFileWithout(const wxString& path, const EntryFilter& omit);
};

// Copies every entry of every group directly below the source's root into the destination's
// group of the same name, keeping the destination's type where it has the entry as a non-text
// value. Entries at the root and groups nested deeper are not copied. Stops with false at the
// first entry that cannot be read or written (nothing is flushed then); else flushes the
// destination and returns true.
bool CopyConfigTree(wxConfigBase* source, wxConfigBase* destination);
