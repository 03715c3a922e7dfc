#include "kelvo/core/registry.h"

#include "platform/secrets/secrets.h"

#include <wx/strconv.h>

#include <mutex>

namespace {

// One lock for the whole process: a load and a section write never overlap.
std::mutex& SettingsLock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& CounterLock()
{
    static std::mutex lock;
    return lock;
}

std::function<int()>& SubAccountCounter()
{
    static std::function<int()> counter;
    return counter;
}

bool Is(const wxString& name, const char* expected)
{
    return name.CmpNoCase(expected) == 0;
}

// Settings kept protected at rest.
bool IsProtectedSetting(const wxString& section, const wxString& key)
{
    return (Is(section, "Gateway") && Is(key, "password")) ||
           (Is(section, "Connection") && Is(key, "password")) ||
           (Is(section, "Tracking") && Is(key, "FleetPassword"));
}

// Settings an export leaves out: every password, whether protected at rest or (the settings
// access password) only scrambled.
bool IsPasswordSetting(const wxString& section, const wxString& key)
{
    return IsProtectedSetting(section, key) || (Is(section, "Gateway") && Is(key, "set_password"));
}

// wxString holds the stored bytes one character per byte.
bool ToBytes(const wxString& text, std::string& bytes)
{
    wxCharBuffer buffer = text.mb_str(wxConvISO8859_1);
    if (!text.empty() && buffer.length() == 0)
        return false;
    bytes.assign(buffer.data(), buffer.length());
    return true;
}

wxString FromBytes(const std::string& bytes)
{
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

}  // namespace

CRegistry::CRegistry()
{
    Load();
}

CRegistry::~CRegistry() = default;

void CRegistry::SetSubAccountCounter(const std::function<int()>& counter)
{
    std::lock_guard<std::mutex> hold(CounterLock());
    SubAccountCounter() = counter;
}

wxString CRegistry::ReadSecret(const wxString& section, const wxString& key)
{
    std::string stored;
    if (!ToBytes(ReadString(section, key, wxEmptyString), stored))
        return wxEmptyString;
    return FromBytes(platform::secrets::UnprotectOrEmpty(stored));
}

bool CRegistry::DoWriteString(const wxString& key, const wxString& value)
{
    wxString full = key.StartsWith("/") ? key : GetPath() + "/" + key;
    full.Replace("//", "/");
    wxString section = full.AfterFirst('/').BeforeLast('/');
    wxString name = full.AfterLast('/');
    if (value.empty() || !IsProtectedSetting(section, name))
        return CRegistryBase::DoWriteString(key, value);

    std::string plain;
    if (!ToBytes(value, plain))
        return false;
    if (platform::secrets::IsProtected(plain))  // already in its stored form
        return CRegistryBase::DoWriteString(key, value);
    std::string sealed = platform::secrets::Protect(plain);
    if (sealed.empty())
        return false;  // never store it in the clear
    return CRegistryBase::DoWriteString(key, FromBytes(sealed));
}

void CRegistry::Load()
{
    const AgentInfo ini = ReadMainIniAgentInfo();
    const GatewaySettings gatewayDefaults;
    const ConnectionSettings connectionDefaults;
    const MailSettings mailDefaults;
    const SatSettings satDefaults;
    const MailFilterSettings filterDefaults;
    const MiscSettings miscDefaults;
    const GPSRepeaterSettings gpsDefaults;
    const TrackingSettings trackingDefaults;
    const KeelwriteSettings blogDefaults;
    const AgentInfo& agentDefaults = DefaultAgentInfo();
    {
        std::lock_guard<std::mutex> hold(SettingsLock());

        ConnectionSettings& c = Connection;
        const ConnectionSettings& cd = connectionDefaults;
        c.username = ReadString("Connection", "username", cd.username);
        c.password = ReadSecret("Connection", "password");
        c.connection = ReadString("Connection", "connection", cd.connection);
        c.type = ReadInt("Connection", "type", cd.type);
        c.persist = ReadBool("Connection", "persist", cd.persist);
        c.attempts = ReadInt("Connection", "attempts", cd.attempts);
        c.secs = ReadInt("Connection", "secs", cd.secs);
        c.useifopen = ReadBool("Connection", "useifopen", cd.useifopen);
        c.leaveopen = ReadBool("Connection", "leaveopen", cd.leaveopen);
        c.dialoveride = ReadBool("Connection", "dialoveride", cd.dialoveride);
        c.phonenum = ReadString("Connection", "phonenum", cd.phonenum);
        c.comtimeout = ReadInt("Connection", "comtimeout", cd.comtimeout);

        MailSettings& m = Mail;
        const MailSettings& md = mailDefaults;
        m.mailapp = ReadString("Mail", "mailapp", md.mailapp);
        m.concurrency = ReadBool("Mail", "concurrency", md.concurrency);
        m.poplog = ReadBool("Mail", "poplog", md.poplog);
        m.smtplog = ReadBool("Mail", "smtplog", md.smtplog);
        m.runapptype = ReadInt("Mail", "runapptype", md.runapptype);
        m.toolbarmailapp = ReadInt("Mail", "toolbarmailapp", md.toolbarmailapp);
        m.hidewhendone = ReadBool("Mail", "hidewhendone", md.hidewhendone);
        m.pop3port = ReadInt("Mail", "pop3port", md.pop3port);
        m.smtpport = ReadInt("Mail", "smtpport", md.smtpport);
        m.transwrite = ReadBool("Mail", "transwrite", md.transwrite);
        m.transread = ReadBool("Mail", "transread", md.transread);
        m.transsilent = ReadBool("Mail", "transsilent", md.transsilent);

        // The main ini's branding, when it names an Agent, replaces the registry's whole.
        if (!ini.Agent.empty()) {
            Agent = ini;
        } else {
            AgentInfo& a = Agent;
            const AgentInfo& ad = agentDefaults;
            a.Agent = ReadString("Agent", "Agent", ad.Agent);
            a.AppName = ReadString("Agent", "AppName", ad.AppName);
            a.CompanyName = ReadString("Agent", "CompanyName", ad.CompanyName);
            a.Domain = ReadString("Agent", "Domain", ad.Domain);
            a.RegEmail = ReadString("Agent", "RegEmail", ad.RegEmail);
            a.RegFax = ReadString("Agent", "RegFax", ad.RegFax);
            a.RegTel = ReadString("Agent", "RegTel", ad.RegTel);
            a.RegUrl = ReadString("Agent", "RegUrl", ad.RegUrl);
            a.SupEmail = ReadString("Agent", "SupEmail", ad.SupEmail);
            a.SupFax = ReadString("Agent", "SupFax", ad.SupFax);
            a.SupTel = ReadString("Agent", "SupTel", ad.SupTel);
            a.SupUrl = ReadString("Agent", "SupUrl", ad.SupUrl);
        }

        m.blockrestart = ReadBool("Mail", "blockrestart", md.blockrestart);
        m.autorestart = ReadBool("Mail", "autorestart", md.autorestart);
        m.readpipe = ReadInt("Mail", "readpipe", md.readpipe);
        m.writepipe = ReadInt("Mail", "writepipe", md.writepipe);

        Sat.MailRelayAddr = ReadString("Sat", "MailRelayAddr", satDefaults.MailRelayAddr);
        Sat.relayflag = ReadBool("Sat", "relayflag", satDefaults.relayflag);
        Sat.domain = ReadString("Sat", "domain", satDefaults.domain);

        GatewaySettings& g = Gateway;
        const GatewaySettings& gd = gatewayDefaults;
        g.realname = ReadString("Gateway", "realname", gd.realname);
        g.username = ReadString("Gateway", "username", gd.username);
        g.password = ReadSecret("Gateway", "password");
        g.gateway = ReadString("Gateway", "gateway", gd.gateway);
        g.xport = ReadInt("Gateway", "xport", gd.xport);
        g.connection_timeout = ReadInt("Gateway", "connection_timeout", gd.connection_timeout);
        g.xfer_timeout = ReadInt("Gateway", "xfer_timeout", gd.xfer_timeout);
        g.is_password = ReadBool("Gateway", "is_password", gd.is_password);
        g.set_password = ReadString("Gateway", "set_password", gd.set_password);

        MailFilterSettings& f = MailFilter;
        const MailFilterSettings& fd = filterDefaults;
        f.outcutoffsize = ReadString("MailFilter", "outcutoffsize", fd.outcutoffsize);
        f.cutoffsize = ReadString("MailFilter", "cutoffsize", fd.cutoffsize);
        f.smssattype = ReadInt("MailFilter", "smssattype", fd.smssattype);
        f.smssatnum = ReadString("MailFilter", "smssatnum", fd.smssatnum);

        MiscSettings& x = Misc;
        const MiscSettings& xd = miscDefaults;
        x.lat = ReadInt("Misc", "lat", xd.lat);
        x.lon = ReadInt("Misc", "lon", xd.lon);
        x.tau = ReadInt("Misc", "tau", xd.tau);
        x.info = ReadString("Misc", "info", xd.info);
        x.units = ReadString("Misc", "units", xd.units);
        x.width = ReadString("Misc", "width", xd.width);
        x.readme = ReadString("Misc", "readme", xd.readme);
        x.toolbarlumoapp = ReadInt("Misc", "toolbarlumoapp", xd.toolbarlumoapp);
        x.lumointerface = ReadBool("Misc", "lumointerface", xd.lumointerface);
        x.hiprioritymsg = ReadBool("Misc", "hiprioritymsg", xd.hiprioritymsg);
        x.numcrew = ReadInt("Misc", "numcrew", xd.numcrew);
        x.usewhitelistonsend = ReadBool("Misc", "usewhitelistonsend", xd.usewhitelistonsend);
        x.allowplustovrandonsend =
            ReadBool("Misc", "allowplustovrandonsend", xd.allowplustovrandonsend);

        GPSRepeaterSettings& p = GPSRepeater;
        const GPSRepeaterSettings& pd = gpsDefaults;
        p.EnableGPS = ReadBool("GPSRepeater", "EnableGPS", pd.EnableGPS);
        p.GPSComIn = ReadString("GPSRepeater", "GPSComIn", pd.GPSComIn);
        p.GSPBaud = ReadString("GPSRepeater", "GSPBaud", pd.GSPBaud);
        p.EnableGPSRepeaterComA =
            ReadBool("GPSRepeater", "EnableGPSRepeaterComA", pd.EnableGPSRepeaterComA);
        p.GPSComAOut = ReadString("GPSRepeater", "GPSComAOut", pd.GPSComAOut);
        p.EnableGPSRepeaterComB =
            ReadBool("GPSRepeater", "EnableGPSRepeaterComB", pd.EnableGPSRepeaterComB);
        p.GPSComBOut = ReadString("GPSRepeater", "GPSComBOut", pd.GPSComBOut);
        p.EnableNetRepeater = ReadBool("GPSRepeater", "EnableNetRepeater", pd.EnableNetRepeater);
        p.NetPort = ReadInt("GPSRepeater", "NetPort", pd.NetPort);
        p.NMEADebug = ReadBool("GPSRepeater", "NMEADebug", pd.NMEADebug);
        p.LogVsp = ReadBool("GPSRepeater", "LogVsp", pd.LogVsp);
        p.GPSOnTCPPort = ReadBool("GPSRepeater", "GPSOnTCPPort", pd.GPSOnTCPPort);
        p.GPSTCPPort = ReadInt("GPSRepeater", "GPSTCPPort", pd.GPSTCPPort);
        p.GPSTCPHost = ReadString("GPSRepeater", "GPSTCPHost", pd.GPSTCPHost);

        TrackingSettings& t = Tracking;
        const TrackingSettings& td = trackingDefaults;
        t.EnableTracking = ReadBool("Tracking", "EnableTracking", td.EnableTracking);
        t.StampOutGoingMail = ReadBool("Tracking", "StampOutGoingMail", td.StampOutGoingMail);
        t.AutomaticUpdates = ReadBool("Tracking", "AutomaticUpdates", td.AutomaticUpdates);
        t.UpdateInterval = ReadInt("Tracking", "UpdateInterval", td.UpdateInterval);
        t.FleetName = ReadString("Tracking", "FleetName", td.FleetName);
        t.FleetPassword = ReadSecret("Tracking", "FleetPassword");
        t.RunTrack = ReadLong("Tracking", "RunTrack", td.RunTrack);
        t.TrackAppPath = ReadString("Tracking", "TrackAppPath", td.TrackAppPath);
        t.StaleCutOff = ReadInt("Tracking", "StaleCutOff", td.StaleCutOff);

        KeelwriteSettings& k = Keelwrite;
        const KeelwriteSettings& kd = blogDefaults;
        k.Title = ReadString("Keelwrite", "Title", kd.Title);
        k.Location = ReadString("Keelwrite", "Location", kd.Location);
        k.Author = ReadString("Keelwrite", "Author", kd.Author);
        k.Lat = ReadString("Keelwrite", "Lat", kd.Lat);
        k.Lon = ReadString("Keelwrite", "Lon", kd.Lon);
        k.bPos = ReadBool("Keelwrite", "bPos", kd.bPos);
        k.bBypassTovrand = ReadBool("Keelwrite", "bBypassTovrand", kd.bBypassTovrand);
        k.InfoDlg = ReadBool("Keelwrite", "InfoDlg", kd.InfoDlg);
    }

    if (Sat.domain.empty()) {
        Sat.domain = Agent.Domain;
        if (Sat.domain.empty())
            Sat.domain = ReadMainIniDomain();
        SaveMailRelay();
    }
    if (Gateway.gateway.empty()) {
        Gateway.gateway = wxString::Format("kelvo.%s", Sat.domain);
        SaveGateway();
    }
}

void CRegistry::SaveGateway()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const GatewaySettings& g = Gateway;
    WriteString("Gateway", "realname", g.realname);
    WriteString("Gateway", "username", g.username);
    WriteString("Gateway", "password", g.password);
    WriteString("Gateway", "gateway", g.gateway);
    WriteInt("Gateway", "xport", g.xport);
    WriteInt("Gateway", "connection_timeout", g.connection_timeout);
    WriteInt("Gateway", "xfer_timeout", g.xfer_timeout);
    WriteBool("Gateway", "is_password", g.is_password);
    WriteString("Gateway", "set_password", g.set_password);
}

