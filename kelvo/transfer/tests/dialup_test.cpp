// The dial-up link of the gateway sessions: the connection-type credentials, the dial over the
// simulated modem link with its log lines and notices, its failures, the serial-device lock
// against a second real process (busy after comtimeout, an owner that ended holding it), and
// the hang-up rules.
#include "kelvo/transfer/dialcredentials.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/ipglue.h"
#include "kelvo/transfer/mutex.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/transfer/statusnotifier.h"
#include "kelvo/transfer/tests/gateway_fixture.h"
#include "platform/dialup/phonebook.h"
#include "platform/gui/messageboxscript.h"
#include "platform/ipc/broadcastrecorder.h"
#include "platform/ipc/namedmutex.h"
#include "platform/secrets/secrets.h"
#include "testkit/harness/selfprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using gatewaytest::Text;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;
using platform::dialup::PhonebookEntry;

namespace {

using Clock = std::chrono::steady_clock;

// Reads a steady clock, so a change of the system time can't bend the lower bounds tested below.
// The cast drops the fraction: 950.9 ms counts as 950.
long Since(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Connects a new session; "" when it connected, else the failure's text. then runs while the
// session still exists.
std::string ConnectFailure(bool* connected = nullptr, const std::function<void()>& then = nullptr)
{
    // The session lives until this function returns, so whatever "then" finds released was
    // released by Connect itself and not by the destructor. A session that did connect is hung up
    // on return, unless told to keep its link.
    CIPGlue s(nullptr, false);
    std::string text;
    try {
        s.Connect();
    } catch (CBlockingSocketException* e) {
        // The exception is thrown by pointer and Text deletes it, so e must not be used after
        // this.
        text = Text(e);
    }
    // Read after the catch, so a failed Connect is asked for its state too; a caller that passes
    // null doesn't want it.
    if (connected)
        *connected = s.IsConnected();
    if (then)
        then();
    return text;
}

// --- credentials ------------------------------------------------------------------------------

CDialCredentials::Inputs Stored(int type)
{
    // Every source gets its own distinct value, so a wrong choice shows at once in the result. The
    // ISP functions build theirs from the number they are given: type 12 yields isp12.net and
    // 0012, which proves that the type itself was passed on.
    CDialCredentials::Inputs in;
    in.type = type;
    in.connectionUser = "cuser";
    in.connectionPassword = "cpass";
    in.phoneNumber = "5551234";
    in.dialOverride = true;
    in.gatewayUser = "gw";
    in.gatewayPassword = "gwpass";
    in.ispName = [](int n) { return "isp" + std::to_string(n) + ".net"; };
    in.ispNumber = [](int n) { return "00" + std::to_string(n); };
    return in;
}

TEST(DialCredentials, EveryConnectionTypeChoosesItsRow)
{
    const CDialCredentials::BuiltIns b = CDialCredentials::Defaults();
    struct Row {
        const char* what;
        CDialCredentials::Inputs in;
        std::string user, password, phone;
    };
    // Starts from the full inputs of the type and spoils only what the row is about, so the
    // remaining fields stay as in Stored.
    auto with = [](int type, auto change) {
        CDialCredentials::Inputs in = Stored(type);
        change(in);
        return in;
    };
    auto same = [](CDialCredentials::Inputs&) {};
    // An empty phone means that no number is handed over and the phonebook entry's own one counts.
    // The built-in for types 2 and 3 replaces each empty field by itself: with only the password
    // missing the user stays "cuser", with only the user missing the password stays "cpass".
    const Row rows[] = {
        {"0: stored, the entry's own number even with an override",
         Stored(0), "cuser", "cpass", ""},
        {"1: stored, the override number", Stored(1), "cuser", "cpass", "5551234"},
        {"1 without the override flag: the entry's own number",
         with(1, [](auto& in) { in.dialOverride = false; }), "cuser", "cpass", ""},
        {"2 with both stored", Stored(2), "cuser", "cpass", "5551234"},
        {"2 with an empty password only", with(2, [](auto& in) { in.connectionPassword = ""; }),
         "cuser", b.iridium, "5551234"},
        {"2 with neither", with(2, [](auto& in) { in.connectionUser = in.connectionPassword = ""; }),
         b.iridium, b.iridium, "5551234"},
        {"3 with neither", with(3, [](auto& in) { in.connectionUser = in.connectionPassword = ""; }),
         b.inmarsat, b.inmarsat, "5551234"},
        {"3 with an empty user only", with(3, [](auto& in) { in.connectionUser = ""; }),
         b.inmarsat, "cpass", "5551234"},
        {"4", Stored(4), "cuser", "cpass", "5551234"},
        {"8", Stored(8), "cuser", "cpass", "5551234"},
        {"9 with a gateway user", Stored(9), "gw@isp9.net", "gwpass", "009"},
        {"9 without a gateway user or password, without an ISP number",
         with(9, [](auto& in) {
             // Empties three sources at once, so the row covers three fallbacks: the user part
             // before the @, the password and the number. The ISP name is still used, hence
             // isp9.net.
             in.gatewayUser = in.gatewayPassword = "";
             in.ispNumber = [](int) { return std::string(); };
         }),
         "voskregistration@isp9.net", b.registrationPassword, "VOSK"},
        {"10 ignores the stored account", Stored(10), b.stratosNet, b.stratosNet, ""},
        {"11 ignores the stored account", Stored(11), b.verizon, b.verizon, "#777"},
        {"12: the ISP of the type", Stored(12), "gw@isp12.net", "gwpass", "0012"},
        {"23: the ISP of the type, stored account ignored", Stored(23), "gw@isp23.net", "gwpass",
         "0023"},
        {"24: stored, the entry's own number", Stored(24), "cuser", "cpass", ""},
        {"-1: stored, the entry's own number", Stored(-1), "cuser", "cpass", ""},
    };
    (void)same;
    for (const Row& r : rows) {
        // Choose gets its built-ins as an argument, the same b the rows were made from, so stored
        // settings can't influence this table.
        CDialCredentials c = CDialCredentials::Choose(r.in, b);
        EXPECT_EQ(r.user, c.user) << r.what;
        EXPECT_EQ(r.password, c.password) << r.what;
        EXPECT_EQ(r.phone, c.phoneNumber) << r.what;
    }
}

// Takes the built-ins through their whole life: defaults, settings written by hand, then settings
// written by StoreBuiltIns. The defaults are checked by length and kind of character only, so the
// test doesn't spell them out.
TEST(DialCredentials, TheBuiltInsAreSettingsWithTheirFormsAsDefaults)
{
    CDialCredentials::BuiltIns d = CDialCredentials::Defaults();
    // The length test comes first and keeps the index inside the string. Only ASCII a to z pass,
    // whatever the locale.
    auto lower = [](const std::string& s, size_t from, size_t n) {
        if (s.size() < from + n)
            return false;
        for (size_t i = from; i < from + n; ++i)
            if (s[i] < 'a' || s[i] > 'z')
                return false;
        return true;
    };
    EXPECT_TRUE(d.iridium.size() == 7 && lower(d.iridium, 0, 7));
    EXPECT_TRUE(d.inmarsat.size() == 8 && lower(d.inmarsat, 0, 8));
    EXPECT_TRUE(d.stratosNet.size() == 5 && lower(d.stratosNet, 0, 5));
    EXPECT_TRUE(d.verizon.size() == 3 && lower(d.verizon, 0, 3));
    // This one is an ASSERT because the loop below indexes the string: four digits, then three
    // small letters, seven in all.
    ASSERT_EQ(7u, d.registrationPassword.size());
    // The cast matters: isdigit is undefined for a negative char other than EOF.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d.registrationPassword[i])));
    EXPECT_TRUE(lower(d.registrationPassword, 4, 3));

    // Unset: the defaults. Set: plain or protected, as stored.
    CDialCredentials::BuiltIns loaded = CDialCredentials::LoadBuiltIns();
    EXPECT_EQ(d.iridium, loaded.iridium);
    EXPECT_EQ(d.registrationPassword, loaded.registrationPassword);
    {
        // One setting is written plain and one protected, because the load must accept both forms.
        // The others stay unset, which is why inmarsat must still be the default afterwards.
        CRegistryBase reg;
        ASSERT_TRUE(reg.WriteString("Dialup", "IridiumDefault", "shipone"));
        ASSERT_TRUE(reg.WriteString("Dialup", "RegistrationPassword",
                                    FromLatin1(platform::secrets::Protect("1234abc"))));
        // LoadBuiltIns isn't given reg and reaches the settings by itself, so the values are
        // written out first.
        reg.Flush();
    }
    loaded = CDialCredentials::LoadBuiltIns();
    EXPECT_EQ("shipone", loaded.iridium);
    EXPECT_EQ("1234abc", loaded.registrationPassword);
    EXPECT_EQ(d.inmarsat, loaded.inmarsat);

    // Stored through the program, they are never in the clear at rest.
    loaded.verizon = "abc";
    ASSERT_TRUE(CDialCredentials::StoreBuiltIns(loaded));
    // "shipone" was put there in plain form above, so this also shows that the store replaced the
    // old plain value and didn't only protect new ones.
    EXPECT_EQ(std::string::npos,
              ReadFile(kelvo::test::TempPath("platform/HKEY_CURRENT_USER.reg")).find("shipone"));
    CDialCredentials::BuiltIns again = CDialCredentials::LoadBuiltIns();
    EXPECT_EQ("abc", again.verizon);
    EXPECT_EQ("shipone", again.iridium);
}

// --- the dial ---------------------------------------------------------------------------------

// The other process of the device-lock tests: this program again, running only
// DeviceLockHelper.Run. It takes "DrevikKelvoMervo" in the runtime folder of the test that
// started it, makes the file KELVO_LOCK_READY, then holds the lock KELVO_LOCK_HOLD_MS ms and
// releases it, or with KELVO_LOCK_ABANDON ends while it holds it.
class LockHolder : public kelvo::test::SelfProcess {
public:
    // The ready path is worked out here, in the parent, and passed to the child, so both sides
    // mean the same file. With abandon set the hold time has no effect, since the helper exits
    // before it would sleep.
    LockHolder(long holdMs, bool abandon)
        : SelfProcess("DeviceLockHelper.Run",
                      {{"KELVO_LOCK_RUN", std::getenv("XDG_RUNTIME_DIR")},
                       {"KELVO_LOCK_READY", TempPath("lock-ready")},
                       {"KELVO_LOCK_HOLD_MS", std::to_string(holdMs)},
                       {"KELVO_LOCK_ABANDON", abandon ? "1" : "0"}}),
          m_ready(TempPath("lock-ready"))
    {
    }
    // Polls for the file's existence, as its content says nothing. False means that the mark
    // didn't appear in time, so callers assert on it before they rely on the lock being taken.
    bool WaitReady()
    {
        struct stat st;
        return WaitFor([&] { return stat(m_ready.c_str(), &st) == 0; });  // an empty mark
    }

private:
    std::string m_ready;
};

// An ordinary run of the test program meets this test as well and must skip it; the variable is
// set only by LockHolder.
TEST(DeviceLockHelper, Run)
{
    if (!std::getenv("KELVO_LOCK_RUN"))
        GTEST_SKIP() << "runs only as the other process of a device-lock test";
    // Done before the mutex is built, so that the name is looked up in the starter's runtime
    // folder and both processes meet at one lock.
    setenv("XDG_RUNTIME_DIR", std::getenv("KELVO_LOCK_RUN"), 1);
    platform::ipc::NamedMutex lock(CDialupLink::DeviceLockName);
    ASSERT_EQ(platform::ipc::NamedMutex::WaitResult::Acquired, lock.Wait(5000));
    // The mark is made only after the lock was acquired. The other way round the parent could
    // start its dial while the device was still free.
    FILE* f = std::fopen(std::getenv("KELVO_LOCK_READY"), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    // _exit runs no destructors, so neither Release nor the mutex's own clean-up happens and the
    // process ends as the owner.
    if (std::string(std::getenv("KELVO_LOCK_ABANDON")) == "1")
        _exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(std::getenv("KELVO_LOCK_HOLD_MS"))));
    EXPECT_TRUE(lock.Release());
}

// Each test starts with the simulator running, the Satphone entry written and a baseline of
// settings saved. Tests then alter the entry with RewriteEntry or the settings with Configure
// before they open a session.
class Dialup : public gatewaytest::SatphoneTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base only returns from the base's function; this macro makes it
        // stop here too, before settings are written for a simulator that didn't start.
        ASSERT_NO_FATAL_FAILURE(SatphoneTest::SetUp());
        Configure([](CRegistry&) {});
    }

    // The held check is cleared before anything else because a test may have installed a lambda
    // that refers to one of its local variables, which is gone by now. Links are hung up before
    // the base stops the simulator.
    void TearDown() override
    {
        // Nothing of one test's link may reach the next one.
        CDialupLink::SetLinkHeldCheck(nullptr);
        CDialupLink::SetHandle(nullptr);
        // The hang-up throws when it can't list the connections. The exception is swallowed and
        // deleted, so that the rest of the teardown still runs.
        try {
            HangUpAllDialups();
        } catch (CBlockingSocketException* e) {
            delete e;
        }
        EXPECT_EQ(nullptr, CDialupLink::DeviceLock()) << "the creating session destroys it";
        SatphoneTest::TearDown();
    }

    // Writes the baseline first and applies the change last, so a test can override any of it, as
    // comtimeout 0 replaces 1. The empty password with type 2 makes a dial use the built-in one,
    // and a comtimeout of 1 second keeps the busy test short.
    template <typename Change>
    void Configure(Change change)
    {
        CRegistry reg;
        SetGateway(reg);
        reg.Connection.connection = "Satphone";
        reg.Connection.type = 2;
        reg.Connection.username = "skipper";
        reg.Connection.password = "";
        reg.Connection.comtimeout = 1;
        change(reg);
        reg.SaveGateway();
        reg.SaveConnection();
    }

    std::string Log() { return ReadFile(CInit().GetAppLogPath()); }
};

