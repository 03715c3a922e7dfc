// The folder monitor on a real thread over real folders: which polls blink, which count, and
// when transfers start. The owner records the events and the main window stand-in the transfer
// requests, in one log in the order they happen: B for FilesWaiting, N for NothingWaiting, T
// for a transfer request. A script runs on the monitor's thread as each event is posted, so the
// folders change exactly between two polls.
#include "kelvo/dialogs/outboxmonitorthread.h"

#include "kelvo/clients/transferwindow.h"
#include "kelvo/clients/transparent.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/kelvoevents.h"
#include "platform/common/root.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/init.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;

namespace {

// Runs COutBoxMonitorThread against temporary folders and compares the exact string of events it
// causes. A test saves jobs and puts files in place, then Run starts the monitor with a
// RecordingOwner and waits until the log is long enough. Events and transfer requests are logged
// from the monitor's thread while the test reads the log from its own, hence the lock in Log. Stop
// has to end the thread before the owner is replaced or the folders are rebuilt. The last test
// calls the folder scan directly, without a thread.
wxInitializer g_wx;

// Each call takes the lock for itself, and Text returns a copy, so no caller keeps a reference
// into a string that the monitor's thread may be growing.
class Log {
public:
    void Add(char c)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text += c;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text.clear();
    }
    size_t Count(char c)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t n = 0;
        for (char x : m_text)
            n += x == c;
        return n;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

// The owner: records each event, then runs the script for it on the posting thread.
class RecordingOwner : public wxEvtHandler {
public:
    using Script = std::function<void(char kind, size_t countOfKind)>;
    RecordingOwner(Log& log, Script script) : m_log(log), m_script(std::move(script)) {}

    // Overriding the posting itself means no event loop is needed, and the script has finished
    // before the monitor goes on. A script must not wait for a later poll, since it would block
    // the thread that makes it.
    void QueueEvent(wxEvent* event) override
    {
        char kind = event->GetId() == kelvo_event::FilesWaiting     ? 'B'
                    : event->GetId() == kelvo_event::NothingWaiting ? 'N'
                                                                    : '?';
        // QueueEvent takes ownership of the event, so it is freed here, after its id has been
        // read.
        delete event;
        m_log.Add(kind);
        // Counted after Add, so the event at hand is included: the script sees 1 for the first B.
        if (m_script)
            m_script(kind, m_log.Count(kind));
    }

private:
    Log& m_log;
    Script m_script;
};

// The main window as transparent mode sees it: every request is handled at once; running
// tells whether a transfer seems to run.
class TransferWindowStandIn : public CTransferWindow {
public:
    explicit TransferWindowStandIn(Log& log) : m_log(log) {}
    void RequestTransfer() override
    {
        m_log.Add('T');
        ++m_handled;
    }
    bool IsTransferRunning() override
    {
        // Counting the questions lets a test tell that the wait for a transfer is still going on.
        ++runningAsked;
        return running.load();
    }
    uint64_t TransferRequestsHandled() override { return m_handled.load(); }

