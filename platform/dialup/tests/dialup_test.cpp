// The dial-up layer: the simulated modem link through every state, its failures and refusals,
// the connection list and its sizing, the phone book, the error texts, and the pppd back end
// against a stand-in pppd program on PATH.
#include "platform/dialup/dialup.h"

#include "platform/dialup/errortexts.h"
#include "platform/dialup/phonebook.h"
#include "platform/dialup/pppdlink.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using platform::dialup::ErrorTexts;
using platform::dialup::Phonebook;
using platform::dialup::PhonebookEntry;
using platform::dialup::PppdLink;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;

namespace {

// Every notification of the dials, in order.
struct Notices {
    // Guards the two containers below; the condition variable is signalled after each change to
    // them.
    std::mutex lock;
    std::condition_variable changed;
    // State and error of each notification, oldest first.
    std::vector<std::pair<int, DWORD>> seen;
    // The distinct message numbers the notifier was called with.
    std::set<UINT> messages;
};
// Global because the notifier is a plain function and gets no pointer to a test's own data.
Notices g_notices;

// Asynchronous dials call this while the test thread may be reading the same fields, so the record
// is made under the lock and then announced to WaitForDialEnd.
void Notifier(UINT msg, RASCONNSTATE state, DWORD error)
{
    std::lock_guard<std::mutex> hold(g_notices.lock);
    g_notices.messages.insert(msg);
    g_notices.seen.emplace_back(static_cast<int>(state), error);
    g_notices.changed.notify_all();
}

// Returns a copy, so that a test can compare it while further notifications arrive.
std::vector<std::pair<int, DWORD>> Seen()
{
    std::lock_guard<std::mutex> hold(g_notices.lock);
    return g_notices.seen;
}

// Waits for the notification that ends a dial: connected, disconnected or an error.
bool WaitForDialEnd(int timeoutMs = 5000)
{
    std::unique_lock<std::mutex> hold(g_notices.lock);
    return g_notices.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] {
        // The predicate looks at the last notification alone. Notices left from an earlier dial
        // would therefore satisfy it at once, which is why SetUp clears them.
        if (g_notices.seen.empty())
            return false;
        auto last = g_notices.seen.back();
        return last.second != 0 || last.first == RASCS_Connected || last.first == RASCS_Disconnected;
    });
}

// Builds the dial parameters. The structure is zeroed first, so fields not set here are zero; the
// strings are copied unchecked and must fit the structure's fixed arrays.
RASDIALPARAMSA Params(const std::string& entry, const std::string& user = "",
                      const std::string& password = "", const std::string& phone = "")
{
    RASDIALPARAMSA p;
    std::memset(&p, 0, sizeof p);
    p.dwSize = sizeof p;
    std::strcpy(p.szEntryName, entry.c_str());
    std::strcpy(p.szUserName, user.c_str());
    std::strcpy(p.szPassword, password.c_str());
    std::strcpy(p.szPhoneNumber, phone.c_str());
    return p;
}

DWORD Dial(const RASDIALPARAMSA& params, HRASCONN& conn)
{
    // RasDialA takes a pointer to non-const parameters, so the call gets a copy and the caller's
    // set can be used again.
    RASDIALPARAMSA p = params;
    // Passing a notifier makes the dial asynchronous: the call returns while the states are still
    // being reported. Notifier type 0 selects the three-argument form that Notifier has.
    return RasDialA(nullptr, nullptr, &p, 0, reinterpret_cast<void*>(&Notifier), &conn);
}

// Asks for a connection's state. The size must be filled in before the call, as the RAS functions
// use it to recognise the structure.
DWORD Status(HRASCONN conn, RASCONNSTATUSA& st)
{
    std::memset(&st, 0, sizeof st);
    st.dwSize = sizeof st;
    return RasGetConnectStatusA(conn, &st);
}

// Lists the connections, with space for "room" of them (at least one). Any error gives an empty
// list, so a caller that must tell "none" from "too many" passes rc: 21 connections with room for
// 20 give an empty list and ERROR_BUFFER_TOO_SMALL.
std::vector<RASCONNA> Connections(DWORD* rc = nullptr, DWORD room = 20)
{
    std::vector<RASCONNA> list(room);
    // The size is read from the first element alone, so the others can stay as they are.
    list[0].dwSize = sizeof(RASCONNA);
    DWORD cb = static_cast<DWORD>(room * sizeof(RASCONNA)), count = 0;
    DWORD result = RasEnumConnectionsA(list.data(), &cb, &count);
    if (rc)
        *rc = result;
    list.resize(result == 0 ? count : 0);
    return list;
}

// True once the handle is no longer known. A connection that failed or dropped still has a status
// and does not count as gone.
bool Gone(HRASCONN conn)
{
    RASCONNSTATUSA st;
    return Status(conn, st) == ERROR_INVALID_HANDLE;
}

