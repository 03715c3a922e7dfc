// The web-browsing configurators on their own: Internet Explorer's values set for browsing and
// put back exactly (also after a run that never ended), its connection records byte by byte,
// Firefox's offline switch in its profile, and online browsing against the gateway simulator
// with stand-in browsers (login code 99, BYE, refusals, failures, the re-login checks).
#include "link_fixture.h"

#include "kelvo/clients/firefox.h"
#include "kelvo/clients/internetexplorer.h"
#include "kelvo/clients/lumothread.h"

#include <wx/init.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace linktest;

namespace {

// At namespace scope, so wxWidgets is initialised before main runs the tests and stays so until
// static destruction.
wxInitializer g_wx;

const std::string kSettings = CInternetExplorer::SettingsKey;
const std::string kConnections = CInternetExplorer::ConnectionsKey;

// Reads four bytes, lowest first: 05 01 00 00 gives 5 + 1 * 256 = 261. The cast through unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the higher bytes. Reading past
// the end throws, because of at().
uint32_t U32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return v;
}

// The user's own values before browsing: some set, some never set.
struct UserValues {
    const char* name;
    // With present false the value must be absent after browsing too, not merely empty.
    RegValue value;
};

// Gives the tests a registry in which the user's values differ from browsing's in content, in type
// or in being there at all, so a value that is left behind or put back wrongly shows up.
class Explorer : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        browser = StandIn("iexplore", "sleep \"${KV_RUN:-0}\"\n");
        // WriteReg takes the root separately, so the 19 characters of "HKEY_LOCAL_MACHINE\" are
        // cut off the full key name. The null name writes the key's default value.
        WriteReg(HKEY_LOCAL_MACHINE, std::string(CInternetExplorer::AppPathKey).substr(19), nullptr,
                 REG_SZ, Sz(browser));
        Configure([](CRegistry& r) { r.Connection.connection = "Satphone"; });
        // ProxyOverride is REG_EXPAND_SZ here while browsing writes REG_SZ, so putting back the
        // text without its type would fail the comparison.
        original = {
            {"GlobalUserOffline", {true, REG_DWORD, Dword(1)}},
            {"ProxyEnable", {true, REG_DWORD, Dword(0)}},
            {"ProxyServer", {true, REG_SZ, Sz("corp.example:8080")}},
            {"ProxyOverride", {true, REG_EXPAND_SZ, Sz("*.corp;<local>")}},
            {"NoNetAutodial", {}},
            {"MigrateProxy", {}},
            {"AutoConfigProxy", {}},
            {"EnableHttp1_1", {}},
            {"EnableAutodial", {true, REG_DWORD, Dword(1)}},
            {"ProxyHttp1.1", {}},
        };
        for (const UserValues& u : original)
            if (u.value.present)
                WriteReg(HKEY_CURRENT_USER, kSettings, u.name, u.value.type, u.value.data);
        // The length is given because the text holds zero bytes: 4 + 17 characters make 21.
        // Without it the string would end after the first byte.
        WriteReg(HKEY_CURRENT_USER, kConnections, "DefaultConnectionSettings", REG_BINARY,
                 std::string("\x46\0\0\0user's own record", 21));
        // A connection that browsing does not use; its record must come through unchanged.
        WriteReg(HKEY_CURRENT_USER, kConnections, "Office VPN", REG_BINARY, "untouched");
    }

    // Serves both for values put back and for values never touched. It compares type and bytes,
    // and also checks that no saved copy is left for a later start to restore.
    void ExpectUsersValues()
    {
        for (const UserValues& u : original) {
            RegValue now = ReadReg(HKEY_CURRENT_USER, kSettings, u.name);
            EXPECT_EQ(u.value.present, now.present) << u.name;
            if (u.value.present) {
                EXPECT_EQ(u.value.type, now.type) << u.name;
                EXPECT_EQ(u.value.data, now.data) << u.name;
            }
        }
        EXPECT_EQ(std::string("\x46\0\0\0user's own record", 21),
                  ReadReg(HKEY_CURRENT_USER, kConnections, "DefaultConnectionSettings").data);
        // This connection had no record before browsing, so the one browsing writes must be
        // deleted again.
        EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, kConnections, "Satphone").present);
        EXPECT_EQ("untouched", ReadReg(HKEY_CURRENT_USER, kConnections, "Office VPN").data);
        EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, CInternetExplorer::SavedKey,
                             CInternetExplorer::SavedValue).present);
    }

    void ExpectBrowsingValues()
    {
        const std::string proxy = CLumo::WebProxyHost() + ":3120";
        const struct {
            const char* name;
            RegValue value;
        } set[] = {
            {"GlobalUserOffline", {true, REG_DWORD, Dword(0)}},
            {"NoNetAutodial", {true, REG_DWORD, Dword(0)}},
            {"MigrateProxy", {true, REG_DWORD, Dword(1)}},
            {"ProxyEnable", {true, REG_DWORD, Dword(1)}},
            {"AutoConfigProxy", {true, REG_SZ, Sz("wininet.dll")}},
            {"EnableHttp1_1", {true, REG_DWORD, Dword(1)}},
            {"EnableAutodial", {true, REG_DWORD, Dword(0)}},
            {"ProxyServer", {true, REG_SZ, Sz(proxy)}},
            {"ProxyOverride", {true, REG_SZ, Sz("<local>")}},
            {"ProxyHttp1.1", {true, REG_DWORD, Dword(1)}},
        };
        for (const auto& s : set) {
            RegValue now = ReadReg(HKEY_CURRENT_USER, kSettings, s.name);
            EXPECT_TRUE(now.present) << s.name;
            EXPECT_EQ(s.value.type, now.type) << s.name;
            EXPECT_EQ(s.value.data, now.data) << s.name;
        }
        // The host in the connection records comes from a different function than the one in the
        // ProxyServer value, so the two are not assumed to be equal.
        const std::string recordProxy = CLumo::ConnectionProxyHost();
        EXPECT_EQ(CInternetExplorer::ConnectionRecord(recordProxy, true),
                  ReadReg(HKEY_CURRENT_USER, kConnections, "DefaultConnectionSettings").data);
        EXPECT_EQ(CInternetExplorer::ConnectionRecord(recordProxy, false),
                  ReadReg(HKEY_CURRENT_USER, kConnections, "Satphone").data);
    }

    std::string browser;
    std::vector<UserValues> original;
};

}  // namespace

