/*
 * Serves mailboxes over POP3: the server object starts connections, and ServePop3Client runs one
 * login and command dialogue on each. A session begins in state 1, where USER and PASS identify
 * the user and lock the maildrop; in state 2 its commands work on a list of the mailbox files,
 * collected by the first command that needs it. DELE only marks entries of that list and the files
 * are removed at QUIT, so a connection that breaks off deletes nothing. The set of locked
 * maildrops, the connection slots and the login hook are shared by all sessions of the process.
 */
#include "kelvo/engine/pop3server.h"

#include "kelvo/core/blockingsockethelpers.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/stringformat.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/engine/mailfile.h"
#include "kelvo/engine/socketlinereader.h"
#include "kelvo/engine/spawnpopthread.h"
#include "platform/secrets/secrets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kVersion[] = "2.34";
const size_t kMaxCommand = 1024;
// The longest user name a connection keeps.
const size_t kMaxUser = 127;
// Message lines are sent in pieces of at most this many characters.
const size_t kMaxMailLine = 4093;
// Message data is collected up to this size before it is handed to the socket.
const size_t kSendChunk = 16 * 1024;

// One object for the whole process: each CPop3Server hands it to its base class and its
// connections, so ActiveConnections counts across servers.
CLocalServer::Slots g_slots;
CLocalServer::Hook g_loginHook;

// The maildrops that a session holds, by mailbox folder: one session at a time works on a
// maildrop, so two never send or delete the same mail.
std::mutex g_maildropsLock;
// Touched only with g_maildropsLock held. A key stays in the set for as long as one MaildropLock
// owns it.
std::set<std::string> g_lockedMaildrops;

// A session's hold on its maildrop, given back when the session ends.
class MaildropLock {
public:
    MaildropLock() = default;
    // Copies are ruled out because two objects with the same key would both erase it, and the
    // first to go would free a maildrop the other still works on.
    MaildropLock(const MaildropLock&) = delete;
    MaildropLock& operator=(const MaildropLock&) = delete;
    ~MaildropLock() { Release(); }

    bool TryTake(const std::string& maildrop)
    {
        std::lock_guard<std::mutex> hold(g_maildropsLock);
        // insert reports false when the key is already there, so test and claim are one step under
        // the mutex. m_maildrop stays empty on failure, and the destructor then cannot give back
        // another session's hold.
        if (!g_lockedMaildrops.insert(maildrop).second)
            return false;
        m_maildrop = maildrop;
        return true;
    }
    void Release()
    {
        // An empty key means nothing is held, which makes a second call harmless: QUIT releases
        // early and the destructor calls this again.
        if (m_maildrop.empty())
            return;
        std::lock_guard<std::mutex> hold(g_maildropsLock);
        g_lockedMaildrops.erase(m_maildrop);
        m_maildrop.clear();
    }

private:
    std::string m_maildrop;
};

// The lines of a mail file, read through a buffer of its own.
class MailLines {
public:
    explicit MailLines(FILE* file) : m_file(file), m_buffer(64 * 1024) {}

    // The next line without its line end, at most kMaxMailLine characters (a longer line goes
    // on as the next one). LF and CR LF end a line; with crEnds a CR alone does too. False at
    // the end of the file.
    bool Next(std::string& line, bool crEnds)
    {
        line.clear();
        bool any = false;
        for (;;) {
            int c = Peek(0);
            if (c < 0)
                return any;
            // Tells an empty line from the end of the file: once a character has been seen the
            // call returns true, also for a last line that has no line end.
            any = true;
            if (c == '\n') {
                Skip(1);
                return true;
            }
            // A CR that does not end a line falls through and becomes part of the text. Looking
            // one character ahead lets CR LF count as a single end.
            if (c == '\r' && (Peek(1) == '\n' || crEnds)) {
                Skip(Peek(1) == '\n' ? 2 : 1);
                return true;
            }
            // Comes after the line end checks on purpose: a line of exactly 4093 characters still
            // has its line end consumed and does not leave an extra empty line behind. A line of
            // 4094 comes out as pieces of 4093 and 1.
            if (line.size() >= kMaxMailLine)
                return true;
            line.push_back(static_cast<char>(c));
            Skip(1);
        }
    }