// A dial that failed with error stays known, with its error, until it is hung up.
void ExpectKnownWithErrorUntilHungUp(HRASCONN conn, DWORD error)
{
    RASCONNSTATUSA st;
    ASSERT_EQ(0u, Status(conn, st));
    EXPECT_EQ(error, st.dwError);
    // The hang-up may finish later than this call returns, hence the wait for the handle to
    // disappear.
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_TRUE(WaitFor([&] { return Gone(conn); }));
}

// An entry for the simulated link that connects unless the test changes it. One millisecond before
// each of the eight states keeps a whole dial short.
PhonebookEntry Simulated(const std::string& name, DWORD stepMs = 1)
{
    PhonebookEntry e;
    e.name = name;
    e.link = "simulated";
    e.phoneNumber = "0088160000000";
    e.deviceName = "Simulated modem";
    e.stepDelayMs = stepMs;
    return e;
}

// Clears the recorded notices before a test and hangs up whatever it leaves behind.
class DialupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> hold(g_notices.lock);
        g_notices.seen.clear();
        g_notices.messages.clear();
    }
    // The connection table belongs to the process: every test leaves it empty.
    void TearDown() override
    {
        DWORD rc;
        // Room for 64 is well above the 21 connections that the largest test opens, so the list
        // does not come back empty for want of space.
        for (const RASCONNA& c : Connections(&rc, 64))
            RasHangUpA(c.hrasconn);
        // Hanging up may only start the end of a link, so the table is polled until it is empty;
        // otherwise the next test would find these connections.
        EXPECT_TRUE(WaitFor([] { return Connections(nullptr, 64).empty(); }, 30000));
    }
};

TEST_F(DialupTest, SimulatedDialGoesThroughEveryStateAndHangsUp)
{
    PhonebookEntry e = Simulated("Iridium");
    // Makes the end of the link slow enough to observe that the connection outlives the hang-up
    // call.
    e.hangUpDelayMs = 150;
    ASSERT_TRUE(Phonebook::Write(e));

    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("Iridium"), conn));
    ASSERT_NE(nullptr, conn);
    ASSERT_TRUE(WaitForDialEnd());
    // The same eight states, in the same order, as the simulated link steps through, each without
    // an error.
    std::vector<std::pair<int, DWORD>> expected = {
        {RASCS_OpenPort, 0},      {RASCS_PortOpened, 0},   {RASCS_ConnectDevice, 0},
        {RASCS_DeviceConnected, 0}, {RASCS_AllDevicesConnected, 0}, {RASCS_Authenticate, 0},
        {RASCS_Authenticated, 0}, {RASCS_Connected, 0}};
    EXPECT_EQ(expected, Seen());
    EXPECT_EQ(std::set<UINT>{WM_RASDIALEVENT}, g_notices.messages);

    RASCONNSTATUSA st;
    ASSERT_EQ(0u, Status(conn, st));
    EXPECT_EQ(RASCS_Connected, st.rasconnstate);
    EXPECT_EQ(0u, st.dwError);
    EXPECT_STREQ("modem", st.szDeviceType);
    EXPECT_STREQ("Simulated modem", st.szDeviceName);

    std::vector<RASCONNA> list = Connections();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(conn, list[0].hrasconn);
    EXPECT_STREQ("Iridium", list[0].szEntryName);

    // The hang-up only starts: the connection is known until the link has gone.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_EQ(0u, Status(conn, st));
    ASSERT_TRUE(WaitFor([&] { return Gone(conn); }, 30000));
    // The entry asks for 150 ms; the limit is 140 to leave some tolerance in the timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    // The handle was forgotten with the connection, so a second hang-up is an error and not a
    // silent success.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasHangUpA(conn));
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(expected.size(), Seen().size()) << "no notification after the dial";
}

