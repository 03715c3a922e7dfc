/*
 * Opens documents, folders and web addresses by starting a desktop program with an argument
 * vector, so no shell interprets the names. ShellExecuteA first settles the two programs it knows
 * by name, then treats anything else as a document or address for the desktop opener. Failures
 * come back as SE_ERR codes of 32 or less, a started handler as 42. The program names set by the
 * two setters are shared by all threads under g_openerLock.
 */
#include "platform/system/shell.h"

#include "platform/system/folders.h"

#include "platform/ipc/process.h"

#include <wx/cmdline.h>
#include <wx/mimetype.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Guards both names below. It is not recursive, so no function may call DesktopOpener while
// holding it.
std::mutex g_openerLock;
std::string g_opener;
std::string g_textViewer;

std::string DesktopOpener()
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    return g_opener.empty() ? std::string("xdg-open") : g_opener;
}

// The command line that shows file as plain text: the stand-in of a test, the desktop's
// "text/plain" handler, else the desktop opener.
std::vector<std::string> PlainTextViewer(const std::string& file)
{
    {
        // The inner block releases the lock before the fallback at the end calls DesktopOpener,
        // which takes it again.
        std::lock_guard<std::mutex> hold(g_openerLock);
        if (!g_textViewer.empty())
            return {g_textViewer, file};
    }
    // The lookup returns an object the caller owns, hence the unique_ptr.
    std::unique_ptr<wxFileType> type(
        wxTheMimeTypesManager ? wxTheMimeTypesManager->GetFileTypeFromMimeType("text/plain")
                              : nullptr);
    wxString command;
    if (type &&
        type->GetOpenCommand(&command, wxFileType::MessageParameters(
                                           wxString::FromUTF8(file.c_str()), "text/plain"))) {
        // The handler's own command words, with the file as one word of its own.
        wxArrayString words = wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX);
        std::vector<std::string> argv;
        bool hasFile = false;
        for (const wxString& word : words) {
            std::string w = word.utf8_string();
            hasFile = hasFile || w == file;
            argv.push_back(w);
        }
        // The handler is used only if one word equals the path exactly. If the command leaves the
        // file out, or splitting broke a path at its blanks, the desktop opener gets the path
        // whole instead.
        if (!argv.empty() && hasFile)
            return argv;
    }
    return {DesktopOpener(), file};
}

// Both separators count: "C:\WINDOWS\NOTEPAD.EXE" gives "notepad.exe".
std::string LowerBaseName(const char* path)
{
    std::string name = path;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

HINSTANCE Result(intptr_t code)
{
    return reinterpret_cast<HINSTANCE>(code);
}

bool IsAddress(const std::string& file)
{
    size_t colon = file.find("://");
    return colon != std::string::npos && colon > 1 && file.find('/') > colon;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int)
{
    if (lpOperation && *lpOperation && std::strcmp(lpOperation, "open") != 0)
        return Result(SE_ERR_NOASSOC);
    if (!lpFile || !*lpFile)
        return Result(SE_ERR_FNF);
    std::string program = LowerBaseName(lpFile);
    if (program == "notepad.exe" || program == "explorer.exe") {
        bool folder = program == "explorer.exe";
        // The path is checked before anything starts, because a started handler counts as success
        // and its own complaint about a missing file would never reach the caller.
        struct stat st {};
        if (!lpParameters || !*lpParameters || ::stat(lpParameters, &st) != 0 ||
            (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
            return Result(SE_ERR_FNF);
        std::vector<std::string> argv = folder ? std::vector<std::string>{DesktopOpener(), lpParameters}
                                               : PlainTextViewer(lpParameters);
        platform::ipc::ProcessHandle handler =
            platform::ipc::Spawn(argv, lpDirectory ? lpDirectory : "");
        return Result(handler.IsValid() ? 42 : SE_ERR_NOASSOC);
    }
    // This test must follow the two known programs, which take their file or folder from the
    // parameters.
    if (lpParameters && *lpParameters)
        return Result(SE_ERR_ACCESSDENIED);
    // A document on a drive path ("C:\WINDOWS\...") lies below the platform root.
    std::string file = platform::system::IsDrivePath(lpFile) ? platform::system::HostPath(lpFile)
                                                             : std::string(lpFile);
    struct stat st {};
    if (!IsAddress(file) && ::stat(file.c_str(), &st) != 0)
        return Result(SE_ERR_FNF);
    platform::ipc::ProcessHandle handler =
        platform::ipc::Spawn({DesktopOpener(), file}, lpDirectory ? lpDirectory : "");
    if (!handler.IsValid())
        return Result(SE_ERR_NOASSOC);
    return Result(42);
}

namespace platform::system {

void SetDesktopOpener(const std::string& program)
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    g_opener = program;
}

void SetPlainTextViewer(const std::string& program)
{
    std::lock_guard<std::mutex> hold(g_openerLock);
    g_textViewer = program;
}

}  // namespace platform::system
