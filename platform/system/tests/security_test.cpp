// Single facts of the version profile, and the token, identifier and WOW64 functions that the
// module table offers by profile.
#include "platform/common/moduletable.h"
#include "platform/common/lasterror.h"
#include "platform/system/security.h"
#include "platform/system/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::system::CurrentVersionFacts;
using platform::system::SetVersionProfile;

TEST(VersionFacts, SingleFactsChangeTheProfileUntilAProfileIsSetAgain)
{
    // The numbers are set one by one here, without naming a profile, and GetVersionExA must report
    // them at once.
    ASSERT_TRUE(platform::system::SetVersionNumbers(VER_PLATFORM_WIN32_NT, 3, 51, 1057));
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(3u, v.dwMajorVersion);
    EXPECT_EQ(51u, v.dwMinorVersion);
    EXPECT_EQ(1057u, v.dwBuildNumber);

    ASSERT_TRUE(platform::system::SetVersionIs64Bit(false));
    ASSERT_TRUE(platform::system::SetUserIsAdministrator(false));
    EXPECT_FALSE(CurrentVersionFacts().is64Bit);
    EXPECT_FALSE(CurrentVersionFacts().administrator);

    // Setting a profile replaces both facts switched off above: the xp profile is 64-bit with an
    // administrator again.
    ASSERT_TRUE(SetVersionProfile("xp"));
    platform::system::VersionFacts f = CurrentVersionFacts();
    EXPECT_EQ(5u, f.major);
    EXPECT_EQ(1u, f.minor);
    EXPECT_TRUE(f.is64Bit);
    EXPECT_TRUE(f.administrator);

    // 9x, NT 4 and 2000 are never 64-bit.
    for (const char* name : {"95", "98", "me", "nt4", "2000"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SetVersionProfile(name));
        // The call succeeds, but the fact stays false for these profiles, so its result does not
        // tell whether the machine is now 64-bit.
        ASSERT_TRUE(platform::system::SetVersionIs64Bit(true));
        EXPECT_FALSE(CurrentVersionFacts().is64Bit);
    }
}

typedef BOOL (*CheckFn)(HANDLE, PSID, PBOOL);

// Whether the Administrators group holds the process's token, asked as the programs ask.
bool AdminMember(bool& checked)
{
    // The identifier has two parts below the NT authority, the built-in domain and the
    // administrators' group; the six zeros fill the unused places.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                         0, 0, 0, 0, 0, 0, &sid));
    BOOL member = FALSE;
    // A null token asks about the caller's own token. The call's result and the membership are
    // kept apart, because "not a member" is an answer and not a failure.
    checked = CheckTokenMembership(nullptr, sid, &member) != FALSE;
    // FreeSid returns null when it has freed the identifier.
    EXPECT_EQ(nullptr, FreeSid(sid));
    return member != FALSE;
}

TEST(Security, TheAdministratorsGroupHoldsTheTokenOnlyForAnAdministrator)
{
    ASSERT_TRUE(SetVersionProfile("7"));
    bool checked = false;
    EXPECT_TRUE(AdminMember(checked));
    EXPECT_TRUE(checked);
    ASSERT_TRUE(platform::system::SetUserIsAdministrator(false));
    // The call must still succeed here; only the answer changes with the user.
    EXPECT_FALSE(AdminMember(checked));
    EXPECT_TRUE(checked);

    // Everyone always; another group never; a token handle or a foreign identifier fails.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr, other = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x227, 0, 0, 0, 0, 0, 0, &other));
    BOOL member = FALSE;
    EXPECT_TRUE(CheckTokenMembership(nullptr, everyone, &member));
    EXPECT_TRUE(member);
    EXPECT_TRUE(CheckTokenMembership(nullptr, other, &member));
    EXPECT_FALSE(member);
    // The address of a local variable serves as a handle that is not null and names no token.
    int token = 0;
    EXPECT_FALSE(CheckTokenMembership(&token, everyone, &member));
    // A zeroed block that is large enough to be read but does not form an identifier.
    int notASid[8] = {};
    EXPECT_FALSE(CheckTokenMembership(nullptr, notASid, &member));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SID), GetLastError());
    FreeSid(everyone);
    FreeSid(other);

    PSID sid = nullptr;
    // An identifier holds at most eight parts, so nine are refused, and so is a missing authority.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_FALSE(AllocateAndInitializeSid(nullptr, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
}

