/*
 * Tests wxRegConfig by writing through it and checking the stored bytes through the Win32-style
 * registry calls, and by planting raw values and reading them back through it. Raw, SetRaw and
 * KeyExists are the registry side; Groups and Entries list what the config object enumerates at
 * its current path. The tests that use kApp and kVendor expect their data below kRoot, in the
 * current user's hive or, for machine-wide values, the local machine's. Most behaviour is laid out
 * in tables whose rows run in order against one config object, so a row that changes a setting has
 * to restore it.
 */
#include "platform/registry/regconfig.h"

#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const char* const kVendor = "Brenmoor, LLC";
const char* const kApp = "QTK Kelvo";
// The key expected for kVendor and kApp; it has to be kept in step with both names.
const char* const kRoot = "Software\\Brenmoor, LLC\\QTK Kelvo";

// A value straight from the registry: its type and bytes; type 0 and "<missing>" when absent.
std::pair<DWORD, std::string> Raw(HKEY top, const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(top, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {0, "<missing>"};
    DWORD type = 0, size = 0;
    std::string data;
    // The first query passes no buffer and only learns the size; the second fetches that many
    // bytes. The terminating NUL of a string is part of the result, so expected strings must count
    // it too.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.assign(size, '\0');
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    } else {
        type = 0;
        data = "<missing>";
    }
    RegCloseKey(key);
    return {type, data};
}

