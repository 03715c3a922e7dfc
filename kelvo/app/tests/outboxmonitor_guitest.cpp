// Files dropped into the folder of an outgoing job marked for immediate transfer leave by
// themselves: the program's folder monitor starts a silent transfer, and the gateway receives
// them as mail to the job's remote address and subject, without a click.
#include "appfixture.h"

#include "kelvo/app/taskbaricon.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/dialogs/outboxmonitorthread.h"
#include "testkit/harness/folderentries.h"

using namespace apptest;

namespace {

class FolderMonitorTest : public AppTest {
protected:
    void SetUp() override
    {
        COutBoxMonitorThread::SetPollPeriod(10);
        AppTest::SetUp();
    }
    void TearDown() override
    {
        AppTest::TearDown();
        COutBoxMonitorThread::SetPollPeriod(0);
    }

    std::vector<kelvo::testkit::SimUpload> Files() const
    {
        std::vector<kelvo::testkit::SimUpload> files;
        for (const auto& u : sim.Uploads())
            if (u.isFile)
                files.push_back(u);
        return files;
    }
};

}  // namespace

TEST_F(FolderMonitorTest, AFileInAnImmediateFolderLeavesWithoutAClick)
{
    ASSERT_TRUE(Start({"minimized"}));
    ASSERT_TRUE(CTaskBarIcon::IsMonitorRunning());
    const std::string folder = TempPath("outgoing");
    platform::MakeDirs(folder);
    CFileTransferAccount job;
    job.m_name = "logs";
    job.SetFolder(folder);
    job.m_mask = "*.txt";
    job.m_address = "harbour@shore.example";
    job.m_subject = "Daily logs";
    job.m_direction = CFileTransferAccount::kToServer;
    job.m_immediate = true;
    CFileTransferAccounts jobs;
    ASSERT_TRUE(jobs.Add(job));
    ASSERT_TRUE(jobs.Save());
    WriteFile(folder + "/engine.txt", "oil pressure normal");
    ASSERT_TRUE(PumpUntil([&] { return !Files().empty() && sim.ConnectionsOpen() == 0; }, 60000))
        << "no transfer came";
    std::vector<kelvo::testkit::SimUpload> files = Files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("engine.txt 19 email bob+logs@ship.example harbour@shore.example Daily logs", files[0].header);
    EXPECT_EQ("oil pressure normal", files[0].data);
    EXPECT_TRUE(PumpUntil([&] { return kelvo::test::FolderEntries(folder).empty(); }))
        << "the sent file leaves its folder";
    EXPECT_FALSE(frame->IsShown()) << "the transfer is silent";
}
