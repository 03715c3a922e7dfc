// The accounting files: the row formats, appends, and the trim that cuts a grown file back to
// its newer half in one step.
#include "kelvo/transfer/accounting.h"

#include "kelvo/core/init.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// 2024-03-05 23:59:50 UTC.
constexpr time_t kLateEvening = 1709683190;
time_t g_now = kLateEvening;
time_t FixedClock() { return g_now; }

class AccountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        CInit::Configure(TempPath("spool"));
        mkdir(TempPath("spool").c_str(), 0700);
        CAccounting::SetClock(&FixedClock);
        g_now = kLateEvening;
    }
    void TearDown() override
    {
        CAccounting::SetClock(nullptr);
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(AccountingTest, UsageRowsQuoteTheirFieldsAndDropQuotes)
{
    CUsageRow sent;
    sent.first = "Bob \"Skipper\" <bob@ship.example>";
    sent.second = "joe@far.example";
    sent.size = 1234;
    sent.subject = "Fuel, water and \"spares\"";
    CUsageRow received;
    received.received = true;
    received.first = "bob+kid";
    received.second = "joe@far.example";
    received.size = 7;
    received.subject = "Hi";
    CAccounting::AppendUsage(sent);
    CAccounting::AppendUsage(received);
    EXPECT_EQ("\"05-03-2024\",\"23:59:50\",\"Send\",\"Bob Skipper <bob@ship.example>\","
              "\"joe@far.example\",\"1234\",\"Fuel, water and spares\"\r\n"
              "\"05-03-2024\",\"23:59:50\",\"Recv\",\"bob+kid\",\"joe@far.example\",\"7\",\"Hi\"\r\n",
              ReadFile(CAccounting::UsagePath()));
}

TEST_F(AccountingTest, ConnectionRowAcrossMidnight)
{
    g_now = kLateEvening + 30;
    CAccounting::AppendConnection(kLateEvening);
    EXPECT_EQ("\"05-03-2024\",\"23:59:50\",\"00:00:20\",\"00:00:30\"\n",
              ReadFile(CAccounting::ConnectionPath()));
    // Hours are not wrapped at a day.
    EXPECT_EQ("\"05-03-2024\",\"23:59:50\",\"01:00:00\",\"25:00:10\"\n",
              CAccounting::ConnectionLine(kLateEvening, kLateEvening + 25 * 3600 + 10));
}

// A file of numbered 99-character lines (100 bytes each with LF) plus filler to reach size.
std::string Rows(long size)
{
    std::string text;
    for (int i = 0; static_cast<long>(text.size()) + 100 <= size; ++i) {
        char row[100];
        std::snprintf(row, sizeof row, "%-98d|", i);
        text += row;
        text += '\n';
    }
    text += std::string(static_cast<size_t>(size) - text.size() - 1, 'x') + "\n";
    return text;
}

TEST_F(AccountingTest, TrimOnlyPastTheLimit)
{
    struct Case {
        long size;
        bool trimmed;
    } cases[] = {{CAccounting::TrimAbove, false}, {CAccounting::TrimAbove + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string original = Rows(c.size);
        WriteFile(CAccounting::ConnectionPath(), original);
        CAccounting::TrimConnectionLog();
        std::string after = ReadFile(CAccounting::ConnectionPath());
        if (!c.trimmed) {
            EXPECT_EQ(original, after);
            continue;
        }
        // 99 characters of text per line: the 52,959th line crosses the 5,242,880 mark and
        // goes too.
        long dropped = (CAccounting::KeepAfter + 98) / 99;
        EXPECT_EQ(52959, dropped);
        std::string firstKept = after.substr(0, after.find('\n') + 1);
        char expected[128];
        std::snprintf(expected, sizeof expected, "%-98ld|\r\n", dropped);
        EXPECT_EQ(std::string(expected), firstKept);
        // Every kept row now ends with CR LF; the total is the rest of the file, one CR more per line.
        size_t lines = 0;
        for (size_t p = after.find('\n'); p != std::string::npos; p = after.find('\n', p + 1)) {
            ++lines;
            EXPECT_EQ('\r', after[p - 1]);
        }
        EXPECT_EQ(original.size() - static_cast<size_t>(dropped) * 100 + lines, after.size());
        struct stat st;
        EXPECT_NE(0, stat((CAccounting::ConnectionPath() + ".tmp").c_str(), &st));
        // Rows appended later keep their own line end.
        CAccounting::AppendConnection(kLateEvening);
        std::string appended = ReadFile(CAccounting::ConnectionPath());
        EXPECT_EQ("\"\n", appended.substr(appended.size() - 2));
        EXPECT_NE('\r', appended[appended.size() - 2]);
    }
}

TEST_F(AccountingTest, TrimThatCannotWriteLeavesTheFile)
{
    std::string original = Rows(CAccounting::TrimAbove + 500);
    WriteFile(CAccounting::UsagePath(), original);
    // The temporary file's name is taken by a folder: the trim cannot write it.
    ASSERT_EQ(0, mkdir((CAccounting::UsagePath() + ".tmp").c_str(), 0700));
    CAccounting::TrimUsageLog();
    EXPECT_EQ(original, ReadFile(CAccounting::UsagePath()));
}

}  // namespace

// "usage.csv" stays open from row to row; each row still lands in the file its path names when
// that file was removed, emptied, replaced, trimmed, or when the spool folder changed.
TEST_F(AccountingTest, UsageRowsGoToTheFileThePathNames)
{
    CUsageRow row;
    row.first = "bob@ship.example";
    row.second = "joe@far.example";
    row.size = 12;
    row.subject = "noon";
    const std::string line = CAccounting::UsageLine(row, kLateEvening);
    const std::string path = CAccounting::UsagePath();
    CAccounting::AppendUsage(row);
    ASSERT_EQ(line, ReadFile(path));

    ASSERT_EQ(0, unlink(path.c_str()));
    CAccounting::AppendUsage(row);
    EXPECT_EQ(line, ReadFile(path)) << "removed";

    WriteFile(path, "");
    CAccounting::AppendUsage(row);
    EXPECT_EQ(line, ReadFile(path)) << "emptied";

    WriteFile(path + ".new", "kept\r\n");
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    CAccounting::AppendUsage(row);
    EXPECT_EQ("kept\r\n" + line, ReadFile(path)) << "replaced";

    WriteFile(path, Rows(CAccounting::TrimAbove + 1));
    CAccounting::TrimUsageLog();
    std::string trimmed = ReadFile(path);
    ASSERT_LT(trimmed.size(), static_cast<size_t>(CAccounting::TrimAbove));
    CAccounting::AppendUsage(row);
    EXPECT_EQ(trimmed + line, ReadFile(path)) << "trimmed";

    CInit::Configure(TempPath("spool2"));
    mkdir(TempPath("spool2").c_str(), 0700);
    CAccounting::AppendUsage(row);
    EXPECT_EQ(line, ReadFile(TempPath("spool2") + "/usage.csv")) << "another spool folder";
    EXPECT_EQ(trimmed + line, ReadFile(path));
}
