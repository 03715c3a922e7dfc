/*
 * Writes the account, identity and local server ports into two mail clients, and starts or closes
 * them. For i.Scribe the values go through WriteProperties into one section of an ini file; for
 * Thunderbird they go as UTF-8 into the preferences of its profile. The constructor works out the
 * paths that the identity and launch methods use later. The setters do not depend on one another,
 * and each writes at once, the i.Scribe part first.
 */
#include "kelvo/clients/mailclientinit.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/transfer/mutex.h"
#include "platform/gui/messagebox.h"
#include "platform/ipc/process.h"

#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSection = "Properties";

// Shared by all objects, and atomic so that it can be set on one thread while another is about to
// wait.
std::atomic<unsigned long> g_scribeMutexWait{CMailClientInit::ScribeMutexWaitMs};

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Thunderbird reads its preferences as UTF-8.
std::string Utf8(const std::string& latin1)
{
    const wxString text = FromLatin1(latin1);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

std::string MailDomain()
{
    CRegistry settings;
    return ToLatin1(settings.Sat.domain);
}

}  // namespace

CMailClientInit::CMailClientInit() : CIniBase(CInit::GetSpoolDir() + "/scribe.ini")
{
    const std::string spool = CInit::GetSpoolDir();
    m_iniFile = GetPath();
    m_scribeFolder = CMozillaBase::GetProgramFolder() + "/iScribe";
    // A folders file in the spool folder wins; otherwise the one in the i.Scribe folder is named,
    // without a look whether it exists.
    std::string folders = spool + "/folders.mail2";
    if (!Exists(folders))
        folders = m_scribeFolder + "/folders.mail2";
    // These three are stored with their quotes, so later writes only double the backslashes and
    // add no second pair.
    m_foldersFile = Quoted(folders);
    m_spellPlugin = Quoted(m_scribeFolder + "/aspell-win32/scribe_spell.dll");
    m_htmlPlugin = Quoted(m_scribeFolder + "/iehtml-win32/scribe_html.dll");
}

CMailClientInit::~CMailClientInit() = default;

