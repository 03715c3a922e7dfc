/*
 * Finds a Mozilla program and its profile, and changes preferences in the profile's prefs.js. The
 * constructor settles the program file once, from the registry or by a search for the image name,
 * while the profile folder is looked up anew on each use. The typed setters turn their value into
 * JavaScript text and hand it to SetPref, which rewrites existing lines and adds none. The program
 * folder is shared by the whole process behind a lock.
 */
#include "kelvo/clients/mozillabase.h"

#include "kelvo/core/init.h"
#include "platform/common/root.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_programFolderLock;
std::string g_programFolder;

bool IsFolder(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The root key of a full key name and the path below it.
bool SplitKeyName(const std::string& fullKey, HKEY& root, std::string& subKey)
{
    static const struct {
        const char* name;
        HKEY key;
    } roots[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {"HKEY_USERS", HKEY_USERS}};
    std::string head = fullKey.substr(0, fullKey.find('\\'));
    for (const auto& r : roots) {
        if (head == r.name) {
            root = r.key;
            subKey = head.size() < fullKey.size() ? fullKey.substr(head.size() + 1) : std::string();
            while (!subKey.empty() && subKey.back() == '\\')
                subKey.pop_back();
            return true;
        }
    }
    return false;
}

}  // namespace

CMozillaBase::CMozillaBase(const std::string& ownKey, const std::string& mozillaKey,
                           const std::string& profileName, const std::string& profileOption,
                           const std::string& imageName, const std::string& homeProfiles)
    : m_mozillaKey(mozillaKey),
      m_profileName(profileName),
      m_profileOption(profileOption),
      m_homeProfiles(homeProfiles)
{
    bool ownKeyExists = false;
    if (!ownKey.empty()) {
        // The program's own key decides when it exists, also when it names no program.
        ReadRegistryText(ownKey, "Path", m_programFile, &ownKeyExists);
        if (ownKeyExists)
            return;
    }
    // With a CurrentVersion of 1.5, PathToExe is read from the key 1.5\Main below the Mozilla key.
    // If that value is missing, m_programFile stays empty, because ReadRegistryText leaves its
    // text alone on failure.
    std::string version;
    bool mozillaKeyExists = false;
    if (ReadRegistryText(mozillaKey, "CurrentVersion", version, &mozillaKeyExists)) {
        std::string main = mozillaKey;
        if (!main.empty() && main.back() != '\\')
            main += '\\';
        ReadRegistryText(main + version + "\\Main\\", "PathToExe", m_programFile);
        return;
    }
    // The search is only for systems with neither key; a Mozilla key without a readable
    // CurrentVersion leaves the program file empty, and IsInstalled then gives false.
    if (!mozillaKeyExists)
        m_programFile = platform::ipc::FindProgram(imageName);
}

CMozillaBase::~CMozillaBase() = default;

bool CMozillaBase::IsInstalled() const
{
    return IsFile(m_programFile);
}

std::string CMozillaBase::GetProfileDir() const
{
    // The order is the preference: a profile in the program folder hides one of the same name in
    // the spool folder or under HOME.
    std::vector<std::string> places = {GetProgramFolder(), CInit::GetSpoolDir()};
    const char* home = std::getenv("HOME");
    if (home && *home && !m_homeProfiles.empty())
        places.push_back(WithoutTrailingSlash(home) + "/" + m_homeProfiles);
    for (const std::string& place : places) {
        if (place.empty())
            continue;
        std::string dir = place + "/" + m_profileName;
        if (IsFolder(dir))
            return dir;
    }
    return std::string();
}

std::string CMozillaBase::GetLaunchCommand() const
{
    using platform::ipc::QuoteArgument;
    return QuoteArgument(m_programFile) + " " + QuoteArgument(m_profileOption) + " " +
           QuoteArgument(GetProfileDir());
}

// The value goes into the file as it stands, so text has to come through SetStringPref to be
// quoted. A missing prefs.js is not created: the result is false, as it is without a profile or a
// matching line.
bool CMozillaBase::SetPref(const std::string& pref, const std::string& value)
{
    std::string dir = GetProfileDir();
    if (dir.empty() || pref.empty())
        return false;
    std::string path = dir + "/prefs.js";
    std::string old;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !platform::ReadFile(path, old))
        return false;

    std::string out;
    out.reserve(old.size() + value.size() + 16);
    bool rewritten = false;
    size_t start = 0;
    while (start < old.size()) {
        size_t end = old.find('\n', start);
        std::string line = old.substr(start, end == std::string::npos ? std::string::npos
                                                                       : end - start);
        start = end == std::string::npos ? old.size() : end + 1;
        size_t comma = line.find(',');
        // A line matches when it contains the name anywhere and has a comma; what follows the
        // first comma is replaced. With the value 3125, user_pref("a.port", 25); becomes
        // user_pref("a.port", 3125);. The loop goes on after a match, so further matching lines
        // change too.
        if (line.find(pref) != std::string::npos && comma != std::string::npos) {
            line = line.substr(0, comma + 1) + " " + value + ");";
            rewritten = true;
        }
        out += line;
        out += '\n';
    }
    if (!rewritten)
        return false;
    // The profile's owner keeps the file's access rights; a reader sees the old file or the
    // new one, never a part of either.
    return platform::WriteFileAtomic(path, out, st.st_mode & 07777);
}

bool CMozillaBase::SetIntPref(const std::string& name, int value)
{
    return SetPref(name, std::to_string(value));
}

bool CMozillaBase::SetBoolPref(const std::string& name, bool value)
{
    return SetPref(name, value ? "true" : "false");
}

bool CMozillaBase::SetStringPref(const std::string& name, const std::string& text)
{
    return SetPref(name, QuotePrefString(text));
}

std::string CMozillaBase::QuotePrefString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void CMozillaBase::SetProgramFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_programFolderLock);
    g_programFolder = WithoutTrailingSlash(folder);
}

// The folder given to SetProgramFolder comes first, then MYAPPDIR, then the folder of the running
// executable. Setting an empty folder brings the other two back.
std::string CMozillaBase::GetProgramFolder()
{
    {
        std::lock_guard<std::mutex> g(g_programFolderLock);
        if (!g_programFolder.empty())
            return g_programFolder;
    }
    const char* env = std::getenv("MYAPPDIR");
    if (env && *env)
        return WithoutTrailingSlash(env);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // program directly under the root has its slash at 0 and gives "/" rather than an empty
    // folder.
    std::string path(exe, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool CMozillaBase::ReadRegistryText(const std::string& fullKey, const std::string& valueName,
                                    std::string& text, bool* keyExists)
{
    if (keyExists)
        *keyExists = false;
    HKEY root;
    std::string subKey;
    if (!SplitKeyName(fullKey, root, subKey))
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Set as soon as the key opens, whatever becomes of the value; the constructor needs this to
    // tell a missing key from a missing value.
    if (keyExists)
        *keyExists = true;
    const char* name = valueName.empty() ? nullptr : valueName.c_str();
    DWORD type = 0;
    DWORD size = 0;
    bool ok = false;
    // The first query asks only for type and size, the second fetches the bytes. Text stored with
    // its terminating zero is cut back: "abc" arrives as 4 bytes and ends as 3. An empty value
    // succeeds with empty text.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string data(size, '\0');
        if (size == 0 || RegQueryValueExA(key, name, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(&data[0]), &size) ==
                             ERROR_SUCCESS) {
            data.resize(size);
            while (!data.empty() && data.back() == '\0')
                data.pop_back();
            text = data;
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}
