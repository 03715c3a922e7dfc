/*
 * Takes mail from SMTP clients and queues it as files in the outbox. StartConnection gives a
 * client's socket to a CSpawnSMTPThread, and ServeSmtpClient holds the dialogue as a state machine
 * that goes from greeting to sender, recipients and message. IsLocalAddress and IsRelayAllowed
 * decide which recipients are taken. After DATA, StoreIncomingMail writes the message through an
 * IncomingFile, answers the client and then starts the local delivery. The order matters: "250 Ok"
 * is sent only once the file is synced and has its final name. The slots and the stored-mail hook
 * are shared by the whole process.
 */
#include "kelvo/servers/smtpserver.h"

#include "kelvo/core/blockingsockethelpers.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/servers/socketlinereader.h"
#include "kelvo/servers/spawnsmtpthread.h"
#include "platform/common/root.h"

#include <wx/log.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char kVersion[] = "2.34";
// The longest command line kept (the receive buffer of the dialogue); the rest is dropped.
const size_t kMaxCommand = 1024;
// The most recipients of one message.
const int kMaxRecipients = 1000;
// Message lines are written in pieces of at most this many bytes.
const size_t kDataPiece = 16 * 1024;

// Lives outside the server object, so the count of active connections does not depend on one
// CSMTPServer instance.
CLocalServer::Slots g_slots;

// Run by ServeSmtpClient after a stored message, on the thread that serves the client, so whatever
// is hooked in must cope with that thread.
CLocalServer::Hook g_mailStoredHook;

std::string ReadIni(CIniBase& ini, const char* section, const char* key, const char* def,
                    int size)
{
    // The buffer starts zeroed, so it reads as an empty string if nothing is put into it.
    std::vector<char> buffer(static_cast<size_t>(size));
    ini.GetProfileString(section, key, def, buffer.data(), size);
    return buffer.data();
}

std::string CutAtFirstCr(const std::string& text, size_t maxLength)
{
    // Without a CR, find gives npos, the largest size_t, and min falls back to maxLength.
    // "abc\rdef" with a limit of 255 gives "abc".
    return text.substr(0, std::min(text.find('\r'), maxLength));
}

// A queued file being written: the ".In" name while the message comes in. The first failure
// is kept (error, an errno value); every write after it does nothing.
struct IncomingFile {
    std::string finalPath;
    std::string inPath;
    FILE* file = nullptr;
    bool created = false;  // the ".In" file exists
    // Stays 0 while all goes well. Write and Finish refuse to work once it is set, so callers may
    // ignore the result of each Write and look only at Finish.
    int error = 0;

    bool Create(const std::string& outbox, SOCKET s)
    {
        // The result is not looked at here: a folder that could not be made shows up as the error
        // of the open below.
        platform::MakeDirs(outbox, 0777);
        for (int attempt = 0; attempt < 100; ++attempt) {
            finalPath = MakeMailFileName(outbox, static_cast<unsigned>(s));
            inPath = finalPath + ".In";
            // O_EXCL lets the open fail when the name exists, so two connections can never write
            // into the same ".In" file. Only that collision leads to another name; other errors
            // end the attempt at once.
            int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return Failed(errno);
            created = true;
            file = fdopen(fd, "wb");
            if (!file) {
                // errno is saved first because close and unlink may change it. Discard then
                // removes the empty file and clears created.
                int err = errno;
                close(fd);
                Discard();
                return Failed(err);
            }
            // With this buffer a full disk may go unnoticed by Write and show only when Finish
            // flushes.
            setvbuf(file, nullptr, _IOFBF, 64 * 1024);
            return true;
        }
        return Failed(EEXIST);
    }

    bool Write(const std::string& bytes)
    {
        if (!file || error != 0)
            return false;
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() || Failed(errno);
    }