void CMailClientInit::KeepPrivate()
{
    // The mode given to open counts only for a file it creates, so fchmod narrows one that already
    // exists. Without O_TRUNC the settings in it stay, and O_NOFOLLOW makes the open fail on a
    // symbolic link instead of changing its target.
    int fd = open(m_iniFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
}

void CMailClientInit::WriteProperties(const std::vector<std::pair<std::string, std::string>>& entries)
{
    KeepPrivate();
    if (!WriteProfileEntries(kSection, entries))
        wxLogError("Could not write the mail client settings to %s.", m_iniFile);
}

void CMailClientInit::SetScribeMutexWait(unsigned long ms)
{
    g_scribeMutexWait.store(ms);
}

void CMailClientInit::CloseMailClients()
{
    platform::ipc::CloseProgram("scribe.exe");
    platform::ipc::CloseProgram("thunderbird.exe");
}

void CMailClientInit::SetAccount(const std::string& user, const std::string& password)
{
    const std::string address = user + "@" + MailDomain();
    WriteProperties({{"EmailAddr", Quoted(address)},
                     {"ReplyToEmail", Quoted(address)},
                     {"Pop3Name", Quoted(user)},
                     {"Pop3EPw", EncodePassword(password)}});

    m_thunderbird.SetStringPref("mail.server.server2.userName", Utf8(user));
    m_thunderbird.SetStringPref("mail.identity.id1.reply_to", Utf8(address));
    m_thunderbird.SetStringPref("mail.identity.id1.useremail", Utf8(address));
}

void CMailClientInit::SetIdentityAndLauncher(const std::string& launcherPath, const std::string& user,
                                             const std::string& fullName,
                                             const std::string& accountName)
{
    {
        CMutex scribeLock(false, ScribeMutexName);
        // A timeout skips all the i.Scribe entries, the tool included, but the Thunderbird values
        // below are written all the same.
        if (scribeLock.Wait(g_scribeMutexWait.load())) {
            std::vector<std::pair<std::string, std::string>> entries;
            // With an empty path no tool0 entry is handed over; SetIdentity relies on this.
            if (!launcherPath.empty())
                entries.emplace_back("tool0", LauncherTool(launcherPath));
            CInit init;
            const std::string folders = DoubleBackslashes(m_foldersFile);
            entries.insert(entries.end(),
                           {{"SndHotFolder", Quoted(DoubleBackslashes(init.GetOutBox()))},
                            {"RecHotFolder", Quoted(DoubleBackslashes(init.GetMailPath() + "/" + user))},
                            {"AccName", Quoted(accountName)},
                            {"UserName", Quoted(fullName)},
                            {"Win32-Folders", folders},
                            {"FolderMru.0", folders},
                            {"FolderMru.1", folders},
                            {"Plugin.0", DoubleBackslashes(m_spellPlugin)},
                            {"Plugin.1", DoubleBackslashes(m_htmlPlugin)}});
            // Written while the mutex is still held; releasing it earlier would let another
            // program's rewrite mix with this one.
            WriteProperties(entries);
            scribeLock.Release();
        } else {
            wxLogError("The i.Scribe settings are in use by another program; its identity was "
                       "not updated.");
        }
    }

    m_thunderbird.SetStringPref("mail.identity.id1.fullName", Utf8(fullName));
    m_thunderbird.SetStringPref("mail.server.server2.name", Utf8(accountName));
    m_thunderbird.SetStringPref("mail.smtpserver.smtp1.description", Utf8(accountName));
}

void CMailClientInit::SetIdentity(const std::string& user, const std::string& fullName,
                                  const std::string& accountName)
{
    SetIdentityAndLauncher(std::string(), user, fullName, accountName);
}

void CMailClientInit::SetPorts(int pop3Port, int smtpPort)
{
    WriteProperties({{"SmtpServer", Quoted("127.0.0.1:" + std::to_string(smtpPort))},
                     {"Pop3Server", Quoted("127.0.0.1:" + std::to_string(pop3Port))}});

    m_thunderbird.SetIntPref("mail.smtpserver.smtp1.port", smtpPort);
    m_thunderbird.SetIntPref("mail.server.server2.port", pop3Port);
}

void CMailClientInit::LaunchClient(int kind)
{
    if (kind == IScribe) {
        std::vector<std::string> names = platform::ipc::LinuxExecutableNames("scribe.exe");
        // The first known executable name is taken, or plain "scribe" when the list is empty. The
        // ini path is joined to -o as a single argument, so blanks in it need no quoting.
        std::string program = m_scribeFolder + "/" + (names.empty() ? "scribe" : names.front());
        if (!platform::ipc::Spawn({program, "-o" + m_iniFile}, m_scribeFolder).IsValid())
            wxLogError("Unable to start %s.", program);
    } else if (kind == Thunderbird) {
        std::string message;
        if (!m_thunderbird.Launch(message))
            KelvoMessageBox(FromLatin1(message), "Message", wxOK | wxCENTRE);
    }
}

std::string CMailClientInit::EncodePassword(const std::string& password)
{
    std::string scrambled = XorScramble(password);
    std::string hex;
    // The unsigned type keeps a byte such as 0xFF from being sign-extended, so each byte gives
    // exactly two digits. The length in front counts the bytes of the plain password: three bytes
    // scrambled to 0A, FF and 41 give B(3,0AFF41).
    for (unsigned char c : scrambled) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    std::string value = "B(" + std::to_string(password.size()) + "," + hex + ")";
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value;
}

std::string CMailClientInit::LauncherTool(const std::string& path)
{
    std::string escaped;
    // Backslashes are doubled before the quotes are escaped; the other way round, the backslash
    // put before a quote would be doubled too. The path /opt/it's becomes /opt/it\'s, and C:\k
    // becomes C:\\k.
    for (char c : DoubleBackslashes(path)) {
        if (c == '"' || c == '\'')
            escaped += '\\';
        escaped += c;
    }
    return "\"Rarovozi Duverev\",35,\"execute('" + Quoted(escaped) + "')\"";
}

std::string CMailClientInit::DoubleBackslashes(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out;
}