void CRegistry::SaveConnection()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const ConnectionSettings& c = Connection;
    WriteString("Connection", "username", c.username);
    WriteString("Connection", "password", c.password);
    WriteString("Connection", "connection", c.connection);
    WriteInt("Connection", "type", c.type);
    WriteBool("Connection", "persist", c.persist);
    WriteInt("Connection", "attempts", c.attempts);
    WriteInt("Connection", "secs", c.secs);
    WriteBool("Connection", "useifopen", c.useifopen);
    WriteBool("Connection", "leaveopen", c.leaveopen);
    WriteBool("Connection", "dialoveride", c.dialoveride);
    WriteString("Connection", "phonenum", c.phonenum);
    WriteInt("Connection", "comtimeout", c.comtimeout);
}

void CRegistry::SaveMail()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const MailSettings& m = Mail;
    WriteString("Mail", "mailapp", m.mailapp);
    WriteBool("Mail", "concurrency", m.concurrency);
    WriteBool("Mail", "poplog", m.poplog);
    WriteBool("Mail", "smtplog", m.smtplog);
    WriteInt("Mail", "runapptype", m.runapptype);
    WriteInt("Mail", "toolbarmailapp", m.toolbarmailapp);
    WriteBool("Mail", "hidewhendone", m.hidewhendone);
    WriteInt("Mail", "pop3port", m.pop3port);
    WriteInt("Mail", "smtpport", m.smtpport);
    WriteBool("Mail", "transwrite", m.transwrite);
    WriteBool("Mail", "transread", m.transread);
    WriteBool("Mail", "transsilent", m.transsilent);
}

