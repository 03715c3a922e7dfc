/*
 * Tests the store of file transfer jobs, its file xfile.dat in the spool folder, and the decoding
 * of received mail into a job's folder. Most store tests fill one object, save it and look at the
 * result through another, so the data has to travel through the file; others compare with or load
 * bytes built by hand. The queries for outgoing work and for addresses read the file again
 * themselves, while lookups by name or folder use what is in memory. The decoding tests build a
 * mail with CMIME and check names, contents and file modes on disk.
 */
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/init.h"
#include "kelvo/core/mime.h"
#include "kelvo/core/registry.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

std::string Spool()
{
    // The variable must be set before any test calls this, because a std::string cannot be built
    // from the null pointer getenv returns for an unknown name.
    return std::getenv("KELVO_SPOOL_DIR");
}

std::string Folder(const std::string& name)
{
    std::string path = TempPath(name);
    mkdir(path.c_str(), 0700);
    return path;
}

// Only direction 1 counts as outgoing in the store; the tests use 0 for incoming jobs and 2 for a
// further kind.
CFileTransferAccount Job(const std::string& name, const std::string& folder, int direction,
                         const std::string& mask = "*.*", bool immediate = false)
{
    CFileTransferAccount j;
    j.m_name = name;
    j.SetFolder(folder);
    j.m_mask = mask;
    j.m_address = "shore@example.org";
    j.m_subject = "Files from " + name;
    j.m_direction = direction;
    j.m_immediate = immediate;
    j.SetArchiveFolder(folder + "/sent");
    return j;
}