TEST_F(Explorer, SettingsHoldOnlyWhileTheConfiguratorLives)
{
    {
        CInternetExplorer ie(nullptr);
        EXPECT_TRUE(ie.IsUsable());
        EXPECT_EQ(browser, ie.GetProgramFile());
        ExpectBrowsingValues();
        // Going offline and online again changes only browsing's value.
        ie.SetOffline(false);
        // The argument and the stored value run opposite ways: SetOffline(false) stores 1 and
        // SetOffline(true) stores 0.
        EXPECT_EQ(Dword(1), ReadReg(HKEY_CURRENT_USER, kSettings, "GlobalUserOffline").data);
        ie.SetOffline(true);
        EXPECT_EQ(Dword(0), ReadReg(HKEY_CURRENT_USER, kSettings, "GlobalUserOffline").data);
    }
    // The user's offline value 1 comes back as 1, values that never existed are gone again.
    ExpectUsersValues();
    // The destructor has already put everything back, so there is nothing saved to restore and the
    // result is false.
    EXPECT_FALSE(CInternetExplorer::RestoreSavedSettings());
}

TEST_F(Explorer, AnUnregisteredBrowserChangesNothing)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                                           0, KEY_ALL_ACCESS, &h));
    // Removes the key that SetUp wrote, so the constructor finds no program. The values are then
    // checked both while the object lives and after its destructor, which must not restore
    // anything either.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(h, "iexplore.exe"));
    RegCloseKey(h);
    {
        CInternetExplorer ie(nullptr);
        EXPECT_FALSE(ie.IsUsable());
        ExpectUsersValues();
    }
    ExpectUsersValues();
}

