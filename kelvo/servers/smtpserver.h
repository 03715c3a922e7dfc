// CSMTPServer: the local SMTP server that the user's e-mail client sends its mail to. A thread
// that listens on the port of the settings (Mail/smtpport) and serves each connection on a
// CSpawnSMTPThread: a small SMTP dialogue whose messages are queued in the outbox as ".Mail"
// files and delivered at once to the local mailboxes among their recipients. Everything it does
// goes to its log file (mail folder + SMTP/SMTPLog of the main ini). A message that cannot be
// stored (a full disk above all) is refused with a temporary failure, so that the client keeps
// it and sends it again, and the window's log says why.
//
// Relaying: a recipient is accepted when it is local; when the relay flag (SMTP/Relay) is on,
// for any recipient, but then only clients that IsRelayAllowed admits may say HELO; and, with
// the flag off, for any recipient when the sender is a local address and the client is one
// that IsRelayAllowed admits (this machine, or the network SMTP/RelayNetAddr).
#pragma once

#include "kelvo/core/blockingsocketsys.h"
#include "kelvo/servers/localserver.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/servers/serverlog.h"

#include <functional>
#include <memory>
#include <string>

class CSocketLineReader;

// The server's configuration, read from the main ini for the server and again for each
// connection, so ini changes apply to the next connection.
struct SmtpConfig {
    MailFolders folders;          // mail folder, users and alias files, outbox, local domain
    int relay = 0;                // SMTP/Relay: non-zero relays for any recipient
    std::string logFile;          // mail folder + SMTP/SMTPLog
    std::string mailingListFile;  // mail folder + All/MailingList
};

class CSMTPServer : public CLocalServer {
public:
    // Keeps the main ini's file name and starts listening at once.
    explicit CSMTPServer(const std::string& iniFile);
    ~CSMTPServer() override;

    // Connection threads running now.
    static int ActiveConnections();

    // Runs after each message that was stored and delivered, before the client's next command
    // is read: the trigger of transparent mode (it may start a transfer and wait for its end).
    static Hook& MailStoredHook();

protected:
    void LoadConfig(const std::string& iniFile) override;
    std::string LogPath() const override { return m_config.logFile; }
    std::string Domain() const override { return m_config.folders.domain; }
    int SettingsPort() const override;
    bool StartConnection(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log) override;

private:
    SmtpConfig m_config;
};

SmtpConfig LoadSmtpConfig(const std::string& iniFile);

// Serves one connection to its end and closes the socket.
void ServeSmtpClient(SOCKET s, const std::string& iniFile, CServerLog& log);

// Whether the client on s may relay: 127.0.0.1 always; else when SMTP/RelayNetAddr of the main
// ini names its address or, written with trailing ".0" groups, its network. peer receives the
// client's address.
bool IsRelayAllowed(SOCKET s, const std::string& iniFile, std::string& peer);

// Whether an address written "<local@domain>" belongs to this station: a local user, a
// sub-account, an alias or a mailing list in the local domain.
bool IsLocalAddress(const SmtpConfig& config, const std::string& address, CServerLog& log);

// What StoreIncomingMail returns when the message could not be stored (a full disk, another
// write failure): nothing is queued, the client has been answered with a temporary failure
// ("452" when the disk is full, else "451") and the dialogue goes on.
constexpr int MailRefused = 1;

// Reads the message after DATA into a new queued file of the outbox, answers "250 Ok" and
// delivers it locally. 0 on success; MailRefused when it could not be stored (the reason also
// goes to the window's log, through wxLog); else the error that ended the connection (nothing
// is queued, nothing answered).
int StoreIncomingMail(SOCKET s, CSocketLineReader& reader, const SmtpConfig& config,
                      const std::string& sender, const std::string& forwardPath,
                      const std::string& helo, CServerLog& log);