// Creates the key when it is missing and stores data byte for byte, so a caller passing REG_SZ
// must include the NUL in data. It returns void because the ASSERT macros return from the function
// they stand in; a failure here ends this helper, not the calling test.
void SetRaw(HKEY top, const std::string& path, const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(top, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

bool KeyExists(HKEY top, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(top, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The groups or entries of the current path, as the enumeration gives them.
std::vector<wxString> Names(const wxConfigBase& config, bool groups)
{
    std::vector<wxString> names;
    wxString name;
    // The config object keeps its place in the enumeration here between calls, so the same
    // variable must be passed from the first call to the last.
    long index = 0;
    bool more = groups ? config.GetFirstGroup(name, index) : config.GetFirstEntry(name, index);
    while (more) {
        names.push_back(name);
        more = groups ? config.GetNextGroup(name, index) : config.GetNextEntry(name, index);
    }
    return names;
}

std::vector<wxString> Groups(const wxConfigBase& config)
{
    return Names(config, true);
}

std::vector<wxString> Entries(const wxConfigBase& config)
{
    return Names(config, false);
}

TEST(RegConfig, NumbersStayNumbersAfterARoundTrip)
{
    // Each row pairs a write with the registry type and bytes it must leave, then with the read
    // that must return it. Numbers that fit 32 bits become a little-endian REG_DWORD: 110 is 6e 00
    // 00 00. 5000000000 does not fit and is stored as text, ten digits and a NUL, hence length 11.
    // Explicit lengths are needed because a plain literal would stop at its first zero byte.
    struct Case {
        const char* key;
        std::function<bool(wxConfigBase&)> write;
        DWORD regType;
        std::string regData;
        wxConfigBase::EntryType entryType;
        std::function<void(wxConfigBase&)> check;
    } cases[] = {
        {"Numbers/Port", [](wxConfigBase& c) { return c.Write("Numbers/Port", 110L); },
         REG_DWORD, std::string("\x6e\0\0\0", 4), wxConfigBase::Type_Integer,
         [](wxConfigBase& c) { EXPECT_EQ(c.ReadLong("Numbers/Port", 0), 110); }},
        {"Numbers/Int", [](wxConfigBase& c) { return c.Write("Numbers/Int", -5); },
         REG_DWORD, "\xfb\xff\xff\xff", wxConfigBase::Type_Integer,
         [](wxConfigBase& c) {
             int n = 0;
             // The bytes fb ff ff ff must be read as signed: -5 both as a number and as text, not
             // 4294967291.
             EXPECT_TRUE(c.Read("Numbers/Int", &n));
             EXPECT_EQ(n, -5);
             EXPECT_EQ(c.Read("Numbers/Int", wxString()), "-5");
         }},
        {"Numbers/Min", [](wxConfigBase& c) { return c.Write("Numbers/Min", static_cast<long>(INT32_MIN)); },
         REG_DWORD, std::string("\0\0\0\x80", 4), wxConfigBase::Type_Integer,
         [](wxConfigBase& c) { EXPECT_EQ(c.ReadLong("Numbers/Min", 0), INT32_MIN); }},
        {"Numbers/Wide", [](wxConfigBase& c) { return c.Write("Numbers/Wide", 5000000000L); },
         REG_SZ, std::string("5000000000", 11), wxConfigBase::Type_String,
         [](wxConfigBase& c) { EXPECT_EQ(c.ReadLong("Numbers/Wide", 0), 5000000000L); }},
        {"Numbers/On", [](wxConfigBase& c) { return c.Write("Numbers/On", true); },
         REG_DWORD, std::string("\x01\0\0\0", 4), wxConfigBase::Type_Integer,
         [](wxConfigBase& c) { EXPECT_TRUE(c.ReadBool("Numbers/On", false)); }},
        {"Numbers/Off", [](wxConfigBase& c) { return c.Write("Numbers/Off", false); },
         REG_DWORD, std::string(4, '\0'), wxConfigBase::Type_Integer,
         [](wxConfigBase& c) { EXPECT_FALSE(c.ReadBool("Numbers/Off", true)); }},
        {"Numbers/Ratio", [](wxConfigBase& c) { return c.Write("Numbers/Ratio", 1234.5678); },
         REG_SZ, std::string("1234.5678", 10), wxConfigBase::Type_String,
         [](wxConfigBase& c) { EXPECT_DOUBLE_EQ(c.ReadDouble("Numbers/Ratio", 0), 1234.5678); }},
        {"Text/Name", [](wxConfigBase& c) { return c.Write("Text/Name", wxString(L"Gr\u00fc\u00dfe, $HOME")); },
         REG_SZ, std::string("Gr\xfc\xdf" "e, $HOME", 13), wxConfigBase::Type_String,
         [](wxConfigBase& c) {
             // With expansion on, $HOME would be replaced by the environment's value and the
             // comparison would depend on the machine. It is switched on again for the rows that
             // follow.
             c.SetExpandEnvVars(false);
             EXPECT_EQ(c.Read("Text/Name", wxString()), wxString(L"Gr\u00fc\u00dfe, $HOME"));
             c.SetExpandEnvVars(true);
         }},
        {"Text/Digits", [](wxConfigBase& c) { return c.Write("Text/Digits", wxString("42")); },
         REG_SZ, std::string("42", 3), wxConfigBase::Type_String,
         [](wxConfigBase& c) { EXPECT_EQ(c.ReadLong("Text/Digits", 0), 42); }},
        {"Text/Empty", [](wxConfigBase& c) { return c.Write("Text/Empty", wxString()); },
         REG_SZ, std::string(1, '\0'), wxConfigBase::Type_String,
         [](wxConfigBase& c) { EXPECT_EQ(c.Read("Text/Empty", wxString("x")), wxString()); }},
    };
    {
        // The writing object lives only in this block, so the checks below use a second one that
        // has nothing left over from the writes.
        wxRegConfig config(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        for (const Case& c : cases)
            EXPECT_TRUE(c.write(config)) << c.key;
    }
    // Make the next reads come from the file itself.
    std::string hive = platform::RootPath("HKEY_CURRENT_USER.reg");
    // The contents stay the same; replacing the file is what makes the registry take the hive as
    // changed and parse it again. Without this the checks could pass on values held in memory and
    // never test the text format.
    ASSERT_TRUE(platform::WriteFileAtomic(hive, kelvo::test::ReadFile(hive)));

    wxRegConfig config(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    for (const Case& c : cases) {
        std::string key = c.key;
        // Splits at the slash, "Numbers/Port" giving "Numbers" and "Port", because the registry
        // needs the group as a subkey joined by a backslash and the entry as a value name.
        std::string group = key.substr(0, key.find('/')), name = key.substr(key.find('/') + 1);
        auto raw = Raw(HKEY_CURRENT_USER, std::string(kRoot) + "\\" + group, name.c_str());
        EXPECT_EQ(raw.first, c.regType) << c.key;
        EXPECT_EQ(raw.second, c.regData) << c.key;
        EXPECT_EQ(config.GetEntryType(c.key), c.entryType) << c.key;
        // The same entry asked for as "NUMBERS/PORT": lookups through the config object must
        // ignore case in both group and entry.
        EXPECT_EQ(config.GetEntryType(wxString(c.key).Upper()), c.entryType) << c.key;
        c.check(config);
    }
}

TEST(RegConfig, ReadsStoredValuesAsTheWindowsClassDoes)
{
    std::string group = std::string(kRoot) + "\\Stored";
    // The s suffix keeps the zero bytes, making a full four-byte 42. The next value contains no
    // zero byte and needs no suffix.
    SetRaw(HKEY_CURRENT_USER, group, "Dword", REG_DWORD, "\x2a\0\0\0"s);
    SetRaw(HKEY_CURRENT_USER, group, "Negative", REG_DWORD, "\xff\xff\xff\xff");
    SetRaw(HKEY_CURRENT_USER, group, "Word", REG_SZ, std::string("twelve", 7));
    SetRaw(HKEY_CURRENT_USER, group, "Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x", 9));
    SetRaw(HKEY_CURRENT_USER, group, "Blob", REG_BINARY, "\x01\x02");
    // Two bytes under a type that needs four: the type can still be reported, but there is no
    // valid number to read.
    SetRaw(HKEY_CURRENT_USER, group, "Odd", REG_DWORD, "\x01\x02");

    wxRegConfig config(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    // Keeps %TEMP% as the literal text that was stored.
    config.SetExpandEnvVars(false);
    struct Case {
        const char* key;
        wxString asString;  // "<default>" when the read fails
        long asLong;        // -999 when the read fails
        wxConfigBase::EntryType type;
    } cases[] = {
        {"Stored/Dword", "42", 42, wxConfigBase::Type_Integer},
        {"Stored/Negative", "-1", -1, wxConfigBase::Type_Integer},
        {"Stored/Word", "twelve", -999, wxConfigBase::Type_String},
        {"Stored/Expand", "%TEMP%\\x", -999, wxConfigBase::Type_String},
        {"Stored/Blob", "<default>", -999, wxConfigBase::Type_Unknown},
        {"Stored/Odd", "<default>", -999, wxConfigBase::Type_Integer},  // but unreadable
        {"Stored/Missing", "<default>", -999, wxConfigBase::Type_Unknown},
        {"Nowhere/Missing", "<default>", -999, wxConfigBase::Type_Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config.Read(c.key, wxString("<default>")), c.asString) << c.key;
        // -999 is none of the stored values, so getting it back means the read failed. "twelve"
        // has to fail this way and not come out as 0.
        EXPECT_EQ(config.ReadLong(c.key, -999), c.asLong) << c.key;
        EXPECT_EQ(config.GetEntryType(c.key), c.type) << c.key;
    }
    wxMemoryBuffer buf;
    // Binary data is refused as text and as a number, and comes back only through the buffer
    // overload, with its exact length.
    ASSERT_TRUE(config.Read("Stored/Blob", &buf));
    EXPECT_EQ(std::string(static_cast<char*>(buf.GetData()), buf.GetDataLen()), "\x01\x02");
    // A read of a missing entry writes nothing back.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kRoot) + "\\Nowhere"));
}

TEST(RegConfig, GroupsAreSubkeysAndEnumerate)
{
    wxRegConfig config(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kRoot));  // made by opening
    ASSERT_TRUE(config.Write("Mail/Server", wxString("pop.example")));
    ASSERT_TRUE(config.Write("Mail/Port", 110L));
    ASSERT_TRUE(config.Write("Mail/Filter/Size", 4096L));
    ASSERT_TRUE(config.Write("Connection/Entry", wxString("Iridium")));
    ASSERT_TRUE(config.Write("TopLevel", 1L));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::string(kRoot) + "\\Mail\\Filter"));

    EXPECT_EQ(config.GetPath(), "");
    // Groups come back sorted by name, although Mail was written before Connection.
    EXPECT_EQ(Groups(config), (std::vector<wxString>{"Connection", "Mail"}));
    EXPECT_EQ(Entries(config), std::vector<wxString>{"TopLevel"});
    EXPECT_EQ(config.GetNumberOfGroups(), 2u);
    // The recursive counts take in all levels below the current path: Connection, Mail and
    // Mail/Filter are three groups; TopLevel, Server, Port, Size and Entry are five entries.
    EXPECT_EQ(config.GetNumberOfGroups(true), 3u);
    EXPECT_EQ(config.GetNumberOfEntries(), 1u);
    EXPECT_EQ(config.GetNumberOfEntries(true), 5u);

    // A name is either a group or an entry here, never both. A leading slash starts from the top,
    // and "Server" alone is not found because it lies inside Mail, not at the current path.
    struct Case {
        const char* name;
        bool group;
        bool entry;
    } cases[] = {
        {"Mail", true, false},   {"MAIL", true, false},         {"mail/server", false, true},
        {"Mail/Filter", true, false}, {"/Mail/Filter/Size", false, true}, {"Mail/Nope", false, false},
        {"Server", false, false}, {"TopLevel", false, true},    {"Nope", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config.HasGroup(c.name), c.group) << c.name;
        EXPECT_EQ(config.HasEntry(c.name), c.entry) << c.name;
    }
    EXPECT_EQ(config.GetPath(), "");  // the checks above left the path alone

    config.SetPath("Mail");
    EXPECT_EQ(config.GetPath(), "/Mail");
    // Entries keep the order they were written in, Server before Port, where groups are sorted.
    EXPECT_EQ(Entries(config), (std::vector<wxString>{"Server", "Port"}));
    EXPECT_EQ(Groups(config), std::vector<wxString>{"Filter"});
    EXPECT_EQ(config.ReadLong("Filter/Size", 0), 4096);
    EXPECT_EQ(config.Read("../Connection/Entry", wxString()), "Iridium");
    // Resolved from /Mail: into Filter, back up, into Filter again, then "." and the trailing
    // slash add nothing, which leaves /Mail/Filter.
    config.SetPath("Filter/../Filter/./");
    EXPECT_EQ(config.GetPath(), "/Mail/Filter");
    EXPECT_EQ(config.ReadLong("Size", 0), 4096);
    config.SetPath("/Connection");
    EXPECT_EQ(config.GetPath(), "/Connection");
    // One step up from /Connection is already the top; the second is ignored and must not climb
    // out of the application's own key.
    config.SetPath("../..");
    EXPECT_EQ(config.GetPath(), "");
    config.SetPath("/Nothing/Here");  // moving to a missing group creates nothing
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kRoot) + "\\Nothing"));
    // Listing and counting at a path with no key behind it give nothing, with no error.
    EXPECT_TRUE(Entries(config).empty());
    EXPECT_EQ(config.GetNumberOfGroups(true), 0u);
}

