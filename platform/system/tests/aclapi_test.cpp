// Access lists on registry keys: the default list, merging entries, storing and reading back,
// the rights a handle needs, and the functions in the module table.
#include "platform/common/moduletable.h"
#include "platform/registry/registry.h"
#include "platform/system/aclapi.h"

#include <gtest/gtest.h>

#include <string>

using platform::system::DescribeAcl;

namespace {

// One line per entry: kind, identifier, rights and inheritance. The tests compare the whole text,
// so the order of entries counts as well.
const char* const kDefault =
    "allow S-1-5-18 0x000f003f 3\n"
    "allow S-1-5-32-544 0x00020019 3\n";

// Creates the key or opens an existing one, so two calls with one path give two handles with
// different rights. A failure is recorded but does not stop the test. The caller closes the
// handle.
HKEY MakeKey(const char* path, REGSAM access)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
}

// Puts the list or the failure into one string, so a single comparison covers both; a refused read
// gives "error 5".
std::string ListOf(HKEY key)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS)
        return "error " + std::to_string(rc);
    std::string text = DescribeAcl(dacl);
    // The list lies inside the descriptor: it must be described before sd is freed, and is not
    // freed by itself.
    LocalFree(sd);
    return text;
}

// S-1-5-32-544, as 0x20 is 32 and 0x220 is 544. The caller releases it with FreeSid.
PSID Admins()
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &sid));
    return sid;
}

// With TRUSTEE_IS_SID the name field carries the identifier's address instead of text. The entry
// does not own it, so sid must outlive the entry's use. The default inheritance matches that of
// the default list, which lets a grant merge into an existing line.
EXPLICIT_ACCESS_A Entry(PSID sid, DWORD rights, ACCESS_MODE mode, DWORD inheritance = 3)
{
    EXPLICIT_ACCESS_A e{};
    e.grfAccessPermissions = rights;
    e.grfAccessMode = mode;
    e.grfInheritance = inheritance;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    e.Trustee.ptstrName = static_cast<LPSTR>(sid);
    return e;
}

TEST(KeyAccessLists, AKeyHasTheDefaultListUntilOneIsSetWhichIsKeptPerKeyAndReadBack)
{
    HKEY key = MakeKey("System\\CurrentControlSet\\Enum\\TarnSer\\K1", READ_CONTROL | WRITE_DAC | KEY_READ);
    HKEY other = MakeKey("System\\CurrentControlSet\\Enum\\TarnSer\\K2", KEY_ALL_ACCESS);
    EXPECT_EQ(ListOf(key), kDefault);

    // This copy of the default list is the base of the merge and is also put back at the end, so
    // sd stays allocated until the last SetSecurityInfo is done.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    PSID admins = Admins();
    // 0x00020019 | 0x001fffff is 0x001fffff, so the group's line changes in place and the other
    // line stays as it was.
    EXPLICIT_ACCESS_A grant = Entry(admins, 0x1FFFFF, GRANT_ACCESS);
    PACL merged = nullptr;
    ASSERT_EQ(SetEntriesInAclA(1, &grant, dacl, &merged), ERROR_SUCCESS);
    // Granting adds the rights to the group's entry of the same inheritance.
    EXPECT_EQ(DescribeAcl(merged), "allow S-1-5-18 0x000f003f 3\nallow S-1-5-32-544 0x001fffff 3\n");
    ASSERT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, merged, nullptr),
              ERROR_SUCCESS);
    // The first check shows that the list was stored, the second that it was stored for this key
    // alone.
    EXPECT_EQ(ListOf(key), DescribeAcl(merged));
    EXPECT_EQ(ListOf(other), kDefault);

    // A second handle on the same key, opened with another spelling, sees the same list.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset\\ENUM\\tarnser\\k1", 0, KEY_READ, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(ListOf(again), DescribeAcl(merged));

    // Putting the old list back restores it.
    ASSERT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              ERROR_SUCCESS);
    // The list was set through key and is read through again, which shows that it belongs to the
    // key and not to a handle.
    EXPECT_EQ(ListOf(again), kDefault);

    LocalFree(merged);
    LocalFree(sd);
    FreeSid(admins);
    RegCloseKey(key);
    RegCloseKey(other);
    RegCloseKey(again);
}