TEST_F(DialupTest, SimulatedFailuresEndTheDialWithTheirStateAndCode)
{
    // One way for a dial to fail: how the entry is changed, what is dialled, and the state and
    // error that must come last.
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*setup)(PhonebookEntry&);
        RASDIALPARAMSA params;
        int state;
        DWORD error;
    };
    // The first two cases use the entry's configured failure, the others an expectation that is
    // not met. In the last, the number in the parameters is compared instead of the entry's own:
    // "VOSK" is not "#777", so the dial ends at RASCS_ConnectDevice.
    const Case cases[] = {
        {"fails at authentication", [](PhonebookEntry& e) { e.fails = true; e.failAtState = RASCS_Authenticate; e.failError = ERROR_AUTHENTICATION_FAILURE; },
         Params("Sat"), RASCS_Authenticate, ERROR_AUTHENTICATION_FAILURE},
        {"busy line", [](PhonebookEntry& e) { e.fails = true; e.failAtState = RASCS_ConnectDevice; e.failError = ERROR_LINE_BUSY; },
         Params("Sat"), RASCS_ConnectDevice, ERROR_LINE_BUSY},
        {"wrong user", [](PhonebookEntry& e) { e.expectUser = true; e.expectedUser = "iridium"; },
         Params("Sat", "someone", "x"), RASCS_Authenticate, ERROR_AUTHENTICATION_FAILURE},
        {"wrong password", [](PhonebookEntry& e) { e.expectPassword = true; e.expectedPassword = "right"; },
         Params("Sat", "u", "wrong"), RASCS_Authenticate, ERROR_AUTHENTICATION_FAILURE},
        {"wrong number", [](PhonebookEntry& e) { e.expectPhone = true; e.expectedPhone = "#777"; },
         Params("Sat", "u", "p", "VOSK"), RASCS_ConnectDevice, ERROR_NO_ANSWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the notices of the previous case. Without this its error would still be the last
        // one, and WaitForDialEnd would return before the new dial had ended.
        SetUp();
        PhonebookEntry e = Simulated("Sat");
        c.setup(e);
        ASSERT_TRUE(Phonebook::Write(e));
        HRASCONN conn = nullptr;
        ASSERT_EQ(0u, Dial(c.params, conn));
        ASSERT_TRUE(WaitForDialEnd());
        auto seen = Seen();
        EXPECT_EQ(std::make_pair(c.state, c.error), seen.back());
        // Exactly one connection is listed: the failed dial of this case stays, and that of the
        // case before is gone.
        ASSERT_TRUE(WaitFor([&] { return Connections().size() == 1; }));
        ExpectKnownWithErrorUntilHungUp(conn, c.error);
    }
}

TEST_F(DialupTest, ExpectationsThatAreMetConnectAndTheEntrysOwnNumberIsDialledWhenNoneIsGiven)
{
    PhonebookEntry e = Simulated("Sat");
    e.expectUser = e.expectPassword = e.expectPhone = true;
    e.expectedUser = "guest";
    e.expectedPassword = "guest";
    // The parameters below carry no phone number, so the entry's own number is the one compared
    // and the expectation is met.
    e.expectedPhone = e.phoneNumber;
    ASSERT_TRUE(Phonebook::Write(e));
    RASDIALPARAMSA p = Params("Sat", "guest", "guest");
    HRASCONN conn = nullptr;
    // Without a notifier the dial is synchronous.
    EXPECT_EQ(0u, RasDialA(nullptr, nullptr, &p, 0, nullptr, &conn));
    RASCONNSTATUSA st;
    // No wait is needed, since the call came back only after the link was connected.
    ASSERT_EQ(0u, Status(conn, st));
    EXPECT_EQ(RASCS_Connected, st.rasconnstate);
    EXPECT_TRUE(Seen().empty());
}

TEST_F(DialupTest, RefusalsComeBackAtOnceWithoutAConnection)
{
    PhonebookEntry e = Simulated("Refuses");
    e.refuseError = ERROR_PORT_NOT_AVAILABLE;
    ASSERT_TRUE(Phonebook::Write(e));
    // Starts as a non-null value, so the null check after the refusal proves that the call cleared
    // it.
    HRASCONN conn = reinterpret_cast<HRASCONN>(1);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PORT_NOT_AVAILABLE), Dial(Params("Refuses"), conn));
    EXPECT_EQ(nullptr, conn);
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY), Dial(Params("refuses"), conn))
        << "entry names compare exactly";
    RASDIALPARAMSA bad = Params("Refuses");
    // A size that does not match the structure must be rejected before the entry is looked up;
    // otherwise the entry's own refusal would come back.
    bad.dwSize = 100;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SIZE),
              RasDialA(nullptr, nullptr, &bad, 0, reinterpret_cast<void*>(&Notifier), &conn));
    EXPECT_TRUE(Connections().empty());
    EXPECT_TRUE(Seen().empty());
}

TEST_F(DialupTest, AConnectedLinkThatDropsStaysListedAsDisconnected)
{
    PhonebookEntry e = Simulated("Flaky");
    // The link reports the disconnection about 50 ms after it has connected, without a hang-up.
    e.dropAfterMs = 50;
    ASSERT_TRUE(Phonebook::Write(e));
    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("Flaky"), conn));
    ASSERT_TRUE(WaitForDialEnd());
    RASCONNSTATUSA st;
    // The drop reaches the connection's status but not the notifier, so it has to be polled for.
    ASSERT_TRUE(WaitFor([&] { return Status(conn, st) == 0 && st.rasconnstate == RASCS_Disconnected; }));
    EXPECT_EQ(static_cast<DWORD>(ERROR_REMOTE_DISCONNECTION), st.dwError);
    EXPECT_EQ(1u, Connections().size());
    EXPECT_EQ(RASCS_Connected, Seen().back().first) << "the drop is no dial notification";
}

