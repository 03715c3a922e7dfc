// The version profile behind GetVersionExA, and the system's message texts.
#include "platform/system/formatmessage.h"
#include "platform/system/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(VersionProfile, EachProfileGivesItsVersionAndFamily)
{
    // "ME" is in capitals on purpose: profile names are matched without regard to case.
    const struct {
        const char* name;
        DWORD major, minor, platformId;
    } cases[] = {
        {"95", 4, 0, VER_PLATFORM_WIN32_WINDOWS}, {"98", 4, 10, VER_PLATFORM_WIN32_WINDOWS},
        {"ME", 4, 90, VER_PLATFORM_WIN32_WINDOWS}, {"nt4", 4, 0, VER_PLATFORM_WIN32_NT},
        {"2000", 5, 0, VER_PLATFORM_WIN32_NT},    {"xp", 5, 1, VER_PLATFORM_WIN32_NT},
        {"vista", 6, 0, VER_PLATFORM_WIN32_NT},   {"7", 6, 1, VER_PLATFORM_WIN32_NT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::system::SetVersionProfile(c.name));
        OSVERSIONINFOA v;
        // The fill makes a field that the call leaves unwritten show up as a wrong value. The size
        // has to be set after it, since the fill overwrites that too.
        std::memset(&v, 0xEE, sizeof v);
        v.dwOSVersionInfoSize = sizeof v;
        ASSERT_TRUE(GetVersionExA(&v));
        EXPECT_EQ(c.major, v.dwMajorVersion);
        EXPECT_EQ(c.minor, v.dwMinorVersion);
        EXPECT_EQ(c.platformId, v.dwPlatformId);
        // The text must end inside its array; the filled bytes hold no NUL of their own.
        EXPECT_LT(std::strlen(v.szCSDVersion), sizeof v.szCSDVersion);
    }
}

// No profile is set here. The expected values are those of "7", which is also the last profile of
// the test above, so they hold whether this test runs alone or after it.
TEST(VersionProfile, WithoutAProfileOrWithAnUnknownOneTheMachineIs64BitWindows7AsAdministrator)
{
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(6u, v.dwMajorVersion);
    EXPECT_EQ(1u, v.dwMinorVersion);
    EXPECT_EQ(7601u, v.dwBuildNumber);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), v.dwPlatformId);
    EXPECT_EQ("7", platform::system::VersionProfile());
    platform::system::VersionFacts facts = platform::system::CurrentVersionFacts();
    EXPECT_TRUE(facts.is64Bit);
    EXPECT_TRUE(facts.administrator);

    // An unknown name is refused and leaves the current profile in place.
    EXPECT_FALSE(platform::system::SetVersionProfile("3.11"));
    EXPECT_EQ("7", platform::system::VersionProfile());

    // A structure even one byte short is refused, so callers must set the size before each first
    // use.
    v.dwOSVersionInfoSize = sizeof v - 1;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(FormatMessage, SystemTextsInACallersBufferOrAnAllocatedOne)
{
    char text[128];
    // The system's texts end in CR LF, and the returned count includes these two but not the NUL.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 2,
                             0, text, sizeof text, nullptr);
    EXPECT_EQ("The system cannot find the file specified.\r\n", std::string(text));
    EXPECT_EQ(std::strlen(text), n);

    // Too small for the text and its NUL: nothing.
    char small[10];
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, sizeof small,
                                 nullptr));

    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // that receives the block, hence the cast. The size of 0 sets no minimum, and the caller must
    // release the block with LocalFree.
    char* block = nullptr;
    n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 1010, 0,
                       reinterpret_cast<LPSTR>(&block), 0, nullptr);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ("The configuration registry key is invalid.\r\n", std::string(block));
    EXPECT_EQ(std::strlen(block), n);
    LocalFree(block);

    // A code without a text, and a source other than the system.
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 4242, 0, text, sizeof text,
                                 nullptr));
    // Code 2 has a system text, as seen above, so the zero comes from the source and not from the
    // code.
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 2, 0, text, sizeof text, nullptr));
}

}  // namespace
