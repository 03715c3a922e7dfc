// The job list's rules without a window: the texts of its columns, the sort, and the add,
// rename and delete rules with the duplicate check that ignores letter case for new names.
#include "kelvo/dialogs/filetransferjoblist.h"

#include "kelvo/dialogs/filetransfereditrules.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>

namespace {

// Being at namespace scope, this object starts wx before main runs the tests and shuts it down at
// exit, so the tests below need no wx set-up of their own.
wxInitializer g_wx;

// The defaults make a job that sends (direction 1) without the immediate flag. Two calls with the
// same arguments give equal jobs, which AddRenameAndDeleteRules uses to show that a stored row is
// unchanged.
CFileTransferAccount Job(const std::string& name, int direction = 1, bool immediate = false,
                         const std::string& folder = "/data/out")
{
    CFileTransferAccount job;
    job.m_name = name;
    job.m_direction = direction;
    job.m_immediate = immediate;
    job.SetFolder(folder);
    job.m_mask = "*.*";
    return job;
}

// Keeps the order in which Rows() gives the jobs, so a comparison with this result checks the sort
// as well as the contents.
std::vector<std::string> Names(const CFileTransferJobList& list)
{
    std::vector<std::string> out;
    for (const CFileTransferAccount& job : list.Rows())
        out.push_back(job.m_name);
    return out;
}

}  // namespace

TEST(FileTransferJobList, ColumnTexts)
{
    CFileTransferAccount job = Job("photos", 1, true, "/data/photos/");
    job.m_mask = "*.jpg";
    job.m_address = "office@shore.example";
    job.m_subject = "Pictures";
    job.m_archive = false;
    job.SetArchiveFolder("/data/sent");
    // The index in this array is the column number: the texts must stand in the order of the
    // column constants, and a change of kColumnCount needs a change here, because the loop below
    // reads one entry per column. The folder was set as "/data/photos/" and is shown without its
    // last slash.
    const char* expected[] = {"photos", "To Server", "YES", "/data/photos", "*.jpg",
                              "office@shore.example", "Pictures", "NO", "/data/sent"};
    for (int column = 0; column < CFileTransferJobList::kColumnCount; ++column)
        EXPECT_EQ(expected[column], CFileTransferJobList::ColumnText(job, column)) << column;
    // Any direction but 0 reads "To Server".
    EXPECT_EQ("To Server", CFileTransferJobList::ColumnText(Job("x", 7), CFileTransferJobList::kDirection));
    EXPECT_EQ("To Client", CFileTransferJobList::ColumnText(Job("x", 0), CFileTransferJobList::kDirection));
}

TEST(FileTransferJobList, CompareIsByteWiseOnTheShownText)
{
    // Compare works on the text of the column, not on the field behind it: direction 0 sorts
    // before 1 because "To Client" comes before "To Server". Bytes count as unsigned, so 0xE9 in
    // the last folder comes after the 'z' (0x7A) of "zulu"; a comparison of signed chars would put
    // it first.
    struct Case {
        CFileTransferAccount a, b;
        int column;
        int ascending;  // sign of the ascending result
    } cases[] = {
        {Job("abc"), Job("abd"), CFileTransferJobList::kAccount, -1},
        {Job("ab"), Job("abc"), CFileTransferJobList::kAccount, -1},          // a prefix first
        {Job("Zed"), Job("apple"), CFileTransferJobList::kAccount, -1},       // capitals first
        {Job("same"), Job("same"), CFileTransferJobList::kAccount, 0},
        {Job("a", 0), Job("b", 1), CFileTransferJobList::kDirection, -1},     // To Client < To Server
        {Job("a", 1, true), Job("b", 1, false), CFileTransferJobList::kImmediate, 1},  // NO < YES
        {Job("a", 1, false, "/x/\xe9t\xe9"), Job("b", 1, false, "/x/zulu"), CFileTransferJobList::kFolder, 1},
    };
    for (const Case& c : cases) {
        // The results are compared exactly, so Compare has to return -1, 0 or 1 and not just a
        // value of the right sign.
        EXPECT_EQ(c.ascending, CFileTransferJobList::Compare(c.a, c.b, c.column, true));
        EXPECT_EQ(-c.ascending, CFileTransferJobList::Compare(c.a, c.b, c.column, false));
    }
}