TEST_F(DialupTest, TheConnectionListNeedsRoomForEveryConnection)
{
    ASSERT_TRUE(Phonebook::Write(Simulated("Many")));
    // One connection more than the room of 20 used below. The dials are not waited for, because a
    // connection counts from the moment its dial has started.
    for (int i = 0; i < 21; ++i) {
        HRASCONN conn = nullptr;
        ASSERT_EQ(0u, Dial(Params("Many"), conn));
    }
    DWORD rc = 0;
    EXPECT_TRUE(Connections(&rc, 20).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL), rc);

    // Called directly this time, because Connections does not hand out the count and the byte
    // size. On failure both must describe what is needed, which is 21 entries.
    std::vector<RASCONNA> list(20);
    list[0].dwSize = sizeof(RASCONNA);
    DWORD cb = 20 * sizeof(RASCONNA), count = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL), RasEnumConnectionsA(list.data(), &cb, &count));
    EXPECT_EQ(21u, count);
    EXPECT_EQ(21 * sizeof(RASCONNA), cb);

    // The buffer is again too small for 21 connections, yet the wrong structure size is what gets
    // reported, so the size is checked first.
    list[0].dwSize = 412;
    cb = 20 * sizeof(RASCONNA);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SIZE), RasEnumConnectionsA(list.data(), &cb, &count));
    // With room for exactly the number of connections the call succeeds.
    EXPECT_EQ(21u, Connections(nullptr, 21).size());
}

TEST_F(DialupTest, ThePhoneBookListsRegistryEntriesAndPeerFiles)
{
    std::string peers = TempPath("peers");
    ASSERT_EQ(0, mkdir(peers.c_str(), 0700));
    WriteFile(peers + "/provider", "connect /bin/true\n");
    WriteFile(peers + "/Globalstar", "hidden by the registry entry\n");
    WriteFile(peers + "/.hidden", "not an entry\n");
    WriteFile(peers + "/kelvo-modem", "connect \"chat -f kelvo-modem.chat\"\n");
    // Has to come before the lookups, which read the peer files from this folder.
    ASSERT_TRUE(Phonebook::SetPeersFolder(peers));
    ASSERT_TRUE(Phonebook::Write(Simulated("Globalstar")));
    ASSERT_TRUE(Phonebook::Write(Simulated("Async Iridium #1")));

    PhonebookEntry found;
    // A peer file becomes an entry of the pppd link under the file's own name; its contents are
    // not needed to find it.
    ASSERT_TRUE(Phonebook::Find("provider", found));
    EXPECT_EQ("pppd", found.link);
    EXPECT_EQ("provider", found.peer);
    // Both sources have this name, and the registry entry is the one returned.
    ASSERT_TRUE(Phonebook::Find("Globalstar", found));
    EXPECT_EQ("simulated", found.link);
    EXPECT_FALSE(Phonebook::Find("globalstar", found));
    EXPECT_FALSE(Phonebook::Find("kelvo-modem", found)) << "the modem back end's helper peer";

    // Two elements are too few for the three entries, so the first call fails but tells the count.
    std::vector<RASENTRYNAMEA> names(2);
    names[0].dwSize = sizeof(RASENTRYNAMEA);
    DWORD cb = 2 * sizeof(RASENTRYNAMEA), count = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL),
              RasEnumEntriesA(nullptr, nullptr, names.data(), &cb, &count));
    EXPECT_EQ(3u, count);
    names.resize(count);
    names[0].dwSize = sizeof(RASENTRYNAMEA);
    // cb is passed on as the failed call left it, so this also relies on that call having stored
    // the size needed.
    ASSERT_EQ(0u, RasEnumEntriesA(nullptr, nullptr, names.data(), &cb, &count));
    ASSERT_EQ(3u, count);
    // Entries of both sources come in one list sorted by name. Of the six names written, the
    // hidden file, the helper peer and the second Globalstar are missing, which leaves three.
    EXPECT_STREQ("Async Iridium #1", names[0].szEntryName);
    EXPECT_STREQ("Globalstar", names[1].szEntryName);
    EXPECT_STREQ("provider", names[2].szEntryName);
}

