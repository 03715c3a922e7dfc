/*
 * Checks how CRegistry loads settings into its members, fills in missing ones, and writes them
 * back to the registry or a file. Table() ties stored paths to members and defaults, so one loop
 * can compare, change or save the whole set. Constructing a CRegistry takes a snapshot: tests put
 * stored values and branding readers in place first, and build a second object to see what was
 * really stored. regdump reads the registry apart from the object under test, and
 * RecordingRegistry adds the order of the writes. Secrets are stored protected, so Opened turns
 * them back into plain text before they are compared with members.
 */
#include "kelvo/core/registry.h"
#include "kelvo/core/latin1.h"

#include "kelvo/core/tests/registrydump.h"
#include "platform/secrets/secrets.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using regdump::Dword;
using regdump::Sz;

namespace {

// One byte per character, with the length taken from the buffer, so a zero byte inside a value
// does not cut it short.
std::string Bytes(const wxString& s)
{
    wxCharBuffer b = s.mb_str(wxConvISO8859_1);
    return std::string(b.data(), b.length());
}

// One setting of the snapshot: where it is stored, its type (s string, b switch, i int,
// l long), its default as the registry holds it (decimal for numbers, 1 or 0 for switches),
// and the member that carries it.
using Member = std::variant<wxString*, bool*, int*, long*>;
struct Setting {
    std::string section;
    std::string key;
    // The letters follow the order of the types in Member; the test of the defaults compares the
    // position in "sbil" with the variant's index.
    char type;
    std::string def;
    // Returns a pointer into the registry object it is given, so the pointer is good only as long
    // as that object lives.
    std::function<Member(CRegistry&)> member;

