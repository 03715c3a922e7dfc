// CMailClientInit: points the supported mail clients at the program's local servers and
// starts them. i.Scribe (in the "iScribe" folder of the program folder) reads its settings from
// "scribe.ini" in the spool folder, section [Properties]; Thunderbird runs on the profile
// "profile.Tarpo", whose prefs.js is rewritten (see CMozillaBase).
//
// Every value reaches the disk when it is set. "scribe.ini" holds the mail password (in the
// scrambled form i.Scribe reads), so it is kept readable by the user only.
//
// The identity values of i.Scribe are written under the named mutex "KelvoScribeMutex", which
// the other programs that rewrite the i.Scribe settings take as well; the account and port
// values are written without it.
//
// Texts are bytes (Latin-1, as the settings give them); Thunderbird gets them as UTF-8.
#pragma once

#include "kelvo/clients/thunderbird.h"
#include "kelvo/core/inibase.h"

#include <string>
#include <utility>
#include <vector>

class CMailClientInit : public CIniBase {
public:
    enum ClientKind { IScribe = 0, Thunderbird = 1 };

    static constexpr const char* ScribeMutexName = "KelvoScribeMutex";
    static constexpr unsigned long ScribeMutexWaitMs = 60000;
    // How long SetIdentityAndLauncher waits for the mutex (ScribeMutexWaitMs unless a test
    // shortens it).
    static void SetScribeMutexWait(unsigned long ms);

    // Opens "scribe.ini" in the spool folder and works out the i.Scribe paths.
    CMailClientInit();
    ~CMailClientInit() override;

    // Closes a running i.Scribe, then a running Thunderbird (politely, then by force).
    void CloseMailClients();
    // The mail account of both clients. No password is written into Thunderbird.
    void SetAccount(const std::string& user, const std::string& password);
    // The identity of both clients; with a launcher path (may be empty) also the i.Scribe tool
    // that starts the program.
    void SetIdentityAndLauncher(const std::string& launcherPath, const std::string& user,
                                const std::string& fullName, const std::string& accountName);
    void SetIdentity(const std::string& user, const std::string& fullName,
                     const std::string& accountName);
    // The local server ports in both clients.
    void SetPorts(int pop3Port, int smtpPort);
    // Starts i.Scribe (0) or Thunderbird (1); other kinds do nothing.
    void LaunchClient(int kind);

    const std::string& GetIniFile() const { return m_iniFile; }
    const std::string& GetScribeFolder() const { return m_scribeFolder; }
    CThunderbird& GetThunderbird() { return m_thunderbird; }

    // The i.Scribe forms of the values.
    // "B(<length>,<scrambled bytes in hexadecimal>)", upper-cased.
    static std::string EncodePassword(const std::string& password);
    // The "tool0" entry that runs the program at path.
    static std::string LauncherTool(const std::string& path);
    // Every backslash doubled.
    static std::string DoubleBackslashes(const std::string& text);

private:
    // Makes sure the ini file exists readable by the user only, before anything is written.
    void KeepPrivate();
    void WriteProperties(const std::vector<std::pair<std::string, std::string>>& entries);

    std::string m_scribeFolder;
    std::string m_htmlPlugin;
    std::string m_spellPlugin;
    std::string m_foldersFile;
    std::string m_iniFile;
    CThunderbird m_thunderbird;
};