TEST(RegConfig, RenamingAndDeleting)
{
    wxRegConfig config(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    ASSERT_TRUE(config.Write("Misc/Count", 7L));
    ASSERT_TRUE(config.Write("Misc/Other", wxString("x")));
    ASSERT_TRUE(config.Write("Old/Deep/Value", 3L));
    ASSERT_TRUE(config.Write("Old/Name", wxString("n")));
    ASSERT_TRUE(config.Write("Taken/x", 1L));

    config.SetPath("/Misc");
    // Both names are plain entry names within the current group, so the path is set to /Misc
    // first.
    EXPECT_TRUE(config.RenameEntry("Count", "Total"));
    // A rename has to carry the stored type along; copying the value as text would turn the number
    // into a string.
    EXPECT_EQ(config.GetEntryType("Total"), wxConfigBase::Type_Integer);
    EXPECT_EQ(config.ReadLong("Total", 0), 7);
    EXPECT_FALSE(config.HasEntry("Count"));
    // "other" collides with the existing "Other". The refused rename leaves Total in place, which
    // the deletions further down depend on.
    EXPECT_FALSE(config.RenameEntry("Total", "other"));  // taken, whatever its case
    EXPECT_FALSE(config.RenameEntry("Missing", "New"));

    config.SetPath("/");
    EXPECT_TRUE(config.RenameGroup("Old", "New"));
    EXPECT_FALSE(config.HasGroup("Old"));
    // The whole subtree moves with the group, nested groups and value types included.
    EXPECT_EQ(config.ReadLong("New/Deep/Value", 0), 3);
    EXPECT_EQ(config.GetEntryType("New/Deep/Value"), wxConfigBase::Type_Integer);
    EXPECT_EQ(config.Read("New/Name", wxString()), "n");
    EXPECT_FALSE(config.RenameGroup("New", "Taken"));
    // The source is missing, so the rename fails, and it must not leave an empty target group
    // behind.
    EXPECT_FALSE(config.RenameGroup("Missing", "Fresh"));
    EXPECT_FALSE(config.HasGroup("Fresh"));

    // Deleting the last entry of a group deletes the group unless told not to.
    EXPECT_TRUE(config.DeleteEntry("Taken/x", false));
    EXPECT_TRUE(config.HasGroup("Taken"));
    // Misc still holds Other after this, so the group stays; deleting Other then empties it and
    // removes it.
    EXPECT_TRUE(config.DeleteEntry("Misc/Total"));
    EXPECT_TRUE(config.HasGroup("Misc"));
    EXPECT_TRUE(config.DeleteEntry("Misc/Other"));
    EXPECT_FALSE(config.HasGroup("Misc"));
    EXPECT_FALSE(config.DeleteEntry("Misc/Other"));

    EXPECT_TRUE(config.DeleteGroup("New"));
    EXPECT_FALSE(config.HasGroup("New"));
    // Deleting a group that does not exist counts as success, unlike deleting a missing entry,
    // which returned false above.
    EXPECT_TRUE(config.DeleteGroup("Never"));

    EXPECT_TRUE(config.DeleteAll());
    // The application's own key goes too, but the vendor key above it stays, as other applications
    // may keep settings there.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kRoot));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Brenmoor, LLC"));
    // The object stays usable after DeleteAll: the next write creates the root key again.
    ASSERT_TRUE(config.Write("Again/x", 1L));
    EXPECT_EQ(config.ReadLong("Again/x", 0), 1);
}

TEST(RegConfig, MachineWideValuesAreReadUnderTheUsersOwn)
{
    std::string global = std::string(kRoot) + "\\Gateway";
    // Host is going to exist in both hives and Timeout only here, so one shows which hive wins and
    // the other shows the fallback.
    SetRaw(HKEY_LOCAL_MACHINE, global, "Host", REG_SZ, std::string("machine", 8));
    SetRaw(HKEY_LOCAL_MACHINE, global, "Timeout", REG_DWORD, "\x3c\0\0\0"s);
    SetRaw(HKEY_LOCAL_MACHINE, std::string(kRoot) + "\\MachineOnly", "x", REG_SZ, std::string("1", 2));

    wxRegConfig both(kApp, kVendor);  // the default style reads the machine-wide key too
    // Writes go to the user's hive alone; the raw read further down confirms that the machine's
    // Host is unchanged.
    ASSERT_TRUE(both.Write("Gateway/Host", wxString("user")));
    EXPECT_EQ(both.Read("Gateway/Host", wxString()), "user");
    // 0x3c is 60, found in the machine's hive because the user's Gateway has no Timeout.
    EXPECT_EQ(both.ReadLong("Gateway/Timeout", 0), 60);
    EXPECT_EQ(both.GetEntryType("Gateway/Timeout"), wxConfigBase::Type_Integer);
    // The two hives are merged: Gateway exists in both but is listed once, and MachineOnly is
    // added from the machine's side.
    EXPECT_EQ(Groups(both), (std::vector<wxString>{"Gateway", "MachineOnly"}));
    both.SetPath("Gateway");
    // The same holds for entries: the user's Host comes first and is not repeated, then the
    // machine's Timeout follows.
    EXPECT_EQ(Entries(both), (std::vector<wxString>{"Host", "Timeout"}));
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, global, "Host").second, std::string("machine", 8));

    // With the local style alone the machine's hive is out of sight: Timeout falls back to the
    // default 0, and Gateway is listed only because Host was written to the user's hive above.
    wxRegConfig local(kApp, kVendor, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(local.ReadLong("Gateway/Timeout", 0), 0);
    EXPECT_FALSE(local.HasGroup("MachineOnly"));
    EXPECT_EQ(Groups(local), std::vector<wxString>{"Gateway"});
}

