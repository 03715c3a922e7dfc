/*
 * Starts a mail program from the constructor and keeps no handle to it afterwards. A kind of zero
 * or more is started directly, while a negative one leaves the choice to the mail settings. Both
 * ways meet in Start, which hands the known clients to CMailClientInit, runs a given command line,
 * or looks up the system's default client in the registry.
 */
#include "kelvo/clients/launchmail.h"

#include "kelvo/clients/mailclientinit.h"
#include "kelvo/clients/mozillabase.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"
#include "platform/ipc/process.h"

#include <wx/log.h>

#include <cstdlib>

namespace {

void StartCommandLine(const std::string& commandLine)
{
    if (!platform::ipc::SpawnCommandLine(commandLine).IsValid())
        wxLogError("Unable to start the mail program %s.", FromLatin1(commandLine));
}

}  // namespace

CLaunchMail::CLaunchMail(int kind, const std::string& commandLine)
{
    if (kind >= 0) {
        Start(kind, commandLine);
        return;
    }
    CRegistry settings;
    // This setting stops just the launch chosen by the settings; an explicit kind has already been
    // started and returned above.
    if (settings.Mail.transread)
        return;
    switch (settings.Mail.runapptype) {
    case 1:
        Start(DefaultClient, std::string());
        break;
    case 2:
        Start(CommandLine, ToLatin1(settings.Mail.mailapp));
        break;
    case 3:
        Start(IScribe, std::string());
        break;
    case 4:
        Start(Thunderbird, std::string());
        break;
    default:
        break;
    }
}

CLaunchMail::~CLaunchMail() = default;

void CLaunchMail::Start(int kind, const std::string& commandLine)
{
    switch (kind) {
    case IScribe:
    case Thunderbird: {
        CMailClientInit clients;
        clients.LaunchClient(kind);
        break;
    }
    case DefaultClient:
        LaunchDefaultClient();
        break;
    case CommandLine:
        StartCommandLine(commandLine);
        break;
    default:
        break;
    }
}

void CLaunchMail::LaunchDefaultClient()
{
    const std::string clients = "HKEY_LOCAL_MACHINE\\Software\\Clients\\Mail";
    std::string name;
    std::string command;
    // The default value of the Mail key names the client, and that name is the subkey holding its
    // open command, so the two reads must run in this order.
    if (!CMozillaBase::ReadRegistryText(clients, "", name) ||
        !CMozillaBase::ReadRegistryText(clients + "\\" + name + "\\shell\\open\\command", "",
                                        command)) {
        KelvoMessageBox("No default mail client defined.", "Message", wxOK | wxCENTRE);
        return;
    }
    std::string program = ProgramPart(ExpandVariable(command));
    if (!platform::ipc::Spawn({program}).IsValid())
        wxLogError("Unable to start the mail program %s.", FromLatin1(program));
}

// Takes the text between the first and last percent sign as one variable name. With ProgramFiles
// set to C:\Programs, %ProgramFiles%\mail.exe becomes C:\Programs\mail.exe. An unset variable is
// replaced by nothing.
std::string CLaunchMail::ExpandVariable(const std::string& command)
{
    size_t first = command.find('%');
    if (first == std::string::npos)
        return command;
    size_t last = command.rfind('%');
    std::string name = last > first ? command.substr(first + 1, last - first - 1)
                                    : command.substr(first + 1);
    std::string result = command;
    if (!name.empty()) {
        const char* value = std::getenv(name.c_str());
        std::string replacement = value ? value : "";
        std::string replaced;
        size_t at = 0;
        // The search goes on behind each hit in the unchanged text, so a value that contains the
        // variable's own name is not expanded again.
        for (size_t hit; (hit = result.find(name, at)) != std::string::npos; at = hit + name.size())
            replaced += result.substr(at, hit - at) + replacement;
        result = replaced + result.substr(at);
    }
    std::string out;
    for (char c : result)
        if (c != '%')
            out += c;
    return out;
}

// Cuts off the arguments. "C:\My Mail\mail.exe" -new is cut at the quote followed by a blank, then
// loses its leading quote, leaving C:\My Mail\mail.exe. A command without quotes ends at its first
// blank.
std::string CLaunchMail::ProgramPart(const std::string& command)
{
    std::string program = command;
    size_t pair = command.find("\" ");
    if (pair != std::string::npos)
        program = command.substr(0, pair);
    else if (command.find('"') == std::string::npos)
        program = command.substr(0, command.find(' '));
    if (!program.empty() && program.front() == '"') {
        program.erase(0, 1);
        // A quoted program without arguments: its closing quote is no part of the name.
        if (!program.empty() && program.back() == '"')
            program.pop_back();
    }
    return program;
}
