/*
 * Runs the program around its one application object: AfxWinMain starts the toolkit,
 * AfxRunInstance fills in the names and command line, calls InitInstance, runs the event loop if a
 * main window came of it, and ends with ExitInstance. The object registers itself on construction,
 * so it must exist before AfxWinMain is called. Settings go to the registry once a registry key is
 * set, and to a private ini file otherwise. Key presses are turned into messages for the
 * application's filter, and accelerator tables are matched against messages of that same form.
 */
#include "platform/mfc/winapp.h"

#include "platform/common/root.h"
#include "platform/mfc/resources.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/icon.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

// The pointer is a static inside a function so that it is ready on first use, even when an
// application object at file scope in another source file is constructed before this file's own
// statics.
CWinApp*& TheApp()
{
    static CWinApp* app = nullptr;
    return app;
}

// Changes only the letters A to Z, whatever the locale; bytes above 127 stay as they are, so
// accented letters are still compared by case.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Taking off the carriage return matters: lines are split at the newline alone, so those of a CRLF
// file still end in one. Text of nothing but blanks gives "".
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A private ini file as the system's profile calls read and write it: sections and keys
// without regard to case, CRLF lines, the rest kept as it stands.
bool IniRead(const std::string& path, const std::string& section, const std::string& key,
             std::string& value)
{
    std::string data;
    if (!platform::ReadFile(path, data))
        return false;
    std::istringstream in(data);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            size_t end = t.find(']');
            // For "[Main]" the bracket is found at 5, and the 4 characters from 1 on are the name.
            // A header without a closing bracket matches no section, so the keys below it are
            // passed over.
            inSection = end != std::string::npos && Lower(t.substr(1, end - 1)) == Lower(section);
            continue;
        }
        size_t eq = t.find('=');
        if (inSection && eq != std::string::npos && Lower(Trim(t.substr(0, eq))) == Lower(key)) {
            // The first matching key wins. When none is found, value is left untouched and the
            // caller uses its default.
            value = Trim(t.substr(eq + 1));
            return true;
        }
    }
    return false;
}

bool IniWrite(const std::string& path, const std::string& section, const std::string& key,
              const std::string& value)
{
    std::string data;
    platform::ReadFile(path, data);
    std::vector<std::string> lines;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // sectionAt is the line of the section's header. insertAt is the place just behind the last
    // line of the section that is not blank, where a new key will go.
    int sectionAt = -1, insertAt = -1;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string t = Trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            // The next header ends the section; going on would change a key of the same name in
            // another section.
            if (sectionAt >= 0)
                break;
            size_t end = t.find(']');
            if (end != std::string::npos && Lower(t.substr(1, end - 1)) == Lower(section)) {
                sectionAt = static_cast<int>(i);
                insertAt = static_cast<int>(i) + 1;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        // Blank lines do not move the place, so a new key joins its section ahead of the gap
        // before the next one. With "[A]", "x=1", a blank line and "[B]", a new key of A is
        // inserted at index 2, right after "x=1".
        if (!t.empty())
            insertAt = static_cast<int>(i) + 1;
        size_t eq = t.find('=');
        if (eq != std::string::npos && Lower(Trim(t.substr(0, eq))) == Lower(key)) {
            lines[i] = Trim(t.substr(0, eq)) + "=" + value;  // the key keeps its spelling
            done = true;
        }
    }
    if (!done) {
        if (sectionAt < 0) {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        } else {
            lines.insert(lines.begin() + insertAt, key + "=" + value);
        }
    }
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    // The folder may not exist yet on the first write, so it is made before the file.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        platform::MakeDirs(path.substr(0, slash));
    return platform::WriteFileAtomic(path, out, 0644);
}

// The application's toolkit side: its event filter hands key messages to the application.
class AfxToolkitApp : public wxApp {
public:
    bool OnInit() override { return true; }
    int FilterEvent(wxEvent& e) override
    {
        // The event type is tested first because the cast below is right only for key events. A
        // key the application takes goes no further; Event_Skip lets the toolkit handle the event
        // as usual.
        if (e.GetEventType() == wxEVT_KEY_DOWN && AfxGetApp()) {
            MSG m = AfxKeyMessage(static_cast<wxKeyEvent&>(e));
            if (AfxGetApp()->ProcessMessageFilter(MSGF_DIALOGBOX, &m))
                return Event_Processed;
        }
        return Event_Skip;
    }
};

}  // namespace