TEST_F(DialupTest, EveryCodeTheLayerGivesHasItsOwnText)
{
    // A set keeps equal texts once, so its size matches the number of codes only when no two codes
    // share a text.
    std::set<std::string> texts;
    std::vector<DWORD> codes = ErrorTexts::Codes();
    for (DWORD code : codes) {
        char text[256];
        ASSERT_EQ(0u, RasGetErrorStringA(code, text, sizeof text)) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
        texts.insert(text);
    }
    EXPECT_EQ(codes.size(), texts.size()) << "one text per code";
    // Exit codes 0 to 24 must each be turned into an error that has a text, so that a failed pppd
    // can be explained to the user.
    for (int exitCode = 0; exitCode < 25; ++exitCode)
        EXPECT_NE(nullptr, ErrorTexts::Find(PppdLink::ExitError(exitCode))) << exitCode;
    for (DWORD code : {ERROR_LINE_BUSY, ERROR_NO_CARRIER, ERROR_NO_DIALTONE, ERROR_PPP_NO_ADDRESS_ASSIGNED})
        EXPECT_NE(nullptr, ErrorTexts::Find(code));

    char text[256];
    // A code without a text is refused and not given a general message.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), RasGetErrorStringA(12345, text, sizeof text));
    // Five bytes cannot hold the text, and the call fails instead of cutting it short.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER),
              RasGetErrorStringA(ERROR_NO_ANSWER, text, 5));
}

// --- pppd -------------------------------------------------------------------------------------

// A stand-in pppd: records its arguments, the number in its environment and the options file
// it is given (its text and mode), prints pppd's log lines (and the line $PPPD_SAY), then exits
// with $PPPD_EXIT or stays up until SIGTERM.
const char kStandIn[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$@" > "$dir/args"
printf '%s' "$KELVO_DIAL_NUMBER" > "$dir/number"
rm -f "$dir/options" "$dir/mode"
prev=
for a in "$@"; do
  if [ "$prev" = file ]; then cat "$a" > "$dir/options"; stat -c %a "$a" > "$dir/mode"; fi
  prev="$a"
done
echo "Serial connection established."
echo "Using interface ppp0"
echo "Connect: ppp0 <--> /dev/ttyS0"
if [ -n "$PPPD_SAY" ]; then printf '%s\n' "$PPPD_SAY"; fi
if [ -n "$PPPD_EXIT" ]; then exit "$PPPD_EXIT"; fi
echo "PAP authentication succeeded"
echo "local  IP address 10.64.64.64"
echo "remote IP address 10.112.112.112"
trap 'echo "Terminating on signal 15"; exit 5' TERM
while :; do sleep 1 >/dev/null 2>&1 & wait $!; done
)SH";

// Runs the dial-up tests against a pppd script. The script is put first on PATH and is steered
// through environment variables, which the program inherits when it is started; TearDown puts the
// environment back.
class PppdTest : public DialupTest {
protected:
    void SetUp() override
    {
        DialupTest::SetUp();
        m_bin = TempPath("bin");
        ASSERT_EQ(0, mkdir(m_bin.c_str(), 0700));
        WriteFile(m_bin + "/pppd", kStandIn);
        ASSERT_EQ(0, chmod((m_bin + "/pppd").c_str(), 0700));
        // Kept for TearDown and appended below, because the script itself needs tools such as cat
        // and stat from the usual folders.
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (m_bin + ":" + m_path).c_str(), 1);
        unsetenv("PPPD_EXIT");
        unsetenv("PPPD_SAY");
        // The options files of the dials go here.
        m_tmp = TempPath("tmp");
        ASSERT_EQ(0, mkdir(m_tmp.c_str(), 0700));
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        m_runtime = runtime ? runtime : "";
        // With this variable gone, TMPDIR decides where the options files are created, and the
        // tests can look for them in m_tmp.
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", m_tmp.c_str(), 1);
        std::string peers = TempPath("peers");
        ASSERT_EQ(0, mkdir(peers.c_str(), 0700));
        WriteFile(peers + "/satlink", "/dev/ttyS0 115200\nconnect \"chat -E -f satlink.chat\"\n");
        ASSERT_TRUE(Phonebook::SetPeersFolder(peers));
    }
    void TearDown() override
    {
        // The connections are ended first, while the environment is still the one they were
        // started in.
        DialupTest::TearDown();
        setenv("PATH", m_path.c_str(), 1);
        unsetenv("PPPD_EXIT");
        unsetenv("PPPD_SAY");
        unsetenv("TMPDIR");
        // Empty stands for a variable that was not set before the test, and it then stays unset.
        if (!m_runtime.empty())
            setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    }
    std::string m_bin, m_path, m_tmp, m_runtime;
};