TEST_F(Dialup, ADialConnectsWithTheTypesCredentialsAndLogsEveryStateBeforeTheLast)
{
    // Type 2 with a stored user and no password: the password is the Iridium default.
    RewriteEntry([](PhonebookEntry& e) {
        // The entry now names the account it expects, so the dial can only succeed with "skipper"
        // as stored and the built-in in place of the empty password.
        e.expectUser = e.expectPassword = true;
        e.expectedUser = "skipper";
        e.expectedPassword = CDialCredentials::Defaults().iridium;
    });
    // Created before the session so that it is listening when the first notice goes out.
    platform::ipc::BroadcastRecorder broadcasts;
    {
        CIPGlue s(nullptr, false);
        s.Connect();
        EXPECT_TRUE(s.IsConnected());
        EXPECT_TRUE(IsDialupConnected());
        EXPECT_NE(nullptr, CDialupLink::DeviceLock());
        EXPECT_TRUE(s.LoginMain());
    }
    // The end of the session hung the link up and took the lock with it.
    EXPECT_EQ(0u, DialupCount());
    EXPECT_EQ(nullptr, CDialupLink::Handle());
    EXPECT_FALSE(IsDialupConnected());

    std::string log = Log();
    // The two digits are the RAS connection state, which is why 14 follows 05: RASCS_Authenticated
    // has the value 14, with the other authentication states between them.
    const char* lines[] = {"Dialing Satphone",          "00:Opening port...",
                           "01:Port opened...",         "02:Connecting to device...",
                           "03:Connected to device...", "04:All devices connected...",
                           "05:Authenticating...",      "14:Authenticated..."};
    // Each search begins where the previous line was found, so the loop proves the order and not
    // merely the presence. The newline in the pattern pins the end of the line.
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(std::string(" ") + line + "\n", at);
        ASSERT_NE(std::string::npos, found) << line << " in\n" << log;
        at = found;
    }
    // The search minds case and the full stop: "Connected to device..." has a space after the word
    // and "All devices connected..." a small c, so neither is mistaken for the final state.
    EXPECT_EQ(std::string::npos, log.find("Connected.")) << "the last state is not logged";
    EXPECT_EQ(std::string::npos, log.find(CDialCredentials::Defaults().iridium)) << "no secret";

    // Notice 1 before the dial, 2 at the end of the session.
    auto messages = broadcasts.Messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(1u, messages[0].wParam);
    EXPECT_EQ(2u, messages[1].wParam);
}

