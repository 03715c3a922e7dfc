// The program's per-user settings as one snapshot: constructing a CRegistry loads every
// setting (with its default when absent), code reads and changes the members, and each
// section's saver writes that whole section back. A snapshot never sees what another one
// saves after it was constructed; the destructor writes nothing.
//
// The members are grouped by registry section and named after their keys, so
// reg.Gateway.username is Gateway/username and reg.GPSRepeater.GSPBaud is GPSRepeater/GSPBaud.
//
// Gateway/password, Gateway/set_password, Connection/password and Tracking/FleetPassword are
// kept protected at rest; the members always hold plain text. An export carries no password.
#pragma once

#include "kelvo/core/agentinfo.h"
#include "kelvo/core/registrybase.h"

#include <wx/string.h>

#include <functional>

class CRegistry : public CRegistryBase {
public:
    // Each section with its defaults: a default-made section is what Load gives for an empty
    // registry (the Agent defaults are DefaultAgentInfo()).
    struct GatewaySettings {
        wxString realname;
        wxString username;
        wxString password;
        wxString gateway;
        int xport = 23;
        int connection_timeout = 15;
        int xfer_timeout = 60;
        bool is_password = false;
        wxString set_password;  // scrambled as the settings dialog stores it
    };
    struct ConnectionSettings {
        wxString username;
        wxString password;
        wxString connection = "Network Connection";
        wxString phonenum;
        bool dialoveride = false;
        int type = 0;
        bool persist = false;
        int attempts = 1;
        int secs = 185;
        bool useifopen = false;
        bool leaveopen = false;
        int comtimeout = 10;
    };
    struct MailSettings {
        wxString mailapp;
        bool hidewhendone = false;
        bool concurrency = false;
        bool poplog = false;
        bool smtplog = false;
        int runapptype = 0;
        int smtpport = 25;
        int pop3port = 110;
        int toolbarmailapp = 0;
        bool transread = false;
        bool transwrite = false;
        bool transsilent = false;
        int readpipe = 1;
        int writepipe = 1;
        bool blockrestart = true;
        bool autorestart = true;
    };
    struct SatSettings {
        wxString MailRelayAddr = "0.0.0.0";
        wxString domain;
        bool relayflag = false;
    };
    struct MailFilterSettings {
        wxString outcutoffsize = "250";
        wxString cutoffsize = "50";
        int smssattype = 0;
        wxString smssatnum;
    };
    struct GPSRepeaterSettings {
        bool EnableGPS = false;
        bool GPSOnTCPPort = false;
        wxString GPSTCPHost = "127.0.0.1";
        int GPSTCPPort = 2114;
        wxString GPSComIn;
        wxString GSPBaud = "4800";  // the key is spelled so
        bool EnableGPSRepeaterComA = false;
        wxString GPSComAOut;
        bool EnableGPSRepeaterComB = false;
        wxString GPSComBOut;
        bool EnableNetRepeater = false;
        int NetPort = 2112;
        bool NMEADebug = false;
        bool LogVsp = false;
    };
    struct TrackingSettings {
        bool EnableTracking = false;
        bool StampOutGoingMail = false;
        bool AutomaticUpdates = false;
        int UpdateInterval = 60;
        wxString FleetName;
        wxString FleetPassword;
        long RunTrack = 1;
        wxString TrackAppPath;
        int StaleCutOff = 3600;
    };
    struct KeelwriteSettings {
        wxString Title;
        wxString Location;
        wxString Author;
        wxString Lat;
        wxString Lon;
        bool bPos = false;
        bool bBypassTovrand = false;
        bool InfoDlg = true;
    };
    struct MiscSettings {
        int lat = 0;
        int lon = 0;
        wxString info;
        wxString width = "30";
        wxString units = "e";
        wxString readme;
        int tau = 1;
        int toolbarlumoapp = 0;
        bool lumointerface = false;
        bool hiprioritymsg = false;
        int numcrew = 0;
        bool usewhitelistonsend = false;
        bool allowplustovrandonsend = true;
    };

    // Loads every setting (see Load).
    CRegistry();
    ~CRegistry() override;

    // Reads every setting under the settings lock, each with its default when absent. The
    // branding comes from the main ini's [Agent] section when it names an Agent, else from
    // the registry's Agent section. An empty mail domain then takes the branding's Domain, or
    // failing that the main ini's Domain0, and the relay settings are saved; an empty gateway
    // becomes "kelvo.<domain>" and the Gateway section is saved.
    void Load();

    // Each saver writes its whole section from the members, under the settings lock.
    void SaveGateway();
    void SaveConnection();
    void SaveMail();       // Mail, without the four values of SaveMailRelay
    void SaveMailRelay();  // Mail blockrestart, autorestart, readpipe, writepipe; then Sat
    void SaveMailFilter();
    void SaveMisc();  // Misc, without hiprioritymsg and numcrew
    void SaveGpsRepeater();
    void SaveTracking();
    void SaveAgent();
    void SaveBlogInfo();
    // Every saver, then a flush.
    void SaveAll();

    void SetHighPriority();
    void ClearHighPriority();
    // numcrew = the number of sub-accounts (see SetSubAccountCounter), then written.
    void SaveCrewCount();

    // SaveAll, then the export; passwords are left out of the file (and removed from it).
    bool ExportToFile(const wxString& path) override;
    // SaveAll, then the import; passwords in the file are stored protected. The members are
    // not reloaded.
    bool ImportFromFile(const wxString& path) override;

    wxString GetGatewayUser() const { return Gateway.username; }
    wxString GetGatewayPassword() const { return Gateway.password; }
    wxString GetGatewayHost() const { return Gateway.gateway; }
    wxString GetRealName() const { return Gateway.realname; }
    wxString GetDomain() const { return Sat.domain; }
    wxString GetMailRelayAddr() const { return Sat.MailRelayAddr; }
    wxString GetConnectionName() const { return Connection.connection; }
    wxString GetConnectionUser() const { return Connection.username; }
    wxString GetConnectionPassword() const { return Connection.password; }
    wxString GetPhoneNumber() const { return Connection.phonenum; }
    wxString GetMailApp() const { return Mail.mailapp; }
    // AppName of the branding, or "Kelvo" when that is empty.
    wxString GetAppName() const;

    // Counts the sub-accounts for SaveCrewCount (the sub-account table loaded from its file
    // and purged; a missing file counts 0). Installed once by the owner of that table; without
    // one the count is 0.
    static void SetSubAccountCounter(const std::function<int()>& counter);

    GatewaySettings Gateway;
    ConnectionSettings Connection;
    MailSettings Mail;
    SatSettings Sat;
    MailFilterSettings MailFilter;
    GPSRepeaterSettings GPSRepeater;
    TrackingSettings Tracking;
    AgentInfo Agent;
    KeelwriteSettings Keelwrite;
    MiscSettings Misc;

protected:
    // Secrets are protected on their way into the registry, whoever writes them (the savers,
    // an import).
    bool DoWriteString(const wxString& key, const wxString& value) override;
};
