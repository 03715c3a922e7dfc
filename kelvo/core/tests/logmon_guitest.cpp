// The log monitor: what reaches the main window from the followed log files, poll by poll.
#include "kelvo/core/init.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/logmon.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/event.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kelvo::test::PumpUntil;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// Stands in for the main window: keeps the text of every log event, freeing it as the window
// does.
class LogSink : public wxEvtHandler {
public:
    LogSink() { Bind(wxEVT_MENU, &LogSink::OnLog, this, kelvo_event::LogText); }
    std::vector<std::string> texts;

private:
    void OnLog(wxCommandEvent& event)
    {
        std::unique_ptr<wxString> text(static_cast<wxString*>(event.GetClientData()));
        texts.push_back(ToLatin1(*text));
    }
};

void Append(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class LogMonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spool = TempPath("spool");
        platform::MakeDirs(spool);
        WriteFile(spool + "/Kelvo.Ini",
                  "[All]\r\nMailPath=" + spool + "/\r\n[POP3]\r\nPopLog=pop3.log\r\n"
                  "[SMTP]\r\nSMTPLog=smtp.log\r\n");
        CInit::Configure(spool, spool + "/Kelvo.Ini");
        CRegistryBase::SetRootNames("QTK", "KelvoLogMonTest");
        CInit ini;
        app = ini.GetAppLogPath();
        pop3 = ini.GetPop3LogPath();
        smtp = ini.GetSmtpLogPath();
        vsp = ini.GetVspLogPath();
    }

    void Follow(bool pop, bool smtpLog, bool vspLog)
    {
        CRegistry settings;
        settings.Mail.poplog = pop;
        settings.Mail.smtplog = smtpLog;
        settings.GPSRepeater.LogVsp = vspLog;
        settings.SaveMail();
        settings.SaveGpsRepeater();
    }

    // Waits for the next log event; its text ("" when none came).
    std::string NextText(int timeoutMs = 3000)
    {
        size_t before = sink.texts.size();
        if (!PumpUntil([&] { return sink.texts.size() > before; }, timeoutMs))
            return std::string();
        return sink.texts[before];
    }

    // Pumps for a while and says whether any log event came.
    bool AnyText(int forMs)
    {
        size_t before = sink.texts.size();
        PumpUntil([&] { return sink.texts.size() > before; }, forMs);
        return sink.texts.size() > before;
    }

    LogSink sink;
    std::string spool, app, pop3, smtp, vsp;
};

}  // namespace

TEST_F(LogMonTest, MissingLogsAreCreatedAndOnlySwitchedOnesAreSent)
{
    Follow(false, true, true);
    Append(app, "app one\r\n");
    CLogMon monitor(&sink, 300);
    // Every log exists now, the switched-off POP3 log too.
    for (const std::string& path : {app, pop3, smtp, vsp})
        EXPECT_EQ(0, access(path.c_str(), F_OK)) << path;
    EXPECT_TRUE(monitor.IsFollowed(CLogMon::AppLog));
    EXPECT_FALSE(monitor.IsFollowed(CLogMon::Pop3Log));
    EXPECT_EQ("app one\n", NextText());

    // One poll's text: application, POP3 (never: off), SMTP, serial port, in that order.
    Append(vsp, "vsp\r\n");
    Append(pop3, "pop3 is not followed\r\n");
    Append(smtp, "smtp\r\n");
    Append(app, "app two\r\n");
    // (The appends take far less than the poll interval, so one poll sees them all.)
    EXPECT_EQ("app two\nsmtp\nvsp\n", NextText());

    EXPECT_FALSE(AnyText(700)) << "a poll in which no log grew posts nothing";
    monitor.Stop();
}

TEST_F(LogMonTest, LinesArriveWholeAcrossPollsAndAfterTruncation)
{
    Follow(false, false, false);
    CLogMon monitor(&sink, 20);
    EXPECT_FALSE(AnyText(100)) << "empty logs send nothing";

    // A line in two pieces, and a CR LF split between two polls, give one line feed.
    Append(app, "first half");
    EXPECT_EQ("first half", NextText());
    Append(app, " second half\r");
    EXPECT_EQ(" second half\n", NextText());
    Append(app, "\nnext\r\n");
    EXPECT_EQ("next\n", NextText());

    // A log that is shortened is read again from its beginning.
    WriteFile(app, "new\r\n");
    EXPECT_EQ("new\n", NextText());

    // A log replaced by a new file is followed in the new file.
    WriteFile(app + ".tmp", "replaced\r\n");
    ASSERT_EQ(0, std::rename((app + ".tmp").c_str(), app.c_str()));
    EXPECT_EQ("replaced\n", NextText());

    // Bytes stay bytes.
    Append(app, std::string("\xe9t\xe9\r\n"));
    EXPECT_EQ("\xe9t\xe9\n", NextText());
    monitor.Stop();
}

