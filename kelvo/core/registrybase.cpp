/*
 * Reads and writes single settings by section and key through wxRegConfig, and copies whole trees,
 * one group level deep, between two wxConfigBase objects. Import and export are the same copy in
 * opposite directions: the ini file is the source for one and the destination for the other. An
 * export first makes sure the file exists and takes out the entries its filter names. The root
 * names are shared by the process behind one mutex and are read while an object is constructed, so
 * SetRootNames has to run before that. The copying moves the current path of both configs and puts
 * it back to the root.
 */
#include "kelvo/core/registrybase.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/strconv.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// The mutex is built on first use, so it is ready even when the names are set or read while other
// static objects are still being constructed.
std::mutex& NamesLock()
{
    static std::mutex lock;
    return lock;
}

// Gives access to the shared pair itself, so the caller must hold NamesLock for as long as it uses
// the reference.
std::pair<wxString, wxString>& StoredRootNames()
{
    static std::pair<wxString, wxString> names;  // vendor, application
    return names;
}

wxString RootVendorName()
{
    std::lock_guard<std::mutex> hold(NamesLock());
    // The return value is copied before hold is released, so the caller gets a string of its own.
    return StoredRootNames().first;
}

wxString RootAppName()
{
    std::lock_guard<std::mutex> hold(NamesLock());
    return StoredRootNames().second;
}

// The result has no leading slash ("Mail" and "Port" give "Mail/Port"), so wxConfig resolves it
// against the current path.
wxString SettingPath(const wxString& section, const wxString& key)
{
    return wxString::Format("%s/%s", section, key);
}

// Copies one entry of the source's current group to the destination's. False when it cannot
// be read or written, or has a type that cannot be copied.
bool CopyEntry(wxConfigBase* source, wxConfigBase* destination, const wxString& name)
{
    wxConfigBase::EntryType type = source->GetEntryType(name);
    // An existing non-text value in the destination decides the type. A text entry "25" that meets
    // an Integer is read as a long and written as a number, so an import from an ini file does not
    // turn numbers into strings.
    if (destination->HasEntry(name)) {
        wxConfigBase::EntryType existing = destination->GetEntryType(name);
        if (existing != type && existing != wxConfigBase::Type_String &&
            existing != wxConfigBase::Type_Unknown)
            type = existing;
    }
    switch (type) {
    case wxConfigBase::Type_String: {
        wxString value;
        // The write is reached only after a successful read, so an entry that cannot be read
        // leaves the destination's value as it was.
        return source->Read(name, &value) && destination->Write(name, value);
    }
    case wxConfigBase::Type_Boolean: {
        bool value = false;
        return source->Read(name, &value) && destination->Write(name, value);
    }
    case wxConfigBase::Type_Integer: {
        long value = 0;
        return source->Read(name, &value) && destination->Write(name, value);
    }
    case wxConfigBase::Type_Float: {
        double value = 0;
        return source->Read(name, &value) && destination->Write(name, value);
    }
    default:
        return false;
    }
}

// The names of the groups (or of the entries) of the current path.
std::vector<wxString> ChildNames(wxConfigBase* config, bool groups)
{
    // Both enumerations have the same signature, so one loop serves groups and entries; calls
    // through these pointers still dispatch virtually. The names are gathered completely first
    // because the callers then change the path or delete entries, which would upset an enumeration
    // in progress.
    auto first = groups ? &wxConfigBase::GetFirstGroup : &wxConfigBase::GetFirstEntry;
    auto next = groups ? &wxConfigBase::GetNextGroup : &wxConfigBase::GetNextEntry;
    std::vector<wxString> names;
    wxString name;
    long cookie = 0;
    for (bool more = (config->*first)(name, cookie); more; more = (config->*next)(name, cookie))
        names.push_back(name);
    return names;
}

// Walks the source's top groups and copies their entries, except those omit names; an empty omit
// copies all of them. Group names are entered relative to the root, so both paths must return
// there between groups, or group B would be looked up as A/B.
bool CopyTree(wxConfigBase* source, wxConfigBase* destination,
              const std::function<bool(const wxString&, const wxString&)>& omit)
{
    source->SetPath("/");
    destination->SetPath("/");
    for (const wxString& group : ChildNames(source, true)) {
        source->SetPath(group);
        destination->SetPath(group);
        for (const wxString& entry : ChildNames(source, false)) {
            if (omit && omit(group, entry))
                continue;
            if (!CopyEntry(source, destination, entry)) {
                source->SetPath("/");
                destination->SetPath("/");
                return false;
            }
        }
        source->SetPath("/");
        destination->SetPath("/");
    }
    // The flush decides the result, so values that were copied but could not be stored count as a
    // failure.
    return destination->Flush();
}