TEST_F(Explorer, ARunThatNeverEndedIsUndoneOnTheNextStart)
{
    // A program that ends while browsing (no destructor runs).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Left on the heap on purpose: _exit runs no destructors, so browsing's values and the
        // saved copy stay in the registry for the parent to find.
        new CInternetExplorer(nullptr);
        _exit(0);
    }
    int status = 0;
    // The child must have ended before the registry is read, or its values might be only partly
    // written.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectBrowsingValues();

    // Browsing again before anything was put back: what it saves are still the user's values.
    {
        // The current values are browsing's own at this point. If this constructor saved them as
        // the user's, its destructor would put them back and the next check would fail.
        CInternetExplorer ie(nullptr);
        ExpectBrowsingValues();
    }
    ExpectUsersValues();

    // And the start-up's own repair.
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        new CInternetExplorer(nullptr);
        _exit(0);
    }
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // True because a saved copy was found and put back, without any configurator object being
    // made.
    EXPECT_TRUE(CInternetExplorer::RestoreSavedSettings());
    ExpectUsersValues();
}

TEST(ExplorerRecords, ConnectionRecordLayout)
{
    for (bool isDefault : {true, false}) {
        std::string r = CInternetExplorer::ConnectionRecord("proxy.example", isDefault);
        const std::string proxy = "proxy.example:3120";
        const size_t n = proxy.size();
        // The 31 fixed bytes are four numbers (16), the length of the bypass text (4), "<local>"
        // (7) and one more number (4). With n = 18 the default record has 31 + 18 + 36 = 85 bytes
        // and the other 81.
        ASSERT_EQ(31 + n + (isDefault ? 36 : 32), r.size()) << isDefault;
        EXPECT_EQ(60u, U32(r, 0));
        EXPECT_EQ(isDefault ? 5u : 2u, U32(r, 4));
        EXPECT_EQ(3u, U32(r, 8));
        EXPECT_EQ(n, U32(r, 12));
        EXPECT_EQ(proxy, r.substr(16, n));
        EXPECT_EQ(7u, U32(r, 16 + n));
        EXPECT_EQ("<local>", r.substr(20 + n, 7));
        EXPECT_EQ(0u, U32(r, 27 + n));
        // The tails start at 31 + n. The default one is 16 zero bytes, the number 1 and 16 zero
        // bytes, 36 in all; the other is 32 zero bytes.
        if (isDefault) {
            EXPECT_EQ(std::string(16, '\0'), r.substr(31 + n, 16));
            EXPECT_EQ(1u, U32(r, 47 + n));
            EXPECT_EQ(std::string(16, '\0'), r.substr(51 + n));
        } else {
            EXPECT_EQ(std::string(32, '\0'), r.substr(31 + n));
        }
    }
}

TEST(ExplorerRecords, SavedValuesReadBackOrNotAtAll)
{
    // Covers the cases that framing can get wrong: text with a zero byte inside, a value that is
    // absent, and 300 bytes of data, more than a one-byte length could hold.
    std::vector<CInternetExplorer::Saved> saved(3);
    saved[0] = {0, "ProxyServer", true, REG_SZ, std::string("a:1\0", 4)};
    saved[1] = {0, "NoNetAutodial", false, 0, ""};
    saved[2] = {1, "DefaultConnectionSettings", true, REG_BINARY, std::string(300, '\x01')};
    std::string bytes = CInternetExplorer::EncodeSaved(saved);
    std::vector<CInternetExplorer::Saved> back;
    ASSERT_TRUE(CInternetExplorer::DecodeSaved(bytes, back));
    ASSERT_EQ(3u, back.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(saved[i].key, back[i].key);
        EXPECT_EQ(saved[i].name, back[i].name);
        EXPECT_EQ(saved[i].present, back[i].present);
        EXPECT_EQ(saved[i].type, back[i].type);
        EXPECT_EQ(saved[i].data, back[i].data);
    }
    // Anything cut short or changed in its framing is refused whole.
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(CInternetExplorer::DecodeSaved(bytes.substr(0, cut), back)) << cut;
    // Decoding must end exactly at the last byte; one byte too many is refused as well.
    EXPECT_FALSE(CInternetExplorer::DecodeSaved(bytes + "x", back));
    std::string badKey = bytes;
    // The length stays right here, so the refusal has to come from the content.
    badKey[8] = 5;
    EXPECT_FALSE(CInternetExplorer::DecodeSaved(badKey, back));
    // The list held three entries after the good decoding. A refused one must leave it empty, not
    // with old or half-read entries.
    EXPECT_TRUE(back.empty());
}

