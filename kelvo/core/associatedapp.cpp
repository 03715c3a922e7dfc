/*
 * Decides whether a command is a document for the desktop or a program to start, and then launches
 * it. RunAssociatedCommand tries the direct start first; otherwise it joins command and arguments
 * into one line for OpenWithAssociatedApplication, which splits that line again and branches on
 * the lower-case extension. Web pages go to the shell, other document types through the MIME
 * table, and the rest is settled by the file's type and execute permission. No state is kept
 * between calls.
 */
#include "kelvo/core/associatedapp.h"

#include "kelvo/core/latin1.h"
#include "platform/gui/messagebox.h"
#include "platform/ipc/process.h"
#include "platform/system/shell.h"

#include <wx/app.h>
#include <wx/mimetype.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kExecutableExtensions[] = {"exe", "com", "cmd", "bat"};

// Expects the extension in lower case and without its dot, as CommandExtension returns it; "EXE"
// would not match.
bool IsExecutableExtension(const std::string& extension)
{
    return std::find(std::begin(kExecutableExtensions), std::end(kExecutableExtensions),
                     extension) != std::end(kExecutableExtensions);
}

wxString NoticeText(const std::string& notice)
{
    return notice.empty() ? wxGetTranslation("Please install a suitable application.")
                          : FromLatin1(notice);
}

void CannotRun(const std::string& command, const std::string& notice)
{
    KelvoMessageBox(wxString::Format("Could not determine the command for running %s.\n%s",
                                     FromLatin1(command), NoticeText(notice)),
                    "Run command", wxOK | wxICON_EXCLAMATION);
}

// The file's name part: after the last slash or backslash.
std::string FileName(const std::string& path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The text after the last dot of the file name, as written.
std::string RawExtension(const std::string& path)
{
    // The folder part is cut off first so that a dot in a folder name does not count:
    // "/opt/app.d/run" gives "", while "a.tar.gz" gives "gz".
    std::string name = FileName(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsExecutableFile(const std::string& path)
{
    // The regular-file test is needed because folders normally carry the execute bit too and would
    // pass access() alone.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsPlainFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool SplitCommand(const std::string& command, std::string& program, std::string& arguments)
{
    program = command;
    arguments.clear();
    std::string copy;
    copy.reserve(command.size());
    for (char c : command)
        if (c != '"')
            copy.push_back(c);
    // The endings are tried in list order, and the blank is part of the match. For "view.exe
    // a.txt" the match is at 4, so the program is the first 8 characters and the arguments start
    // at 9. Without a match the program keeps the quotes of the original command.
    for (const char* ending : {".exe ", ".com ", ".bat ", ".cmd "}) {
        size_t at = copy.find(ending);
        if (at != std::string::npos) {
            program = copy.substr(0, at + 4);
            arguments = copy.substr(at + 5);
            break;
        }
    }
    return true;
}

std::string CommandExtension(const std::string& program)
{
    std::string extension = RawExtension(program);
    // The cast matters because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool ShellOpenDocument(const std::string& path)
{
    HINSTANCE result = ShellExecuteA(nullptr, nullptr, path.c_str(), nullptr, "", SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32; smaller values are error codes, not
    // handles.
    return reinterpret_cast<intptr_t>(result) > 32;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder)
{
    // The program becomes argv[0]. Each argument stays one entry, so blanks inside it do not split
    // it.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::ipc::Spawn(argv, folder).IsValid();
}

bool OpenWithAssociatedApplication(const std::string& command, const std::string& notice,
                                   const std::string& folder)
{
    std::string program, arguments;
    SplitCommand(command, program, arguments);
    std::string extension = CommandExtension(program);

    if (extension == "html" || extension == "htm" || extension == "sgml") {
        ShellOpenDocument(command);
        return true;
    }

    if (!extension.empty() && !IsExecutableExtension(extension)) {
        // The lookup gets the extension in its original case. The returned wxFileType belongs to
        // the caller, hence the unique_ptr.
        std::unique_ptr<wxFileType> type(
            wxTheMimeTypesManager->GetFileTypeFromExtension(FromLatin1(RawExtension(program))));
        if (!type) {
            KelvoMessageBox(
                wxString::Format("Could not determine the application for extension %s.\n%s",
                                 FromLatin1(RawExtension(program)), NoticeText(notice)),
                "Run command", wxOK | wxICON_EXCLAMATION);
            return false;
        }
        // wxWidgets puts the document's name into the registered open command; an empty result
        // means that the type is known but has no such command.
        wxString open = type->GetOpenCommand(FromLatin1(command));
        if (open.empty()) {
            CannotRun(command, notice);
            return false;
        }
        return platform::ipc::SpawnCommandLine(ToLatin1(open), folder).IsValid();
    }

    // No extension, or an executable one. A program is started only with its arguments and
    // only when it is an executable file; a document is never run.
    if (!arguments.empty() && IsExecutableFile(program))
        return StartProgram(program, {arguments}, folder);
    if (arguments.empty() && extension.empty() && IsPlainFile(program) &&
        !IsExecutableFile(program))
        return ShellOpenDocument(program);
    // What is left is refused with a message: a missing file without an extension, an executable
    // without arguments, or arguments for something that is not executable.
    CannotRun(command, notice);
    return false;
}

bool RunAssociatedCommand(const std::string& command, const std::string& arguments,
                          const std::string& folder)
{
    // This test comes before the joining because SplitCommand finds a program's end only at an
    // executable extension. "/usr/bin/viewer" with "notes.txt" would otherwise become one line
    // whose extension is "txt" and be treated as a document.
    if (!arguments.empty() && IsExecutableFile(command))
        return StartProgram(command, {arguments}, folder);
    return OpenWithAssociatedApplication(arguments.empty() ? command : command + " " + arguments,
                                         std::string(), folder);
}
