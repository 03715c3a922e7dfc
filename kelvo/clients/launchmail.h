// CLaunchMail: starts the user's mail program. Constructing it does the work.
//
// By kind (the tool and menu item, Mail/toolbarmailapp): 0 i.Scribe, 1 Thunderbird, 2 the
// system's default mail client, 3 the given command line; other kinds nothing.
// By the settings (kind below 0, after a transfer): nothing when Mail/transread is set; else by
// Mail/runapptype: 1 the default mail client, 2 Mail/mailapp as a command line, 3 i.Scribe,
// 4 Thunderbird, other values nothing.
//
// Programs are started without a shell and without waiting for them.
#pragma once

#include <string>

class CLaunchMail {
public:
    enum Kind { IScribe = 0, Thunderbird = 1, DefaultClient = 2, CommandLine = 3 };

    CLaunchMail(int kind, const std::string& commandLine);
    virtual ~CLaunchMail();

    // The default mail client: the registry's HKEY_LOCAL_MACHINE\Software\Clients\Mail names
    // it, its "shell\open\command" gives the command. Shows "No default mail client defined."
    // when either is missing.
    static void LaunchDefaultClient();

    // The command with its one environment variable filled in: the text from the first "%"
    // up to the last (or the end) names the variable, every occurrence of that name becomes
    // its value (nothing when unset), then every "%" is removed.
    static std::string ExpandVariable(const std::string& command);
    // The program of a command: before the first quote-and-blank pair, else (with no double
    // quote at all) before the first blank; without the quotes around it.
    static std::string ProgramPart(const std::string& command);

private:
    static void Start(int kind, const std::string& commandLine);
};