TEST_F(Explorer, OnlineOverANetworkConnectionLogsInAgainAtEveryCheck)
{
    Configure([](CRegistry& r) { r.Connection.connection = "Network Connection"; });
    setenv("KV_RUN", "2.5", 1);
    double ran = 0;
    {
        CInternetExplorer ie(nullptr);
        std::string message;
        auto start = std::chrono::steady_clock::now();
        // Returns only after the browser has ended, so the time measured around it covers the
        // whole run.
        EXPECT_TRUE(ie.RunOnline(message)) << message;
        ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // While the browser ran, online.
        EXPECT_EQ(Dword(0), ReadReg(HKEY_CURRENT_USER, kSettings, "GlobalUserOffline").data);
    }
    unsetenv("KV_RUN");
    ExpectUsersValues();
    // One login when browsing starts, one more at each full second the browser ran (at least
    // its 2.5 s, at most as long as the run took here), then BYE.
    EXPECT_GE(CountCommands("login bob pw 2.34 99 0"), 3u);
    // A run of 2.7 s allows at most 2 + 2 = 4 logins, a slow one of 3.4 s allows 5. The bound
    // follows the measured time, so a busy machine does not fail the test.
    EXPECT_LE(CountCommands("login bob pw 2.34 99 0"), 2u + size_t(ran)) << "the run took " << ran << " s";
    EXPECT_TRUE(WaitFor([&] { return CountCommands("BYE") == 1; }));
}