void CRegistry::SaveMailRelay()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteBool("Mail", "blockrestart", Mail.blockrestart);
    WriteBool("Mail", "autorestart", Mail.autorestart);
    WriteInt("Mail", "readpipe", Mail.readpipe);
    WriteInt("Mail", "writepipe", Mail.writepipe);
    WriteString("Sat", "MailRelayAddr", Sat.MailRelayAddr);
    WriteString("Sat", "domain", Sat.domain);
    WriteBool("Sat", "relayflag", Sat.relayflag);
}

void CRegistry::SaveMailFilter()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteString("MailFilter", "outcutoffsize", MailFilter.outcutoffsize);
    WriteString("MailFilter", "cutoffsize", MailFilter.cutoffsize);
    WriteInt("MailFilter", "smssattype", MailFilter.smssattype);
    WriteString("MailFilter", "smssatnum", MailFilter.smssatnum);
}

void CRegistry::SaveMisc()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const MiscSettings& x = Misc;
    WriteInt("Misc", "lat", x.lat);
    WriteInt("Misc", "lon", x.lon);
    WriteInt("Misc", "tau", x.tau);
    WriteString("Misc", "info", x.info);
    WriteString("Misc", "units", x.units);
    WriteString("Misc", "width", x.width);
    WriteString("Misc", "readme", x.readme);
    WriteInt("Misc", "toolbarlumoapp", x.toolbarlumoapp);
    WriteBool("Misc", "lumointerface", x.lumointerface);
    WriteBool("Misc", "usewhitelistonsend", x.usewhitelistonsend);
    WriteBool("Misc", "allowplustovrandonsend", x.allowplustovrandonsend);
}

