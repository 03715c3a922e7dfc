/*
 * Saves the account first, then swaps the local mail user over to it, and last points the mail
 * clients at it. A refused name or a failed AddUser ends the run after the settings are saved but
 * before the previous user is removed or the mail clients are touched. The name checks are plain
 * tests on the text and change nothing.
 */
#include "kelvo/settings/applyaccountsettings.h"

#include "kelvo/clients/mailclientinit.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"

#include <wx/log.h>

namespace {

// Ini key names (and so local users) match without regard to ASCII case.
bool SameUser(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // 'A' to 'Z' lie 32 below 'a' to 'z', so 'B' (66) matches 'b' (98); other bytes, accented
        // letters included, must be equal.
        if (x != y && !(x >= 'A' && x <= 'Z' && x + 32 == y) && !(y >= 'A' && y <= 'Z' && y + 32 == x))
            return false;
    }
    return true;
}

}  // namespace

bool IsAcceptableLocalUser(const std::string& user)
{
    if (!CInit::IsSafeMailboxName(user) || user[0] == '[' || user[0] == ';')
        return false;
    return IsOneCommandWord(user) && user.find('=') == std::string::npos;
}

bool IsOneCommandWord(const std::string& text)
{
    return text.find_first_of(" \t") == std::string::npos;
}

void ApplyAccountSettings(const std::string& previousUser, const std::string& user,
                          const std::string& password, const std::string& fullName)
{
    // Kept outside the block because SetIdentity needs it after the registry object is gone.
    std::string appName;
    {
        CRegistry settings;
        appName = ToLatin1(settings.GetAppName());
        settings.Gateway.password = FromLatin1(password);
        settings.Gateway.realname = FromLatin1(fullName);
        settings.Gateway.username = FromLatin1(user);
        settings.SaveGateway();
    }

    // An empty user skips this check and AddUser, and goes on to the removal of the previous user.
    if (!user.empty() && !IsAcceptableLocalUser(user)) {
        wxLogMessage("The user name \"%s\" cannot be a local mail user (it must not be empty or "
                     "hold blanks, \"=\", \"/\", \"\\\" or \"..\"); the local mail user stays %s",
                     FromLatin1(user),
                     previousUser.empty() ? wxString("unset") : FromLatin1(previousUser));
        return;
    }

    // The new user goes in before the previous one leaves, so the servers always have one.
    CInit ini;
    if (!user.empty() && !ini.AddUser(user, password)) {
        wxLogMessage("The user %s could not be stored as the local mail user; the local mail "
                     "user stays %s",
                     FromLatin1(user),
                     previousUser.empty() ? wxString("unset") : FromLatin1(previousUser));
        return;
    }
    // Names differing only in case share one ini key, so a change from "Bob" to "bob" must not
    // delete the entry AddUser just wrote.
    if (!previousUser.empty() && !SameUser(previousUser, user)) {
        ini.DeletePassword(previousUser);
        ini.ReplaceUsers(ini.GetPasswordUsers());
    }

    CMailClientInit clients;
    clients.CloseMailClients();
    clients.SetAccount(user, password);
    clients.SetIdentity(user, fullName, appName);
}

void InstallAccountSettingsApplier()
{
    CMailBot::SetAccountSettingsApplier(ApplyAccountSettings);
}
