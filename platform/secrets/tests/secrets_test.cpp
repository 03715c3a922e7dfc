/*
 * Exercises sealing and opening of values through the public functions, with a real key file in
 * the platform root. Several tests seal a value, which makes the key, then alter the value, the
 * key file or the root and look at what still opens. The checks for an absent key file and for an
 * exact directory listing hold only if each test starts with an empty root. The last test forks
 * processes that race to make the key.
 */
#include "platform/secrets/secrets.h"

#include "platform/common/root.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace secrets = platform::secrets;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// sizeof counts the terminating NUL, so the tests subtract 1 to get the 16 characters of the
// prefix.
const char kMarker[] = "kelvo-secret:v1:";

std::string KeyPath()
{
    return platform::RootPath("secrets.key");
}

// What registry strings and ini lines can carry without quoting: printable ASCII, no quote,
// backslash, '=' or the characters configuration readers expand.
bool FitsAConfigLine(const std::string& s)
{
    // The lower bound 0x21 refuses the space as well as CR, LF and other control characters.
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e || c == '"' || c == '\\' || c == '=' || c == '$' || c == '%')
            return false;
    return true;
}

}  // namespace

TEST(Secrets, RoundTripsAnyBytes)
{
    // The explicit length 10 keeps the bytes after the embedded NUL. The value that starts with
    // the marker must be sealed like any other, and opening it must remove one layer only.
    const std::string values[] = {
        "",
        "secret",
        std::string("nul\0inside", 10),
        "\x80\xff\xfe latin-1 \xe9\xe8 and CR LF\r\n",
        std::string(kMarker) + "looks protected",
        std::string(5000, 'x'),
    };
    for (const std::string& plain : values) {
        SCOPED_TRACE(plain.substr(0, 40));
        std::string sealed = secrets::Protect(plain);
        ASSERT_FALSE(sealed.empty());
        EXPECT_TRUE(secrets::IsProtected(sealed));
        EXPECT_TRUE(FitsAConfigLine(sealed)) << sealed;
        if (!plain.empty()) {
            // The search starts behind the marker because the marker itself contains "secret", at
            // position 6.
            EXPECT_EQ(sealed.find(plain, sizeof kMarker - 1), std::string::npos);
        }

        std::string back = "junk";
        EXPECT_TRUE(secrets::Unprotect(sealed, back));
        EXPECT_EQ(back, plain);
        EXPECT_EQ(secrets::UnprotectOrEmpty(sealed), plain);

        // A fresh nonce every time: the same value never seals to the same text.
        std::string again = secrets::Protect(plain);
        EXPECT_NE(again, sealed);
        EXPECT_EQ(secrets::UnprotectOrEmpty(again), plain);
    }
}

TEST(Secrets, PlainValuesPassThroughWithoutAKey)
{
    // Near misses of the marker: cut short, another version, and not at the very start. Each must
    // come back unchanged rather than be treated as a damaged protected value.
    const std::string values[] = {
        "", "password", "kelvo-secret", "kelvo-secret:v2:abc", " kelvo-secret:v1:abc",
        std::string("\0\xff", 2),
    };
    for (const std::string& plain : values) {
        EXPECT_FALSE(secrets::IsProtected(plain)) << plain;
        std::string back = "junk";
        EXPECT_TRUE(secrets::Unprotect(plain, back)) << plain;
        EXPECT_EQ(back, plain);
        EXPECT_EQ(secrets::UnprotectOrEmpty(plain), plain);
    }
    // Reading plain values needs no key, so none was made.
    struct stat st;
    EXPECT_NE(stat(KeyPath().c_str(), &st), 0);
}

TEST(Secrets, TamperedValuesAreRejected)
{
    std::string sealed = secrets::Protect("the crew password");
    ASSERT_TRUE(secrets::IsProtected(sealed));
    const size_t start = sizeof kMarker - 1;

    // The cases fail at different stages. "AAAAAAAA" decodes to 6 bytes, below the 40 that nonce
    // (24) and tag (16) need; padding and line breaks stop the decoder before the end of the text;
    // four characters less is still valid base64, so only the tag check refuses it.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"marker only", kMarker},
        {"too short for nonce and tag", std::string(kMarker) + "AAAAAAAA"},
        {"one character cut", sealed.substr(0, sealed.size() - 1)},
        {"four characters cut", sealed.substr(0, sealed.size() - 4)},
        {"character added", sealed + "A"},
        {"not base64", sealed.substr(0, start) + "!" + sealed.substr(start + 1)},
        {"padding added", sealed + "=="},
        {"line break added", sealed + "\r\n"},
    };
    // Every character of the encoded part changed to another base64 character.
    for (size_t i = start; i < sealed.size(); ++i) {
        std::string t = sealed;
        // The 17 plain bytes seal to 24 + 17 + 16 = 57 bytes, exactly 76 base64 characters with no
        // unused bits, so a change to any character, even the last, changes the decoded bytes.
        t[i] = t[i] == 'A' ? 'B' : 'A';
        cases.emplace_back("changed at " + std::to_string(i), t);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Without the marker Unprotect would pass the text through and return true, so every case
        // has to keep it.
        ASSERT_TRUE(secrets::IsProtected(c.second));
        std::string back = "junk";
        EXPECT_FALSE(secrets::Unprotect(c.second, back));
        EXPECT_EQ(back, "");
        EXPECT_EQ(secrets::UnprotectOrEmpty(c.second), "");
    }
    // The untouched value still opens, so the refusals above were not due to a lost key.
    EXPECT_EQ(secrets::UnprotectOrEmpty(sealed), "the crew password");
}