TEST_F(PppdTest, APeerIsCalledWithThePasswordOffTheCommandLineAndConnects)
{
    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("satlink", "skipper", "s3cret word", "0088123"), conn));
    ASSERT_TRUE(WaitForDialEnd());
    std::vector<std::pair<int, DWORD>> expected = {
        {RASCS_OpenPort, 0},        {RASCS_PortOpened, 0},          {RASCS_ConnectDevice, 0},
        {RASCS_DeviceConnected, 0}, {RASCS_AllDevicesConnected, 0}, {RASCS_Authenticate, 0},
        {RASCS_Authenticated, 0},   {RASCS_Connected, 0}};
    EXPECT_EQ(expected, Seen());

    // The user name and password are in an options file only the user can read, and the file
    // is gone once the serial connection is up.
    std::string args = ReadFile(m_bin + "/args");
    const std::string head = "call\nsatlink\nnodetach\nlogfd\n1\nfile\n";
    ASSERT_EQ(head, args.substr(0, head.size()));
    // What follows the fixed part is the path and a newline; the extra 1 takes the newline off.
    std::string file = args.substr(head.size(), args.size() - head.size() - 1);
    EXPECT_EQ(0u, file.find(m_tmp + "/kelvo-dial-")) << file;
    // Other users can see a process's arguments, so neither the password nor the user name may
    // appear there.
    EXPECT_EQ(std::string::npos, args.find("s3cret"));
    EXPECT_EQ(std::string::npos, args.find("skipper"));
    EXPECT_EQ("user \"skipper\"\npassword \"s3cret word\"\n", ReadFile(m_bin + "/options"));
    EXPECT_EQ("600\n", ReadFile(m_bin + "/mode"));
    struct stat st;
    EXPECT_NE(0, stat(file.c_str(), &st)) << file;
    // The number travels in an environment variable of the program and not among its arguments.
    EXPECT_EQ("0088123", ReadFile(m_bin + "/number"));

    // Hanging up ends pppd with SIGTERM; then the connection is gone.
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_TRUE(WaitFor([&] { return Gone(conn); }, 30000));
}

TEST_F(PppdTest, ExitCodesBecomeErrorCodes)
{
    const struct {
        const char* exit;
        // An extra log line printed before the exit; an empty string prints nothing.
        const char* say;
        DWORD error;
    } cases[] = {
        {"2", "", ERROR_CORRUPT_PHONEBOOK},
        {"6", "", ERROR_PORT_ALREADY_OPEN},
        {"8", "", ERROR_NO_ANSWER},
        {"16", "", ERROR_PORT_DISCONNECTED},
        {"19", "", ERROR_AUTHENTICATION_FAILURE},
        {"1", "", ERROR_UNKNOWN},
        // The peer refuses the password and hangs up: pppd ends as for a hang-up, but the
        // refusal is what the user has to know.
        {"16", "PAP authentication failed", ERROR_AUTHENTICATION_FAILURE},
        {"19", "CHAP authentication failed", ERROR_AUTHENTICATION_FAILURE},
        // We refusing the peer is not the peer refusing us.
        {"11", "PAP peer authentication failed for far", ERROR_AUTH_INTERNAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exit) + " " + c.say);
        // Clears the notices of the previous case. The fixture's own SetUp is not repeated, as it
        // would try to create its folders again.
        DialupTest::SetUp();
        // Both variables must be set before the dial, because the child process takes its
        // environment when it starts.
        setenv("PPPD_EXIT", c.exit, 1);
        setenv("PPPD_SAY", c.say, 1);
        HRASCONN conn = nullptr;
        ASSERT_EQ(0u, Dial(Params("satlink", "skipper"), conn));
        ASSERT_TRUE(WaitForDialEnd());
        // A pppd that ends early is reported as a disconnection carrying the translated code,
        // unlike the simulated link, which puts the error on the state it had reached.
        EXPECT_EQ(std::make_pair(static_cast<int>(RASCS_Disconnected), c.error), Seen().back());
        // The states reached before the failure were reported.
        EXPECT_EQ(static_cast<int>(RASCS_Authenticate), Seen()[Seen().size() - 2].first);
        EXPECT_EQ("user \"skipper\"\n", ReadFile(m_bin + "/options")) << "no password, none given";

        // pppd's last lines stay readable until the hang-up, for the user to see why.
        DWORD cb = 0;
        // A call without a buffer fails but stores the size needed in cb, and the second call then
        // fills a string of that size.
        ASSERT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL), RasGetLinkLogA(conn, nullptr, &cb));
        std::string log(cb, '\0');
        ASSERT_EQ(0u, RasGetLinkLogA(conn, &log[0], &cb));
        // The extra line is expected just in the cases that have one. Going through c_str() cuts
        // the text at its terminator, so unused bytes of the buffer do not matter.
        EXPECT_EQ("Serial connection established.\nUsing interface ppp0\n"
                  "Connect: ppp0 <--> /dev/ttyS0\n" +
                      std::string(c.say) + (*c.say ? "\n" : ""),
                  std::string(log.c_str()));
        ExpectKnownWithErrorUntilHungUp(conn, c.error);
        // The log belongs to the connection and goes away with it.
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasGetLinkLogA(conn, &log[0], &cb));
    }
}

