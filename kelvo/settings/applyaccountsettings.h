// The account with the service made the program's own: stored in the Gateway settings, made
// the local mail user of the POP3 and SMTP servers, and written into the mail clients. The
// settings sheet's Gateway page runs it when it saves, and the program installs it for the
// mail robot's settings import at start-up, so an imported account takes effect at once.
#pragma once

#include <string>

// previousUser: the gateway user name before the change (its local user is replaced); user,
// password and fullName: the account now. An empty user removes the previous local user and
// adds none. A user name that cannot be a local user (see IsAcceptableLocalUser) is stored in
// the settings, but the local user and the mail clients stay on the previous account and the
// log says why.
void ApplyAccountSettings(const std::string& previousUser, const std::string& user,
                          const std::string& password, const std::string& fullName);

// Whether a name can be a local user of the mail servers: a safe mailbox name that the
// passwords ini can hold as a key and a mail client can send in one USER command (no blanks,
// no "=", not starting with "[" or ";").
bool IsAcceptableLocalUser(const std::string& user);

// Whether text goes whole as one word of a command line to the gateway or the local servers
// ("login USER PASSWORD ...", "USER name"): it holds no blank or tab. The user name's check
// makes it, and the account's password must pass it too.
bool IsOneCommandWord(const std::string& text);

// Installs ApplyAccountSettings as the mail robot's account applier (the start-up does it).
void InstallAccountSettingsApplier();