CWinApp::CWinApp(const char* appName)
{
    // Without a name here, AfxRunInstance uses the program file's name. The pointer refers to the
    // string held in this object, so that string must not change without the pointer being set
    // again.
    if (appName) {
        m_appName = appName;
        m_pszAppName = m_appName.c_str();
    }
    TheApp() = this;
}

CWinApp::~CWinApp()
{
    // An object that a later one has replaced must not clear the later one's registration.
    if (TheApp() == this)
        TheApp() = nullptr;
}

CWinApp* AfxGetApp()
{
    return TheApp();
}

CWnd* AfxGetMainWnd()
{
    return TheApp() ? TheApp()->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    return nullptr;
}

HINSTANCE AfxGetResourceHandle()
{
    return nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

// The base class takes no key. An override that returns TRUE keeps the key from the toolkit's
// controls.
BOOL CWinApp::ProcessMessageFilter(int, MSG*)
{
    return FALSE;
}

void CWinApp::SetCommandLine(const std::string& line)
{
    m_cmdLine = line;
    // Assigning the string may move its characters, so the pointer is taken again after each
    // change.
    m_lpCmdLine = m_cmdLine.c_str();
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    std::vector<std::string> params = AfxSplitCommandLine(m_lpCmdLine);
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& p = params[i];
        // A leading slash or dash marks a flag and is cut off: "/s" is passed as "s" with flag
        // true, "file.txt" whole with flag false. The last argument is true for the final
        // parameter only.
        bool flag = !p.empty() && (p[0] == '/' || p[0] == '-');
        info.ParseParam(flag ? p.c_str() + 1 : p.c_str(), flag, i + 1 == params.size());
    }
}

void CWinApp::SetRegistryKey(LPCTSTR key)
{
    m_registryKey = key ? key : "";
    m_pszRegistryKey = m_registryKey.c_str();
    // A profile name the program has set itself is kept. Otherwise the application's name is used,
    // which AfxRunInstance has made sure of before InitInstance runs.
    if (!m_pszProfileName) {
        m_profileName = m_pszAppName ? m_pszAppName : "";
        m_pszProfileName = m_profileName.c_str();
    }
}

std::string CWinApp::ProfileIniPath() const
{
    std::string name;
    if (m_pszProfileName && *m_pszProfileName) {
        name = m_pszProfileName;
        // A name with a dot is taken to have its extension already: "Setup" becomes "Setup.INI",
        // while "setup.cfg" stays.
        if (name.find('.') == std::string::npos)
            name += ".INI";
    } else {
        // Named after the program file, ".INI" in place of ".exe": "DIALPREP.INI".
        name = m_pszExeName ? m_pszExeName : (m_pszAppName ? m_pszAppName : "app");
        // The ending is compared without regard to case, and a name that is nothing but ".exe" is
        // left whole, so the result is not a bare extension.
        if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".exe")
            name.erase(name.size() - 4);
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        name += ".INI";
    }
    // A name with a slash is a path of the host already and is used as it stands.
    if (name.find('/') != std::string::npos)
        return name;
    // The Windows folder, where the system keeps private profiles.
    platform::system::MakeSystemFolders();
    return platform::system::HostPath(platform::system::WindowsFolder() + "\\" + name);
}