// A stand-in pppd as Debian's behaves at the two ends of a call. Dialling, its connect script (a
// child in its process group) holds the port $PPPD_PORT open and goes on; a SIGTERM ends pppd
// alone. Connected, it says the link is down when "cut" is written, and on SIGTERM (or after the
// cut) it goes on shutting down until "shutdown" is written. Every start is a line in "starts".
const char kCallingPppd[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo $$ >> "$dir/starts"
waiter=
shutdown() { kill $waiter 2>/dev/null; cat "$dir/shutdown" >/dev/null; echo gone >> "$dir/gone"; exit 5; }
if [ -n "$PPPD_PORT" ]; then
  trap 'echo "Terminating on signal 15"; exit 5' TERM
  exec 3<>"$PPPD_PORT"
  sleep 600 & echo $! > "$dir/script"
  exec 3>&-
  echo dialling > "$dir/dialling"
  wait
fi
trap 'echo "Terminating on signal 15"; shutdown' TERM
echo "Serial connection established."
echo "Using interface ppp0"
echo "Connect: ppp0 <--> /dev/ttyS0"
echo "local  IP address 10.64.64.64"
cat "$dir/cut" >/dev/null & waiter=$!; wait $waiter
echo "LCP terminated by peer"
echo "Connection terminated."
shutdown
)SH";

class PppdEndsTest : public PppdTest {
protected:
    void SetUp() override
    {
        PppdTest::SetUp();
        WriteFile(m_bin + "/pppd", kCallingPppd);
        // The script reads these two named pipes with cat, which blocks until something is
        // written, so the test and not a timer decides how far it gets.
        ASSERT_EQ(0, mkfifo((m_bin + "/cut").c_str(), 0600));
        ASSERT_EQ(0, mkfifo((m_bin + "/shutdown").c_str(), 0600));
        // Created empty so that the line counts start at zero and the files can be read before the
        // first start.
        WriteFile(m_bin + "/starts", "");
        WriteFile(m_bin + "/gone", "");
        unsetenv("PPPD_PORT");
    }
    void TearDown() override
    {
        unsetenv("PPPD_PORT");
        PppdTest::TearDown();
        // A stand-in still shutting down is let go.
        int fd = open((m_bin + "/shutdown").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    // How many times a pppd was started, whether or not it has ended.
    size_t Starts() { return Lines(ReadFile(m_bin + "/starts")); }
    size_t Ended() { return Lines(ReadFile(m_bin + "/gone")); }
    static size_t Lines(const std::string& text)
    {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Lets one stand-in that shuts down end.
    void LetOneShutDown()
    {
        size_t gone = Ended();
        WriteFile(m_bin + "/shutdown", "x");
        EXPECT_TRUE(WaitFor([&] { return Ended() > gone; }));
    }
};

// A process that has ended (a zombie nobody reaps counts as ended).
bool ProcessGone(pid_t pid)
{
    // The state follows the program name, which stands in parentheses and may contain one itself,
    // so the last one is searched for. In "12 (sleep) Z 1" the three characters after it are " Z
    // ", a zombie.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    // No text means that the file could not be read, as for a process that no longer exists.
    return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
}

TEST_F(PppdEndsTest, HangingUpADialEndsTheConnectScriptItStartedAndFreesThePort)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    setenv("PPPD_PORT", ptsname(master), 1);

    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("satlink", "skipper", "secret"), conn));
    ASSERT_TRUE(kelvo::test::WaitForFileContent(m_bin + "/dialling", "dialling\n"));
    pid_t script = static_cast<pid_t>(std::atoi(ReadFile(m_bin + "/script").c_str()));
    // atoi gives 0 for an empty file, and 0 is not the id of a process to look for.
    ASSERT_GT(script, 0);

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_TRUE(WaitFor([&] { return Gone(conn); }, 30000));
    // The connect script is gone with pppd: nothing holds the port any more.
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(script); }, 30000));
    pollfd p{master, POLLIN, 0};
    // POLLHUP is reported without being asked for. On the master side it means that the last open
    // handle of the slave has been closed, by the connect script as well as by pppd.
    ASSERT_EQ(1, poll(&p, 1, 30000));
    EXPECT_TRUE(p.revents & POLLHUP) << "the port is still open somewhere";
    // The time is printed for information; the test sets no limit on it beyond the waits above.
    std::printf("port free %lld ms after the hang-up\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    close(master);
    // The dial was hung up, not failed: nothing more was said to the caller.
    EXPECT_EQ(static_cast<int>(RASCS_ConnectDevice), Seen().back().first);
}