    // Closes the file and gives it its final name (a new one when that is taken).
    bool Finish()
    {
        if (!file || error != 0)
            return false;
        // The flush moves the buffered bytes to the system and fsync moves them to the disk. Both
        // come before the rename, so that a file under its final name is complete.
        bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        int err = errno;
        // The file is closed even after a failed flush, but the error of fclose counts only if
        // nothing failed earlier. The first cause is the one worth reporting.
        if (std::fclose(file) != 0 && ok) {
            ok = false;
            err = errno;
        }
        file = nullptr;
        // created is still true on this way out, so the caller's Discard removes the ".In" file.
        if (!ok)
            return Failed(err);
        std::string outbox = finalPath.substr(0, finalPath.find_last_of('/'));
        for (int attempt = 0; attempt < 100; ++attempt) {
            int rc = platform::RenameNoReplace(inPath, finalPath);
            if (rc == 0) {
                // The ".In" name is gone now, and a later Discard must not try to unlink it.
                created = false;
                // The name must outlive a power cut before the client hears "250 Ok".
                SyncFolderOf(finalPath);
                return true;
            }
            if (rc != EEXIST)
                return Failed(rc);
            // Only the target name changes; inPath still names the file that was written.
            finalPath = MakeMailFileName(outbox, 0);
        }
        return Failed(EEXIST);
    }

    // Removes what was written (nothing when the file was never made).
    void Discard()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
        if (created)
            unlink(inPath.c_str());
        created = false;
    }

private:
    bool Failed(int err)
    {
        // Keeps the first error and turns a missing errno into EIO, so a failure can never look
        // like 0. It returns false so that callers can return its result directly.
        if (error == 0)
            error = err != 0 ? err : EIO;
        return false;
    }
};

