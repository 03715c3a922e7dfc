/*
 * Starts the browser on the service's profile, offline or online. Both run methods write the
 * offline preference before the launch, because Firefox reads its preferences as it starts.
 */
#include "kelvo/clients/firefox.h"

namespace {

const long kOfflineCheckMs = 1000;
const long kOnlineCheckMs = 3000;

}  // namespace

CFirefox::CFirefox(CLumoThread* thread)
    : CLumo(thread),
      CMozillaBase("HKEY_LOCAL_MACHINE\\Software\\Lumo\\",
                   "HKEY_LOCAL_MACHINE\\Software\\Mozilla\\Mozilla Firefox\\", "profile.Lumo",
                   "-Profile", "firefox.exe", ".mozilla/firefox")
{
}

CFirefox::~CFirefox() = default;

bool CFirefox::IsUsable()
{
    return IsInstalled();
}

// The argument tells whether browsing is online, the opposite of what the method's name suggests:
// true writes the preference as false.
bool CFirefox::SetOffline(bool online)
{
    return SetBoolPref("user_pref(\"browser.offline\",", !online);
}

bool CFirefox::RunOffline(std::string& message)
{
    SetOffline(false);
    HideMainWindow();
    bool started = WatchBrowser(GetLaunchCommand(), kOfflineCheckMs);
    message = "Unable to execute Lumo";
    return started;
}

bool CFirefox::RunOnline(std::string& message)
{
    SetOffline(true);
    return RunOnlineSession(message, true,
                            [this] { return WatchBrowser(GetLaunchCommand(), kOnlineCheckMs); });
}