// The two columns differ only for nt4, which has the WOW64 functions but not CheckTokenMembership.
// AllocateAndInitializeSid and FreeSid are there in every profile.
TEST(Security, ModuleTableOffersTheFunctionsTheProfilesWindowsHas)
{
    const struct {
        const char* profile;
        bool checkToken, wow64;
    } cases[] = {
        {"95", false, false},  {"98", false, false},  {"me", false, false},
        {"nt4", false, true},  {"2000", true, true},  {"xp", true, true},
        {"vista", true, true}, {"7", true, true},
    };
    // Both modules are loaded once, before any profile is set in this test. The lookups must
    // follow the profile at the time of each GetProcAddress call, not at the time of loading. The
    // second name has no extension and a capital letter, and must still be found.
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    HMODULE kernel = LoadLibraryA("Kernel32");
    ASSERT_NE(nullptr, advapi);
    ASSERT_NE(nullptr, kernel);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(SetVersionProfile(c.profile));
        EXPECT_EQ(c.checkToken, GetProcAddress(advapi, "CheckTokenMembership") != nullptr);
        EXPECT_NE(nullptr, GetProcAddress(advapi, "AllocateAndInitializeSid"));
        EXPECT_NE(nullptr, GetProcAddress(advapi, "FreeSid"));
        EXPECT_EQ(c.wow64, GetProcAddress(kernel, "IsWow64Process") != nullptr);
        EXPECT_EQ(c.wow64, GetProcAddress(kernel, "Wow64DisableWow64FsRedirection") != nullptr);
        EXPECT_EQ(c.wow64, GetProcAddress(kernel, "Wow64RevertWow64FsRedirection") != nullptr);
    }

    // Tests take a function away and put it back.
    ASSERT_TRUE(SetVersionProfile("7"));
    // The change holds for the whole table until RestoreExports, so leaving that out would reach
    // into later tests.
    platform::TakeAwayExport("advapi32.dll", "CheckTokenMembership");
    EXPECT_EQ(nullptr, GetProcAddress(advapi, "CheckTokenMembership"));
    platform::RestoreExports();
    EXPECT_NE(nullptr, GetProcAddress(advapi, "CheckTokenMembership"));
    FreeLibrary(advapi);
    FreeLibrary(kernel);
}

TEST(Security, Wow64AnswersForThisProgramAndTheRedirectionPairKeepsAFlag)
{
    ASSERT_TRUE(SetVersionProfile("7"));
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    // The profile is 64-bit, so the answer depends on this program alone: TRUE when it is built
    // with 4-byte pointers, else FALSE.
    EXPECT_EQ(sizeof(void*) == 4 ? TRUE : FALSE, wow64);
    EXPECT_FALSE(IsWow64Process(nullptr, &wow64));

    // A start value other than null shows that the call really writes the old state.
    void* old = reinterpret_cast<void*>(0x55);
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_TRUE(platform::system::FsRedirectionDisabled());
    EXPECT_EQ(nullptr, old);
    // Reverting takes the value that disabling handed out, so the two calls belong together in
    // this order.
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    EXPECT_FALSE(platform::system::FsRedirectionDisabled());

    // 32-bit Windows has no redirection to switch.
    ASSERT_TRUE(platform::system::SetVersionIs64Bit(false));
    // The failed call must also leave the flag as it was, which the last check confirms.
    EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
    EXPECT_FALSE(platform::system::FsRedirectionDisabled());
}

}  // namespace
