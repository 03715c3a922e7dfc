/*
 * Locates the spool folder and the ini files, reads and writes their settings, and puts
 * program-made mail into the outbox. Configure stores process-wide paths under a lock; an object
 * copies them when it is built, so a later Configure affects just the objects made after it.
 * Sealed passwords sit in one ini file and the numbered user list in another, which adding a user
 * rebuilds from the first. New mail gets CRLF lines, is written to a temporary file and renamed
 * into place; high priority then sets off the restart handling.
 */
#include "kelvo/core/init.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"
#include "platform/secrets/secrets.h"

#include <wx/ctrlsub.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty path means that it was not configured; the getters then work out a default.
struct AppPaths {
    std::string spoolDir;
    std::string mainIni;
    std::string netIni;
};

std::mutex g_pathsLock;
AppPaths g_paths;

// Returns a copy so that the lock is free again when a getter goes on: GetMainIniPath calls
// GetSpoolDir, which takes the same non-recursive mutex.
AppPaths CurrentPaths()
{
    std::lock_guard<std::mutex> hold(g_pathsLock);
    return g_paths;
}

// Paths are built as folder, slash, name, so the folder should not end in a slash: /spool//
// becomes /spool. A lone / is kept, and an empty path stays empty.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The mail counter of program-made outbox mail, shared by every thread of the process.
std::atomic<unsigned> g_mailCounter{0};

// The restart folder's handling of a high-priority mail (none: ClearTmpDir).
std::atomic<void (*)()> g_highPriorityRestartHandler{nullptr};

// Deletes every file below folder (hidden ones too), leaving the folders. Links are removed,
// never followed.
void DeleteFilesBelow(const std::string& folder)
{
    // A folder that cannot be opened is passed over and a file that cannot be removed is left,
    // without word to the caller.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            DeleteFilesBelow(path);
        else
            unlink(path.c_str());
    }
    closedir(dir);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Locations

void CInit::Configure(const std::string& spoolDir, const std::string& mainIni,
                      const std::string& netIni)
{
    {
        std::lock_guard<std::mutex> hold(g_pathsLock);
        g_paths.spoolDir = WithoutTrailingSlash(spoolDir);
        g_paths.mainIni = mainIni;
        g_paths.netIni = netIni;
    }
    // The readers build a new CInit at each call and so see the paths and settings of that moment.
    // Its constructor takes g_pathsLock, which the block above has released by now.
    MainIniBrandingReader reader;
    reader.agent = [] { return CInit().GetAgentInfo(); };
    reader.domain = [] { return FromLatin1(CInit().GetDomain()); };
    SetMainIniBrandingReader(reader);
    CRegistry::SetSubAccountCounter([] {
        CSubAccounts table;
        table.Load();
        return static_cast<int>(table.GetCount());
    });
}

// Takes the configured folder, else the environment variable if it is not empty, else "spool"
// below the working directory. The result is not remembered, so the last case follows a change of
// working directory.
std::string CInit::GetSpoolDir()
{
    AppPaths paths = CurrentPaths();
    if (!paths.spoolDir.empty())
        return paths.spoolDir;
    const char* env = std::getenv("KELVO_SPOOL_DIR");
    if (env && *env)
        return WithoutTrailingSlash(env);
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/spool";
}

std::string CInit::GetMainIniPath()
{
    AppPaths paths = CurrentPaths();
    return paths.mainIni.empty() ? GetSpoolDir() + "/Kelvo.Ini" : paths.mainIni;
}

std::string CInit::GetNetIniPath()
{
    AppPaths paths = CurrentPaths();
    return paths.netIni.empty() ? GetSpoolDir() + "/Net.Ini" : paths.netIni;
}

// The base class is built before the members, so GetPath() can already be used for m_mainIniFile.
CInit::CInit()
    : CIniBase(GetMainIniPath()),
      m_mailFolder(GetSpoolDir()),
      m_mainIniFile(GetPath()),
      m_netIniFile(GetNetIniPath())
{
    std::string name;
    ReadProfileString("POP3", "Passwords", "", name);
    // Without a Passwords entry this is the spool folder plus a slash. That is no regular file, so
    // writes to it fail; the same holds for the users file below.
    m_passwordsFile = m_mailFolder + "/" + name;
    ReadProfileString("All", "Users", "", name);
    m_usersFile = m_mailFolder + "/" + name;
}

