// CInternetExplorer: web browsing with Internet Explorer, pointed at the service's web proxy for
// as long as the configurator lives.
//
// When iexplore.exe is registered (the default value of its App Paths key, AppPathKey below),
// construction saves the user's Internet Settings values that it changes, the default
// connection record and the record named after the dial-up entry, and then sets them (proxy on, the web proxy host at port 3120, "<local>"
// bypassed, no automatic dialling, online). Destruction puts back exactly what was saved: a
// value that did not exist is removed again.
//
// The saved values are also kept in the registry (HKEY_CURRENT_USER\Software\Lumo, value
// "SavedInternetSettings") until they are put back, so that a run that never ended (a crash)
// is undone on the next start (RestoreSavedSettings) and its changed values are never taken
// for the user's own.
#pragma once

#include "kelvo/clients/lumo.h"

#include <string>
#include <vector>

class CInternetExplorer : public CLumo {
public:
    static constexpr const char* AppPathKey =
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe";
    static constexpr const char* SettingsKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const char* ConnectionsKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const char* SavedKey = "Software\\Lumo";
    static constexpr const char* SavedValue = "SavedInternetSettings";

    explicit CInternetExplorer(CLumoThread* thread);
    ~CInternetExplorer() override;

    bool RunOffline(std::string& message) override;
    // GlobalUserOffline 1 when not online, else 0.
    bool SetOffline(bool online) override;
    // As CLumo's; every check of the running browser also logs in again when the program's
    // dial-up connection is not up.
    bool RunOnline(std::string& message) override;
    // iexplore.exe is registered.
    bool IsUsable() override;

    const std::string& GetProgramFile() const { return m_programFile; }

    // Puts back the values that a run which did not end saved; false when there were none.
    // The program calls it once at start-up.
    static bool RestoreSavedSettings();

    // A connection record in the system's connection-settings layout: the proxy at
    // proxyHost:3120, "<local>" bypassed; the default record (change counter 5) carries the
    // automatic-detection part and is 4 bytes longer than an entry's (change counter 2).
    static std::string ConnectionRecord(const std::string& proxyHost, bool defaultRecord);

    // One saved registry value: which key, its name, and its type and bytes when it existed.
    struct Saved {
        int key = 0;  // 0 the Internet Settings key, 1 the Connections key
        std::string name;
        bool present = false;
        DWORD type = 0;
        std::string data;
    };
    static std::string EncodeSaved(const std::vector<Saved>& saved);
    static bool DecodeSaved(const std::string& bytes, std::vector<Saved>& saved);

private:
    std::string m_programFile;
    std::vector<Saved> m_saved;  // empty when nothing was changed
};
