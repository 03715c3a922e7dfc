// Named mutexes: ownership by thread inside a process, and the lock between two real processes
// (a second copy of this test program), with time-outs and an owner that ends without
// releasing.
#include "platform/ipc/namedmutex.h"

#include "testkit/harness/selfprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using platform::ipc::NamedMutex;
using Result = platform::ipc::NamedMutex::WaitResult;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

long Since(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The other process: this program again, running only MutexHelper.Run, which takes the mutex
// named in KELVO_MUTEX_HELPER ("hold NAME MS": hold it MS ms and release it; "abandon NAME":
// end while holding it) in the runtime folder of the test that started it, and creates the
// file KELVO_MUTEX_READY once it owns the mutex.
class Helper : public kelvo::test::SelfProcess {
public:
    Helper(const std::string& command, const std::string& ready)
        : SelfProcess("MutexHelper.Run", {{"KELVO_MUTEX_HELPER", command},
                                          {"KELVO_MUTEX_RUN", std::getenv("XDG_RUNTIME_DIR")},
                                          {"KELVO_MUTEX_READY", ready}})
    {
    }
};

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(MutexHelper, Run)
{
    const char* command = std::getenv("KELVO_MUTEX_HELPER");
    if (!command)
        GTEST_SKIP() << "runs only as the other process of a mutex test";
    setenv("XDG_RUNTIME_DIR", std::getenv("KELVO_MUTEX_RUN"), 1);
    char verb[16] = {0}, name[128] = {0};
    long ms = 0;
    ASSERT_GE(std::sscanf(command, "%15s %127s %ld", verb, name, &ms), 2);
    NamedMutex m(name);
    ASSERT_EQ(Result::Acquired, m.Wait(5000));
    FILE* f = std::fopen(std::getenv("KELVO_MUTEX_READY"), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    if (std::string(verb) == "abandon")
        _exit(0);  // ends owning the mutex
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    EXPECT_TRUE(m.Release());
}

TEST(NamedMutexTest, AThreadOwnsItsWaitsAndOnlyItCanReleaseThem)
{
    NamedMutex a("Global\\DrevikKelvoMervo");
    NamedMutex b("Global\\DrevikKelvoMervo");  // a second handle of the same mutex
    ASSERT_TRUE(a.IsValid());
    EXPECT_EQ(Result::Acquired, a.Wait(0));
    EXPECT_EQ(Result::Acquired, b.Wait(0)) << "the owner may wait again";

    std::thread other([&] {
        auto start = Clock::now();
        EXPECT_EQ(Result::TimedOut, b.Wait(100));
        EXPECT_GE(Since(start), 95);
        EXPECT_FALSE(a.Release()) << "not the owner";
    });
    other.join();

    EXPECT_TRUE(a.Release());
    EXPECT_TRUE(a.IsOwned()) << "two waits need two releases";
    EXPECT_TRUE(b.Release());
    EXPECT_FALSE(b.Release());
    EXPECT_FALSE(a.IsOwned());

    std::thread next([&] {
        EXPECT_EQ(Result::Acquired, b.Wait(0));
        EXPECT_TRUE(b.Release());
    });
    next.join();
}

TEST(NamedMutexTest, AWaitingThreadGetsTheMutexWhenTheOwnerReleasesIt)
{
    NamedMutex m("handover");
    ASSERT_EQ(Result::Acquired, m.Wait(0));
    auto start = Clock::now();
    std::thread waiter([&] {
        EXPECT_EQ(Result::Acquired, m.Wait(-1));
        EXPECT_GE(Since(start), 45);
        EXPECT_TRUE(m.Release());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m.Release());
    waiter.join();
}

TEST(NamedMutexTest, AThreadThatEndsOwningTheMutexAbandonsIt)
{
    NamedMutex m("ended");
    std::thread owner([&] { EXPECT_EQ(Result::Acquired, m.Wait(0)); });
    owner.join();
    EXPECT_EQ(Result::Abandoned, m.Wait(1000));
    EXPECT_TRUE(m.IsOwned()) << "an abandoned mutex is owned by the waiter that got it";
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(Result::Acquired, m.Wait(0)) << "a clean release leaves it clean";
    EXPECT_TRUE(m.Release());
}

TEST(NamedMutexTest, AnotherProcessHoldsItUntilItReleasesIt)
{
    std::string ready = TempPath("ready");
    NamedMutex m("DrevikKelvoMervo");
    Helper helper("hold DrevikKelvoMervo 600", ready);
    ASSERT_TRUE(WaitFor([&] { return Exists(ready); }, 30000));

    auto start = Clock::now();
    EXPECT_EQ(Result::TimedOut, m.Wait(150));
    EXPECT_GE(Since(start), 145);
    EXPECT_FALSE(m.IsOwned());

    EXPECT_EQ(Result::Acquired, m.Wait(-1)) << "released, not abandoned";
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(0, helper.Wait());
}

TEST(NamedMutexTest, AProcessThatEndsOwningTheMutexAbandonsIt)
{
    std::string ready = TempPath("ready");
    Helper helper("abandon DrevikKelvoMervo", ready);
    ASSERT_TRUE(WaitFor([&] { return Exists(ready); }, 30000));
    helper.Wait();

    NamedMutex m("DrevikKelvoMervo");
    EXPECT_EQ(Result::Abandoned, m.Wait(1000));
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(Result::Acquired, m.Wait(0));
    EXPECT_TRUE(m.Release());
}

}  // namespace