    std::atomic<bool> running{false};
    std::atomic<int> runningAsked{0};

private:
    Log& m_log;
    std::atomic<uint64_t> m_handled{0};
};

struct Job {
    const char* name;
    std::string folder;
    const char* mask;
    int direction;
    bool immediate;
};

// Scripts also call this on the monitor's thread. A failed ASSERT leaves only this function, not
// the test that called it.
void SaveJobs(const std::vector<Job>& jobs)
{
    CFileTransferAccounts store;
    for (const Job& j : jobs) {
        CFileTransferAccount job;
        job.m_name = j.name;
        job.SetFolder(j.folder);
        job.m_mask = j.mask;
        job.m_direction = j.direction;
        job.m_immediate = j.immediate;
        job.m_address = "shore@example.org";
        job.m_subject = "files";
        ASSERT_TRUE(store.Add(job));
    }
    ASSERT_TRUE(store.Save());
}

std::string Times(int n, const std::string& s)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

class OutBoxMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        COutBoxMonitorThread::SetPollPeriod(5);
        for (std::string* f : {&a, &b, &outbox}) {
            *f = TempPath(f == &a ? "a" : f == &b ? "b" : "outbox");
            platform::MakeDirs(*f);
        }
        CTransparent::SetMainWindow(&window);
    }

    void TearDown() override
    {
        // The thread goes first, as it may still use the window that the next line takes away.
        Stop();
        CTransparent::SetMainWindow(nullptr);
        COutBoxMonitorThread::SetPollPeriod(0);
    }

    // Runs the monitor until the log holds length entries; returns them.
    std::string Run(size_t length, RecordingOwner::Script script = nullptr)
    {
        owner = std::make_unique<RecordingOwner>(log, std::move(script));
        monitor = new COutBoxMonitorThread(owner.get(), outbox);
        // Polling goes on until Stop, so the log can grow past length, and the cut at the end
        // makes the result exact. The thread is stopped after a timeout too, so a script never
        // uses the caller's locals once Run has returned.
        bool done = WaitFor([&] { return log.Text().size() >= length; }, 30000);
        Stop();
        std::string text = log.Text();
        EXPECT_TRUE(done) << "log so far: " << text;
        return text.substr(0, length);
    }

    void Stop()
    {
        if (!monitor)
            return;
        // Delete returns once the thread has ended, and only then is the object freed.
        monitor->Delete();
        delete monitor;
        monitor = nullptr;
    }

    // A fresh start for the next case of a table: empty folders, no jobs, an empty log.
    void Reset()
    {
        for (const std::string& f : {a, b, outbox}) {
            ASSERT_EQ(0, kelvo::test::RunCommand("rm -rf '" + f + "'"));
            platform::MakeDirs(f);
        }
        // A row that saves no jobs, such as the one with mail only, would otherwise run with those
        // of the row before.
        std::remove(CFileTransferAccounts::GetFileTransferFilePath().c_str());
        log.Clear();
    }

    static void Put(const std::string& path) { WriteFile(path, "payload"); }
    static void Drop(const std::string& path) { std::remove(path.c_str()); }

public:
    // Public because the table rows reach them through an OutBoxMonitor&, and a derived test class
    // may not use protected members through a reference to its base.
    std::string a, b, outbox;
    // Declared before window and owner, which keep references to it, so it is built before them
    // and destroyed after them.
    Log log;
    TransferWindowStandIn window{log};
    std::unique_ptr<RecordingOwner> owner;
    COutBoxMonitorThread* monitor = nullptr;
};

// Eleven polls only blink; the twelfth asks for the transfer before it posts its own blink, so T
// stands ahead of the last B: 11 + 1 + 1 = 13 entries.
const std::string kFirstTransfer = Times(11, "B") + "TB";

}  // namespace

TEST_F(OutBoxMonitor, FilesInAnImmediateFolderStartATransferEveryTwelfthPoll)
{
    SaveJobs({{"photos", a, "*.jpg", 1, true}});
    Put(a + "/deck.jpg");
    // The count starts again after a transfer, so the second one takes twelve more polls: 2 * 13 =
    // 26 entries.
    EXPECT_EQ(kFirstTransfer + kFirstTransfer, Run(26));
}