// Deletes from the file every entry, directly in a top group, that omit names.
void RemoveEntries(wxConfigBase* config,
                   const std::function<bool(const wxString&, const wxString&)>& omit)
{
    config->SetPath("/");
    for (const wxString& group : ChildNames(config, true)) {
        config->SetPath(group);
        std::vector<wxString> doomed;
        for (const wxString& entry : ChildNames(config, false))
            if (omit(group, entry))
                doomed.push_back(entry);
        // The false keeps a group that has lost its last entry, so the current path remains valid
        // until it is reset below.
        for (const wxString& entry : doomed)
            config->DeleteEntry(entry, false);
        config->SetPath("/");
    }
}

bool FileExists(const wxString& path)
{
    return access(path.fn_str(), F_OK) == 0;
}

// The settings files hold 8-bit text: every byte maps to one character and back.
const long kFileStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH;

}  // namespace

// The base class takes the application name first and the vendor second, the reverse of
// SetRootNames.
CRegistryBase::CRegistryBase()
    : wxRegConfig(RootAppName(), RootVendorName(), wxEmptyString, wxEmptyString,
                  wxCONFIG_USE_LOCAL_FILE)
{
}

CRegistryBase::~CRegistryBase() = default;

void CRegistryBase::SetRootNames(const wxString& vendorName, const wxString& appName)
{
    std::lock_guard<std::mutex> hold(NamesLock());
    StoredRootNames() = {vendorName, appName};
}

wxString CRegistryBase::ReadString(const wxString& section, const wxString& key,
                                   const wxString& def)
{
    wxString value;
    if (!Read(SettingPath(section, key), &value))
        return def;
    return value;
}

int CRegistryBase::ReadInt(const wxString& section, const wxString& key, int def)
{
    int value = def;
    // A failed Read may have touched value, so def itself is returned.
    if (!Read(SettingPath(section, key), &value))
        return def;
    return value;
}

long CRegistryBase::ReadLong(const wxString& section, const wxString& key, long def)
{
    long value = def;
    if (!Read(SettingPath(section, key), &value))
        return def;
    return value;
}

bool CRegistryBase::ReadBool(const wxString& section, const wxString& key, bool def)
{
    // Read as a number because WriteBool stores 1 or 0.
    long value = 0;
    if (!Read(SettingPath(section, key), &value))
        return def;
    return value != 0;
}

bool CRegistryBase::WriteString(const wxString& section, const wxString& key,
                                const wxString& value)
{
    return Write(SettingPath(section, key), value);
}

bool CRegistryBase::WriteInt(const wxString& section, const wxString& key, int value)
{
    // The cast picks the long overload of Write, the one WriteLong uses too.
    return Write(SettingPath(section, key), static_cast<long>(value));
}

bool CRegistryBase::WriteBool(const wxString& section, const wxString& key, bool value)
{
    return Write(SettingPath(section, key), value ? 1L : 0L);
}

bool CRegistryBase::WriteLong(const wxString& section, const wxString& key, long value)
{
    return Write(SettingPath(section, key), value);
}

bool CRegistryBase::ImportFromFile(const wxString& path)
{
    // wxFileConfig treats a missing file as an empty configuration, so without this test the
    // import would copy nothing and report success.
    if (!FileExists(path))
        return false;
    // A file that exists but cannot be read would otherwise import as empty, and succeed.
    if (access(path.fn_str(), R_OK) != 0)
        return false;
    wxFileConfig file(wxEmptyString, wxEmptyString, path, wxEmptyString, kFileStyle,
                      wxConvISO8859_1);
    return CopyTree(&file, this, nullptr);
}

bool CRegistryBase::ExportToFile(const wxString& path)
{
    return ExportToFileWithout(path, nullptr);
}

bool CRegistryBase::ExportToFileWithout(const wxString& path, const EntryFilter& omit)
{
    if (!FileExists(path)) {
        // The file is created empty with owner-only access before any setting goes into it. O_EXCL
        // makes the export fail if someone else creates the file after the test above. A file that
        // was there already skips this step.
        int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return false;
        close(fd);
    }
    wxFileConfig file(wxEmptyString, wxEmptyString, path, wxEmptyString, kFileStyle,
                      wxConvISO8859_1);
    // CopyTree skips the omitted entries but does not delete them, so values already in the file
    // have to be taken out here.
    if (omit)
        RemoveEntries(&file, omit);
    return CopyTree(this, &file, omit);
}

bool CopyConfigTree(wxConfigBase* source, wxConfigBase* destination)
{
    return CopyTree(source, destination, nullptr);
}