TEST(KeyAccessLists, TheModesMergeAsWindowsDoes)
{
    PSID admins = Admins();
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                         &users));
    // The two admins grants of inheritance 3 merge, 0x20019 | 0x2 being 0x2001b. The grant of 0x1
    // keeps its own line because its inheritance is 0, although the first line already holds that
    // bit. The users' denial comes last here but first in the result, since denials precede
    // grants, and it leaves the users' allow entry standing.
    EXPLICIT_ACCESS_A entries[] = {
        Entry(admins, 0x20019, GRANT_ACCESS), Entry(admins, 0x2, GRANT_ACCESS), Entry(admins, 0x1, GRANT_ACCESS, 0),
        Entry(users, 0x20019, SET_ACCESS),    Entry(users, 0x10000, DENY_ACCESS),
    };
    PACL list = nullptr;
    ASSERT_EQ(SetEntriesInAclA(5, entries, nullptr, &list), ERROR_SUCCESS);
    EXPECT_EQ(DescribeAcl(list),
              "deny S-1-5-32-545 0x00010000 3\n"
              "allow S-1-5-32-544 0x0002001b 3\n"
              "allow S-1-5-32-544 0x00000001 0\n"
              "allow S-1-5-32-545 0x00020019 3\n");
    // Revoking removes both admins entries, the one with inheritance 0 too, although the revoke
    // entry itself says 3. Its rights of 0 play no part.
    EXPLICIT_ACCESS_A revoke = Entry(admins, 0, REVOKE_ACCESS);
    PACL fewer = nullptr;
    ASSERT_EQ(SetEntriesInAclA(1, &revoke, list, &fewer), ERROR_SUCCESS);
    EXPECT_EQ(DescribeAcl(fewer), "deny S-1-5-32-545 0x00010000 3\nallow S-1-5-32-545 0x00020019 3\n");

    // Only the trustee form differs from a valid grant, so the refusal comes from asking for a
    // name. The out pointer must stay null.
    EXPLICIT_ACCESS_A byName = Entry(admins, 1, GRANT_ACCESS);
    byName.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    PACL none = nullptr;
    EXPECT_EQ(SetEntriesInAclA(1, &byName, list, &none), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(none, nullptr);
    // The header claims one entry while its size covers the header alone. With no new entries
    // passed, the error can only come from checking the old list.
    ACL broken{ACL_REVISION, 0, sizeof(ACL), 1, 0};
    EXPECT_EQ(SetEntriesInAclA(0, nullptr, &broken, &none), static_cast<DWORD>(ERROR_INVALID_ACL));

    LocalFree(list);
    LocalFree(fewer);
    FreeSid(admins);
    FreeSid(users);
}

TEST(KeyAccessLists, TheHandleNeedsTheRightsAndTheKeyMustStillExist)
{
    // KEY_QUERY_VALUE does not include READ_CONTROL, the right that reading the list takes.
    HKEY plain = MakeKey("Software\\Plain", KEY_QUERY_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetSecurityInfo(plain, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // KEY_READ includes READ_CONTROL but not WRITE_DAC, so the same handle may read the list and
    // not store one.
    HKEY readOnly = MakeKey("Software\\Plain", KEY_READ);
    ASSERT_EQ(GetSecurityInfo(readOnly, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd),
              ERROR_SUCCESS);
    EXPECT_EQ(SetSecurityInfo(readOnly, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // This handle could not store a list anyway, so ERROR_INVALID_PARAMETER shows that the object
    // type is judged before the rights.
    EXPECT_EQ(SetSecurityInfo(readOnly, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    LocalFree(sd);

    // The handle stays open across the deletion: it must report the key as deleted instead of
    // giving the default list, and it still has to be closed.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Plain"), ERROR_SUCCESS);
    EXPECT_EQ(ListOf(readOnly), "error " + std::to_string(ERROR_KEY_DELETED));
    RegCloseKey(plain);
    RegCloseKey(readOnly);
}

TEST(KeyAccessLists, ProgramsFindTheFunctionsInAdvApi32)
{
    // The mixed-case name checks that the module is found whatever the letter case.
    HMODULE advapi = LoadLibraryA("AdvApi32.dll");
    ASSERT_NE(advapi, nullptr);
    for (const char* name : {"GetSecurityInfo", "SetEntriesInAclA", "SetSecurityInfo"})
        EXPECT_NE(GetProcAddress(advapi, name), nullptr) << name;
    // A function that is not offered gives null, so a program can probe for it.
    EXPECT_EQ(GetProcAddress(advapi, "SetEntriesInAclW"), nullptr);
    FreeLibrary(advapi);
}

}  // namespace
