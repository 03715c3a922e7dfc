// CInit: the main ini file "Kelvo.Ini" of the local mail servers, with the files it names (the
// passwords file, the users file) and "Net.Ini", and the writer of program-made outbox mail.
//
// Made on the stack wherever ini settings are needed. Every read opens its file anew and every
// write reaches the disk before it returns (see CIniBase).
//
// Texts are bytes (std::string); where a wxString is involved it holds them as Latin-1.
#ifndef KELVO_CORE_INIT_H
#define KELVO_CORE_INIT_H

#include "kelvo/core/agentinfo.h"
#include "kelvo/core/inibase.h"

#include <functional>
#include <string>
#include <vector>

class wxItemContainer;

class CInit : public CIniBase {
public:
    CInit();
    ~CInit() override;

    // Start-up: where the application found the spool folder and the two ini files (an empty
    // text keeps the default: the spool folder is $KELVO_SPOOL_DIR, else "spool" in the current
    // folder, and the ini files are "Kelvo.Ini" and "Net.Ini" in it). Also connects the
    // settings snapshot to the main ini's branding and to the sub-account count.
    static void Configure(const std::string& spoolDir, const std::string& mainIni = std::string(),
                          const std::string& netIni = std::string());
    static std::string GetSpoolDir();
    static std::string GetMainIniPath();
    static std::string GetNetIniPath();

    // [All] Domain0 (default: the service's mail domain).
    std::string GetDomain();
    bool SetDomain(const std::string& domain);
    // [All] MailPath = the mail folder.
    bool SetMailPath();
    bool SetPop3Port(int port);
    bool SetSmtpPort(int port);
    bool SetRelayNetAddr(const std::string& address);
    bool SetRelay(bool relay);  // "1" or "0"

    // Folders are returned without a trailing separator.
    std::string GetMailPath() const { return m_mailFolder; }
    std::string GetFolderSetting(const char* section, const char* key, const char* def);
    std::string GetFileSetting(const char* section, const char* key, const char* def);
    std::string GetOutBox();
    std::string GetTmpDir();
    std::string GetAppLogPath();
    std::string GetPop3LogPath();
    std::string GetSmtpLogPath();
    std::string GetVspLogPath();

    // The local users: the key names of [Passwords] in the passwords file, in file order.
    std::vector<std::string> GetPasswordUsers() const;
    // The user's password as plain text, cut to 254 bytes; "..." when the user has no entry.
    // For display only: a login check must use LookupPassword, which never yields a made-up
    // password.
    std::string GetPassword(const std::string& user) const;
    // The user's stored password (plain text, cut as GetPassword cuts it); false when the user
    // has no entry, an empty one, or one that cannot be unsealed.
    bool LookupPassword(const std::string& user, std::string& password) const;
    // Stores the password protected at rest. False for a user name that is no safe mailbox
    // name (see IsSafeMailboxName) and when the password cannot be protected.
    bool SetPassword(const std::string& user, const std::string& password);
    bool DeletePassword(const std::string& user);  // the users file is not touched
    bool AddUser(const std::string& user, const std::string& password);
    bool SetUserCount(int count);
    bool SetUserEntry(int index, const std::string& name);
    // Count, then User0... in one write; entries beyond the new count stay in the file.
    bool SetUsers(const std::vector<std::string>& names);
    // SetUsers, then removes the entries beyond the new count: the file names these users only.
    bool ReplaceUsers(const std::vector<std::string>& names);
    // Appends every local user but "Postmaster" to a choice or list control.
    void FillUserChoice(wxItemContainer* choice) const;

    // "Net.Ini".
    std::vector<std::string> GetHosts() const;
    std::string GetHost(const std::string& name);  // default: the service's gateway host
    std::string GetIspName(int n);
    std::string GetIspNumber(int n);
    std::string GetIspValue(const std::string& key);  // "..." when absent

    // The twelve [Agent] values of the main ini, "" each when absent.
    AgentInfo GetAgentInfo();

    // Writes text as a new outbox mail "<time><random><counter>SM.Mail", every line feed as
    // CRLF and one more CRLF at the end. The file appears complete or not at all. A high-priority
    // mail also empties the restart folder and sets the settings' high-priority mark. On failure
    // shows "Could not create mail file." and returns false.
    bool CreateMailFile(const std::string& text, bool highPriority);
    // What a high-priority mail does to the restart folder: ClearTmpDir, unless the transfer
    // engine has installed its handler, which never discards restart state that a running
    // transfer, the gateway or a mailbox still needs.
    static void SetHighPriorityRestartHandler(void (*handler)());
    // Delete every file (hidden ones too) in the outbox or the restart folder and below; the
    // folders stay.
    void ClearOutBox();
    void ClearTmpDir();

    // True for a user or sub-account name that can name a mailbox folder without leaving it:
    // not empty, no "/" or "\", no "..", no leading dot, no control characters.
    static bool IsSafeMailboxName(const std::string& name);

    // Every line feed of text as CRLF, then one more CRLF: a program-made text file.
    static std::string TextFileLines(const std::string& text);

    // Writes data as a new file in folder without ever replacing a file: the data goes to a
    // hidden temporary file, which is then renamed to the first path from nextPath that does
    // not exist yet. A reader never sees half a file. False (and no file left) on failure;
    // path receives the name used.
    static bool WriteNewFile(const std::string& folder, const std::string& data,
                             const std::function<std::string()>& nextPath,
                             std::string* path = nullptr);

private:
    std::string ReadValue(const std::string& file, const char* section, const std::string& key,
                          const char* def, int size) const;

    std::string m_passwordsFile;
    std::string m_usersFile;
    std::string m_mailFolder;
    std::string m_mainIniFile;
    std::string m_netIniFile;
};

#endif