CInit::~CInit() = default;

// size counts the terminator, so 256 keeps up to 255 bytes. The value comes with environment
// variables expanded.
std::string CInit::ReadValue(const std::string& file, const char* section, const std::string& key,
                             const char* def, int size) const
{
    std::vector<char> buffer(static_cast<size_t>(size));
    CIniBase(file).GetProfileString(section, key.c_str(), def, buffer.data(), size);
    return buffer.data();
}

// ---------------------------------------------------------------------------------------------
// The main ini

std::string CInit::GetDomain()
{
    return ReadValue(m_mainIniFile, "All", "Domain0", ToLatin1(DefaultAgentInfo().Domain).c_str(), 256);
}

bool CInit::SetDomain(const std::string& domain)
{
    return WriteProfileString("All", "Domain0", domain.c_str());
}

// Stores the folder found when this object was built, not one that Configure set later.
bool CInit::SetMailPath()
{
    return WriteProfileString("All", "MailPath", m_mailFolder.c_str());
}

bool CInit::SetPop3Port(int port)
{
    return WriteProfileString("POP3", "Port", std::to_string(port).c_str());
}

bool CInit::SetSmtpPort(int port)
{
    return WriteProfileString("SMTP", "Port", std::to_string(port).c_str());
}

bool CInit::SetRelayNetAddr(const std::string& address)
{
    return WriteProfileString("SMTP", "RelayNetAddr", address.c_str());
}

bool CInit::SetRelay(bool relay)
{
    return WriteProfileString("SMTP", "Relay", relay ? "1" : "0");
}

// The default counts only when the entry is absent; an entry that is present but empty selects the
// spool folder itself. With TmpDir=work in /spool the result is /spool/work, with "TmpDir=" it is
// /spool.
std::string CInit::GetFolderSetting(const char* section, const char* key, const char* def)
{
    std::string name = ReadValue(m_mainIniFile, section, key, def, 256);
    return name.empty() ? m_mailFolder : m_mailFolder + "/" + name;
}

std::string CInit::GetFileSetting(const char* section, const char* key, const char* def)
{
    return m_mailFolder + "/" + ReadValue(m_mainIniFile, section, key, def, 256);
}

std::string CInit::GetOutBox() { return GetFolderSetting("All", "InboxName", "OutBox"); }
std::string CInit::GetTmpDir() { return GetFolderSetting("All", "TmpDir", "tmp"); }
std::string CInit::GetAppLogPath() { return GetFileSetting("All", "AppLog", "kelvo.log"); }
std::string CInit::GetPop3LogPath() { return GetFileSetting("POP3", "PopLog", "pop3.log"); }
std::string CInit::GetSmtpLogPath() { return GetFileSetting("SMTP", "SMTPLog", "smtp.log"); }
std::string CInit::GetVspLogPath() { return GetFileSetting("VSP", "VSPLog", "vsp.log"); }