// Checks how the root key is put together: "Software", then vendor, then application, with an
// empty vendor left out. A local name replaces both, as in the third row.
TEST(RegConfig, RootFollowsTheNames)
{
    struct Case {
        bool withApp;  // an application object named "QTK Kelvo" by "Brenmoor, LLC"
        const char* app;
        const char* vendor;
        const char* localName;
        const char* root;
    } cases[] = {
        {false, "App", "Vendor", "", "Software\\Vendor\\App"},
        {false, "App", "", "", "Software\\App"},
        {false, "App", "Vendor", "Elsewhere\\Settings", "Software\\Elsewhere\\Settings"},
        // Empty names come from the application object.
        {true, "", "", "", "Software\\Brenmoor, LLC\\QTK Kelvo"},
        {true, "Mine", "", "", "Software\\Brenmoor, LLC\\Mine"},
        {true, "", "Other", "", "Software\\Other\\QTK Kelvo"},
    };
    wxAppConsole* app = new wxAppConsole;
    app->SetAppName(kApp);
    app->SetVendorName(kVendor);
    for (const Case& c : cases) {
        // Rows without an application object need the instance cleared, or the empty vendor in the
        // second row would be filled in from app and the root would gain a level.
        wxApp::SetInstance(c.withApp ? app : nullptr);
        wxRegConfig config(c.app, c.vendor, c.localName, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        EXPECT_EQ(config.LocalRoot(), c.root) << c.app << "/" << c.vendor;
        // The local style reads no machine-wide key, so there is no global root.
        EXPECT_TRUE(config.GlobalRoot().empty());
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, c.root)) << c.root;
        ASSERT_TRUE(config.Write("Group/Value", 1L));
        // Reads below the expected root directly, proving that writes land where LocalRoot says
        // they do.
        EXPECT_EQ(Raw(HKEY_CURRENT_USER, std::string(c.root) + "\\Group", "Value").first, REG_DWORD);
    }
    // No style is given, so the machine-wide key takes part under the same relative path as the
    // user's.
    wxRegConfig withGlobal("App", "Vendor");
    EXPECT_EQ(withGlobal.GlobalRoot(), "Software\\Vendor\\App");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\App"));  // only read, never made
    // The library's global pointer is cleared before the object is deleted, so nothing run later
    // in this process can reach a freed application.
    wxApp::SetInstance(nullptr);
    delete app;
}

}  // namespace