// The serializer's encodings, written out by hand.
std::string U32(uint32_t v)
{
    // The highest byte comes first, so 0x43211234 becomes 43 21 12 34 in hex.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A string is the letter s, its length in characters, then two bytes for each character. The high
// byte copies the sign of the low one: P is written as 00 50, and 0xe9 as ff e9.
std::string Str(const std::string& s)
{
    std::string out = "s" + U32(static_cast<uint32_t>(s.size()));
    for (unsigned char c : s) {
        out += c >= 0x80 ? '\xff' : '\0';
        out += static_cast<char>(c);
    }
    return out;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

// ---- the job file ----------------------------------------------------------------------------

TEST(FileTransferAccounts, SavedFileIsTheSerializerLayoutByteForByte)
{
    CFileTransferAccount j;
    j.m_name = "Pics";
    j.SetFolder("/data/out/");  // kept without the trailing separator
    j.m_mask = "*.jpg";
    j.m_address = "shore@example.org";
    j.m_subject = "Caf\xe9 photos";
    j.m_direction = 1;
    j.m_immediate = true;
    j.m_archive = false;
    j.SetArchiveFolder("/data/sent");
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(j));
    ASSERT_TRUE(store.Save());

    // The length is given explicitly because the literal starts with zero bytes, at which a plain
    // conversion would stop.
    std::string expected = std::string("\0\0\0\0\0\0\0\x01", 8);
    // The last of these three numbers is the count of jobs that follow.
    expected += "l" + U32(0x43211234) + "l" + U32(1) + "l" + U32(1);
    // The name appears twice, once as the key of the entry and once as the job's own field.
    expected += Str("Pics") + Str("Pics") + Str("/data/out") + Str("*.jpg") + Str("shore@example.org");
    expected += Str("Caf\xe9 photos");
    // The direction is stored as a size of 4 and then its bytes, highest first, giving 1. The two
    // flags follow, immediate before archive, and the zero in the second again needs an explicit
    // length.
    expected += std::string("i\x04\0\0\0\x01", 6) + "b\x01" + std::string("b\0", 2) + Str("/data/sent");
    EXPECT_EQ(expected, ReadFile(Spool() + "/xfile.dat"));
    EXPECT_EQ(Spool() + "/xfile.dat", CFileTransferAccounts::GetFileTransferFilePath());
}

TEST(FileTransferAccounts, SaveAndLoadKeepEveryJob)
{
    CFileTransferAccounts store;
    store.Add(Job("Pics", "/data/pics", 1, "*.jpg", true));
    store.Add(Job("weather", "/data/wx", 0));
    CFileTransferAccount other = Job("Logs", "/var/log/ship", 2);
    other.m_archive = true;
    store.Add(other);
    ASSERT_TRUE(store.Save());

    // A new object is loaded, so equality with the first one can only come from the file.
    CFileTransferAccounts loaded;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(3u, loaded.GetCount());
    EXPECT_TRUE(loaded.GetAccounts() == store.GetAccounts());
}

TEST(FileTransferAccounts, LoadOfBadOrShortFiles)
{
    const std::string path = Spool() + "/xfile.dat";
    CFileTransferAccounts store;
    EXPECT_FALSE(store.Load());  // no file

    std::string head = std::string("\0\0\0\0\0\0\0\x01", 8);
    WriteFile(path, head + "l" + U32(0x12345678) + "l" + U32(1) + "l" + U32(0));
    // The job added before the failing load must disappear: a file with the wrong leading number
    // leaves the store empty instead of keeping old entries.
    store.Add(Job("stale", "/x", 1));
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(0u, store.GetCount());

    // Three jobs announced, two present and a third cut off inside its values.
    auto job = [](const std::string& n) {
        // This follows the saved layout, with direction 0 and both flags off.
        return Str(n) + Str(n) + Str("/f/" + n) + Str("*.*") + Str("a@b") + Str("s") +
               std::string("i\x04\0\0\0\0", 6) + std::string("b\0", 2) + std::string("b\0", 2) + Str("/a");
    };
    WriteFile(path, head + "l" + U32(0x43211234) + "l" + U32(1) + "l" + U32(3) + job("one") + job("two") +
                        Str("three") + Str("three"));
    // A file that ends early still loads: the complete jobs are kept and the broken third one is
    // dropped, whatever the announced count says.
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(2u, store.GetCount());
    EXPECT_EQ("/f/two", store.GetAccount("two").GetFolder());
    EXPECT_EQ(2u, store.GetCount());
}

TEST(FileTransferAccounts, AddRemoveAndLookup)
{
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(Job("Pics", "/one", 1)));
    // Adding under a name already in use is refused, and the first job keeps its folder.
    EXPECT_FALSE(store.Add(Job("Pics", "/two", 0)));
    EXPECT_EQ("/one", store.GetAccount("Pics").GetFolder());

    // Looking up an unknown name stores an empty job, which a later Add may replace.
    EXPECT_EQ("", store.GetAccount("new").m_name);
    EXPECT_EQ(2u, store.GetCount());
    EXPECT_TRUE(store.Add(Job("new", "/three", 1)));
    EXPECT_EQ("/three", store.GetAccount("new").GetFolder());

    EXPECT_TRUE(store.Remove("Pics"));
    EXPECT_FALSE(store.Remove("Pics"));
    CFileTransferAccounts copy;
    copy.Assign(store);
    // Pics was removed, so only the job named new is left to copy.
    EXPECT_EQ(1u, copy.GetCount());
}

TEST(FileTransferAccounts, QueriesReloadTheFile)
{
    const std::string pics = Folder("pics"), wx = Folder("wx"), logs = Folder("logs");
    {
        CFileTransferAccounts store;
        // The separator at the end is dropped when the folder is set, so the queries below return
        // the path without it.
        store.Add(Job("Pics", pics + "/", 1, "*.jpg", true));
        store.Add(Job("Weather", wx, 0));
        store.Add(Job("Logs", logs, 2));  // "To Server" in lists, not outgoing for the store
        ASSERT_TRUE(store.Save());
    }
    CFileTransferAccounts store;  // empty in memory: every query below reads the file
    std::vector<std::string> folders, masks;
    // Folders and masks come back in two further lists, in step with the jobs.
    CFileTransferJobMap jobs = store.GetOutgoingJobs(folders, masks);
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ("Pics", jobs[0].m_name);
    EXPECT_EQ(std::vector<std::string>{pics}, folders);
    EXPECT_EQ(std::vector<std::string>{"*.jpg"}, masks);
    EXPECT_EQ(1u, CFileTransferAccounts().GetOutgoingJobList().size());

    // The job name is what follows the plus sign, or the whole text if there is none, and letter
    // case is ignored. A domain or a second plus stays part of the name, so those addresses find
    // no folder.
    struct {
        const char* address;
        std::string folder;
    } finds[] = {
        {"owner+Pics", pics}, {"owner+PICS", pics},    {"weather", wx}, {"owner+Pics@example.org", ""},
        {"owner+x+Pics", ""}, {"owner+nosuchjob", ""},
    };
    for (auto& f : finds)
        EXPECT_EQ(f.folder, CFileTransferAccounts().FindFolderForAddress(f.address)) << f.address;

    CFileTransferAccounts loaded;
    loaded.Load();
    EXPECT_TRUE(loaded.GetFlagByFolder(pics));
    // The folder is compared as text with the stored form, so the same path with a separator at
    // the end does not match.
    EXPECT_FALSE(loaded.GetFlagByFolder(pics + "/"));
    EXPECT_FALSE(loaded.GetFlagByFolder(wx));
}

