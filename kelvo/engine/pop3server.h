// CPop3Server: the local POP3 server that the user's e-mail client (and the crew's machines on
// board) collect their mail from. A thread that listens on the port of the settings
// (Mail/pop3port) and serves each connection on a CSpawnPOPThread: USER and PASS against the
// local users, sub-accounts and their passwords, then the ".Mail" files of the user's mailbox
// folder as the maildrop. Everything it does goes to its log file (mail folder + POP3/PopLog).
#pragma once

#include "kelvo/core/blockingsocketsys.h"
#include "kelvo/engine/localserver.h"
#include "kelvo/engine/serverlog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The server's configuration, read from the main ini once when the server starts.
struct Pop3Config {
    std::string mailFolder;     // All/MailPath
    std::string usersFile;      // mail folder + All/Users
    std::string passwordsFile;  // mail folder + POP3/Passwords
    std::string logFile;        // mail folder + POP3/PopLog
    std::string domain;         // All/Domain0, at most 255 characters
};

class CPop3Server : public CLocalServer {
public:
    // Keeps the main ini's file name and starts listening at once.
    explicit CPop3Server(const std::string& iniFile);
    ~CPop3Server() override;

    // Connection threads running now.
    static int ActiveConnections();

    // Runs after a login was accepted and answered, before the client's next command is read:
    // the trigger of transparent mode (it may start a transfer and wait for its end).
    static Hook& LoginHook();

protected:
    void LoadConfig(const std::string& iniFile) override;
    std::string LogPath() const override { return m_config.logFile; }
    std::string Domain() const override { return m_config.domain; }
    int SettingsPort() const override;
    bool StartConnection(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log) override;

private:
    Pop3Config m_config;
};

// One message of a maildrop, numbered from 1 in list order.
struct MaildropEntry {
    std::string name;  // file name, without folder
    uint32_t size = 0; // bytes on disk
    bool deleted = false;
};

Pop3Config LoadPop3Config(const std::string& iniFile);

// Serves one connection to its end and closes the socket.
void ServePop3Client(SOCKET s, const Pop3Config& config, CServerLog& log);

// The ".Mail" files of the user's mailbox folder, by name (so in the order they came); false
// (and an empty list) when there is none.
bool CollectMaildrop(const Pop3Config& config, const std::string& user,
                     std::vector<MaildropEntry>& list, CServerLog& log);

// USER: argument as received after "USER ". A configured user matches in any letter case and
// user becomes the name as the users file writes it; a sub-account key is kept as typed.
bool CheckPop3User(const Pop3Config& config, const std::string& argument, std::string& user);

// PASS: argument as received after "PASS ". True only for the password stored for the user in
// the passwords file or in the sub-account table; a user without one is always refused.
bool CheckPop3Password(const Pop3Config& config, const std::string& user,
                       const std::string& argument);

// RETR and TOP of message number n, file name of the user's mailbox. 0, or the error of a
// failed send (which ends the connection).
int SendPop3Message(SOCKET s, const Pop3Config& config, const std::string& fileName,
                    const std::string& user, int n, CServerLog& log);
int SendPop3Top(SOCKET s, const Pop3Config& config, const std::string& fileName,
                const std::string& user, int n, int lines, CServerLog& log);