void CRegistry::SaveGpsRepeater()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const GPSRepeaterSettings& p = GPSRepeater;
    WriteBool("GPSRepeater", "EnableGPS", p.EnableGPS);
    WriteString("GPSRepeater", "GPSComIn", p.GPSComIn);
    WriteString("GPSRepeater", "GSPBaud", p.GSPBaud);
    WriteBool("GPSRepeater", "EnableGPSRepeaterComA", p.EnableGPSRepeaterComA);
    WriteString("GPSRepeater", "GPSComAOut", p.GPSComAOut);
    WriteBool("GPSRepeater", "EnableGPSRepeaterComB", p.EnableGPSRepeaterComB);
    WriteString("GPSRepeater", "GPSComBOut", p.GPSComBOut);
    WriteBool("GPSRepeater", "EnableNetRepeater", p.EnableNetRepeater);
    WriteInt("GPSRepeater", "NetPort", p.NetPort);
    WriteBool("GPSRepeater", "NMEADebug", p.NMEADebug);
    WriteBool("GPSRepeater", "LogVsp", p.LogVsp);
    WriteBool("GPSRepeater", "GPSOnTCPPort", p.GPSOnTCPPort);
    WriteInt("GPSRepeater", "GPSTCPPort", p.GPSTCPPort);
    WriteString("GPSRepeater", "GPSTCPHost", p.GPSTCPHost);
}