// The message lines after DATA into file: CRs dropped, one leading dot removed, every line
// ended with CRLF, up to the line ".". A file that cannot be written does not end the reading:
// the message is read to its end all the same (and dropped), so that the client can be
// answered. 0 at that line; else the read error (kClosed when the client hung up).
int ReadMessageLines(CSocketLineReader& reader, IncomingFile& file)
{
    // Both flags live outside the loop because a long line arrives in several pieces, and only its
    // first character may count as the leading dot.
    bool lineStart = true;  // nothing but CRs seen on this line yet
    bool onlyDot = false;   // the line so far is one dot
    std::string piece;
    for (;;) {
        bool endOfLine = false;
        int rc = reader.ReadPiece(piece, kDataPiece, endOfLine);
        if (rc != CSocketLineReader::kOk)
            return rc;
        std::string content;
        content.reserve(piece.size());
        for (char c : piece) {
            if (c != '\r' && c != '\n')
                content.push_back(c);
        }
        // A piece with nothing but CRs leaves lineStart set, so the dot is still recognised in the
        // next piece.
        if (lineStart && !content.empty()) {
            lineStart = false;
            if (content[0] == '.') {
                onlyDot = true;
                content.erase(0, 1);
            }
        }
        // Whatever follows the removed dot makes this an ordinary line. "." leaves nothing and
        // ends the message, while "..a" is stored as ".a" and ".." as ".".
        if (!content.empty())
            onlyDot = false;
        if (endOfLine && onlyDot)
            return 0;
        if (endOfLine)
            content += "\r\n";
        // The result is ignored on purpose: after a failure the loop must still consume the
        // message, or its remaining lines would be read as commands.
        if (!content.empty())
            file.Write(content);
        if (endOfLine) {
            lineStart = true;
            onlyDot = false;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The server

CSMTPServer::CSMTPServer(const std::string& iniFile)
    : CLocalServer(iniFile, Texts{"SMTP", "SMTP", "421", false}, g_slots)
{
    // Start is called here and not in the base constructor, where virtual calls would not reach
    // the methods of this class.
    Start();
}

CSMTPServer::~CSMTPServer()
{
    // Stop runs while this class is still whole; by the time of the base destructor its own part
    // of the object is gone.
    Stop();
}

int CSMTPServer::ActiveConnections()
{
    return g_slots.Active();
}

CLocalServer::Hook& CSMTPServer::MailStoredHook()
{
    return g_mailStoredHook;
}

void CSMTPServer::LoadConfig(const std::string& iniFile)
{
    m_config = LoadSmtpConfig(iniFile);
}

int CSMTPServer::SettingsPort() const
{
    CRegistry settings;
    return settings.Mail.smtpport;
}

bool CSMTPServer::StartConnection(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log)
{
    return CConnectionThread::Launch(new CSpawnSMTPThread(s, peer, m_iniFile, log, g_slots));
}

SmtpConfig LoadSmtpConfig(const std::string& iniFile)
{
    SmtpConfig config;
    config.folders = MailFolders::Load(iniFile);
    CIniBase ini(iniFile);
    config.relay = ini.GetProfileInt("SMTP", "Relay", 0);
    const std::string& folder = config.folders.mailFolder;
    // The log and the mailing list file are both named relative to the mail folder, through
    // JoinMailPath.
    config.logFile = JoinMailPath(folder, ReadIni(ini, "SMTP", "SMTPLog", "smtp.log", 8192));
    config.mailingListFile = JoinMailPath(folder, ReadIni(ini, "All", "MailingList", "", 8192));
    return config;
}

// ---------------------------------------------------------------------------------------------
// Relay rules

bool IsRelayAllowed(SOCKET s, const std::string& iniFile, std::string& peer)
{
    // peer is an output for the caller's log line and is filled in even when the answer is false.
    peer.clear();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    // A failed lookup or a peer that is not IPv4 leaves text empty, which ends in a refusal
    // further down.
    if (getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET)
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peer = text;
    // The local machine may relay whatever the INI file says.
    if (peer == "127.0.0.1")
        return true;

    CIniBase ini(iniFile);
    std::string network = ReadIni(ini, "SMTP", "RelayNetAddr", "", 256);
    if (network.empty() || network == "0.0.0.0" || peer.empty())
        return false;
    std::string host = peer;
    for (int i = 0; i < 3; ++i) {
        if (network.size() < 2 || network.compare(network.size() - 2, 2, ".0") != 0)
            break;
        network.erase(network.size() - 2);
        size_t dot = host.find_last_of('.');
        host.erase(dot == std::string::npos ? 0 : dot);
    }
    return host == network;
}

bool IsLocalAddress(const SmtpConfig& config, const std::string& address, CServerLog& log)
{
    size_t begin = address.find_first_not_of(' ');
    std::string text = begin == std::string::npos ? std::string() : address.substr(begin, 1023);
    size_t close = text.find_last_of('>');
    if (close != std::string::npos)
        text.erase(close);
    size_t at = text.find_last_of('@');
    if (at == std::string::npos)
        return false;
    std::string local = at > 0 ? text.substr(1, at - 1) : std::string();
    std::string domain = text.substr(at + 1);
    // The whole domain: a look-alike such as "<local domain>.elsewhere" is somebody else's.
    const std::string& ours = config.folders.domain;
    // With no domain configured this test is passed over and the local part alone decides.
    if (!ours.empty() && !IsSameDomain(domain, ours))
        return false;

    // The name is tried as a user, a sub-account, an alias and a mailing list in turn, and the
    // first match ends the search.
    if (IsLocalUser(config.folders.usersFile, local))
        return true;
    CSubAccounts subAccounts;
    subAccounts.Load();
    if (subAccounts.Exists(local))
        return true;
    std::string alias = GetAlias(config.folders.aliasFile, local);
    if (!alias.empty()) {
        log.Printf("SMTP: %s is an alias for %s..\n", local.c_str(), alias.c_str());
        return true;
    }
    // An empty name must not serve as the key of an INI lookup.
    if (!local.empty()) {
        CIniBase lists(config.mailingListFile);
        if (!ReadIni(lists, "MailingList", local.c_str(), "", 8192).empty()) {
            log.Printf("SMTP: %s is a mailing list..\n", local.c_str());
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// One message

int StoreIncomingMail(SOCKET s, CSocketLineReader& reader, const SmtpConfig& config,
                      const std::string& sender, const std::string& forwardPath,
                      const std::string& helo, CServerLog& log)
{
    IncomingFile file;
    // A failure here does not return: the client already has its "354" and will send the message
    // anyway, so it is read to the end and refused afterwards.
    if (file.Create(config.folders.outbox, s)) {
        std::string date = FormatMailDate();
        // When FormatMailDate gives nothing, a fixed date stands in, so that the header still has
        // one.
        std::string received = date.empty()
                                   ? "Received: from " + helo + " by " + config.folders.domain +
                                         " ; 01 Oct 1981 12:00:00 +00:00"
                                   : "Received: from " + helo + " by " + config.folders.domain +
                                         " (QTK Kelvo Smtp " + kVersion + ") ; " + date;
        // These lines go in front of the client's own headers, so the queued file carries its
        // envelope: the recipients, the sender and the host that sent it.
        file.Write("Forward-Path: " + forwardPath + "\r\n" + "Return-Path: " + sender + "\r\n" +
                   received + "\r\n");
    } else {
        log.Printf("SMTP: Error creating mail file in %s on socket [%d]: %s..\n",
                   config.folders.outbox.c_str(), s, std::strerror(file.error));
    }

    int rc = ReadMessageLines(reader, file);
    if (rc != 0) {
        log.Printf("SMTP: Error getting mail from %s on socket [%d]..\n", helo.c_str(), s);
        file.Discard();
        // Any result other than 0 and MailRefused makes the dialogue end, since the position in
        // the client's input is no longer known.
        return rc == CSocketLineReader::kClosed ? WSAECONNRESET : rc;
    }
    if (!file.Finish()) {
        // Nothing is queued: a temporary failure tells the client to keep the mail and to try
        // again later.
        const int err = file.error;
        // A used-up quota is treated like a full disk, as freeing space helps in both cases.
        const bool full = err == ENOSPC || err == EDQUOT;
        const std::string& outbox = config.folders.outbox;
        // created is false when Create failed, and that case has been logged above.
        if (file.created)
            log.Printf("SMTP: Error writing mail from %s into %s on socket [%d]: %s..\n",
                       helo.c_str(), file.inPath.c_str(), s, std::strerror(err));
        file.Discard();
        std::string told = "the local SMTP server could not store a mail in " + outbox + " (" +
                           std::strerror(err) + "). Your e-mail program keeps the mail and sends it "
                           "again later.";
        if (full) {
            log.Printf("SMTP: The disk of %s is full, the mail from %s is refused for now on "
                       "socket [%d]..\n",
                       outbox.c_str(), sender.c_str(), s);
            told = "The disk is full: " + told + " Free some space on the disk of " + outbox + ".";
        } else {
            told = "Mail refused for now: " + told;
        }
        // The window's log too: the server's own log may well lie on the full disk.
        wxLogMessage("%s", told);
        // Both codes are temporary (4xx). If even this answer cannot be sent, the connection is
        // reported as lost instead of the mail as refused.
        bool answered = SendReply(s, full ? "452 4.3.1 Insufficient system storage\r\n"
                                          : "451 4.3.0 Local error in processing\r\n");
        return answered ? MailRefused : WSAECONNRESET;
    }
    log.Printf("SMTP: Got mail OK from %s into %s on socket [%d]..\n", helo.c_str(),
               file.finalPath.c_str(), s);
    SendReply(s, "250 Ok\r\n");  // a failed send shows at the next read

    // Comes after the answer, so a failed delivery can no longer change what the client was told.
    // It is only logged, and the result stays 0 because the mail is in the queue.
    DeliveryResult delivery = DeliverLocally(config.folders, forwardPath, file.finalPath);
    for (const std::string& failure : delivery.failed)
        log.Printf("SMTP: Error delivering %s, the mail stays queued in %s..\n", failure.c_str(),
                   file.finalPath.c_str());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The dialogue

void ServeSmtpClient(SOCKET s, const std::string& iniFile, CServerLog& log)
{
    // Loaded for each connection, and the dialogue keeps this copy to its end.
    SmtpConfig config = LoadSmtpConfig(iniFile);
    const std::string& domain = config.folders.domain;
    log.Printf("SMTP: Sending 'service ready' to receiver on socket [%d]..\n", s);
    bool open = SendReply(s, "220 " + domain + " Kelvo Smtp " + kVersion + " SMTP service ready\r\n");

    // The same reader serves commands and message text, so input it may have read past a command
    // is not lost when DATA begins.
    CSocketLineReader reader(s, GetLocalServerOptions().smtpIdleSeconds * 1000);
    // 1 waits for HELO, 2 for MAIL FROM, 3 for the first recipient, and 4 has at least one
    // recipient and accepts DATA.
    int state = 1;
    std::string helo;
    std::string sender;
    std::string forwardPath;
    int recipients = 0;
    while (open) {
        std::string raw;
        int rc = reader.ReadLine(raw, kMaxCommand);
        bool closed = rc == CSocketLineReader::kClosed;
        if (rc != CSocketLineReader::kOk && !closed) {
            log.Printf("SMTP: Error waiting for response (%d) on socket [%d]..\n", rc, s);
            break;
        }
        const std::string line = WithoutLineEnd(raw);
        // Keeps the line end of the input, which is why the log formats that print it have no "\n"
        // of their own.
        const char* received = raw.c_str();

        // A hang-up between two messages is a normal end and is handled like QUIT. The reply may
        // then fail, which no longer matters.
        if (StartsWithNoCase(line, "QUIT") || (closed && state == 2)) {
            log.Printf("SMTP: (State=%d) on socket [%d] Got QUIT\n", state, s);
            SendReply(s, "221 " + domain + " SMTP service closing, thank you.\r\n");
            break;
        }
        if (StartsWithNoCase(line, "NOOP")) {
            log.Printf("SMTP: (State=%d) on socket [%d] Got NOOP\n", state, s);
            open = SendReply(s, "250 Ok\r\n");
            continue;
        }
        if (StartsWithNoCase(line, "RSET")) {
            // Before HELO there is nothing to reset, and moving to state 2 would let a client skip
            // the greeting and its relay check.
            if (state != 1) {
                state = 2;
                sender.clear();
                forwardPath.clear();
                recipients = 0;
            }
            log.Printf("SMTP: (State=%d) on socket [%d] Got RSET\n", state, s);
            open = SendReply(s, "250 Ok\r\n");
            continue;
        }

        if (state == 1) {
            if (StartsWithNoCase(line, "HELO") || StartsWithNoCase(line, "EHLO")) {
                std::string peer;
                // With Relay switched on, the peer is checked once here, because later any
                // recipient is accepted.
                if (config.relay != 0 && !IsRelayAllowed(s, iniFile, peer)) {
                    log.Printf("SMTP: (State=%d) on socket [%d] not relaying to %s", state, s,
                               peer.c_str());
                    SendReply(s, "550 relay denied\r\n");
                    break;
                }
                log.Printf("SMTP: (State=%d) on socket [%d] Got HELO %s", state, s,
                           raw.size() > 5 ? received + 5 : "");
                // Skips "HELO " and keeps at most 255 characters; the name ends up in the Received
                // line.
                helo = line.size() > 5 ? CutAtFirstCr(line.substr(5), 255) : std::string();
                state = 2;
                open = SendReply(s, "250 Ok\r\n");
            } else {
                log.Printf("SMTP: (State=%d) Didn't get HELO on socket [%d], command=%s", state, s,
                           received);
                // Without the test of closed, a client that hung up could keep the loop turning
                // for as long as sends still succeed.
                open = SendReply(s, "502 SMTP expecting HELO, try again\r\n") && !closed;
            }
            continue;
        }

        if (state == 2) {
            if (StartsWithNoCase(line, "MAIL FROM:")) {
                log.Printf("SMTP: (State=%d) on socket [%d] Got %s", state, s, received);
                // "MAIL FROM:" has 10 characters, so the rest is the address as typed, including
                // any blank before it; IsLocalAddress skips that blank.
                sender = CutAtFirstCr(line.substr(10), 255);
                forwardPath.clear();
                recipients = 0;
                state = 3;
                open = SendReply(s, "250 Ok\r\n");
            } else {
                log.Printf("SMTP: Sender command out of sequence on socket [%d].. Command: %s", s,
                           received);
                open = SendReply(s, "503 SMTP expecting MAIL FROM, try again\r\n");
            }
            continue;
        }

        // States 3 and 4: recipients, then the message.
        if (StartsWithNoCase(line, "RCPT TO:")) {
            size_t lt = line.find('<', 8);
            std::string recipient = lt == std::string::npos ? std::string()
                                                            : CutAtFirstCr(line.substr(lt), kMaxCommand);
            std::string peer;
            // A local recipient is always accepted. Others need Relay switched on, or else both a
            // local sender and a peer allowed by IsRelayAllowed.
            bool accepted = IsLocalAddress(config, recipient, log) || config.relay != 0 ||
                            (IsLocalAddress(config, sender, log) && IsRelayAllowed(s, iniFile, peer));
            // Checked only for recipients that would be accepted. The ones already taken stay
            // valid, and the client can go on to DATA with them.
            if (accepted && recipients >= kMaxRecipients) {
                log.Printf("SMTP: Too many recipients on socket [%d]..\n", s);
                open = SendReply(s, "452 Too many recipients\r\n");
            } else if (accepted) {
                log.Printf("SMTP: (State=%d) on socket [%d] Got %s", state, s, received);
                if (!forwardPath.empty())
                    forwardPath += ",";
                forwardPath += recipient;
                // Cuts whatever follows the last ">", such as parameters: "<a@x>" plus "<b@y>
                // EXTRA" becomes "<a@x>,<b@y>".
                size_t gt = forwardPath.find_last_of('>');
                if (gt != std::string::npos)
                    forwardPath.erase(gt + 1);
                ++recipients;
                state = 4;
                open = SendReply(s, "250 Ok\r\n");
            } else {
                size_t rawLt = raw.find('<', 8);
                log.Printf("SMTP: (State=%d) on socket [%d] not relaying to %s", state, s,
                           rawLt == std::string::npos ? "" : received + rawLt);
                open = SendReply(s, "550 no such user here\r\n");
            }
            continue;
        }
        if (StartsWithNoCase(line, "DATA")) {
            log.Printf("SMTP: (State=%d) on socket [%d] Got %s", state, s, received);
            // The state stays 3, so the client can still name a recipient and repeat DATA.
            if (state == 3) {
                open = SendReply(s, "501 Receiver list empty, please send RCPT TO\r\n");
                continue;
            }
            if (!SendReply(s, "354 Start mail input, end with <CRLF>.<CRLF>\r\n"))
                break;
            int stored = StoreIncomingMail(s, reader, config, sender, forwardPath, helo, log);
            // After 0 or MailRefused the message has been read to its final dot and the next line
            // is a command again. Anything else ends the connection.
            if (stored != 0 && stored != MailRefused)
                break;
            // Stored or refused, the envelope is used up. The next mail needs its own MAIL FROM
            // but no new HELO.
            sender.clear();
            forwardPath.clear();
            recipients = 0;
            state = 2;
            if (stored == 0)
                g_mailStoredHook.Run();
            continue;
        }
        log.Printf("SMTP: Sender command out of sequence on socket [%d].. Command: %s", s, received);
        // Also reached when the client hangs up after MAIL FROM or RCPT TO; closed then ends the
        // loop.
        open = SendReply(s, "503 SMTP expecting RCPT TO or DATA, try again\r\n") && !closed;
    }

    log.Printf("SMTP: Closing connection on socket [%d]..\n", s);
    // Every way out of the loop leads here, so the breaks above need not close the socket
    // themselves.
    SocketCloseGraceful(s);
    log.Printf("SMTP: Exiting thread for socket [%d]..\n", s);
}