TEST_F(Dialup, FailedAndRefusedDialsCloseTheSessionAndFreeTheDevice)
{
    struct Case {
        const char* what;
        void (*change)(PhonebookEntry&);
        std::string message;
    };
    // An error during the dial is reported with its number, and one without a text shows the
    // number twice, as 4321 does. A dial refused at the start gives only the text.
    const Case cases[] = {
        {"fails at authentication",
         [](PhonebookEntry& e) { e.fails = true; e.failAtState = RASCS_Authenticate; e.failError = ERROR_AUTHENTICATION_FAILURE; },
         "Dialup Error 691 : The user name or password was not accepted by the remote computer. error"},
        {"an error without a text",
         [](PhonebookEntry& e) { e.fails = true; e.failAtState = RASCS_ConnectDevice; e.failError = 4321; },
         "Dialup Error 4321 : Unknown connection error (4321). error"},
        {"refused at once",
         [](PhonebookEntry& e) { e.fails = false; e.refuseError = ERROR_PORT_NOT_AVAILABLE; },
         "The port could not be opened. error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The changes pile up on one shared entry, so the order of the rows matters: the third has
        // to clear "fails", which the first two set.
        RewriteEntry(c.change);
        {
            // Starts as true, so the false expected below must have come from the session.
            bool connected = true;
            EXPECT_EQ(c.message, ConnectFailure(&connected, [] {
                          EXPECT_EQ(0u, DialupCount());
                          // The device is free for the companion programs at once, not only
                          // when the session ends.
                          std::thread other([] {
                              // Asked from another thread, so that the answer can't depend on this
                              // thread having owned the lock during the dial. Wait(0) doesn't
                              // linger: the lock has to be free already.
                              platform::ipc::NamedMutex lock(CDialupLink::DeviceLockName);
                              EXPECT_EQ(platform::ipc::NamedMutex::WaitResult::Acquired, lock.Wait(0));
                              lock.Release();
                          });
                          // Joined inside the callback, which keeps the check within the life of
                          // the failed session.
                          other.join();
                      }));
            EXPECT_FALSE(connected);
        }
        // The simulator's count runs on through all rows, so zero each time means that no failed
        // dial was followed by a socket connection.
        EXPECT_EQ(0, sim.ConnectionsAccepted());
    }
}

TEST_F(Dialup, TheDeviceLockHeldByAnotherProgramMakesTheDeviceBusyAfterComTimeout)
{
    // The hold of 3 seconds, before scaling, must outlast the 1 second comtimeout by far, or the
    // dial would get the device instead of giving up.
    LockHolder holder(kelvo::test::Scaled(3000), false);
    ASSERT_TRUE(holder.WaitReady());
    platform::ipc::BroadcastRecorder broadcasts;
    auto start = Clock::now();
    EXPECT_EQ("COM Device is busy. Try again later. error", ConnectFailure());
    // Slightly under the full second, to leave room for timer rounding.
    EXPECT_GE(Since(start), 950);
    // The dial gave up on its own time-out, not when the other program let the device go.
    {
        platform::ipc::NamedMutex lock(CDialupLink::DeviceLockName);
        auto result = lock.Wait(0);
        EXPECT_EQ(platform::ipc::NamedMutex::WaitResult::TimedOut, result) << "the holder still holds the device";
        // Reached only when the expectation above has failed; the lock is then given back rather
        // than kept.
        if (result == platform::ipc::NamedMutex::WaitResult::Acquired)
            lock.Release();
    }
    ASSERT_FALSE(broadcasts.Messages().empty());
    EXPECT_EQ(1u, broadcasts.Messages()[0].wParam) << "notice 1 went out before the wait";
    EXPECT_EQ(0u, DialupCount()) << "nothing was dialled";
    // The "Dialing" line is absent, so the lock is waited for before that line is written.
    EXPECT_EQ(std::string::npos, Log().find("Dialing"));
}

TEST_F(Dialup, WithComTimeoutZeroTheDialWaitsForTheDeviceWithoutLimit)
{
    Configure([](CRegistry& r) { r.Connection.comtimeout = 0; });
    // The hold begins before start is taken, as the ready mark must be noticed first. With 1500 ms
    // held and 1000 ms demanded, that delay may eat up to half a second.
    LockHolder holder(1500, false);
    ASSERT_TRUE(holder.WaitReady());
    auto start = Clock::now();
    CIPGlue s(nullptr, false);
    s.Connect();
    EXPECT_GE(Since(start), 1000) << "it waited past the default time-out";
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(0, holder.Wait());
}

TEST_F(Dialup, AnOwnerThatEndedHoldingTheDeviceLockCountsAsBusyOnce)
{
    LockHolder holder(0, true);
    ASSERT_TRUE(holder.WaitReady());
    // The process must be gone before the dial. While it still lived the lock would be held, not
    // abandoned, and the same message would come from the time-out instead.
    holder.Wait();
    EXPECT_EQ("COM Device is busy. Try again later. error", ConnectFailure());
    // The abandoned lock was given back, so the next dial has it.
    bool connected = false;
    // Were the lock still owned after the first failure, this dial would fail too, so the empty
    // text shows that the busy result happens once.
    EXPECT_EQ("", ConnectFailure(&connected));
    EXPECT_TRUE(connected);
}

TEST_F(Dialup, LeavingTheLinkOpenKeepsItForTheNextSessionAndTheHeldLinkSurvivesTheLeaveOpenPath)
{
    {
        CIPGlue s(nullptr, false);
        s.Connect();
        // Without this the destructor would hang the link up, as the first dial test shows.
        s.KeepLinkOpen();
    }
    ASSERT_EQ(1u, DialupCount());
    ASSERT_TRUE(IsDialupConnected());

    // A link thread of the main window holds the link: the leave-open path leaves it alone.
    bool held = true;
    // The lambda refers to the local variable, so setting held to false further down changes the
    // answer without installing a new check.
    CDialupLink::SetLinkHeldCheck([&held] { return held; });
    HangUpUnlessLeaveOpen();
    EXPECT_EQ(1u, DialupCount());
    EXPECT_TRUE(IsDialupConnected());

    // Connection/leaveopen keeps it too, but the program forgets its handle.
    held = false;
    // The held check now answers false, so it is this setting alone that keeps the link.
    Configure([](CRegistry& r) { r.Connection.leaveopen = true; });
    HangUpUnlessLeaveOpen();
    EXPECT_EQ(1u, DialupCount());
    EXPECT_FALSE(IsDialupConnected());

    // Without either, everything is hung up, also connections the program did not dial.
    CDialupLink::SetHandle(nullptr);
    Configure([](CRegistry& r) { r.Connection.leaveopen = false; });
    {
        CIPGlue s(nullptr, false);
        s.Connect();
    }
    // The link left over from the steps above is gone as well, although its handle had been
    // forgotten: the hang-up goes by the list of connections, not by the handle.
    EXPECT_EQ(0u, DialupCount());
}

TEST_F(Dialup, MoreConnectionsThanTheListHoldsMakeTheHangUpFail)
{
    // Dialled directly through RAS, without sessions, so the device lock isn't involved and many
    // links can be up at once. The handles are kept because they are needed to clear up.
    std::vector<HRASCONN> dialled;
    for (int i = 0; i < 21; ++i) {
        RASDIALPARAMSA p;
        std::memset(&p, 0, sizeof p);
        // RAS uses dwSize to tell which version of the structure it was given, so it must be set
        // after the memset.
        p.dwSize = sizeof p;
        std::strcpy(p.szEntryName, "Satphone");
        HRASCONN h = nullptr;
        // With no notifier RasDial works synchronously and returns zero once the link is up, so
        // each pass adds one finished connection.
        ASSERT_EQ(0u, RasDialA(nullptr, nullptr, &p, 0, nullptr, &h));
        dialled.push_back(h);
    }
    try {
        HangUpAllDialups();
        ADD_FAILURE() << "listed";
    } catch (CBlockingSocketException* e) {
        EXPECT_EQ("The buffer is too small for the list. error", Text(e));
    }
    // Hung up one by one by handle, since HangUpAllDialups has just failed on this many and the
    // call in TearDown would fail likewise, leaving the links to the next test.
    for (HRASCONN h : dialled)
        RasHangUpA(h);
    // RasHangUp can return before the connection has left the list, hence the wait. DialupCount
    // has room for 64 entries, and its 99 for a failed listing can't pass for zero.
    EXPECT_TRUE(WaitFor([] { return DialupCount() == 0; }));
}

}  // namespace