TEST_F(PppdEndsTest, ALinkIsDownWhenPppdSaysSoAndTheNextDialWaitsForItsShutDown)
{
    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("satlink"), conn));
    ASSERT_TRUE(WaitForDialEnd());
    ASSERT_EQ(static_cast<int>(RASCS_Connected), Seen().back().first);

    // The peer ends the link: the connection says so at once, while pppd still shuts down.
    WriteFile(m_bin + "/cut", "x");
    RASCONNSTATUSA st;
    // The status has to be polled, because a drop after the connection sends no notification.
    EXPECT_TRUE(WaitFor([&] {
        return Status(conn, st) == 0 && st.rasconnstate == RASCS_Disconnected;
    }));
    EXPECT_EQ(static_cast<DWORD>(ERROR_REMOTE_DISCONNECTION), st.dwError);
    EXPECT_EQ(0u, Ended());
    // The hang-up forgets it without waiting for pppd.
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_TRUE(WaitFor([&] { return Gone(conn); }));
    // Still zero: the connection was forgotten while its pppd was running.
    EXPECT_EQ(0u, Ended());

    // The next dial starts pppd only once the earlier one has finished.
    HRASCONN next = nullptr;
    // The dial itself returns at once, although its pppd has to wait for the earlier one.
    ASSERT_EQ(0u, Dial(Params("satlink"), next));
    EXPECT_EQ(1u, Starts());
    LetOneShutDown();
    EXPECT_TRUE(WaitFor([&] { return Starts() == 2; }));
    EXPECT_TRUE(WaitFor([&] {
        return Status(next, st) == 0 && st.rasconnstate == RASCS_Connected;
    }));

    // Hanging up a connected link ends it at once too; pppd shuts down behind it.
    ASSERT_EQ(0u, RasHangUpA(next));
    EXPECT_TRUE(WaitFor([&] { return Gone(next); }));
    EXPECT_EQ(1u, Ended());
    LetOneShutDown();
}

TEST_F(PppdTest, ADialWithoutCredentialsGivesNoOptionsFile)
{
    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("satlink"), conn));
    ASSERT_TRUE(WaitForDialEnd());
    // With neither user nor password the arguments end after the log descriptor, and no "file"
    // option follows.
    EXPECT_EQ("call\nsatlink\nnodetach\nlogfd\n1\n", ReadFile(m_bin + "/args"));
    ASSERT_EQ(0u, RasHangUpA(conn));
    EXPECT_TRUE(WaitFor([&] { return Gone(conn); }, 30000));
}

TEST(PppdOptions, CredentialsAreWordsPppdReadsBackAsGiven)
{
    // Each word is put in double quotes, which is enough for spaces and "#". Quotes, backslashes,
    // control characters and bytes from 0x7f up become a backslash and three octal digits: a quote
    // is 042, a backslash 134 and the byte 0xe9 is 351.
    const struct {
        std::string word, quoted;
    } words[] = {
        {"skipper", "\"skipper\""},
        {"two words", "\"two words\""},
        {"# not a comment", "\"# not a comment\""},
        {"say \"hi\"", "\"say \\042hi\\042\""},
        {"back\\slash", "\"back\\134slash\""},
        {"line\nfeed\ttab", "\"line\\012feed\\011tab\""},
        {"caf\xe9\x7f", "\"caf\\351\\177\""},
        {"", "\"\""},
    };
    for (const auto& w : words)
        EXPECT_EQ(w.quoted, PppdLink::Quoted(w.word)) << w.word;
    EXPECT_EQ("user \"a\"\npassword \"b c\"\n", PppdLink::CredentialOptions("a", "b c"));
    // An empty user name gives no line at all, not a line with an empty word.
    EXPECT_EQ("password \"b\"\n", PppdLink::CredentialOptions("", "b"));
    // An empty result is the case in which a dial passes no options file.
    EXPECT_EQ("", PppdLink::CredentialOptions("", ""));
}

TEST_F(PppdTest, APppdThatCannotBeStartedFailsTheDial)
{
    // The only pppd on PATH is not a program (PATH without one would fall back on
    // /usr/sbin/pppd).
    ASSERT_EQ(0, chmod((m_bin + "/pppd").c_str(), 0600));
    setenv("PATH", m_bin.c_str(), 1);
    HRASCONN conn = nullptr;
    ASSERT_EQ(0u, Dial(Params("satlink", "skipper", "secret"), conn));
    ASSERT_TRUE(WaitForDialEnd());
    // The start fails before any log line was read, so the error arrives on the very first state.
    EXPECT_EQ(std::make_pair(static_cast<int>(RASCS_OpenPort),
                             static_cast<DWORD>(ERROR_DEVICE_DOES_NOT_EXIST)),
              Seen().back());
    DWORD cb = 512;
    char log[512];
    // The reason for the failed start is put in the link log, where a caller looks for pppd's own
    // messages.
    ASSERT_EQ(0u, RasGetLinkLogA(conn, log, &cb));
    EXPECT_STREQ("pppd could not be started: Permission denied\n", log);
    ExpectKnownWithErrorUntilHungUp(conn, ERROR_DEVICE_DOES_NOT_EXIST);
    // Its options file went with it.
    int left = 0;
    if (DIR* d = opendir(m_tmp.c_str())) {
        // Names with a leading dot are skipped, which covers the folder's own "." and ".."; an
        // options file starts with "kelvo-dial-" and would be counted.
        while (dirent* e = readdir(d))
            left += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(0, left);
}

}  // namespace