TEST_F(OutBoxMonitor, FoldersThatOnlyBlink)
{
    // Each setup puts files where they blink without ever counting; 30 polls pass without a
    // transfer.
    struct Case {
        const char* what;
        std::function<void(OutBoxMonitor&)> setup;
    } cases[] = {
        {"an outgoing job without the immediate flag",
         [](OutBoxMonitor& t) {
             SaveJobs({{"logs", t.a, "*.*", 1, false}});
             Put(t.a + "/engine.log");
         }},
        {"mail in the outbox only",
         [](OutBoxMonitor& t) { Put(t.outbox + "/1.Mail"); }},
        {"an immediate job to the client is never watched",
         [](OutBoxMonitor& t) {
             // The mail in the outbox supplies the blinks; with this unwatched folder alone the
             // log would stay empty.
             SaveJobs({{"incoming", t.a, "*.*", 0, true}});
             Put(t.a + "/x.dat");
             Put(t.outbox + "/1.Mail");
         }},
        {"a subfolder that matches the mask is no file",
         [](OutBoxMonitor& t) {
             SaveJobs({{"docs", t.a, "*.txt", 1, true}});
             platform::MakeDirs(t.a + "/notes.txt");
             Put(t.a + "/readme.doc");
             Put(t.outbox + "/1.Mail");
         }},
        {"two jobs on one folder: the first in the store's order has no flag",
         [](OutBoxMonitor& t) {
             SaveJobs({{"alpha", t.a, "*.*", 1, false}, {"beta", t.a, "*.*", 1, true}});
             Put(t.a + "/x.dat");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup(*this);
        EXPECT_EQ(Times(30, "B"), Run(30));
        // Reset does not clear this count, so it covers the rows before as well.
        EXPECT_EQ(0, window.TransferRequestsHandled());
        Reset();
    }
}

TEST_F(OutBoxMonitor, FilesThatCountInTheTwelfthPoll)
{
    struct Case {
        const char* what;
        std::function<void(OutBoxMonitor&)> setup;
    } cases[] = {
        {"an empty mask takes every file",
         [](OutBoxMonitor& t) {
             SaveJobs({{"any", t.a, "", 1, true}});
             Put(t.a + "/data.bin");
         }},
        {"a hidden file counts",
         [](OutBoxMonitor& t) {
             SaveJobs({{"docs", t.a, "*.txt", 1, true}});
             Put(t.a + "/.draft.txt");
         }},
        {"the mask ignores letter case",
         [](OutBoxMonitor& t) {
             SaveJobs({{"photos", t.a, "*.jpg", 1, true}});
             Put(t.a + "/BOW.JPG");
         }},
        {"two jobs on one folder: the first in the store's order has the flag",
         [](OutBoxMonitor& t) {
             SaveJobs({{"alpha", t.a, "*.*", 1, true}, {"beta", t.a, "*.*", 1, false}});
             Put(t.a + "/x.dat");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup(*this);
        EXPECT_EQ(kFirstTransfer, Run(13));
        Reset();
    }
}

TEST_F(OutBoxMonitor, APollCountsOnlyWhenTheImmediateFolderIsTheFirstWithFiles)
{
    // "alpha" comes first and has no flag: while it holds files, nothing counts.
    SaveJobs({{"alpha", a, "*.*", 1, false}, {"beta", b, "*.*", 1, true}});
    Put(a + "/x.dat");
    Put(b + "/y.dat");
    // The third blink removes alpha's file, so polls 1 to 3 do not count and polls 4 to 15 do: 3 +
    // 11 = 14 blinks come before the T.
    std::string got = Run(16, [&](char kind, size_t n) {
        if (kind == 'B' && n == 3)
            Drop(a + "/x.dat");
    });
    EXPECT_EQ(Times(14, "B") + "TB", got);
}

TEST_F(OutBoxMonitor, TheCountSurvivesFilesThatVanishAndComeBack)
{
    SaveJobs({{"photos", a, "*.*", 1, true}});
    Put(a + "/deck.jpg");
    // Five polls count, the sixth finds nothing and posts N, and the file is back for the seventh.
    // Six more blinks make eleven, and the next poll is the twelfth to count; a count cleared by N
    // would need eleven blinks there.
    std::string got = Run(14, [&](char kind, size_t n) {
        if (kind == 'B' && n == 5)
            Drop(a + "/deck.jpg");
        if (kind == 'N')
            Put(a + "/deck.jpg");
    });
    EXPECT_EQ("BBBBBN" + Times(6, "B") + "TB", got);
}

TEST_F(OutBoxMonitor, OneNothingWaitingUntilFilesComeBack)
{
    Put(outbox + "/1.Mail");
    std::thread later;
    std::string got = Run(6, [&](char kind, size_t n) {
        if (kind == 'B' && n == 3)
            Drop(outbox + "/1.Mail");
        if (kind == 'N') {
            // Files come back after several empty polls.
            uint64_t at = monitor->GetPollCount();
            // A thread of its own, because the script runs on the monitor's thread and waiting
            // there would hold back the very polls it waits for. The empty polls in between must
            // add no second N.
            later = std::thread([this, at] {
                WaitFor([&] { return monitor->GetPollCount() >= at + 5; });
                Put(outbox + "/2.Mail");
            });
        }
    });
    if (later.joinable())
        later.join();
    EXPECT_EQ("BBBNBB", got);
}

TEST_F(OutBoxMonitor, AJobSavedWhileItRunsIsWatchedFromTheNextPoll)
{
    Put(a + "/x.dat");
    Put(outbox + "/1.Mail");
    // Polls 1 and 2 blink for the mail alone, as no job names folder a yet. Counting starts with
    // the third.
    std::string got = Run(15, [&](char kind, size_t n) {
        if (kind == 'B' && n == 2)
            SaveJobs({{"late", a, "*.*", 1, true}});
    });
    EXPECT_EQ(Times(2 + 11, "B") + "TB", got);
}

TEST_F(OutBoxMonitor, AStopDuringATransferEndsWhenTransparentModeLetsGo)
{
    SaveJobs({{"photos", a, "*.*", 1, true}});
    Put(a + "/deck.jpg");
    // The transfer seems to run without end, so the monitor stays in its wait after the T.
    window.running = true;
    owner = std::make_unique<RecordingOwner>(log, nullptr);
    monitor = new COutBoxMonitorThread(owner.get(), outbox);
    ASSERT_TRUE(WaitFor([&] { return log.Count('T') == 1; }, 30000));
    std::atomic<bool> stopped{false};
    // Delete blocks until the monitor's thread ends, so it is called from another thread while
    // this one watches.
    std::thread stopper([&] {
        monitor->Delete();
        stopped = true;
    });
    // Still waiting for the transfer after the stop was asked for.
    int asked = window.runningAsked.load();
    EXPECT_TRUE(WaitFor([&] { return window.runningAsked.load() > asked + 3; }));
    EXPECT_FALSE(stopped.load());
    CTransparent::SetMainWindow(nullptr);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    // Delete has already been called, so only the object is freed; the null then keeps TearDown
    // from stopping it again.
    delete monitor;
    monitor = nullptr;
    EXPECT_EQ(kFirstTransfer.substr(0, 12), log.Text().substr(0, 12));
}

TEST_F(OutBoxMonitor, ItSleepsBetweenPollsAndAStopWakesItAtOnce)
{
    COutBoxMonitorThread::SetPollPeriod(60000);
    owner = std::make_unique<RecordingOwner>(log, nullptr);
    monitor = new COutBoxMonitorThread(owner.get(), outbox);
    // The first poll's pause is a minute: the stop ends it at once.
    auto start = std::chrono::steady_clock::now();
    Stop();
    // Ten seconds is far below the minute's pause, so this holds only if the stop cut the pause
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "its poll period is a minute";
    EXPECT_EQ("", log.Text()) << "no poll came";
}

TEST(OutBoxMonitorScan, FirstFolderWithFiles)
{
    std::string a = TempPath("a"), b = TempPath("b");
    platform::MakeDirs(a);
    platform::MakeDirs(b);
    WriteFile(a + "/x.txt", "1");
    WriteFile(b + "/y.dat", "1");
    // Folders and masks go in pairs, and first is the index of the first folder that holds a
    // match, or -1. Folder a holds only x.txt and b only y.dat: "*.dat" for both gives 1, while
    // "*.txt" with "*.dat" matches in both and the lower index, 0, wins. A missing folder is
    // passed over but keeps its place in the numbering.
    struct Case {
        std::vector<std::string> folders, masks;
        int first;
    } cases[] = {
        {{a, b}, {"*.dat", "*.dat"}, 1},
        {{a, b}, {"*.txt", "*.dat"}, 0},
        {{TempPath("missing"), b}, {"*.*", "*.*"}, 1},
        {{"", a}, {"*.*", "x.???"}, 1},
        {{a, b}, {"*.doc", "*.doc"}, -1},
        {{}, {}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.first, COutBoxMonitorThread::FirstFolderWithFiles(c.folders, c.masks));
}