namespace {

// Gives "Software\Key\Profile\Section" under the current user. Callers must have checked that the
// registry key is set, since its pointer is used here without a test.
std::string SectionKey(const CWinApp& app, LPCTSTR section)
{
    return std::string("Software\\") + app.m_pszRegistryKey + "\\" +
           (app.m_pszProfileName ? app.m_pszProfileName : "") + "\\" + (section ? section : "");
}

}  // namespace

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue)
{
    std::string value;
    if (m_pszRegistryKey && *m_pszRegistryKey) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(*this, section).c_str(), 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            DWORD type = 0, size = 0;
            bool found = false;
            // The first query asks only for the type and the size, so that the buffer can be made
            // to fit; values that are not strings count as not found.
            if (RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                // The extra zero byte ends the text even if the stored value has no terminator of
                // its own. The text is then cut at its first zero.
                std::string buffer(size + 1, '\0');
                if (RegQueryValueExA(key, entry, nullptr, &type,
                                     reinterpret_cast<BYTE*>(&buffer[0]), &size) == ERROR_SUCCESS) {
                    value = buffer.c_str();
                    found = true;
                }
            }
            RegCloseKey(key);
            if (found)
                return CString(value);
        }
        // With a registry key set, the ini file is not consulted, even for an entry that the
        // registry lacks.
        return CString(defaultValue);
    }
    if (IniRead(ProfileIniPath(), section ? section : "", entry ? entry : "", value))
        return CString(value);
    return CString(defaultValue);
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue)
{
    if (m_pszRegistryKey && *m_pszRegistryKey) {
        HKEY key;
        UINT result = static_cast<UINT>(defaultValue);
        if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionKey(*this, section).c_str(), 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            DWORD type = 0, value = 0, size = sizeof value;
            // The size passed in limits the read to one DWORD. A longer value makes the query fail
            // and a value of another type is ignored, so both give the default.
            if (RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) == ERROR_SUCCESS &&
                type == REG_DWORD)
                result = value;
            RegCloseKey(key);
        }
        return result;
    }
    std::string text;
    if (!IniRead(ProfileIniPath(), section ? section : "", entry ? entry : "", text))
        return static_cast<UINT>(defaultValue);
    // Reads leading digits and stops at the first other character: "12abc" gives 12. Text without
    // a number gives 0 and not the default, which is for a missing entry. A negative number comes
    // back wrapped, and is itself again once cast to int.
    return static_cast<UINT>(std::strtol(text.c_str(), nullptr, 10));
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value)
{
    if (m_pszRegistryKey && *m_pszRegistryKey) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(*this, section).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return FALSE;
        // The stored size counts the terminating zero, as REG_SZ data should. A null value deletes
        // the entry, and an entry that was not there counts as deleted.
        LONG rc = value ? RegSetValueExA(key, entry, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(value),
                                         static_cast<DWORD>(std::strlen(value) + 1))
                        : RegDeleteValueA(key, entry);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS || (!value && rc == ERROR_FILE_NOT_FOUND);
    }
    if (!value)
        return FALSE;
    return IniWrite(ProfileIniPath(), section ? section : "", entry ? entry : "", value);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value)
{
    if (m_pszRegistryKey && *m_pszRegistryKey) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionKey(*this, section).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return FALSE;
        DWORD v = static_cast<DWORD>(value);
        // Stored as REG_DWORD because GetProfileInt accepts no other type from the registry; the
        // ini file gets decimal text instead.
        LONG rc = RegSetValueExA(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                                 sizeof v);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }
    return WriteProfileString(section, entry, std::to_string(value).c_str());
}

void CWinApp::BeginWaitCursor()
{
    // Wait cursors nest: only the first call shows the cursor and only the matching last
    // EndWaitCursor takes it away, so an inner CWaitCursor does not end an outer one's.
    if (m_waitCursors++ == 0)
        wxBeginBusyCursor();
}

void CWinApp::EndWaitCursor()
{
    // A call without a matching BeginWaitCursor does nothing, which keeps the count from going
    // below zero.
    if (m_waitCursors > 0 && --m_waitCursors == 0)
        wxEndBusyCursor();
}

void CWinApp::RestoreWaitCursor()
{
    // Shows the cursor again if something else ended it. The count stays the same, and the test
    // for a busy toolkit keeps its own nesting at one level, so the single end call still matches.
    if (m_waitCursors > 0 && !wxIsBusy())
        wxBeginBusyCursor();
}

BOOL CWinApp::PumpMessage()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop)
        return TRUE;
    // Dispatch waits for an event when there is none, so Pending has to be asked before each call.
    // Without an active loop there is nothing to pump.
    while (loop->Pending())
        loop->Dispatch();
    loop->ProcessIdle();
    return TRUE;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    // Icons live as long as the program, as loaded resources do.
    static std::map<UINT, std::unique_ptr<wxIcon>> icons;
    // The handle is the address of the icon held here, which stays put when further icons are
    // added to the map. An unknown id leaves an empty slot and is looked up again the next time.
    auto& slot = icons[id];
    if (!slot) {
        const char* const* xpm = AfxFindIcon(id);
        if (!xpm)
            return nullptr;
        slot = std::make_unique<wxIcon>(xpm);
    }
    return reinterpret_cast<HICON>(slot.get());
}