TEST(FileTransferJobList, AddRenameAndDeleteRules)
{
    CFileTransferJobList list;
    // A failed Load still leaves a usable empty list, which the adds below start from.
    EXPECT_FALSE(list.Load()) << "no file yet";
    EXPECT_TRUE(list.Rows().empty());

    EXPECT_TRUE(list.Add(Job("logs")));
    EXPECT_TRUE(list.Add(Job("photos")));
    // The refused job has direction 0 where the stored one has 1, so an add that overwrote the row
    // before refusing would show in the Get below.
    EXPECT_FALSE(list.Add(Job("photos", 0))) << "the same name";
    EXPECT_FALSE(list.Add(Job("PHOTOS"))) << "a case variant is the same address";
    EXPECT_EQ(1, list.Get("photos").m_direction) << "the refused add changed nothing";

    // Editing without a new name replaces the job.
    CFileTransferAccount edited = Job("photos", 1, true, "/data/pics");
    // The first argument is the name the job has now and finds the row; the second is the whole
    // new job, whose name may differ.
    EXPECT_TRUE(list.Replace("photos", edited));
    EXPECT_EQ(edited, list.Get("photos"));
    // Renaming onto another job, or its case variant, leaves both as they were.
    for (const char* name : {"logs", "LOGS"}) {
        EXPECT_FALSE(list.Replace("photos", Job(name, 0))) << name;
        EXPECT_EQ(edited, list.Get("photos"));
        EXPECT_EQ(Job("logs"), list.Get("logs"));
    }
    // A job may change the case of its own name.
    EXPECT_TRUE(list.Replace("photos", Job("Photos")));
    // One row was replaced, not added. Capitals sort first: 'P' is 80 and 'l' is 108, so "Photos"
    // stands before "logs".
    EXPECT_EQ((std::vector<std::string>{"Photos", "logs"}), Names(list));

    list.Delete("logs");
    EXPECT_EQ(std::vector<std::string>{"Photos"}, Names(list));
    list.DeleteAll();
    EXPECT_TRUE(list.Rows().empty());
}

TEST(FileTransferJobList, CaseVariantsAlreadyInTheFileStay)
{
    // Written by an earlier version that compared names exactly.
    CFileTransferAccounts store;
    // The plain store accepts both spellings, while the job list's own Add would refuse the
    // second, so the file has to be written through the store.
    store.Add(Job("cargo", 1, false, "/a"));
    store.Add(Job("Cargo", 1, false, "/b"));
    ASSERT_TRUE(store.Save());

    CFileTransferJobList list;
    ASSERT_TRUE(list.Load());
    EXPECT_EQ((std::vector<std::string>{"Cargo", "cargo"}), Names(list));
    // Each can still be edited under its own name.
    EXPECT_TRUE(list.Replace("cargo", Job("cargo", 1, true, "/a")));
    EXPECT_TRUE(list.Get("cargo").m_immediate);
    // With both variants in place a third spelling is still refused: the check on new names looks
    // at the rows that came from the file too.
    EXPECT_FALSE(list.Add(Job("CARGO")));
    ASSERT_TRUE(list.Save());
    CFileTransferAccounts reread;
    ASSERT_TRUE(reread.Load());
    // Saving the list must write both rows back; merging the variants would lose a job.
    EXPECT_EQ(2u, reread.GetCount());
}

TEST(FileTransferEditRules, EnabledFieldsByDirectionAndArchiveBox)
{
    using R = CFileTransferEditRules;
    // Columns: incoming, incoming + archive, outgoing, outgoing + archive.
    struct Row {
        // The index into enabled is built from two bits: 2 for outgoing, 1 for the archive box.
        // Index 3 is outgoing with archive, the one case where the archive folder and its button
        // are enabled.
        R::Field field;
        bool enabled[4];
    } rows[] = {
        {R::kAccountName, {true, true, true, true}},
        {R::kDirection, {true, true, true, true}},
        {R::kFolder, {true, true, true, true}},
        {R::kFolderButton, {true, true, true, true}},
        {R::kImmediate, {false, false, true, true}},
        {R::kMask, {false, false, true, true}},
        {R::kRemoteAddress, {false, false, true, true}},
        {R::kSubject, {false, false, true, true}},
        {R::kArchiveBox, {false, false, true, true}},
        {R::kArchiveFolder, {false, false, false, true}},
        {R::kArchiveButton, {false, false, false, true}},
    };
    // For i = 1 the call passes outgoing false and archive true: the archive box then has no
    // effect, since an incoming job has no archive.
    for (const Row& row : rows)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row.enabled[i], R::IsEnabled(row.field, i >= 2, i % 2 == 1))
                << "field " << row.field << " case " << i;
}

TEST(FileTransferEditRules, RequiredFieldsByDirection)
{
    const std::string refused = "All fields must have values";
    struct Case {
        const char *name, *folder;
        bool outgoing;
        const char *remote, *subject;
        bool ok;
    } cases[] = {
        {"logs", "/data", false, "", "", true},
        {"", "/data", false, "", "", false},
        {"logs", "", false, "", "", false},
        {"logs", "/data", true, "a@b", "s", true},
        {"logs", "/data", true, "", "s", false},
        {"logs", "/data", true, "a@b", "", false},
    };
    // An empty result means that nothing is missing; otherwise the same message comes back
    // whichever field is empty. Remote address and subject count only for outgoing jobs, so the
    // first row passes with both empty.
    for (const Case& c : cases)
        EXPECT_EQ(c.ok ? "" : refused,
                  CFileTransferEditRules::MissingFields(c.name, c.folder, c.outgoing, c.remote, c.subject))
            << c.name << "|" << c.folder << "|" << c.outgoing;
}
