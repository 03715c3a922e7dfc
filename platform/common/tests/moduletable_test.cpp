// The module table: library names as programs write them, functions registered in several
// pieces, the version hook, functions and libraries taken away by tests, and the load count.
#include "platform/common/moduletable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

int First() { return 1; }
int Second() { return 2; }
int Control() { return 3; }

template <typename F>
FARPROC Proc(F* f)
{
    return reinterpret_cast<FARPROC>(f);
}

int Call(FARPROC proc)
{
    return reinterpret_cast<int (*)()>(proc)();
}

class ModuleTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform::RegisterModule("Testlib32", {{"First", Proc(&First)}});
        // A second registration of the library adds to it.
        platform::RegisterModule("TESTLIB32.DLL", {{"Second", Proc(&Second)}});
        platform::RegisterModule("Testctl32.ocx", {{"DllRegisterServer", Proc(&Control)}});
    }
    void TearDown() override
    {
        platform::RestoreExports();
        platform::SetExportOfferedHook(nullptr);
    }
};

TEST_F(ModuleTableTest, LibraryNamesAsProgramsWriteThem)
{
    HMODULE dll = LoadLibraryA("testlib32.dll");
    HMODULE ocx = LoadLibraryA("testctl32.ocx");
    ASSERT_NE(nullptr, dll);
    ASSERT_NE(nullptr, ocx);
    struct Case {
        const char* name;
        HMODULE expected;
    };
    const Case cases[] = {
        {"Testlib32", dll},
        {"TESTLIB32.DLL", dll},
        {"testlib32.Dll", dll},
        {"C:\\WINDOWS\\system32\\testlib32.dll", dll},
        {"Testctl32.ocx", ocx},
        {"TESTCTL32.OCX", ocx},
        {"Testctl32", nullptr},      // ".dll" is implied, not ".ocx"
        {"testlib32.ocx", nullptr},  // an extension given is kept
        {"testlib", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        HMODULE module = LoadLibraryA(c.name);
        EXPECT_EQ(c.expected, module);
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_TRUE(FreeLibrary(ocx));
}

TEST_F(ModuleTableTest, FunctionsByTheirExactName)
{
    HMODULE dll = LoadLibraryA("Testlib32");
    ASSERT_NE(nullptr, dll);
    ASSERT_NE(nullptr, GetProcAddress(dll, "First"));
    ASSERT_NE(nullptr, GetProcAddress(dll, "Second"));
    EXPECT_EQ(1, Call(GetProcAddress(dll, "First")));
    EXPECT_EQ(2, Call(GetProcAddress(dll, "Second")));
    EXPECT_EQ(nullptr, GetProcAddress(dll, "first"));  // function names keep their case
    EXPECT_EQ(nullptr, GetProcAddress(dll, "DllRegisterServer"));  // in the other library
    EXPECT_EQ(nullptr, GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))));
    EXPECT_EQ(nullptr, GetProcAddress(nullptr, "First"));
    int notAModule = 0;
    EXPECT_EQ(nullptr, GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "First"));

    // A function registered again takes the newer address.
    platform::RegisterModule("testlib32", {{"Third", Proc(&First)}});
    platform::RegisterModule("testlib32", {{"Third", Proc(&Second)}});
    EXPECT_EQ(2, Call(GetProcAddress(dll, "Third")));
    EXPECT_TRUE(FreeLibrary(dll));
}

std::string g_askedLibrary;

bool NoSecond(const char* library, const char* function)
{
    g_askedLibrary = library;
    return std::strcmp(function, "Second") != 0;
}

TEST_F(ModuleTableTest, TheVersionHookAndTestsDecideWhatIsOffered)
{
    HMODULE dll = LoadLibraryA("Testlib32");
    ASSERT_NE(nullptr, dll);
    platform::SetExportOfferedHook(&NoSecond);
    EXPECT_NE(nullptr, GetProcAddress(dll, "First"));
    EXPECT_EQ(nullptr, GetProcAddress(dll, "Second"));
    EXPECT_EQ("testlib32.dll", g_askedLibrary);  // the table's form of the name
    platform::SetExportOfferedHook(nullptr);
    EXPECT_NE(nullptr, GetProcAddress(dll, "Second"));

    // A function taken away, then the whole control; both come back.
    platform::TakeAwayExport("TESTLIB32", "First");
    platform::TakeAwayExport("testctl32.ocx", nullptr);
    EXPECT_EQ(nullptr, GetProcAddress(dll, "First"));
    EXPECT_NE(nullptr, GetProcAddress(dll, "Second"));
    EXPECT_EQ(nullptr, LoadLibraryA("Testctl32.ocx"));
    platform::RestoreExports();
    EXPECT_NE(nullptr, GetProcAddress(dll, "First"));
    HMODULE ocx = LoadLibraryA("Testctl32.ocx");
    ASSERT_NE(nullptr, ocx);
    EXPECT_EQ(3, Call(GetProcAddress(ocx, "DllRegisterServer")));

    // A library taken away while loaded offers nothing more.
    platform::TakeAwayExport("Testctl32.ocx", nullptr);
    EXPECT_EQ(nullptr, GetProcAddress(ocx, "DllRegisterServer"));
    EXPECT_TRUE(FreeLibrary(ocx));
    EXPECT_TRUE(FreeLibrary(dll));
}

TEST_F(ModuleTableTest, KelvosDiagnosticLibraryIsInstalledWithoutFunctions)
{
    // kelvo loads it by name at start and holds it until exit without calling into it.
    HMODULE harrowdek = LoadLibraryA("Harrowdek.dll");
    ASSERT_NE(nullptr, harrowdek);
    EXPECT_EQ(harrowdek, LoadLibraryA("HARROWDEK"));
    EXPECT_EQ(nullptr, GetProcAddress(harrowdek, "DllMain"));
    EXPECT_TRUE(FreeLibrary(harrowdek));
    EXPECT_TRUE(FreeLibrary(harrowdek));
    EXPECT_FALSE(FreeLibrary(harrowdek));
}

TEST_F(ModuleTableTest, FreeLibraryCountsTheLoads)
{
    HMODULE a = LoadLibraryA("Testlib32");
    HMODULE b = LoadLibraryA("testlib32.dll");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_FALSE(FreeLibrary(a));  // freed as often as loaded
    EXPECT_FALSE(FreeLibrary(nullptr));
    // The handle still names the library; a later load gives it again.
    EXPECT_EQ(a, LoadLibraryA("Testlib32"));
    EXPECT_TRUE(FreeLibrary(a));
}

}  // namespace