    bool Failed() const { return std::ferror(m_file) != 0; }

private:
    int Peek(size_t ahead)
    {
        // When the wanted character is not buffered, the unread rest moves to the front and the
        // space behind it is filled. Callers look at most one character ahead, so at most one byte
        // is moved and there is room to read.
        if (m_start + ahead >= m_end) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
            m_end += std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_file);
            if (ahead >= m_end)
                return -1;
        }
        // The cast keeps byte 255 from turning into -1, which stands for the end of the file.
        return static_cast<unsigned char>(m_buffer[m_start + ahead]);
    }
    void Skip(size_t n) { m_start += n; }

    FILE* m_file;
    std::vector<char> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
};

// Holds back partial segments while a message goes out, so its small send pieces leave as
// full segments; the rest goes out at once when the message is complete.
class SocketCork {
public:
    explicit SocketCork(SOCKET s) : m_socket(s) { Set(1); }
    // Clearing the option sends what is still held back, so the cork has to go out of scope once
    // the message is complete, on the error paths as well.
    ~SocketCork() { Set(0); }

private:
    void Set(int on) { ::setsockopt(m_socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
    SOCKET m_socket;
};

// Collects reply data and hands it to the socket in large pieces.
class ReplyStream {
public:
    // Add flushes at 16384 bytes, so at most 16383 are waiting when a line arrives. A doubled dot,
    // 4093 characters and CR LF add up to 4096, which the reserved space holds without growing.
    explicit ReplyStream(SOCKET s) : m_socket(s) { m_data.reserve(kSendChunk + kMaxMailLine + 8); }

    int Add(const std::string& text)
    {
        m_data += text;
        return m_data.size() >= kSendChunk ? Flush() : 0;
    }
    // A message line with a leading dot doubled, and its CRLF.
    int AddLine(const std::string& line)
    {
        // A line consisting of a single dot ends a POP3 reply, so the dot is doubled for the
        // client to strip; without it a message line "." would cut the mail short.
        if (!line.empty() && line[0] == '.')
            m_data += '.';
        m_data += line;
        return Add("\r\n");
    }
    int Flush()
    {
        int rc = m_data.empty() ? 0 : SocketSendAll(m_socket, m_data.data(), static_cast<int>(m_data.size()));
        // The data is dropped even when the send failed; the caller gets the error code and ends
        // the connection, so nothing is sent twice.
        m_data.clear();
        return rc;
    }

private:
    SOCKET m_socket;
    std::string m_data;
};

std::string ReadIni(CIniBase& ini, const char* section, const char* key, const char* def,
                    int size)
{
    // size bounds the value that can be read, closing zero included.
    std::vector<char> buffer(static_cast<size_t>(size));
    ini.GetProfileString(section, key, def, buffer.data(), size);
    return buffer.data();
}

// A decimal number as the C library's atoi reads it (leading blanks, a sign), kept in range;
// end receives where it stopped.
int ReadNumber(const char* text, const char** end)
{
    char* stop = nullptr;
    errno = 0;
    long value = std::strtol(text, &stop, 10);
    *end = stop;
    // long can be wider than int, so an oversized number is clamped instead of wrapping:
    // 4294967297 becomes INT_MAX and not message 1. Text without digits gives 0, with end left at
    // its start.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The argument of a four-letter command: the text from its sixth character on.
const char* ArgumentOf(const std::string& line)
{
    // "USER joe" yields "joe", and a bare "LIST" yields an empty text. The character at position 4
    // is skipped without being looked at.
    return line.size() > 5 ? line.c_str() + 5 : "";
}

// The stored password of a user in the passwords file, as plain text; false when there is
// none (no entry, an empty one, or one that cannot be unsealed).
bool StoredPassword(const std::string& passwordsFile, const std::string& user, std::string& password)
{
    std::string stored;
    if (user.empty() || !CIniBase(passwordsFile).ReadRawValue("Passwords", user, stored))
        return false;
    std::string plain;
    if (!platform::secrets::Unprotect(stored, plain) || plain.empty())
        return false;
    // CheckPop3Password cuts the given password to 255 characters as well, so a longer one can
    // still match.
    password = plain.substr(0, 255);
    return true;
}

// The mailbox folder of a user with its closing separator ("" when there is none).
std::string MailboxPath(const std::string& mailFolder, const std::string& user)
{
    // Callers append a file name directly, hence the separator. MailboxDir makes a missing folder,
    // so asking for the path can create it.
    std::string folder = MailboxDir(mailFolder, user);
    return folder.empty() ? folder : folder + "/";
}

FILE* OpenMail(const Pop3Config& config, const std::string& user, const std::string& fileName)
{
    std::string folder = MailboxPath(config.mailFolder, user);
    return folder.empty() ? nullptr : std::fopen((folder + fileName).c_str(), "rb");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The server

CPop3Server::CPop3Server(const std::string& iniFile)
    : CLocalServer(iniFile, Texts{"POP", "POP3", "-ERR", true}, g_slots)
{
    // Called from this constructor's body, where the base class and m_config are complete.
    Start();
}

CPop3Server::~CPop3Server()
{
    // Runs in the destructor body, while m_config still exists; members are destroyed before the
    // base class destructor is entered.
    Stop();
}

int CPop3Server::ActiveConnections()
{
    return g_slots.Active();
}

CLocalServer::Hook& CPop3Server::LoginHook()
{
    return g_loginHook;
}

void CPop3Server::LoadConfig(const std::string& iniFile)
{
    m_config = LoadPop3Config(iniFile);
}

int CPop3Server::SettingsPort() const
{
    CRegistry settings;
    return settings.Mail.pop3port;
}

bool CPop3Server::StartConnection(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log)
{
    return CConnectionThread::Launch(new CSpawnPOPThread(s, peer, m_config, log, g_slots));
}

Pop3Config LoadPop3Config(const std::string& iniFile)
{
    // The shared folder settings come from MailFolders; only the passwords file and the log are
    // POP3 entries of their own. Both are taken as names inside the mail folder.
    MailFolders folders = MailFolders::Load(iniFile);
    Pop3Config config;
    config.mailFolder = folders.mailFolder;
    config.usersFile = folders.usersFile;
    config.domain = folders.domain;
    CIniBase ini(iniFile);
    config.passwordsFile = JoinMailPath(config.mailFolder, ReadIni(ini, "POP3", "Passwords", "", 8192));
    config.logFile = JoinMailPath(config.mailFolder, ReadIni(ini, "POP3", "PopLog", "pop3.log", 8192));
    return config;
}

// ---------------------------------------------------------------------------------------------
// Users, passwords and maildrops

bool CheckPop3User(const Pop3Config& config, const std::string& argument, std::string& user)
{
    // The argument comes from the raw line and still carries its line end. It is cut at the first
    // CR, or at the first LF when there is no CR, so a bare "USER" ends up empty and is refused.
    std::string name = argument.substr(0, 255);
    size_t end = name.find('\r');
    if (end == std::string::npos)
        end = name.find('\n');
    name = name.substr(0, end);
    if (name.empty() || name.size() > kMaxUser)
        return false;
    // Local users come before sub-accounts, and the configured spelling is returned: JOE logs in
    // as joe if the users file says joe. Later lookups and the mailbox folder then use that one
    // form.
    for (const std::string& local : ReadLocalUsers(config.usersFile)) {
        if (local.size() == name.size() && strcasecmp(local.c_str(), name.c_str()) == 0) {
            user = local;
            return true;
        }
    }
    CSubAccounts subAccounts;
    subAccounts.Load();
    // A sub-account keeps the spelling the client typed.
    if (subAccounts.Exists(name)) {
        user = name;
        return true;
    }
    return false;
}

bool CheckPop3Password(const Pop3Config& config, const std::string& user,
                       const std::string& argument)
{
    // Only the line end is cut off, at the last CR or else the last LF; blanks stay, since they
    // can be part of a password.
    std::string given = argument.substr(0, 255);
    size_t end = given.find_last_of('\r');
    if (end == std::string::npos)
        end = given.find_last_of('\n');
    given = given.substr(0, end);

    std::string stored;
    if (StoredPassword(config.passwordsFile, user, stored) && stored == given)
        return true;
    // Also reached when the passwords file has an entry that does not match, so a name known in
    // both places may log in with either password.
    CSubAccounts subAccounts;
    subAccounts.Load();
    return subAccounts.Lookup(user, stored) && stored == given;
}

bool CollectMaildrop(const Pop3Config& config, const std::string& user,
                     std::vector<MaildropEntry>& list, CServerLog& log)
{
    list.clear();
    std::string folder = MailboxPath(config.mailFolder, user);
    log.Printf("POP: Collecting file list from %s*.Mail..\n", folder.c_str());
    if (folder.empty())
        return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The length test skips a file called just ".Mail", which keeps at least one character for
        // UIDL after the extension is cut. Temporary names such as "x.Mail.tmp" do not match.
        if (name.size() > 5 && strcasecmp(name.c_str() + name.size() - 5, ".Mail") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no particular order, while message numbers are positions in this list. Names
    // from MakeMailFileName begin with the time as eight hex digits, so sorting them puts older
    // mail first.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        // Folders and other entries that are no regular files are left out as well.
        if (stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;  // gone since the listing
        MaildropEntry entry;
        entry.name = name;
        entry.size = static_cast<uint32_t>(st.st_size);
        list.push_back(entry);
    }
    // False for an empty mailbox too, which leaves the session without a list so that its next
    // command looks again.
    return !list.empty();
}

// ---------------------------------------------------------------------------------------------
// Sending mail

namespace {

// RETR (all lines, each cut at a CR, then an empty line and the final dot) and TOP (the header
// lines, the empty line, at most lineCount body lines, then the final dot).
int SendMailData(SOCKET s, const Pop3Config& config, const std::string& fileName,
                 const std::string& user, int n, bool top, int lineCount, CServerLog& log)
{
    FILE* file = OpenMail(config, user, fileName);
    if (!file) {
        std::string reply = StringFormat("-ERR message %d does not exist.\r\n", n);
        log.Printf(top ? "POP: TOP result on socket [%d]=%s" : "POP: RETR result on socket [%d]=%s", s,
                   reply.c_str());
        // The refusal counts as a normal reply: when it was sent the result is 0 and the dialogue
        // goes on.
        return SocketSendAll(s, reply.data(), static_cast<int>(reply.size()));
    }
    // Set after the file was opened and before the +OK line, so that this short line can share a
    // segment with the start of the mail.
    SocketCork cork(s);
    log.Printf(top ? "POP: Sending +OK to start (TOP) mail for remote on socket [%d]..\n"
                   : "POP: Sending +OK to start mail for remote on socket [%d]..\n",
               s);
    // From here on the client expects message data up to the final dot, so an error can no longer
    // be reported as -ERR; it is returned instead and ends the connection.
    int rc = SendReply(s, "+OK mail data follows.\r\n") ? 0 : WSAGetLastError();
    if (rc != 0) {
        std::fclose(file);
        return rc;
    }
    log.Printf("POP: Sending mail data [%s] to remote on socket [%d]..\n", fileName.c_str(), s);
    MailLines lines(file);
    ReplyStream out(s);
    std::string line;
    if (!top) {
        // A lone CR does not end a line here, so the text may contain one and is cut there: "abc",
        // CR, "def" is sent as "abc". Without a CR, find gives npos and substr keeps the whole
        // line.
        while (rc == 0 && lines.Next(line, false))
            rc = out.AddLine(line.substr(0, line.find('\r')));
        std::fclose(file);
        // The first CR LF is the extra empty line, and the dot after it ends the reply. Both go
        // through Add rather than AddLine, which would double the dot.
        if (rc == 0)
            rc = out.Add("\r\n.\r\n");
        if (rc == 0)
            rc = out.Flush();
        log.Printf("POP: EOD sent to remote on socket [%d], sendTCP() RC=%d..\n", s, rc);
        return rc;
    }
    // Stays false when the file ends within its header. No separator line is sent then, and the
    // body loop finds nothing left to read.
    bool blankFound = false;
    while (rc == 0 && lines.Next(line, true)) {
        if (line.empty()) {
            blankFound = true;
            break;
        }
        rc = out.AddLine(line);
    }
    if (rc == 0 && blankFound)
        rc = out.Add("\r\n");
    // A count of 0 or below sends no body line, and a count beyond the end of the mail stops at
    // its last line.
    for (int i = 0; rc == 0 && i < lineCount && lines.Next(line, true); ++i)
        rc = out.AddLine(line);
    std::fclose(file);
    if (rc == 0)
        rc = out.Flush();
    // The collected data has to be flushed before the dot, because SendReply writes to the socket
    // directly and would otherwise overtake it.
    if (rc == 0) {
        log.Printf("POP: EOD sent to remote on socket [%d]..\n", s);
        rc = SendReply(s, ".\r\n") ? 0 : WSAGetLastError();
    }
    return rc;
}

}  // namespace

int SendPop3Message(SOCKET s, const Pop3Config& config, const std::string& fileName,
                    const std::string& user, int n, CServerLog& log)
{
    return SendMailData(s, config, fileName, user, n, false, 0, log);
}

int SendPop3Top(SOCKET s, const Pop3Config& config, const std::string& fileName,
                const std::string& user, int n, int lineCount, CServerLog& log)
{
    return SendMailData(s, config, fileName, user, n, true, lineCount, log);
}

// ---------------------------------------------------------------------------------------------
// The dialogue

namespace {

// One connection's dialogue state.
class Pop3Session {
public:
    Pop3Session(SOCKET s, const Pop3Config& config, CServerLog& log)
        : m_socket(s), m_config(config), m_log(log)
    {
    }

    void Run();

private:
    // Sends a reply; false when the send failed.
    bool Reply(const std::string& text) { return SendReply(m_socket, text); }
    // Sends a result line and logs it with the command's result format.
    bool Result(const char* logFormat, const std::string& text)
    {
        m_log.Printf(logFormat, m_socket, text.c_str());
        return Reply(text);
    }
    void LogCommand(const std::string& raw, const std::string& line);
    bool Authorization(const std::string& raw, const std::string& line);
    bool Transaction(const std::string& raw, const std::string& line);
    bool EnsureList();
    // The message of number n, or null with the reply for a number that is not in the list.
    MaildropEntry* Message(int n);
    int Update();

    SOCKET m_socket;
    const Pop3Config& m_config;
    CServerLog& m_log;
    // 1 is the login phase, 2 the phase of mail commands, and 3 is set once QUIT has run Update.
    int m_state = 1;
    // Set by an accepted USER and emptied when PASS fails. While it is set a further USER is
    // refused.
    std::string m_user;
    MaildropLock m_maildropLock;
    bool m_haveList = false;
    std::vector<MaildropEntry> m_list;
};

void Pop3Session::LogCommand(const std::string& raw, const std::string& line)
{
    // The password must not reach the log, so for PASS only the command name is written. Other
    // commands are logged as received, with their own line end, which is why the second format has
    // none.
    if (StartsWithNoCase(line, "PASS"))
        m_log.Printf("POP: (State=%d) on socket [%d] Got PASS\n", m_state, m_socket);
    else
        m_log.Printf("POP: (State=%d) on socket [%d] Got %s", m_state, m_socket, raw.c_str());
}

bool Pop3Session::EnsureList()
{
    // A list that was found is kept for the whole session, so message numbers stay fixed even when
    // new mail arrives. An empty maildrop is collected anew by each command that asks.
    if (!m_haveList)
        m_haveList = CollectMaildrop(m_config, m_user, m_list, m_log);
    return m_haveList;
}

MaildropEntry* Pop3Session::Message(int n)
{
    // EnsureList has to come first, as it fills the list whose size is compared. The test for n <
    // 1 precedes the cast, which would turn a negative number into a huge one.
    if (!EnsureList() || n < 1 || static_cast<size_t>(n) > m_list.size())
        return nullptr;
    // Message numbers start at 1. The pointer stays valid because a list once found is not
    // collected again.
    return &m_list[static_cast<size_t>(n) - 1];
}

int Pop3Session::Update()
{
    m_log.Printf("POP: Entering UPDATE state..\n");
    std::string folder = MailboxPath(m_config.mailFolder, m_user);
    // What is left is what the maildrop really still holds: unmarked messages and marked ones
    // whose file could not be removed, but nothing that is gone.
    int left = 0;
    bool any = false;
    for (const MaildropEntry& entry : m_list) {
        std::string path = folder + entry.name;
        if (!entry.deleted) {
            // The file is looked for again, since it may have disappeared after the list was made.
            if (!folder.empty() && access(path.c_str(), F_OK) == 0)
                ++left;
            continue;
        }
        any = true;
        m_log.Printf("POP: deleting %s..\n", path.c_str());
        // A file that is already gone counts as deleted. With any other error it is still there
        // and is added to the messages left.
        if (folder.empty() || (std::remove(path.c_str()) != 0 && errno != ENOENT)) {
            m_log.Printf("POP: Error deleting: %s..\n", path.c_str());
            ++left;
        }
    }
    if (!any)
        m_log.Printf("POP: Nothing to delete.. :-)\n");
    m_log.Printf("POP: Leaving UPDATE state..\n");
    return left;
}

bool Pop3Session::Authorization(const std::string& raw, const std::string& line)
{
    if (StartsWithNoCase(line, "PASS")) {
        LogCommand(raw, line);
        if (m_user.empty()) {
            m_log.Printf("POP: sent ERR to PASS on socket [%d]..\n", m_socket);
            return Reply("-ERR Must send USER first.\r\n");
        }
        if (!CheckPop3Password(m_config, m_user, ArgumentOf(raw))) {
            m_log.Printf("POP: sent ERR to PASS on socket [%d]..\n", m_socket);
            // The name is forgotten so that the client can start over with USER, which is refused
            // while a name is set.
            m_user.clear();
            return Reply("-ERR PASS not valid for USER.\r\n");
        }
        // The maildrop is the mailbox folder (a name that has none locks under its own name).
        std::string maildrop = MailboxPath(m_config.mailFolder, m_user);
        // The lock is asked for only after the password matched, so a failed login cannot keep the
        // owner out. Using the folder as the key makes spellings that lead to the same mailbox
        // compete for one lock.
        if (!m_maildropLock.TryTake(maildrop.empty() ? m_user : maildrop)) {
            m_log.Printf("POP: maildrop of %s already locked, sent ERR to PASS on socket [%d]..\n",
                         m_user.c_str(), m_socket);
            m_user.clear();
            return Reply("-ERR maildrop already locked\r\n");
        }
        m_log.Printf("POP: sent OK to PASS on socket [%d]..\n", m_socket);
        // When the reply cannot be sent the session ends here, and the destructor of the lock
        // gives the maildrop back.
        if (!Reply("+OK maildrop " + m_user + " accepted.\r\n"))
            return false;
        // Runs once for a login, after the client has its +OK and before the next command is read.
        g_loginHook.Run();
        m_state = 2;
        return true;
    }
    LogCommand(raw, line);
    if (!StartsWithNoCase(line, "USER"))
        return Reply("-ERR Command invalid in this state.\r\n");
    std::string user;
    if (!m_user.empty()) {
        m_log.Printf("POP: sent ERR to USER on socket [%d]..\n", m_socket);
        return Reply("-ERR Command invalid in this state.\r\n");
    }
    // Given the raw line, like the password check, because both cut off the line end themselves.
    if (!CheckPop3User(m_config, ArgumentOf(raw), user)) {
        m_log.Printf("POP: sent ERR to USER on socket [%d]..\n", m_socket);
        return Reply("-ERR No such user here.\r\n");
    }
    m_user = user;
    m_log.Printf("POP: sent OK to USER %s on socket [%d]..\n", m_user.c_str(), m_socket);
    return Reply("+OK Username " + m_user + " accepted, send PASS.\r\n");
}

bool Pop3Session::Transaction(const std::string& raw, const std::string& line)
{
    const char* end = nullptr;
    // Read once for LIST, UIDL, RETR and DELE. A missing or non-numeric argument gives 0, which is
    // no message number: LIST and UIDL take it as a request for the whole listing, RETR and DELE
    // answer that it does not exist.
    int n = ReadNumber(ArgumentOf(line), &end);

    if (StartsWithNoCase(line, "STAT")) {
        int count = 0;
        long total = 0;
        // Marked messages are left out: with sizes 1200 and 800 and the second one marked, the
        // reply is "+OK 1 1200". Without a list it is "+OK 0 0".
        if (EnsureList()) {
            for (const MaildropEntry& entry : m_list) {
                if (!entry.deleted) {
                    ++count;
                    total += static_cast<long>(entry.size);
                }
            }
        }
        return Result("POP: STAT result on socket[%d]=%s", StringFormat("+OK %d %ld\r\n", count, total));
    }
    if (StartsWithNoCase(line, "LIST") || StartsWithNoCase(line, "UIDL")) {
        bool uidl = StartsWithNoCase(line, "UIDL");
        const char* logFormat = uidl ? "POP: UIDL result on socket [%d]=%s" : "POP: LIST result on socket [%d]=%s";
        // Shared by the reply for a single message and the full listing, so both show an entry in
        // the same form.
        auto entryLine = [&](int number, const MaildropEntry& entry) {
            // The unique id is the file name without ".Mail". It stays the same between sessions
            // as long as the file keeps its name, which lets a client recognise mail it has
            // already fetched.
            return uidl ? StringFormat("%d %s", number, entry.name.substr(0, entry.name.size() - 5).c_str())
                        : StringFormat("%d %lu", number, static_cast<unsigned long>(entry.size));
        };
        bool have = EnsureList();
        if (!have && (uidl || n == 0))
            return Result(logFormat, "+OK empty scan list.\r\n") && Result(logFormat, ".\r\n");
        // A negative number lands here too and is answered as a message that does not exist.
        if (n != 0) {
            MaildropEntry* entry = Message(n);
            if (!entry)
                return Result(logFormat, StringFormat("-ERR message %d does not exist.\r\n", n));
            if (entry->deleted)
                return Result(logFormat, StringFormat("-ERR message %d is deleted.\r\n", n));
            return Result(logFormat, "+OK " + entryLine(n, *entry) + "\r\n");
        }
        if (!Result(logFormat, "+OK scan listing follows.\r\n"))
            return false;
        // Marked messages are skipped but keep their number: with the second of three marked, the
        // listing shows 1 and 3.
        for (size_t i = 0; i < m_list.size(); ++i) {
            if (!m_list[i].deleted && !Result(logFormat, entryLine(static_cast<int>(i) + 1, m_list[i]) + "\r\n"))
                return false;
        }
        return Result(logFormat, ".\r\n");
    }
    if (StartsWithNoCase(line, "RETR") || StartsWithNoCase(line, "TOP")) {
        bool top = StartsWithNoCase(line, "TOP");
        const char* logFormat = top ? "POP: TOP result on socket [%d]=%s" : "POP: RETR result on socket [%d]=%s";
        int lines = 0;
        if (top) {
            // The sixth character is the wrong place for a three-letter command, so the number
            // read above is replaced. For "TOP 2 10" the first call reads 2 and stops before "
            // 10", and the second call reads 10 from there. A missing count gives 0.
            n = ReadNumber(line.c_str() + 3, &end);  // "TOP n lines"
            lines = ReadNumber(end, &end);
        }
        MaildropEntry* entry = Message(n);
        if (!entry)
            return Result(logFormat, StringFormat("-ERR message %d does not exist.\r\n", n));
        if (entry->deleted)
            return Result(logFormat, StringFormat("-ERR message %d deleted.\r\n", n));
        // A failed send ends the session, since the client may have received half a message and
        // could not tell a later reply from mail text.
        int rc = top ? SendPop3Top(m_socket, m_config, entry->name, m_user, n, lines, m_log)
                     : SendPop3Message(m_socket, m_config, entry->name, m_user, n, m_log);
        return rc == 0;
    }
    if (StartsWithNoCase(line, "DELE")) {
        const char* logFormat = "POP: DELE result on socket [%d]=%s";
        MaildropEntry* entry = Message(n);
        if (!entry)
            return Result(logFormat, StringFormat("-ERR message %d does not exist.\r\n", n));
        if (entry->deleted)
            return Result(logFormat, StringFormat("-ERR message %d already deleted.\r\n", n));
        // Only a mark: the file stays until Update removes it at QUIT, so RSET or a lost
        // connection keeps the mail.
        entry->deleted = true;
        return Result(logFormat, StringFormat("+OK message %d deleted.\r\n", n));
    }
    if (StartsWithNoCase(line, "RSET")) {
        // Clearing the marks is all it takes, because no file has been touched yet.
        for (MaildropEntry& entry : m_list)
            entry.deleted = false;
        int count = static_cast<int>(m_list.size());
        return Result("POP: RSET result on socket[%d]=%s",
                      StringFormat("+OK maildrop has %d message%s.\r\n", count, count == 1 ? "" : "s"));
    }
    LogCommand(raw, line);
    return Reply("-ERR Invalid Command.\r\n");
}

void Pop3Session::Run()
{
    m_log.Printf("POP: Sending 'service ready' to receiver on socket [%d]..\n", m_socket);
    if (!Reply("+OK " + m_config.domain + " Kelvo Pop3 " + kVersion + " POP3 service ready\r\n"))
        return;
    // The option is in seconds and the reader is given a thousand times that value. An error from
    // the reader ends the session without Update, so marked messages survive.
    CSocketLineReader reader(m_socket, GetLocalServerOptions().pop3IdleSeconds * 1000);
    for (;;) {
        std::string raw;
        int rc = reader.ReadLine(raw, kMaxCommand);
        if (rc == CSocketLineReader::kClosed) {
            m_log.Printf("POP: Error receiving response, 0 length reply on socket [%d]..\n", m_socket);
            return;
        }
        if (rc != CSocketLineReader::kOk) {
            m_log.Printf("POP: Error waiting for response (%d) on socket [%d]..\n", rc, m_socket);
            return;
        }
        const std::string line = WithoutLineEnd(raw);
        // Logged here only for state 2, because Authorization writes its own log line in state 1.
        if (m_state == 2)
            LogCommand(raw, line);

        if (StartsWithNoCase(line, "NOOP")) {
            m_log.Printf("POP: (State=%d) on socket [%d] Got NOOP\n", m_state, m_socket);
            if (!Reply("+OK\r\n"))
                return;
            continue;
        }
        if (StartsWithNoCase(line, "QUIT")) {
            int left = 0;
            // Without a login or a collected list there can be no marks, so Update is skipped and
            // the reply reports 0 messages left.
            if (m_state == 2 && m_haveList) {
                left = Update();
                m_state = 3;
            }
            // The maildrop is free again before the client hears the end.
            m_maildropLock.Release();
            m_log.Printf("POP: (State=%d) on socket [%d] Got QUIT\n", m_state, m_socket);
            // The result is not looked at because the session ends either way and the deletions
            // are done.
            Reply(StringFormat("+OK %s POP3 service closing (%d msgs left), thank you.\r\n",
                               m_config.domain.c_str(), left));
            return;
        }
        // False from either handler means that a send failed; a refused command returns true and
        // the client may try the next one.
        bool open = m_state == 1 ? Authorization(raw, line) : Transaction(raw, line);
        if (!open)
            return;
    }
}

}  // namespace

void ServePop3Client(SOCKET s, const Pop3Config& config, CServerLog& log)
{
    // The session is a temporary that is destroyed at the end of this statement, so its maildrop
    // lock is released before the socket is closed, however the dialogue ended.
    Pop3Session(s, config, log).Run();
    log.Printf("POP: Closing connection on socket [%d]..\n", s);
    SocketCloseGraceful(s);
    log.Printf("POP: Exiting thread for socket [%d]..\n", s);
}