void CRegistry::SaveTracking()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const TrackingSettings& t = Tracking;
    WriteBool("Tracking", "EnableTracking", t.EnableTracking);
    WriteBool("Tracking", "StampOutGoingMail", t.StampOutGoingMail);
    WriteBool("Tracking", "AutomaticUpdates", t.AutomaticUpdates);
    WriteInt("Tracking", "UpdateInterval", t.UpdateInterval);
    WriteString("Tracking", "FleetName", t.FleetName);
    WriteString("Tracking", "FleetPassword", t.FleetPassword);
    WriteLong("Tracking", "RunTrack", t.RunTrack);
    WriteString("Tracking", "TrackAppPath", t.TrackAppPath);
    WriteInt("Tracking", "StaleCutOff", t.StaleCutOff);
}

void CRegistry::SaveAgent()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const AgentInfo& a = Agent;
    WriteString("Agent", "Agent", a.Agent);
    WriteString("Agent", "AppName", a.AppName);
    WriteString("Agent", "CompanyName", a.CompanyName);
    WriteString("Agent", "Domain", a.Domain);
    WriteString("Agent", "RegEmail", a.RegEmail);
    WriteString("Agent", "RegFax", a.RegFax);
    WriteString("Agent", "RegTel", a.RegTel);
    WriteString("Agent", "RegUrl", a.RegUrl);
    WriteString("Agent", "SupEmail", a.SupEmail);
    WriteString("Agent", "SupFax", a.SupFax);
    WriteString("Agent", "SupTel", a.SupTel);
    WriteString("Agent", "SupUrl", a.SupUrl);
}

void CRegistry::SaveBlogInfo()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    const KeelwriteSettings& k = Keelwrite;
    WriteString("Keelwrite", "Title", k.Title);
    WriteString("Keelwrite", "Location", k.Location);
    WriteString("Keelwrite", "Author", k.Author);
    WriteString("Keelwrite", "Lat", k.Lat);
    WriteString("Keelwrite", "Lon", k.Lon);
    WriteBool("Keelwrite", "bPos", k.bPos);
    WriteBool("Keelwrite", "bBypassTovrand", k.bBypassTovrand);
    WriteBool("Keelwrite", "InfoDlg", k.InfoDlg);
}

void CRegistry::SaveAll()
{
    SaveAgent();
    SaveConnection();
    SaveMailFilter();
    SaveGateway();
    SaveGpsRepeater();
    SaveMail();
    SaveMisc();
    SaveBlogInfo();
    SaveMailRelay();
    SaveTracking();
    Flush();
}

void CRegistry::SetHighPriority()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    Misc.hiprioritymsg = true;
    WriteBool("Misc", "hiprioritymsg", true);
}

void CRegistry::ClearHighPriority()
{
    Misc.hiprioritymsg = false;
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteBool("Misc", "hiprioritymsg", false);
}

void CRegistry::SaveCrewCount()
{
    std::function<int()> counter;
    {
        std::lock_guard<std::mutex> hold(CounterLock());
        counter = SubAccountCounter();
    }
    Misc.numcrew = counter ? counter() : 0;
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteInt("Misc", "numcrew", Misc.numcrew);
}

bool CRegistry::ExportToFile(const wxString& path)
{
    SaveAll();
    return ExportToFileWithout(path, IsPasswordSetting);
}

bool CRegistry::ImportFromFile(const wxString& path)
{
    SaveAll();
    return CRegistryBase::ImportFromFile(path);
}

wxString CRegistry::GetAppName() const
{
    return Agent.AppName.empty() ? wxString("Kelvo") : Agent.AppName;
}