TEST(FileTransferAccounts, OutgoingFilesFollowMaskAndDirection)
{
    const std::string out = Folder("out"), in = Folder("in");
    CFileTransferAccounts store;
    store.Add(Job("Out", out, 1, "*.txt"));
    store.Add(Job("In", in, 0));
    ASSERT_TRUE(store.Save());

    EXPECT_FALSE(CFileTransferAccounts().HasOutgoingFiles());
    WriteFile(in + "/waiting.txt", "x");  // an incoming folder does not count
    mkdir((out + "/sub.txt").c_str(), 0700);  // nor does a folder
    WriteFile(out + "/photo.jpg", "x");  // nor a file outside the mask
    EXPECT_FALSE(CFileTransferAccounts().HasOutgoingFiles());
    WriteFile(out + "/.NOTES.TXT", "x");  // hidden, other letter case
    EXPECT_TRUE(CFileTransferAccounts().HasOutgoingFiles());

    // The matching file is still there, but without the job file no folder is known to look in.
    unlink((Spool() + "/xfile.dat").c_str());
    EXPECT_FALSE(CFileTransferAccounts().HasOutgoingFiles());
}

TEST(FileTransferAccounts, MaskMatching)
{
    // A mask has to cover the whole name, so *.txt rejects a.txt.bak. An empty mask and *.* accept
    // even names without a dot, a question mark stands for exactly one character, and square
    // brackets are ordinary characters.
    struct {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"README", "*.*", true},     {"a.txt", "", true},        {"a.TXT", "*.txt", true},
        {"a.txt.bak", "*.txt", false}, {"report1.csv", "report?.csv", true}, {"report10.csv", "report?.csv", false},
        {"x[1].txt", "x[1].*", true}, {"abc", "a*c", true},      {"ab", "a*c", false},
        {"aXbXc", "a*b*c", true},    {"data.bin", "*.bin*", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.match, CFileTransferAccounts::MatchesMask(c.name, c.mask)) << c.name << " " << c.mask;
}

TEST(FileTransferAccounts, AddressOfAJob)
{
    {
        // The settings object is saved and gone before the address is made, so the user name and
        // domain come from the stored settings.
        CRegistry settings;
        settings.Gateway.username = "owner";
        settings.Sat.domain = "example.org";
        settings.SaveGateway();
        settings.SaveMailRelay();
    }
    EXPECT_EQ("owner+Pics@example.org", CFileTransferAccounts::MakeFileTransferAddress("Pics"));
}

// ---- decoding received files -----------------------------------------------------------------

TEST(FileTransferAccounts, AttachmentNamesAreMangledToShortForm)
{
    // Directories go first, with either kind of slash. The base then ends at the first dot and is
    // cut to 8 characters, and the extension is what follows the last dot, cut to 3, so a.b.c.html
    // gives a.htm. The ending .tar.gz becomes .tgz, spaces and tabs become underscores, and an
    // empty base turns into an underscore.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"holiday photo.jpeg", "holiday_.jpe"},
        {"backup.tar.gz", "backup.tgz"},
        {"Backup.TAR.GZ", "Backup.tgz"},
        {"archive.tar.bz2", "archive.bz2"},
        {"report.txt", "report.txt"},
        {"verylongname.html", "verylong.htm"},
        {"a.b.c.html", "a.htm"},
        {"my file", "my_file"},
        {"noext", "noext"},
        {".profile", "_.pro"},
        {"", "_"},
        {"..", "_"},
        {"name.", "name"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"tab\there.txt", "tab_here.txt"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.out, CFileTransferAccounts::DosFileName(c.in)) << c.in;
}