TEST(Secrets, KeyFileIsPrivateAndKept)
{
    std::string sealed = secrets::Protect("x");
    struct stat st;
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string key = ReadFile(KeyPath());
    EXPECT_EQ(key.size(), 32u);

    secrets::Protect("y");
    EXPECT_EQ(ReadFile(KeyPath()), key);
    // Nothing but the key is left in the root (no temporary files).
    std::string listing;
    // The temporary key file is made beside the final one, so a leftover would show in this
    // listing; -A includes dot files.
    kelvo::test::RunCommand("ls -A '" + platform::Root() + "'", &listing);
    EXPECT_EQ(listing, "secrets.key\n");
}

TEST(Secrets, AnotherKeyCannotOpenAValue)
{
    std::string mine = secrets::Protect("mine");
    ASSERT_FALSE(mine.empty());

    // Another user's root: first without any key, then with a key of its own.
    setenv("KELVO_PLATFORM_ROOT", TempPath("other").c_str(), 1);
    std::string back = "junk";
    EXPECT_FALSE(secrets::Unprotect(mine, back));
    EXPECT_EQ(back, "");
    struct stat st;
    // Unprotect loads the key with create off, so a failed read leaves the new root without a key
    // file.
    EXPECT_NE(stat(KeyPath().c_str(), &st), 0) << "reading must not make a key";
    std::string theirs = secrets::Protect("theirs");
    ASSERT_FALSE(theirs.empty());
    // Now a valid key exists here, so the refusal comes from authentication and not from a missing
    // file.
    EXPECT_FALSE(secrets::Unprotect(mine, back));
    EXPECT_EQ(secrets::UnprotectOrEmpty(theirs), "theirs");

    // Back to the root where "mine" was sealed. This relies on the root being taken from the
    // environment anew after each change.
    setenv("KELVO_PLATFORM_ROOT", TempPath("platform").c_str(), 1);
    EXPECT_EQ(secrets::UnprotectOrEmpty(mine), "mine");
    EXPECT_EQ(secrets::UnprotectOrEmpty(theirs), "");
}

TEST(Secrets, DamagedKeyFileIsNeitherUsedNorReplaced)
{
    std::string sealed = secrets::Protect("kept");
    // Empty, too short, and one byte more than the 32 of a key. A wrong size is reported as EINVAL
    // rather than ENOENT, which keeps LoadKey from making a new key.
    const std::string damaged[] = {"", std::string(16, 'k'), std::string(33, 'k')};
    for (const std::string& bad : damaged) {
        SCOPED_TRACE(bad.size());
        WriteFile(KeyPath(), bad);
        EXPECT_EQ(secrets::Protect("new"), "");
        std::string back;
        EXPECT_FALSE(secrets::Unprotect(sealed, back));
        EXPECT_EQ(ReadFile(KeyPath()), bad) << "a damaged key must not be overwritten";
    }
}

TEST(Secrets, ProcessesMakingTheKeyAtOnceShareIt)
{
    const int kChildren = 8;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    // Nothing may be sealed before the fork, or the key would already exist and there would be no
    // race.
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child that kept its copy of the write end open would never see end of file and
            // would wait forever.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }  // released together when the parent closes its end
            std::string sealed = secrets::Protect("child " + std::to_string(i));
            std::string path = TempPath("child" + std::to_string(i));
            // _exit leaves without running the exit handlers inherited from the test process.
            _exit(!sealed.empty() && platform::WriteFileAtomic(path, sealed) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        std::string sealed = ReadFile(TempPath("child" + std::to_string(i)));
        // The parent opens every value with the one key on disk, which works only if all the
        // children sealed with that key.
        EXPECT_EQ(secrets::UnprotectOrEmpty(sealed), "child " + std::to_string(i));
    }
}