TEST_F(Explorer, OnlineOverADialupThatGoesDownDialsAgain)
{
    setenv("KV_RUN", "2.2", 1);
    {
        CInternetExplorer ie(nullptr);
        // The link goes down under the browser (the Break tool hangs every dial-up up).
        std::thread breaker([] {
            // RunOnline blocks the test's own thread, so the hang-up comes from this one. It waits
            // for the link first, since hanging up before the dial would break nothing.
            WaitFor([] { return IsDialupConnected(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            try {
                HangUpAllDialups();
            } catch (CBlockingSocketException* e) {
                delete e;
            }
        });
        std::string message;
        EXPECT_TRUE(ie.RunOnline(message)) << message;
        // A std::thread that is still joinable when destroyed ends the program, so the join comes
        // before the scope closes.
        breaker.join();
    }
    unsetenv("KV_RUN");
    // The first dial, and one more after the link went down, each followed by a login.
    std::string log = ReadFile(CInit().GetAppLogPath());
    size_t dials = 0;
    // Going on one character after the last match keeps find from returning the same place again;
    // npos ends the loop.
    for (size_t at = 0; (at = log.find("Dialing Satphone", at)) != std::string::npos; ++at)
        ++dials;
    EXPECT_EQ(2u, dials) << log;
    // The run passes two full seconds, yet one login per dial is expected: unlike on the network
    // connection, a check that finds the link up adds none.
    EXPECT_EQ(2u, CountCommands("login bob pw 2.34 99 0"));
    EXPECT_TRUE(WaitFor([&] { return CountCommands("BYE") == 1; }));
    EXPECT_EQ(0u, DialupCount());
}

class Firefox : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        profile = TempPath("home/.mozilla/firefox/profile.Lumo");
        MakeDir(profile);
        // The offline line must already be there, because a preference missing from the file is
        // not added. It starts as false, so a change to true can be seen.
        WriteFile(profile + "/prefs.js", "user_pref(\"browser.cache.disk.enable\", false);\n"
                                         "user_pref(\"browser.offline\", false);\n");
        args = TempPath("args.txt");
        // Writes each argument in brackets on its own line, so a path split at a space would show.
        // The file also tells whether the browser was started at all.
        StandIn("firefox", "for a in \"$@\"; do echo \"[$a]\"; done > '" + args +
                               "'\nsleep \"${KV_RUN:-0}\"\n");
    }

    std::string OfflinePref()
    {
        std::string prefs = ReadFile(profile + "/prefs.js");
        size_t at = prefs.find("user_pref(\"browser.offline\",");
        // When the last line has no line end, find gives npos and substr simply takes the rest of
        // the text.
        return at == std::string::npos ? "" : prefs.substr(at, prefs.find('\n', at) - at);
    }

    std::string profile;
    std::string args;
};

TEST_F(Firefox, OfflineRunsTheProfileWithoutTheGateway)
{
    CFirefox ff(nullptr);
    EXPECT_TRUE(ff.IsUsable());
    std::string message;
    EXPECT_TRUE(ff.RunOffline(message));
    EXPECT_EQ("user_pref(\"browser.offline\", true);", OfflinePref());
    // Read without waiting, so RunOffline must not return before the script has written its
    // arguments.
    EXPECT_EQ("[-Profile]\n[" + profile + "]\n", ReadFile(args));
    EXPECT_EQ(0, sim.ConnectionsAccepted());
}

TEST_F(Firefox, OnlineHoldsALoggedInSessionWhileTheBrowserRuns)
{
    setenv("KV_RUN", "0.3", 1);
    {
        CFirefox ff(nullptr);
        std::string message;
        EXPECT_TRUE(ff.RunOnline(message)) << message;
        EXPECT_EQ("user_pref(\"browser.offline\", false);", OfflinePref());
    }
    unsetenv("KV_RUN");
    EXPECT_TRUE(WaitFor([&] { return sim.Commands().size() == 2; }));
    // The exact list holds because 0.3 s ends before the first re-login check at one second; a
    // longer run would add logins.
    EXPECT_EQ((std::vector<std::string>{"login bob pw 2.34 99 0", "BYE"}), sim.Commands());
    EXPECT_EQ("[-Profile]\n[" + profile + "]\n", ReadFile(args));
}

TEST_F(Firefox, OnlineFailuresComeBackAsTheMessage)
{
    SimFaults refuse;
    refuse.refuseLogin = "ERROR account suspended";
    sim.SetFaults(refuse);
    {
        CFirefox ff(nullptr);
        std::string message;
        EXPECT_FALSE(ff.RunOnline(message));
        // The gateway's line is passed on with its carriage return still at the end.
        EXPECT_EQ("ERROR account suspended\r", message);
    }
    EXPECT_NE(0, access(args.c_str(), F_OK)) << "no browser without a login";
    sim.SetFaults({});

    // Taken before the simulator stops, then configured again, so the second attempt goes to a
    // port where the simulator no longer listens.
    int port = sim.Port();
    sim.Stop();
    Configure([&](CRegistry& r) { r.Gateway.xport = port; });
    CFirefox ff(nullptr);
    std::string message;
    EXPECT_FALSE(ff.RunOnline(message));
    EXPECT_FALSE(message.empty());
    EXPECT_NE(0, access(args.c_str(), F_OK));
}

TEST_F(Firefox, NotUsableWithoutTheProgram)
{
    setenv("PATH", TempPath("nothing").c_str(), 1);
    CFirefox ff(nullptr);
    EXPECT_FALSE(ff.IsUsable());
    // The service's own key names the program when it is there.
    std::string own = StandIn("lumo-firefox", "exit 0\n");
    WriteReg(HKEY_LOCAL_MACHINE, "Software\\Lumo", "Path", REG_SZ, Sz(own));
    // A new object is needed, as the program is looked up on construction and the earlier one has
    // already found none.
    CFirefox registered(nullptr);
    EXPECT_TRUE(registered.IsUsable());
    EXPECT_EQ(own, registered.GetProgramFile());
}