TEST(FileTransferAccounts, DecodesAttachmentsIntoTheFolderWithoutOverwriting)
{
    const std::string folder = Folder("incoming");
    const std::string photo(5000, '\x7f');
    const std::string backup = "tar data \x01\x02\x03";
    WriteFile(TempPath("holiday photo.jpeg"), photo);
    WriteFile(TempPath("backup.tar.gz"), backup);

    CMIME mime(1700000000);
    std::string mail = "From: shore@example.org\nTo: owner+Incoming@example.org\nSubject: files\n";
    mail += mime.AppendHeaders() + "\n\nThis is a multi-part message in MIME format.\n\n";
    mail += mime.AppendTextPart() + "Two files and an old-style one.\n";
    mail += mime.AppendAttachmentHeader("holiday photo.jpeg") + mime.AppendFileBase64(TempPath("holiday photo.jpeg"));
    mail += mime.AppendAttachmentHeader("../../backup.tar.gz") + mime.AppendFileBase64(TempPath("backup.tar.gz"));
    // A uuencoded file whose begin line asks for a set-user-id mode and a path outside.
    mail += "--" + mime.GetBoundary() + "\nContent-Type: text/plain\n\nbegin 4755 ../../up.bin\n+:&5L;&\\@=V]R;&0`\n`\nend\n\n";
    mail += mime.AppendEnd();
    WriteFile(TempPath("mail"), mail);

    // This takes the short name of the photo in advance. The decoder has to number its own file,
    // cutting the base to 6 characters so that holida~1 still fits in 8.
    WriteFile(folder + "/holiday_.jpe", "the user's own file");
    std::string message;
    std::vector<std::string> names;
    ASSERT_TRUE(CFileTransferAccounts::DecodeReceivedFiles(TempPath("mail"), folder + "/", message, names)) << message;

    // A sorted copy is compared, so the order in which the files were decoded does not matter.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"backup.tgz", "holida~1.jpe", "up.bin"}), sorted);
    EXPECT_EQ(0u, message.find("Successfully decoded:  "));
    for (const std::string& n : names)
        EXPECT_NE(std::string::npos, message.find(" " + n + ",")) << message;

    EXPECT_EQ("the user's own file", ReadFile(folder + "/holiday_.jpe"));
    EXPECT_TRUE(ReadFile(folder + "/holida~1.jpe") == photo);
    EXPECT_EQ(backup, ReadFile(folder + "/backup.tgz"));
    // The encoded line starts with a plus sign, character 43; less 32 that is 11, the length of
    // this text.
    EXPECT_EQ("hello world", ReadFile(folder + "/up.bin"));
    struct stat st;
    ASSERT_EQ(0, stat((folder + "/up.bin").c_str(), &st));
    // The mask covers the set-user-id, set-group-id, sticky and execute bits. The requested mode
    // 4755 has four of them, and none may reach the file.
    EXPECT_EQ(0u, st.st_mode & 07111u);
    EXPECT_FALSE(Exists(TempPath("up.bin")));
    EXPECT_FALSE(Exists(TempPath("backup.tgz")));

    // The same mail again: every name is taken now, nothing is replaced.
    names.clear();
    // The folder is passed without its separator this time, and both forms must work. The number
    // rises until a name is free, so the photo gets ~2 while the other two get ~1.
    ASSERT_TRUE(CFileTransferAccounts::DecodeReceivedFiles(TempPath("mail"), folder, message, names)) << message;
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"backup~1.tgz", "holida~2.jpe", "up~1.bin"}), names);
    EXPECT_EQ(backup, ReadFile(folder + "/backup.tgz"));
}

TEST(FileTransferAccounts, DecodeOfMissingMailReportsIt)
{
    std::string message;
    std::vector<std::string> names;
    EXPECT_FALSE(CFileTransferAccounts::DecodeReceivedFiles(TempPath("none"), Folder("f") + "/", message, names));
    // The message names the mail file and goes on after the colon with a reason, which is not
    // compared.
    EXPECT_EQ(0u, message.find("Could not load " + TempPath("none") + ": ")) << message;
    EXPECT_TRUE(names.empty());
}