AgentInfo CInit::GetAgentInfo()
{
    AgentInfo info;
    // Pairs each key with the field it fills through a pointer to member, so a further setting
    // needs just one more row. An absent entry gives an empty field.
    struct {
        const char* key;
        wxString AgentInfo::*field;
    } const fields[] = {
        {"Agent", &AgentInfo::Agent},       {"AppName", &AgentInfo::AppName},
        {"CompanyName", &AgentInfo::CompanyName}, {"Domain", &AgentInfo::Domain},
        {"RegEmail", &AgentInfo::RegEmail}, {"RegFax", &AgentInfo::RegFax},
        {"RegTel", &AgentInfo::RegTel},     {"RegUrl", &AgentInfo::RegUrl},
        {"SupEmail", &AgentInfo::SupEmail}, {"SupFax", &AgentInfo::SupFax},
        {"SupTel", &AgentInfo::SupTel},     {"SupUrl", &AgentInfo::SupUrl},
    };
    for (const auto& f : fields) {
        std::string value;
        ReadProfileString("Agent", f.key, "", value);
        info.*f.field = FromLatin1(value);
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// Users and passwords

bool CInit::IsSafeMailboxName(const std::string& name)
{
    // a.b passes, while .a and a..b do not.
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos)
        return false;
    // With a signed char, Latin-1 letters would be negative and fail the test against 0x20;
    // unsigned char lets them through.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::vector<std::string> CInit::GetPasswordUsers() const
{
    return ReadIniSectionKeys("Passwords", m_passwordsFile);
}

// password is set on success alone. An entry that cannot be unsealed and an empty password give
// false, just like a missing entry.
bool CInit::LookupPassword(const std::string& user, std::string& password) const
{
    std::string stored, plain;
    // The raw value is needed because expansion could change sealed text that holds a dollar sign
    // or a backslash.
    if (!CIniBase(m_passwordsFile).ReadRawValue("Passwords", user, stored))
        return false;
    if (!platform::secrets::Unprotect(stored, plain) || plain.empty())
        return false;
    password = plain.substr(0, 254);  // as through a 255-byte buffer
    return true;
}

// A user without an entry gives "..." instead of an empty string.
std::string CInit::GetPassword(const std::string& user) const
{
    std::string stored;
    if (!CIniBase(m_passwordsFile).ReadRawValue("Passwords", user, stored))
        return "...";
    return platform::secrets::UnprotectOrEmpty(stored).substr(0, 254);
}

// The name check also rejects NUL, so c_str() passes on the whole name. A name with an equals sign
// gets through it but is refused by the ini writer, which gives false as well.
bool CInit::SetPassword(const std::string& user, const std::string& password)
{
    if (!IsSafeMailboxName(user))
        return false;
    std::string sealed = platform::secrets::Protect(password);
    if (sealed.empty())
        return false;  // never stored in the clear
    return CIniBase(m_passwordsFile).WriteProfileString("Passwords", user.c_str(), sealed.c_str());
}

bool CInit::DeletePassword(const std::string& user)
{
    return CIniBase(m_passwordsFile).WriteProfileString("Passwords", user.c_str(), nullptr);
}

// The password goes first because the user list is rebuilt from the keys of the passwords file. If
// the list cannot be written the result is false, but the password stays stored.
bool CInit::AddUser(const std::string& user, const std::string& password)
{
    if (!SetPassword(user, password))
        return false;
    return SetUsers(GetPasswordUsers());
}

// Writes the count alone; the UserN entries are not adjusted to it.
bool CInit::SetUserCount(int count)
{
    return CIniBase(m_usersFile).WriteProfileString("User", "Count", std::to_string(count).c_str());
}

bool CInit::SetUserEntry(int index, const std::string& name)
{
    return CIniBase(m_usersFile).WriteProfileString("User", ("User" + std::to_string(index)).c_str(),
                                                    name.c_str());
}

// The names a and b give Count=2, User0=a and User1=b in one replacement of the file, so a reader
// does not meet a count without its names. Higher entries of a longer earlier list stay.
bool CInit::SetUsers(const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("Count", std::to_string(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        entries.emplace_back("User" + std::to_string(i), names[i]);
    return CIniBase(m_usersFile).WriteProfileEntries("User", entries);
}

// The new list is written before old entries are deleted, so a failure half way leaves surplus
// entries beyond Count, not missing users.
bool CInit::ReplaceUsers(const std::vector<std::string>& names)
{
    if (!SetUsers(names))
        return false;
    CIniBase users(m_usersFile);
    for (const std::string& key : ReadIniSectionKeys("User", m_usersFile)) {
        // Just "User" followed by digits gets past this; Count and other keys are left alone.
        if (key.size() <= 4 || key.compare(0, 4, "User") != 0 ||
            key.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        // With 2 names User1 stays, while User2 and up go. A number too large for strtoul comes
        // back as the largest value and is deleted too.
        if (std::strtoul(key.c_str() + 4, nullptr, 10) >= names.size() &&
            !users.WriteProfileString("User", key.c_str(), nullptr))
            return false;
    }
    return true;
}

// Appends to what the control already holds, so a caller that refills it has to clear it first.
void CInit::FillUserChoice(wxItemContainer* choice) const
{
    if (!choice)
        return;
    for (const std::string& user : GetPasswordUsers()) {
        if (user != "Postmaster")
            choice->Append(FromLatin1(user));
    }
}

// ---------------------------------------------------------------------------------------------
// Net.Ini

std::vector<std::string> CInit::GetHosts() const
{
    return ReadIniSectionKeys("HOSTS", m_netIniFile);
}

std::string CInit::GetHost(const std::string& name)
{
    std::string def = "kelvo." + ToLatin1(DefaultAgentInfo().Domain);
    return ReadValue(m_netIniFile, "HOSTS", name, def.c_str(), 256);
}

std::string CInit::GetIspName(int n) { return GetIspValue("Name" + std::to_string(n)); }
std::string CInit::GetIspNumber(int n) { return GetIspValue("Num" + std::to_string(n)); }

// A missing entry gives "...", and a value is cut to 254 bytes. GetIspName(1) reads Name1,
// GetIspNumber(1) reads Num1.
std::string CInit::GetIspValue(const std::string& key)
{
    return ReadValue(m_netIniFile, "ISP", key, "...", 255);
}

// ---------------------------------------------------------------------------------------------
// Program-made mail

std::string CInit::TextFileLines(const std::string& text)
{
    // "a\nb" becomes "a\r\nb\r\n". The closing CRLF is added even after a final line feed, which
    // then gives an empty last line. Input should have bare line feeds, since a carriage return is
    // copied as it is.
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out.push_back(c);
    }
    out += "\r\n";
    return out;
}

// Data goes to a temporary file in folder, which is then renamed to the first free name from
// nextPath, so no half-written file shows under a final name. nextPath has to give a new name at
// each call, on the same file system, since a rename cannot cross to another. path may be null and
// is set on success alone.
bool CInit::WriteNewFile(const std::string& folder, const std::string& data,
                         const std::function<std::string()>& nextPath, std::string* path)
{
    std::string tmp = folder + "/.new-XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return false;
    // fsync comes before the rename, so that after a crash the final name does not stand for data
    // that had not reached the disk.
    bool ok = fchmod(fd, 0600) == 0 && platform::WriteAll(fd, data.data(), data.size()) &&
              fsync(fd) == 0;
    // close stands first in the condition so that it runs even when the writing failed; its own
    // error counts too.
    ok = close(fd) == 0 && ok;
    if (ok) {
        // A clash with a name that exists (another thread or process) moves on to the next.
        ok = false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::string candidate = nextPath();
            int err = platform::RenameNoReplace(tmp, candidate);
            if (err == 0) {
                if (path)
                    *path = candidate;
                return true;
            }
            // Any error but a taken name ends the loop, as another name would not cure it.
            if (err != EEXIST)
                break;
        }
    }
    unlink(tmp.c_str());
    return false;
}

bool CInit::CreateMailFile(const std::string& text, bool highPriority)
{
    std::string outbox = GetOutBox();
    // The process id in the seed makes equal names unlikely when two processes write in the same
    // second; within a process the counter tells names apart.
    std::minstd_rand rng(static_cast<unsigned>(std::time(nullptr)) ^
                            (static_cast<unsigned>(getpid()) << 12));
    auto nextPath = [&] {
        char name[96];
        // Time 0x65000000, random 0x1A and counter 5 give 6500000001A0005SM.Mail. The widths are
        // minimums: a random part above 0xFFF takes four digits.
        std::snprintf(name, sizeof name, "%08X%03X%04XSM.Mail",
                      static_cast<unsigned>(std::time(nullptr)),
                      static_cast<unsigned>(rng() & 0x7FFF), g_mailCounter.fetch_add(1));
        return outbox + "/" + name;
    };
    if (!WriteNewFile(outbox, TextFileLines(text), nextPath)) {
        KelvoMessageBox("Could not create mail file.", "Message", wxOK | wxCENTRE);
        return false;
    }
    // The mail is in the outbox before the restart handling starts, and the priority flag is set
    // after that handling has returned.
    if (highPriority) {
        // Loaded once into a local, so the pointer tested is the one called even if another thread
        // changes it meanwhile.
        if (void (*handler)() = g_highPriorityRestartHandler.load())
            handler();
        else
            ClearTmpDir();
        CRegistry().SetHighPriority();
    }
    return true;
}

// The handler runs in place of ClearTmpDir, not in addition to it; null brings ClearTmpDir back.
void CInit::SetHighPriorityRestartHandler(void (*handler)())
{
    g_highPriorityRestartHandler = handler;
}

void CInit::ClearOutBox()
{
    DeleteFilesBelow(GetOutBox());
}

void CInit::ClearTmpDir()
{
    DeleteFilesBelow(GetTmpDir());
}