    // The form that regdump uses as key and that RecordingRegistry records, such as "Mail/poplog".
    std::string Path() const { return section + "/" + key; }
};

// The same two words make the stored path and the member access: SETTING(Mail, poplog, 'b', "0")
// gives "Mail", "poplog" and &r.Mail.poplog. It therefore works only where a key is spelled
// exactly like its member. The type of that pointer selects the alternative of Member.
#define SETTING(sec, key, type, def) \
    Setting { #sec, #key, type, def, [](CRegistry& r) -> Member { return &r.sec.key; } }

// Every setting of the snapshot with its default.
const std::vector<Setting>& Table()
{
    // Built on the first call and kept until the program ends, so the references handed out by
    // Find stay valid.
    static const std::vector<Setting> table = [] {
        const AgentInfo& brand = DefaultAgentInfo();
        return std::vector<Setting>{
            SETTING(Gateway, realname, 's', ""),
            SETTING(Gateway, username, 's', ""),
            SETTING(Gateway, password, 's', ""),
            SETTING(Gateway, gateway, 's', ""),  // filled in from the domain on first load
            SETTING(Gateway, xport, 'i', "23"),
            SETTING(Gateway, connection_timeout, 'i', "15"),
            SETTING(Gateway, xfer_timeout, 'i', "60"),
            SETTING(Gateway, is_password, 'b', "0"),
            SETTING(Gateway, set_password, 's', ""),
            SETTING(Connection, username, 's', ""),
            SETTING(Connection, password, 's', ""),
            SETTING(Connection, connection, 's', "Network Connection"),
            SETTING(Connection, phonenum, 's', ""),
            SETTING(Connection, dialoveride, 'b', "0"),
            SETTING(Connection, type, 'i', "0"),
            SETTING(Connection, persist, 'b', "0"),
            SETTING(Connection, attempts, 'i', "1"),
            SETTING(Connection, secs, 'i', "185"),
            SETTING(Connection, useifopen, 'b', "0"),
            SETTING(Connection, leaveopen, 'b', "0"),
            SETTING(Connection, comtimeout, 'i', "10"),
            SETTING(Mail, mailapp, 's', ""),
            SETTING(Mail, hidewhendone, 'b', "0"),
            SETTING(Mail, concurrency, 'b', "0"),
            SETTING(Mail, poplog, 'b', "0"),
            SETTING(Mail, smtplog, 'b', "0"),
            SETTING(Mail, runapptype, 'i', "0"),
            SETTING(Mail, smtpport, 'i', "25"),
            SETTING(Mail, pop3port, 'i', "110"),
            SETTING(Mail, toolbarmailapp, 'i', "0"),
            SETTING(Mail, transread, 'b', "0"),
            SETTING(Mail, transwrite, 'b', "0"),
            SETTING(Mail, transsilent, 'b', "0"),
            SETTING(Mail, readpipe, 'i', "1"),
            SETTING(Mail, writepipe, 'i', "1"),
            SETTING(Mail, blockrestart, 'b', "1"),
            SETTING(Mail, autorestart, 'b', "1"),
            SETTING(Sat, MailRelayAddr, 's', "0.0.0.0"),
            SETTING(Sat, domain, 's', ""),  // filled in from the branding on first load
            SETTING(Sat, relayflag, 'b', "0"),
            SETTING(MailFilter, outcutoffsize, 's', "250"),
            SETTING(MailFilter, cutoffsize, 's', "50"),
            SETTING(MailFilter, smssattype, 'i', "0"),
            SETTING(MailFilter, smssatnum, 's', ""),
            SETTING(GPSRepeater, EnableGPS, 'b', "0"),
            SETTING(GPSRepeater, GPSOnTCPPort, 'b', "0"),
            SETTING(GPSRepeater, GPSTCPHost, 's', "127.0.0.1"),
            SETTING(GPSRepeater, GPSTCPPort, 'i', "2114"),
            SETTING(GPSRepeater, GPSComIn, 's', ""),
            SETTING(GPSRepeater, GSPBaud, 's', "4800"),
            SETTING(GPSRepeater, EnableGPSRepeaterComA, 'b', "0"),
            SETTING(GPSRepeater, GPSComAOut, 's', ""),
            SETTING(GPSRepeater, EnableGPSRepeaterComB, 'b', "0"),
            SETTING(GPSRepeater, GPSComBOut, 's', ""),
            SETTING(GPSRepeater, EnableNetRepeater, 'b', "0"),
            SETTING(GPSRepeater, NetPort, 'i', "2112"),
            SETTING(GPSRepeater, NMEADebug, 'b', "0"),
            SETTING(GPSRepeater, LogVsp, 'b', "0"),
            SETTING(Tracking, EnableTracking, 'b', "0"),
            SETTING(Tracking, StampOutGoingMail, 'b', "0"),
            SETTING(Tracking, AutomaticUpdates, 'b', "0"),
            SETTING(Tracking, UpdateInterval, 'i', "60"),
            SETTING(Tracking, FleetName, 's', ""),
            SETTING(Tracking, FleetPassword, 's', ""),
            SETTING(Tracking, RunTrack, 'l', "1"),
            SETTING(Tracking, TrackAppPath, 's', ""),
            SETTING(Tracking, StaleCutOff, 'i', "3600"),
            SETTING(Agent, Agent, 's', "QTK"),
            SETTING(Agent, AppName, 's', "Kelvo"),
            SETTING(Agent, CompanyName, 's', "Brenmoor, LLC"),
            SETTING(Agent, Domain, 's', Bytes(brand.Domain)),
            SETTING(Agent, RegEmail, 's', Bytes(brand.RegEmail)),
            SETTING(Agent, RegFax, 's', Bytes(brand.RegFax)),
            SETTING(Agent, RegTel, 's', Bytes(brand.RegTel)),
            SETTING(Agent, RegUrl, 's', Bytes(brand.RegUrl)),
            SETTING(Agent, SupEmail, 's', Bytes(brand.SupEmail)),
            SETTING(Agent, SupFax, 's', Bytes(brand.SupFax)),
            SETTING(Agent, SupTel, 's', Bytes(brand.SupTel)),
            SETTING(Agent, SupUrl, 's', Bytes(brand.SupUrl)),
            SETTING(Keelwrite, Title, 's', ""),
            SETTING(Keelwrite, Location, 's', ""),
            SETTING(Keelwrite, Author, 's', ""),
            SETTING(Keelwrite, Lat, 's', ""),
            SETTING(Keelwrite, Lon, 's', ""),
            SETTING(Keelwrite, bPos, 'b', "0"),
            SETTING(Keelwrite, bBypassTovrand, 'b', "0"),
            SETTING(Keelwrite, InfoDlg, 'b', "1"),
            SETTING(Misc, lat, 'i', "0"),
            SETTING(Misc, lon, 'i', "0"),
            SETTING(Misc, info, 's', ""),
            SETTING(Misc, width, 's', "30"),
            SETTING(Misc, units, 's', "e"),
            SETTING(Misc, readme, 's', ""),
            SETTING(Misc, tau, 'i', "1"),
            SETTING(Misc, toolbarlumoapp, 'i', "0"),
            SETTING(Misc, lumointerface, 'b', "0"),
            SETTING(Misc, hiprioritymsg, 'b', "0"),
            SETTING(Misc, numcrew, 'i', "0"),
            SETTING(Misc, usewhitelistonsend, 'b', "0"),
            SETTING(Misc, allowplustovrandonsend, 'b', "1"),
        };
    }();
    return table;
}

// An unknown path throws instead of returning a dummy, so a misspelled path in a test's list makes
// that test fail at once.
const Setting& Find(const std::string& path)
{
    for (const Setting& s : Table())
        if (s.Path() == path)
            return s;
    throw std::runtime_error("no setting " + path);
}

// Misc/info belongs here although it is no password: it holds personal details and is stored
// protected as well. Gateway/is_password is a mere switch and does not.
bool IsSecret(const std::string& path)
{
    return path == "Gateway/password" || path == "Gateway/set_password" ||
           path == "Connection/password" || path == "Tracking/FleetPassword" ||
           path == "Misc/info";
}

// A member as the registry stores it.
regdump::Value Stored(CRegistry& reg, const Setting& s)
{
    // get_if asks for the exact type, so a switch is not mistaken for a number. Switches, ints and
    // longs all end up as the same kind of registry number.
    Member m = s.member(reg);
    if (auto p = std::get_if<wxString*>(&m))
        return Sz(Bytes(**p));
    if (auto p = std::get_if<bool*>(&m))
        return Dword(**p ? 1 : 0);
    if (auto p = std::get_if<int*>(&m))
        return Dword(**p);
    // The last type left; std::get would throw if Member gained another one that is not handled
    // above.
    return Dword(*std::get<long*>(m));
}

// Gives a member a value unlike its default and unlike any other member's.
void Change(CRegistry& reg, const Setting& s, int n)
{
    // Strings and numbers carry n: with n = 5, port 23 becomes 23 + 1000 + 5 = 1028, and a string
    // with n = 3 starts with "v3:". A switch has just two values, so it can only be flipped.
    Member m = s.member(reg);
    if (auto p = std::get_if<wxString*>(&m))
        **p = wxString::Format("v%d:%s", n, s.Path());
    else if (auto p = std::get_if<bool*>(&m))
        **p = !**p;
    else if (auto p = std::get_if<int*>(&m))
        **p += 1000 + n;
    else
        *std::get<long*>(m) += 1000 + n;
}

// A registry value read back, with a protected password opened.
regdump::Value Opened(const std::string& path, regdump::Value v)
{
    // An empty secret passes unchanged, since there is nothing to open. For other secrets the
    // protection itself is checked on the way.
    if (IsSecret(path) && !v.text.empty()) {
        EXPECT_TRUE(platform::secrets::IsProtected(v.text)) << path << " stored in the clear";
        std::string plain;
        EXPECT_TRUE(platform::secrets::Unprotect(v.text, plain)) << path;
        // Only the text is replaced; the rest of the value stays, so it still compares as a whole
        // with what Stored returns.
        v.text = plain;
    }
    return v;
}

// The domain that applies when neither the ini nor the registry names one.
const std::string kDomain = Bytes(DefaultAgentInfo().Domain);

// Fills some fields and leaves others empty, so tests can tell an empty ini value that counts from
// one that falls back to another source.
AgentInfo IniAgent()
{
    AgentInfo a;
    a.Agent = "ACME";
    a.AppName = "Acme Mail";
    a.CompanyName = "Acme";
    a.Domain = "acme.example";
    a.RegEmail = "reg@acme.example";
    // RegFax and the rest are empty on purpose.
    a.SupUrl = "http://acme.example/help";
    return a;
}

// Records the path of every value written, in order.
class RecordingRegistry : public CRegistry {
public:
    // Holds paths, not values. Writes made while the CRegistry base is still being constructed do
    // not show up: virtual calls reach the overrides below only after that.
    std::vector<std::string> written;

protected:
    // Notes the path and then really writes, so the registry ends up as it would with a plain
    // CRegistry.
    bool DoWriteString(const wxString& key, const wxString& value) override
    {
        Record(key);
        return CRegistry::DoWriteString(key, value);
    }
    bool DoWriteLong(const wxString& key, long value) override
    {
        Record(key);
        return CRegistry::DoWriteLong(key, value);
    }

private:
    void Record(const wxString& key)
    {
        // The key is relative to the current group. Leading slashes are taken off until none is
        // left, which gives the "section/key" form of Setting::Path.
        wxString path = GetPath() + "/" + key;
        while (path.StartsWith("/"))
            path = path.Mid(1);
        written.push_back(Bytes(path));
    }
};

class RegistryTest : public ::testing::Test {
protected:
    // The root names keep these tests in a tree of their own. The branding reader and the
    // sub-account counter are shared by all CRegistry objects, so each test starts with neither.
    void SetUp() override
    {
        CRegistryBase::SetRootNames(regdump::kVendor, regdump::kApp);
        SetMainIniBrandingReader({});
        CRegistry::SetSubAccountCounter(nullptr);
    }
    void TearDown() override
    {
        // Reset once more, so that a lambda set by a test is not called by tests that run later in
        // the same process.
        SetMainIniBrandingReader({});
        CRegistry::SetSubAccountCounter(nullptr);
    }
};

TEST_F(RegistryTest, EmptyRegistryLoadsEveryDefault)
{
    CRegistry reg;
    for (const Setting& s : Table()) {
        // Catches a member whose type was changed without its table row: 's', 'b', 'i' and 'l'
        // stand at 0 to 3, like the alternatives of Member.
        const Member m = s.member(reg);
        EXPECT_EQ(m.index(), std::string("sbil").find(s.type)) << s.Path() << " has another type";
        std::string want = s.def;
        // The table has these two as empty, but loading fills them in: the domain from the
        // branding, the gateway as "kelvo." in front of that domain.
        if (s.Path() == "Sat/domain")
            want = kDomain;
        if (s.Path() == "Gateway/gateway")
            want = "kelvo." + kDomain;
        EXPECT_EQ(Stored(reg, s).text, want) << s.Path();
    }
    EXPECT_EQ(reg.GetAppName(), "Kelvo");
    EXPECT_EQ(reg.GetDomain(), kDomain);
    EXPECT_EQ(reg.GetGatewayHost(), "kelvo." + kDomain);
}

TEST_F(RegistryTest, FirstConstructionWritesOnlyTheRelayValuesAndTheGatewaySection)
{
    CRegistry reg;
    regdump::Dump expected;
    for (const char* path :
         {"Mail/blockrestart", "Mail/autorestart", "Mail/readpipe", "Mail/writepipe",
          "Sat/MailRelayAddr", "Sat/domain", "Sat/relayflag", "Gateway/realname",
          "Gateway/username", "Gateway/password", "Gateway/gateway", "Gateway/xport",
          "Gateway/connection_timeout", "Gateway/xfer_timeout", "Gateway/is_password",
          "Gateway/set_password"}) {
        const Setting& s = Find(path);
        // The passwords are still empty here, so the members can be compared with the raw registry
        // without opening anything.
        expected[path] = Stored(reg, s);
    }
    EXPECT_EQ(expected["Sat/domain"], Sz(kDomain));
    EXPECT_EQ(expected["Gateway/gateway"], Sz("kelvo." + kDomain));
    // Compares the whole registry, so one extra value written by the constructor would fail the
    // test too.
    EXPECT_EQ(regdump::Read(), expected);

    // A later load finds both filled in and writes nothing.
    RecordingRegistry again;
    // Load is called again on the finished object because writes made during construction are not
    // recorded.
    again.written.clear();
    again.Load();
    EXPECT_EQ(again.written, std::vector<std::string>());
    EXPECT_EQ(regdump::Read(), expected);
}

TEST_F(RegistryTest, StoredValuesWinOverDefaults)
{
    // All of this must be stored before the CRegistry below is constructed, since that is when it
    // reads.
    regdump::Put("Connection", "type", Dword(5));
    regdump::Put("Connection", "connection", Sz("Iridium"));
    regdump::Put("GPSRepeater", "GSPBaud", Sz("9600"));
    regdump::Put("Tracking", "RunTrack", Dword(4));
    regdump::Put("Keelwrite", "InfoDlg", Dword(0));
    // Deliberately not "kelvo." plus the domain stored next to it, to show that the gateway is
    // derived only when none is stored.
    regdump::Put("Gateway", "gateway", Sz("elsewhere"));
    regdump::Put("Sat", "domain", Sz("boat.example"));
    // What the dial-up installer writes for a new connection.
    regdump::Put("Gateway", "connection_timeout", Dword(45));
    regdump::Put("Gateway", "xfer_timeout", Dword(300));
    CRegistry reg;
    EXPECT_EQ(reg.Gateway.connection_timeout, 45);
    EXPECT_EQ(reg.Gateway.xfer_timeout, 300);
    EXPECT_EQ(reg.Connection.type, 5);
    EXPECT_EQ(reg.GetConnectionName(), "Iridium");
    EXPECT_EQ(reg.GPSRepeater.GSPBaud, "9600");
    EXPECT_EQ(reg.Tracking.RunTrack, 4);
    EXPECT_FALSE(reg.Keelwrite.InfoDlg);
    // A stored gateway stays even though it does not follow the domain.
    EXPECT_EQ(reg.GetGatewayHost(), "elsewhere");
    EXPECT_EQ(reg.GetDomain(), "boat.example");
}

// --- branding -------------------------------------------------------------------------------

TEST_F(RegistryTest, IniThatNamesAnAgentGivesAllTwelveBrandingValues)
{
    // These two must lose: once the ini names an agent, the branding in the registry is not
    // consulted, even for fields the ini leaves empty.
    regdump::Put("Agent", "RegFax", Sz("registry fax"));
    regdump::Put("Agent", "AppName", Sz("Registry App"));
    // The first function supplies the agent's values, the second a separate domain. That second
    // one is needed only if the agent has no domain, so "ini-domain.example" must not appear
    // below.
    SetMainIniBrandingReader({IniAgent, [] { return wxString("ini-domain.example"); }});
    CRegistry reg;
    const AgentInfo want = IniAgent();
    EXPECT_EQ(reg.Agent.Agent, want.Agent);
    EXPECT_EQ(reg.Agent.AppName, want.AppName);
    EXPECT_EQ(reg.Agent.CompanyName, want.CompanyName);
    EXPECT_EQ(reg.Agent.Domain, want.Domain);
    EXPECT_EQ(reg.Agent.RegEmail, want.RegEmail);
    EXPECT_EQ(reg.Agent.RegFax, "");  // empty in the ini, and still not the registry's
    EXPECT_EQ(reg.Agent.RegTel, "");
    EXPECT_EQ(reg.Agent.RegUrl, "");
    EXPECT_EQ(reg.Agent.SupEmail, "");
    EXPECT_EQ(reg.Agent.SupFax, "");
    EXPECT_EQ(reg.Agent.SupTel, "");
    EXPECT_EQ(reg.Agent.SupUrl, want.SupUrl);
    EXPECT_EQ(reg.GetAppName(), "Acme Mail");
    EXPECT_EQ(reg.GetDomain(), "acme.example");
    EXPECT_EQ(reg.GetGatewayHost(), "kelvo.acme.example");
}

TEST_F(RegistryTest, IniWithoutAnAgentLeavesBrandingToTheRegistry)
{
    regdump::Put("Agent", "AppName", Sz("Registry App"));
    regdump::Put("Agent", "Domain", Sz("reg.example"));
    // The agent's name alone decides: with it empty, the other fields are ignored although they
    // are filled.
    SetMainIniBrandingReader({[] {
                                  AgentInfo a = IniAgent();
                                  a.Agent = "";
                                  return a;
                              },
                              [] { return wxString("ini-domain.example"); }});
    CRegistry reg;
    EXPECT_EQ(reg.Agent.Agent, "QTK");
    EXPECT_EQ(reg.Agent.AppName, "Registry App");
    // Neither stored nor taken from the ini, so the built-in default shows through value by value.
    EXPECT_EQ(reg.Agent.CompanyName, "Brenmoor, LLC");
    // The stored domain also goes before the separate ini domain.
    EXPECT_EQ(reg.GetDomain(), "reg.example");
}

TEST_F(RegistryTest, DomainFallsBackToTheIniDomainWhenTheAgentHasNone)
{
    // The agent keeps its name, so the ini branding counts, but its domain is empty and the second
    // function has to answer.
    SetMainIniBrandingReader({[] {
                                  AgentInfo a = IniAgent();
                                  a.Domain = "";
                                  return a;
                              },
                              [] { return wxString("ini-domain.example"); }});
    CRegistry reg;
    EXPECT_EQ(reg.GetDomain(), "ini-domain.example");
    EXPECT_EQ(reg.GetGatewayHost(), "kelvo.ini-domain.example");
    // Both derived values are written during construction, so later loads find them as stored
    // values.
    regdump::Dump stored = regdump::Read();
    EXPECT_EQ(stored["Sat/domain"], Sz("ini-domain.example"));
    EXPECT_EQ(stored["Gateway/gateway"], Sz("kelvo.ini-domain.example"));
}

TEST_F(RegistryTest, AppNameFallsBackToKelvo)
{
    // An entry that exists but is empty differs from a missing one, for which the default would
    // already be "Kelvo". Here GetAppName itself has to fall back.
    regdump::Put("Agent", "AppName", Sz(""));
    CRegistry reg;
    EXPECT_EQ(reg.GetAppName(), "Kelvo");
}

// --- savers ---------------------------------------------------------------------------------

struct SaverCase {
    const char* name;
    // Calls one method on the object it is given, so the same loop can try them all.
    std::function<void(CRegistry&)> save;
    std::vector<std::string> writes;  // in order
};

// Works on its own copy of the keys and keeps their order: "Mail" with {"poplog"} gives
// {"Mail/poplog"}.
std::vector<std::string> Prefixed(const std::string& section, std::vector<std::string> keys)
{
    for (std::string& k : keys)
        k = section + "/" + k;
    return keys;
}

// Puts the lists one after another without sorting or dropping duplicates, because the result
// stands for an order of writes.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// In this and the lists below the order matters: it is the order in which the saver must write. A
// setting added to a saver has to be added here at the same place, and to Table().
const std::vector<std::string> kGateway =
    Prefixed("Gateway", {"realname", "username", "password", "gateway", "xport",
                         "connection_timeout", "xfer_timeout", "is_password", "set_password"});
const std::vector<std::string> kConnection =
    Prefixed("Connection", {"username", "password", "connection", "type", "persist", "attempts",
                            "secs", "useifopen", "leaveopen", "dialoveride", "phonenum",
                            "comtimeout"});
// The four remaining Mail settings (blockrestart, autorestart, readpipe, writepipe) are missing on
// purpose: they are written together with the Sat section by SaveMailRelay.
const std::vector<std::string> kMail =
    Prefixed("Mail", {"mailapp", "concurrency", "poplog", "smtplog", "runapptype",
                      "toolbarmailapp", "hidewhendone", "pop3port", "smtpport", "transwrite",
                      "transread", "transsilent"});
const std::vector<std::string> kMailRelay =
    Join({Prefixed("Mail", {"blockrestart", "autorestart", "readpipe", "writepipe"}),
          Prefixed("Sat", {"MailRelayAddr", "domain", "relayflag"})});
const std::vector<std::string> kMailFilter =
    Prefixed("MailFilter", {"outcutoffsize", "cutoffsize", "smssattype", "smssatnum"});
// hiprioritymsg and numcrew are not in this list, because each has its own method and SaveMisc
// must not touch them.
const std::vector<std::string> kMisc =
    Prefixed("Misc", {"lat", "lon", "tau", "info", "units", "width", "readme", "toolbarlumoapp",
                      "lumointerface", "usewhitelistonsend", "allowplustovrandonsend"});
const std::vector<std::string> kGps =
    Prefixed("GPSRepeater", {"EnableGPS", "GPSComIn", "GSPBaud", "EnableGPSRepeaterComA",
                             "GPSComAOut", "EnableGPSRepeaterComB", "GPSComBOut",
                             "EnableNetRepeater", "NetPort", "NMEADebug", "LogVsp",
                             "GPSOnTCPPort", "GPSTCPPort", "GPSTCPHost"});
const std::vector<std::string> kTracking =
    Prefixed("Tracking", {"EnableTracking", "StampOutGoingMail", "AutomaticUpdates",
                          "UpdateInterval", "FleetName", "FleetPassword", "RunTrack",
                          "TrackAppPath", "StaleCutOff"});
const std::vector<std::string> kAgent =
    Prefixed("Agent", {"Agent", "AppName", "CompanyName", "Domain", "RegEmail", "RegFax",
                       "RegTel", "RegUrl", "SupEmail", "SupFax", "SupTel", "SupUrl"});
const std::vector<std::string> kBlog = Prefixed(
    "Keelwrite", {"Title", "Location", "Author", "Lat", "Lon", "bPos", "bBypassTovrand", "InfoDlg"});

// SaveAll runs the section savers in a fixed order and, like SaveMisc, leaves out the high
// priority flag and the crew count.
std::vector<SaverCase> SaverCases()
{
    return {
        {"SaveGateway", [](CRegistry& r) { r.SaveGateway(); }, kGateway},
        {"SaveConnection", [](CRegistry& r) { r.SaveConnection(); }, kConnection},
        {"SaveMail", [](CRegistry& r) { r.SaveMail(); }, kMail},
        {"SaveMailRelay", [](CRegistry& r) { r.SaveMailRelay(); }, kMailRelay},
        {"SaveMailFilter", [](CRegistry& r) { r.SaveMailFilter(); }, kMailFilter},
        {"SaveMisc", [](CRegistry& r) { r.SaveMisc(); }, kMisc},
        {"SaveGpsRepeater", [](CRegistry& r) { r.SaveGpsRepeater(); }, kGps},
        {"SaveTracking", [](CRegistry& r) { r.SaveTracking(); }, kTracking},
        {"SaveAgent", [](CRegistry& r) { r.SaveAgent(); }, kAgent},
        {"SaveBlogInfo", [](CRegistry& r) { r.SaveBlogInfo(); }, kBlog},
        {"SetHighPriority", [](CRegistry& r) { r.SetHighPriority(); }, {"Misc/hiprioritymsg"}},
        {"ClearHighPriority", [](CRegistry& r) { r.ClearHighPriority(); },
         {"Misc/hiprioritymsg"}},
        {"SaveCrewCount", [](CRegistry& r) { r.SaveCrewCount(); }, {"Misc/numcrew"}},
        {"SaveAll", [](CRegistry& r) { r.SaveAll(); },
         Join({kAgent, kConnection, kMailFilter, kGateway, kGps, kMail, kMisc, kBlog, kMailRelay,
               kTracking})},
    };
}

TEST_F(RegistryTest, EachSaverWritesExactlyItsValuesInItsOrder)
{
    // SaveCrewCount asks this counter and puts the answer into the member, so the 7 replaces the
    // number that Change gave it.
    CRegistry::SetSubAccountCounter([] { return 7; });
    for (const SaverCase& c : SaverCases()) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty registry, so values saved by the case before cannot hide
        // a missing write.
        regdump::Clear();
        RecordingRegistry reg;
        int n = 0;
        // Each member now differs from what is stored, so a saver that writes a value it should
        // not, or misses one, shows in the comparison below.
        for (const Setting& s : Table())
            Change(reg, s, ++n);
        // Taken after construction, which itself stores the relay and gateway values; those must
        // not count as the saver's work.
        const regdump::Dump before = regdump::Read();
        reg.written.clear();

        c.save(reg);

        EXPECT_EQ(reg.written, c.writes);
        // What the registry now holds differs from before in exactly these values, and each
        // holds its member.
        regdump::Dump after = regdump::Read();
        std::set<std::string> changed;
        for (const auto& [path, value] : after) {
            // A path counts as changed when it is new or holds another value. ClearHighPriority
            // relies on the first: it writes 0, which is also the default, but no entry existed
            // before.
            auto old = before.find(path);
            if (old == before.end() || old->second != value)
                changed.insert(path);
        }
        // The recorded list above proves order and number of the writes; this set proves that they
        // really arrived in the registry.
        EXPECT_EQ(changed, std::set<std::string>(c.writes.begin(), c.writes.end()));
        // Secrets are opened first, as the member holds plain text.
        for (const std::string& path : c.writes)
            EXPECT_EQ(Opened(path, after[path]), Stored(reg, Find(path))) << path;
    }
}

TEST_F(RegistryTest, SavedValuesReachTheNextSnapshot)
{
    std::map<std::string, regdump::Value> saved;
    {
        CRegistry reg;
        int n = 0;
        for (const Setting& s : Table())
            Change(reg, s, ++n);
        // SaveCrewCount will store what the counter says, so the member is set to the same 3
        // before the expected values are collected.
        CRegistry::SetSubAccountCounter([] { return 3; });
        reg.Misc.numcrew = 3;
        for (const Setting& s : Table())
            saved[s.Path()] = Stored(reg, s);
        // SaveAll does not cover the high priority flag and the crew count, hence the two calls
        // after it. Change has flipped the flag to true, which is also what SetHighPriority
        // stores.
        reg.SaveAll();
        reg.SetHighPriority();
        reg.SaveCrewCount();
    }
    // A new object, so the values compared come from the registry and not from members left in
    // memory.
    CRegistry reader;
    for (const Setting& s : Table())
        EXPECT_EQ(Stored(reader, s), saved[s.Path()]) << s.Path();
}

TEST_F(RegistryTest, SaveMiscLeavesHighPriorityAndCrewCountAlone)
{
    CRegistry::SetSubAccountCounter([] { return 4; });
    {
        CRegistry reg;
        reg.SetHighPriority();
        reg.SaveCrewCount();
    }
    CRegistry reg;
    // The members now disagree with the stored 1 and 4. If SaveMisc wrote them, both would turn to
    // 0.
    reg.Misc.hiprioritymsg = false;
    reg.Misc.numcrew = 0;
    reg.SaveMisc();
    regdump::Dump stored = regdump::Read();
    EXPECT_EQ(stored["Misc/hiprioritymsg"], Dword(1));
    EXPECT_EQ(stored["Misc/numcrew"], Dword(4));
}

TEST_F(RegistryTest, CrewCountWithoutSubAccountsIsZero)
{
    // Stored first to show that loading takes the old count as it is and only SaveCrewCount
    // corrects it.
    regdump::Put("Misc", "numcrew", Dword(9));
    CRegistry reg;
    EXPECT_EQ(reg.Misc.numcrew, 9);
    // SetUp has set no counter, which counts as no sub-accounts: both the member and the stored
    // value become 0.
    reg.SaveCrewCount();
    EXPECT_EQ(reg.Misc.numcrew, 0);
    EXPECT_EQ(regdump::Read()["Misc/numcrew"], Dword(0));
}

TEST_F(RegistryTest, HighPriorityFlagSetsAndClears)
{
    CRegistry reg;
    reg.SetHighPriority();
    EXPECT_TRUE(reg.Misc.hiprioritymsg);
    // The temporary object reads the registry anew, which proves that the flag was stored and not
    // just set in reg.
    EXPECT_TRUE(CRegistry().Misc.hiprioritymsg);
    reg.ClearHighPriority();
    EXPECT_FALSE(reg.Misc.hiprioritymsg);
    EXPECT_FALSE(CRegistry().Misc.hiprioritymsg);
}

// --- passwords ------------------------------------------------------------------------------

TEST_F(RegistryTest, PasswordsAreProtectedAtRestAndReadAsPlainText)
{
    {
        CRegistry reg;
        // The four plain texts all end in " pw", so a single search further down can tell whether
        // one of them was stored readable.
        reg.Gateway.password = "gate pw";
        reg.Connection.password = "dial pw";
        reg.Tracking.FleetPassword = "fleet pw";
        reg.Misc.info = "0,Ann,Lee,, ,1 Dock Rd pw";
        reg.SaveGateway();
        reg.SaveConnection();
        reg.SaveTracking();
        reg.SaveMisc();
    }
    regdump::Dump stored = regdump::Read();
    for (const char* path :
         {"Gateway/password", "Connection/password", "Tracking/FleetPassword", "Misc/info"}) {
        EXPECT_TRUE(platform::secrets::IsProtected(stored[path].text)) << path;
        EXPECT_EQ(stored[path].text.find(" pw"), std::string::npos) << path;
    }
    CRegistry reg;
    EXPECT_EQ(reg.GetGatewayPassword(), "gate pw");
    EXPECT_EQ(reg.GetConnectionPassword(), "dial pw");
    EXPECT_EQ(reg.Tracking.FleetPassword, "fleet pw");
    EXPECT_EQ(reg.Misc.info, "0,Ann,Lee,, ,1 Dock Rd pw");
}

TEST_F(RegistryTest, PlainStoredPasswordsReadAsTheyAre)
{
    // Values that are not in the protected form are handed over unchanged, so settings stored
    // before protection keep working. The next save of their section converts them.
    regdump::Put("Gateway", "password", Sz("legacy"));
    regdump::Put("Tracking", "FleetPassword", Sz("legacy fleet"));
    regdump::Put("Misc", "info", Sz("1,Bo,Ray"));
    CRegistry reg;
    EXPECT_EQ(reg.GetGatewayPassword(), "legacy");
    EXPECT_EQ(reg.Tracking.FleetPassword, "legacy fleet");
    EXPECT_EQ(reg.Misc.info, "1,Bo,Ray");
    // Saving the section protects them.
    reg.SaveGateway();
    reg.SaveMisc();
    EXPECT_TRUE(platform::secrets::IsProtected(regdump::Read()["Gateway/password"].text));
    EXPECT_TRUE(platform::secrets::IsProtected(regdump::Read()["Misc/info"].text));
}

// The scrambled access password is bytes: a zero byte or a "$NAME" in it comes back whole.
TEST_F(RegistryTest, ScrambledAccessPasswordKeepsZeroBytesAndDollarSigns)
{
    // The variable must exist for this test to mean anything: if a "$NAME" were expanded while
    // reading, the value would come back as "xexpanded".
    setenv("KELVO_TEST_EXPANDED", "expanded", 1);
    // The explicit length 4 is needed, because a string built from a bare literal stops at its
    // first zero byte and would be empty here.
    for (const std::string& bytes : {std::string("\0ab\0", 4), std::string("x$KELVO_TEST_EXPANDED"),
                                     std::string("\x80\xff$HOME\0")}) {
        {
            CRegistry reg;
            // Maps each byte to the character of the same number, and ToLatin1 maps it back below,
            // so bytes above 0x7f survive as well.
            reg.Gateway.set_password = FromLatin1(bytes);
            reg.SaveGateway();
        }
        EXPECT_TRUE(platform::secrets::IsProtected(regdump::Read()["Gateway/set_password"].text));
        EXPECT_EQ(ToLatin1(CRegistry().Gateway.set_password), bytes);
    }
    // A value stored before, in the clear, still reads as it is.
    regdump::Put("Gateway", "set_password", Sz("legacy"));
    EXPECT_EQ(CRegistry().Gateway.set_password, "legacy");
    // The environment belongs to the whole process, so the variable is taken out again for the
    // tests that follow.
    unsetenv("KELVO_TEST_EXPANDED");
}

// --- export and import ----------------------------------------------------------------------

TEST_F(RegistryTest, ExportWritesEverySettingButNoPassword)
{
    const std::string path = TempPath("snapshot.ini");
    // An older snapshot in the same file still carries passwords: they go too.
    WriteFile(path, "[Gateway]\npassword=stale\nSET_PASSWORD=stale\n[connection]\nPassword=stale\n"
                    "[Mine]\npassword=kept\n");
    {
        // The members are changed but not saved by the test: ExportToFile stores them in the
        // registry itself, as the check of the table further down shows.
        CRegistry reg;
        reg.Gateway.password = "gate pw";
        reg.Gateway.set_password = "scrambled";
        reg.Connection.password = "dial pw";
        reg.Tracking.FleetPassword = "fleet pw";
        reg.Misc.info = "2,Cy,Vane,,,9 Quay St";
        reg.Gateway.username = "skipper";
        // The dial-up credentials live in their own section of the same tree.
        reg.WriteString("Dialup", "RegistrationPassword", "dialup secret");
        ASSERT_TRUE(reg.ExportToFile(path));
    }

    // Every setting of the table now exists in the registry.
    regdump::Dump stored = regdump::Read();
    for (const Setting& s : Table()) {
        // These two are stored by their own methods, not by an export, so they need not exist yet.
        if (s.Path() != "Misc/hiprioritymsg" && s.Path() != "Misc/numcrew") {
            EXPECT_TRUE(stored.count(s.Path())) << s.Path();
        }
    }

    // The raw text is searched as well as the parsed entries below, so a secret is also found
    // under an unexpected name. "stale" proves that old entries went whatever the capitals of
    // their section or key.
    const std::string text = ReadFile(path);
    for (const char* secret : {"gate pw", "dial pw", "fleet pw", "scrambled", "stale",
                               "kelvo-secret", "dialup secret", "9 Quay St"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    auto ini = regdump::OpenIni(path);
    wxFileConfig& file = *ini;
    EXPECT_FALSE(file.HasEntry("Gateway/password"));
    EXPECT_FALSE(file.HasEntry("Gateway/set_password"));
    EXPECT_FALSE(file.HasEntry("Connection/password"));
    EXPECT_FALSE(file.HasEntry("Tracking/FleetPassword"));
    EXPECT_FALSE(file.HasEntry("Misc/info"));
    EXPECT_FALSE(file.HasGroup("Dialup"));
    EXPECT_EQ(file.Read("Gateway/username", ""), "skipper");
    // Never set by this test: settings still at their default are exported too.
    EXPECT_EQ(file.Read("Gateway/is_password", ""), "0");
    EXPECT_EQ(file.Read("GPSRepeater/GSPBaud", ""), "4800");
    EXPECT_EQ(file.Read("Mine/password", ""), "kept");  // not ours
}

TEST_F(RegistryTest, ExportThenImportRoundTripKeepsNumbersAndPasswords)
{
    const std::string path = TempPath("snapshot.ini");
    regdump::Dump exported;
    {
        CRegistry reg;
        reg.Gateway.password = "gate pw";
        reg.Gateway.xport = 2323;
        reg.Connection.type = 7;
        reg.Tracking.RunTrack = 3;
        reg.Mail.concurrency = true;
        reg.GPSRepeater.GSPBaud = "9600";
        ASSERT_TRUE(reg.ExportToFile(path));
        // Read after the export, because the export itself writes the settings into the registry.
        exported = regdump::Read();
    }
    {
        // Overwrites the exported settings with other values, so that only the import can bring
        // them back. The password is loaded and saved again unchanged.
        CRegistry other;
        other.Gateway.xport = 1;
        other.Connection.type = 0;
        other.Tracking.RunTrack = 1;
        other.Mail.concurrency = false;
        other.GPSRepeater.GSPBaud = "4800";
        other.SaveAll();
    }
    CRegistry importer;
    ASSERT_TRUE(importer.ImportFromFile(path));
    // Import writes to the registry and leaves the members of the object alone, so a new CRegistry
    // is needed to see the result.
    EXPECT_EQ(importer.Gateway.xport, 1);  // the snapshot is not reloaded

    regdump::Dump imported = regdump::Read();
    // Equal sizes mean that the import neither lost an entry nor stored one under an additional
    // name.
    ASSERT_EQ(imported.size(), exported.size());
    for (const auto& [key, value] : exported)
        EXPECT_EQ(Opened(key, imported[key]), Opened(key, value)) << key;

    CRegistry after;
    EXPECT_EQ(after.Gateway.xport, 2323);
    EXPECT_EQ(after.Connection.type, 7);
    EXPECT_EQ(after.Tracking.RunTrack, 3);
    EXPECT_TRUE(after.Mail.concurrency);
    EXPECT_EQ(after.GPSRepeater.GSPBaud, "9600");
    EXPECT_EQ(after.GetGatewayPassword(), "gate pw");  // kept, though the file had none
}

TEST_F(RegistryTest, ImportStoresPasswordsFromTheFileProtected)
{
    const std::string path = TempPath("fromservice.ini");
    // Passwords in an imported file are plain text. Opened checks below that they were protected
    // before they were stored.
    WriteFile(path, "[Gateway]\nusername=newuser\npassword=new pw\n"
                    "[Tracking]\nFleetPassword=fleet pw\n");
    CRegistry reg;
    ASSERT_TRUE(reg.ImportFromFile(path));
    regdump::Dump stored = regdump::Read();
    EXPECT_EQ(Opened("Gateway/password", stored["Gateway/password"]), Sz("new pw"));
    EXPECT_EQ(Opened("Tracking/FleetPassword", stored["Tracking/FleetPassword"]), Sz("fleet pw"));
    CRegistry after;
    EXPECT_EQ(after.GetGatewayUser(), "newuser");
    EXPECT_EQ(after.GetGatewayPassword(), "new pw");
}

TEST_F(RegistryTest, ImportOfTextOverANumberFailsAfterSavingTheSnapshot)
{
    // Entries are taken by name: connection_timeout, gateway, is_password, then the rest.
    const std::string path = TempPath("bad.ini");
    // Written in another order than they are taken, so the results show that the order in the file
    // does not matter. "yes" is not a number, so the import stops at is_password.
    WriteFile(path, "[Gateway]\nrealname=Late\nis_password=yes\ngateway=host.example\n"
                    "connection_timeout=20\nusername=late\n");
    CRegistry reg;
    // Changed in memory only. It reaches the registry because ImportFromFile saves the object's
    // members before it takes the first entry from the file.
    reg.Gateway.username = "before";
    EXPECT_FALSE(reg.ImportFromFile(path));
    CRegistry after;
    // Entries taken before the failure stay stored; nothing is rolled back.
    EXPECT_EQ(after.Gateway.connection_timeout, 20);
    EXPECT_EQ(after.GetGatewayHost(), "host.example");
    EXPECT_FALSE(after.Gateway.is_password);
    // realname sorts after is_password, so "Late" was not reached and the saved empty name
    // remains.
    EXPECT_EQ(after.GetRealName(), "");
    EXPECT_EQ(after.GetGatewayUser(), "before");  // saved, and not reached by the import
}

}  // namespace
