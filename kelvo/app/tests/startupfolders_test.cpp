// Where the program finds its own folder, its spool folder and the first-run mark.
#include "kelvo/app/startupfolders.h"
#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// Checks how the program folder, the spool folder and the first-run mark are determined, using
// temporary files, environment variables and values under the machine-wide registry key. The
// helpers create that key when it is missing, and write or look up single values in it. Registry
// values stay in place from one step to the next within a test, so the checks that need a value to
// be absent come first.
void SetMachineString(const char* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The size counts the terminating zero, as REG_SZ data should: an empty string is stored as
    // one byte, which differs from having no value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>(value.size() + 1)));
    RegCloseKey(key);
}

void SetMachineNumber(const char* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

// False when the key is missing as well as when only the value is.
bool MachineValueExists(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // With no type or data buffer requested, the query succeeds for a value of any type or length.
    bool found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
public:
    // A null value unsets the variable, while "" sets it to empty; the tests need both. The name
    // is kept as a pointer, so it must outlive this object.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        // Copied before the change below, since setenv or unsetenv may invalidate the pointer from
        // getenv.
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Separates a variable that was unset from one that was empty, so each is restored as it
        // was.
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(StartupFolders, ProgramDirectoryRules)
{
    // A program file in a folder of its own, and one reachable along PATH.
    std::string here = TempPath("work");
    std::string bin = TempPath("bin");
    platform::MakeDirs(here + "/sub");
    platform::MakeDirs(bin);
    // Empty files will do, as the lookup only has to find them.
    WriteFile(here + "/sub/kelvo", "");
    WriteFile(bin + "/kelvo-path", "");
    // The missing first entry shows that the search carries on to the next folder.
    std::string path = "/nonexistent:" + bin;

    struct Case {
        const char* what;
        const char* myAppDir;  // null: unset
        std::string argv0;
        std::string current;
        std::string expected;
    } cases[] = {
        {"MYAPPDIR wins over everything", "/opt/kelvo", "/usr/bin/kelvo", here, "/opt/kelvo"},
        {"an empty MYAPPDIR counts as unset", "", "/usr/bin/kelvo", here, "/usr/bin"},
        {"absolute argv[0]: its folder", nullptr, "/usr/local/bin/kelvo", here, "/usr/local/bin"},
        {"relative argv[0] found from the current folder", nullptr, "sub/kelvo", here,
         here + "/sub"},
        {"current folder with a trailing slash", nullptr, "sub/kelvo", here + "/", here + "/sub"},
        {"a bare name in the current folder", nullptr, "kelvo", here + "/sub", here + "/sub"},
        {"a bare name found along PATH", nullptr, "kelvo-path", here, bin},
        {"a relative path is not looked up along PATH", nullptr, "x/kelvo-path", here, ""},
        {"found nowhere", nullptr, "missing", here, ""},
    };
    // Replaces PATH for the whole table, so programs installed on the machine cannot affect the
    // results.
    ScopedEnv pathEnv("PATH", path.c_str());
    for (const Case& c : cases) {
        // Restored at the end of each pass, so no row sees the MYAPPDIR of the row before.
        ScopedEnv env("MYAPPDIR", c.myAppDir);
        EXPECT_EQ(c.expected, FindProgramDirectory(c.argv0, c.current, "MYAPPDIR")) << c.what;
    }
}

TEST(StartupFolders, SpoolDirectoryRules)
{
    // This folder is not created here, yet it is the expected fallback: the spool path is built
    // from its name.
    std::string program = TempPath("program");
    std::string elsewhere = TempPath("elsewhere");
    platform::MakeDirs(elsewhere);

    struct Case {
        const char* what;
        bool set;  // false: no machine-wide value
        std::string spoolDir;
        std::string expected;
    } cases[] = {
        {"no machine-wide value", false, "", program + "/spool"},
        {"an existing folder", true, elsewhere, elsewhere + "/spool"},
        {"an existing folder with a trailing slash", true, elsewhere + "/", elsewhere + "/spool"},
        {"a folder that does not exist", true, "/nonexistent/kelvo", program + "/spool"},
        {"an empty value", true, "", program + "/spool"},
    };
    for (const Case& c : cases) {
        // Nothing removes the value between rows, so the row without one has to stay first. Each
        // later row overwrites the value before it.
        if (c.set)
            SetMachineString("SpoolDir", c.spoolDir);
        EXPECT_EQ(c.expected, FindSpoolDirectory(program)) << c.what;
    }
}

TEST(StartupFolders, FirstRunIsSeenOnceAndDeleted)
{
    EXPECT_FALSE(TakeFirstRunFlag()) << "no machine-wide key";

    // A stored zero means no first run, and asking must not delete it.
    SetMachineNumber("FirstRun", 0);
    EXPECT_FALSE(TakeFirstRunFlag());
    EXPECT_TRUE(MachineValueExists("FirstRun")) << "a zero is left as it is";

    SetMachineNumber("FirstRun", 1);
    // Taking the flag also removes it: the 1 gives true once, then the value is gone and the next
    // call gives false.
    EXPECT_TRUE(TakeFirstRunFlag());
    EXPECT_FALSE(MachineValueExists("FirstRun"));
    EXPECT_FALSE(TakeFirstRunFlag()) << "the next start is no first run";
}