TEST_F(LogMonTest, StopEndsTheThreadAtOnce)
{
    Follow(false, false, false);
    auto monitor = std::make_unique<CLogMon>(&sink, 60000);
    auto start = std::chrono::steady_clock::now();
    monitor->Stop();
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "its interval is a minute";
}

TEST_F(LogMonTest, AtStartOnlyTheLastLinesOfALongLogAreSent)
{
    Follow(false, true, false);
    std::string longLog;
    for (int i = 0; i < 3 * CLogMon::StartLines; ++i)
        longLog += "line " + std::to_string(i) + "\r\n";
    Append(app, longLog);
    // A short log goes whole; one whose last line is unfinished counts that line.
    Append(smtp, "one\r\ntwo");
    CLogMon monitor(&sink, 20);
    std::string text = NextText();
    std::string expected;
    for (int i = 2 * CLogMon::StartLines; i < 3 * CLogMon::StartLines; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(expected + "one\ntwo", text);
    // After that, what is appended.
    Append(app, "more\r\n");
    EXPECT_EQ("more\n", NextText());
    monitor.Stop();
}

TEST(LogMonStartOfLastLines, CountsLinesFromTheEnd)
{
    struct Case {
        const char* what;
        std::string bytes;
        int lines;
        uint64_t expected;
    } cases[] = {
        {"fewer lines than asked", "a\nb\n", 5, 0},
        {"exactly as many", "a\nb\n", 2, 0},
        {"the last two of three", "a\nbb\nc\n", 2, 2},
        {"an unfinished last line counts", "a\nbb\nc", 2, 2},
        {"CR LF lines", "a\r\nb\r\nc\r\n", 1, 6},
        {"empty file", "", 3, 0},
        {"a line longer than a read block", "x\n" + std::string(200000, 'y') + "\nz\n", 2, 2},
    };
    for (const Case& c : cases) {
        std::string path = TempPath("tail.log");
        WriteFile(path, c.bytes);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(c.expected, CLogMon::StartOfLastLines(fd, c.bytes.size(), c.lines)) << c.what;
        close(fd);
    }
}

TEST_F(LogMonTest, LinesArriveInBatchesAtMostTenTimesASecond)
{
    Follow(false, false, false);
    CLogMon monitor(&sink, 100);
    EXPECT_FALSE(AnyText(200));
    // A writer that logs a line every 5 ms for a second and a half.
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            Append(app, "line " + std::to_string(i) + "\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto start = std::chrono::steady_clock::now();
    std::string all;
    PumpUntil([&] {
        all.clear();
        for (const std::string& t : sink.texts)
            all += t;
        return all.find("line 299\n") != std::string::npos;
    }, 30000);
    writer.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(expected, all) << "every line once, in order";
    EXPECT_LE(sink.texts.size(), static_cast<size_t>(seconds * 10) + 2)
        << sink.texts.size() << " events in " << seconds << " s";
    monitor.Stop();
}

TEST_F(LogMonTest, StopJoinsAThreadThatIsEndingAndMayBeCalledAgain)
{
    Follow(false, false, false);
    // Made and deleted at once, many times: the thread may still be starting or ending
    // when Stop comes; the object is only freed once it is joined.
    for (int i = 0; i < 50; ++i) {
        auto monitor = std::make_unique<CLogMon>(&sink, 5);
        if (i % 2)
            monitor->Stop();
        monitor->Stop();
    }
}

TEST_F(LogMonTest, UnopenableLogIsReportedOnceAndNotFollowed)
{
    Follow(true, false, false);
    // The POP3 log's folder does not exist, so it can be neither created nor opened.
    WriteFile(spool + "/Kelvo.Ini", "[All]\r\nMailPath=" + spool +
                                        "/\r\n[POP3]\r\nPopLog=missing/pop3.log\r\n");
    std::string bad = CInit().GetPop3LogPath();
    MessageBoxScript::Expect("CLogMon::Error: Unable to open " + bad + " for reading", wxOK);
    Append(app, "still here\r\n");
    CLogMon monitor(&sink, 20);
    EXPECT_FALSE(monitor.IsFollowed(CLogMon::Pop3Log));
    EXPECT_EQ("still here\n", NextText());
    auto boxes = MessageBoxScript::Shown();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Log Error", boxes[0].caption);
    EXPECT_TRUE(boxes[0].style & wxICON_ERROR);
    monitor.Stop();
}

TEST(LogMonReadTextFile, LinesWithLineFeeds)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"CR LF lines", "a\r\nb\r\n", "a\nb\n"},
        {"last line without a line end", "a\r\nb", "a\nb\n"},
        {"LF lines", "a\nb\n", "a\nb\n"},
        {"empty file", "", ""},
        {"empty lines kept", "\r\n\r\nx", "\n\nx\n"},
    };
    for (const Case& c : cases) {
        std::string path = TempPath("log.txt");
        WriteFile(path, c.bytes);
        EXPECT_EQ(c.expected, CLogMon::ReadTextFile(path)) << c.what;
    }
    EXPECT_EQ("", CLogMon::ReadTextFile(TempPath("absent.log")));
}