// Puts a toolkit key event into the form TranslateAcceleratorA reads: the virtual key in wParam
// and the AFX_KEY_ modifier bits in lParam, where the system would have a repeat count and scan
// code. Keys not listed here get the virtual key 0.
MSG AfxKeyMessage(const wxKeyEvent& e)
{
    int code = e.GetKeyCode();
    WPARAM vk = 0;
    // Virtual key codes of letters are those of the capitals, so "s" and "S" both give 'S';
    // whether Shift was down is told by the modifier bits alone.
    if (code >= 'a' && code <= 'z')
        vk = static_cast<WPARAM>(code - 'a' + 'A');
    else if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
        vk = static_cast<WPARAM>(code);
    else if (code >= WXK_F1 && code <= WXK_F24)
        vk = VK_F1 + static_cast<WPARAM>(code - WXK_F1);
    else if (code == WXK_TAB)
        vk = VK_TAB;
    else if (code == WXK_RETURN)
        vk = VK_RETURN;
    else if (code == WXK_ESCAPE)
        vk = VK_ESCAPE;
    else if (code == WXK_DELETE)
        vk = VK_DELETE;
    else if (code == WXK_SPACE)
        vk = VK_SPACE;
    LPARAM mods = (e.ShiftDown() ? AFX_KEY_SHIFT : 0) | (e.ControlDown() ? AFX_KEY_CONTROL : 0) |
                  (e.AltDown() ? AFX_KEY_ALT : 0);
    wxWindow* w = dynamic_cast<wxWindow*>(e.GetEventObject());
    return {CWnd::HwndOf(w), static_cast<UINT>(e.AltDown() ? WM_SYSKEYDOWN : WM_KEYDOWN), vk, mods};
}

int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg)
{
    const std::vector<ACCEL>* entries = AfxAcceleratorEntries(table);
    if (!window || !entries || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return 0;
    LPARAM mods = msg->lParam;
    for (const ACCEL& a : *entries) {
        if (a.key != msg->wParam)
            continue;
        // The modifiers must match exactly, both those required and those absent: an entry for
        // Ctrl+S does not answer to Ctrl+Shift+S.
        if (((a.fVirt & FSHIFT) != 0) != ((mods & AFX_KEY_SHIFT) != 0) ||
            ((a.fVirt & FCONTROL) != 0) != ((mods & AFX_KEY_CONTROL) != 0) ||
            ((a.fVirt & FALT) != 0) != ((mods & AFX_KEY_ALT) != 0))
            continue;
        CWnd* target = CWnd::FromHandle(window);
        // The 1 in the high word marks the command as coming from an accelerator. The command is
        // carried out before this returns, and the first matching entry ends the search.
        target->SendMessage(WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

int AfxRunInstance(CWinApp* app, int argc, char** argv)
{
    // The program's own name is left out of the command line; with argc 0 the list is simply
    // empty.
    std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
    app->SetCommandLine(AfxJoinCommandLine(params));
    // Static because the application keeps pointers into this string, and these must stay good
    // after the function returns.
    static std::string exeName;
    if (argc > 0) {
        exeName = argv[0];
        size_t slash = exeName.rfind('/');
        if (slash != std::string::npos)
            exeName.erase(0, slash + 1);
        // The names are set before InitInstance, which may already read or write settings whose
        // place depends on them.
        app->m_pszExeName = exeName.c_str();
        if (!app->m_pszAppName)
            app->m_pszAppName = app->m_pszExeName;
    }
    // A program that does all its work in InitInstance, such as showing one dialog, returns FALSE
    // or leaves no main window and skips the event loop. ExitInstance runs either way and gives
    // the exit code.
    if (app->InitInstance() && app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
        // Lets the event loop end by itself when the last top-level window is closed.
        wxTheApp->SetExitOnFrameDelete(true);
        wxTheApp->OnRun();
    }
    return app->ExitInstance();
}

int AfxWinMain(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        throw std::logic_error("AfxWinMain without an application object");
    // Started where no window can be shown, the program says so in one line and fails.
    std::string name = argc > 0 ? argv[0] : "program";
    if (size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Either variable will do, but one that is set and empty counts as not set.
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        std::fprintf(stderr, "%s: cannot start without a display (DISPLAY or WAYLAND_DISPLAY).\n",
                     name.c_str());
        return 1;
    }
    // The toolkit has to be given this object before it starts, or it would not use the one whose
    // event filter serves the application.
    wxApp::SetInstance(new AfxToolkitApp);
    if (!wxEntryStart(argc, argv)) {
        // The check above has made sure that at least one of the two names is there, so wayland is
        // not null when it is printed.
        std::fprintf(stderr, "%s: cannot open the display \"%s\".\n", name.c_str(),
                     x11 && *x11 ? x11 : wayland);
        return 1;
    }
    wxTheApp->CallOnInit();
    // The application runs wholly between the toolkit's start and its cleanup, because its windows
    // need the toolkit. Its exit code is kept until the cleanup is done.
    int rc = AfxRunInstance(app, argc, argv);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
