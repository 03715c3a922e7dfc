// kelvo-runprep: prepares a user's machine for running kelvo from the build folder (make run).
//
//   kelvo-runprep PROGRAM_FOLDER SPOOL_PARENT POP3_PORT SMTP_PORT
//
// Only values that are absent are written, so whatever the user set stays:
//   - the machine-wide HKEY_LOCAL_MACHINE\Software\Kelvo "SpoolDir" = SPOOL_PARENT (the folder
//     is made), so the spool folder is SPOOL_PARENT/spool;
//   - the per-user Mail "pop3port" and "smtpport" of the program's settings.
// Prints three lines: the spool folder kelvo will use, the POP3 port and the SMTP port.
#include "kelvo/app/kelvoapp.h"
#include "kelvo/app/startupfolders.h"
#include "platform/common/root.h"
#include "platform/common/usage.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kUsage[] =
    "usage: kelvo-runprep PROGRAM_FOLDER SPOOL_PARENT POP3_PORT SMTP_PORT\n"
    "Prepares this user's settings for running kelvo from PROGRAM_FOLDER (make run), writing\n"
    "only what is absent: the machine-wide SpoolDir SPOOL_PARENT (the spool folder is\n"
    "SPOOL_PARENT/spool) and the local POP3 and SMTP server ports (1 to 65535). Prints the\n"
    "spool folder and the two ports kelvo will use, one a line.\n"
    "  kelvo-runprep --help (or -h)  shows this and ends.\n";

bool HasValue(HKEY key, const char* name)
{
    DWORD size = 0;
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// The number stored under name, after writing fallback when there was none; -1 on failure.
long PortSetting(HKEY key, const char* name, DWORD fallback)
{
    if (!HasValue(key, name) &&
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fallback),
                       sizeof fallback) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return -1;
    return static_cast<long>(value);
}

bool ParsePort(const char* text, DWORD& port)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > 65535)
        return false;
    port = static_cast<DWORD>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(kUsage);
    DWORD pop3 = 0, smtp = 0;
    if (argc != 5 || !ParsePort(argv[3], pop3) || !ParsePort(argv[4], smtp)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string programFolder = argv[1];
    const std::string spoolParent = argv[2];

    HKEY machine = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &machine, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "kelvo-runprep: cannot open the machine-wide key\n");
        return 1;
    }
    if (!HasValue(machine, "SpoolDir")) {
        if (!platform::MakeDirs(spoolParent, 0700) ||
            RegSetValueExA(machine, "SpoolDir", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(spoolParent.c_str()),
                           static_cast<DWORD>(spoolParent.size() + 1)) != ERROR_SUCCESS) {
            std::fprintf(stderr, "kelvo-runprep: cannot set SpoolDir to %s\n", spoolParent.c_str());
            RegCloseKey(machine);
            return 1;
        }
    }
    RegCloseKey(machine);

    const std::string mailKey = std::string("Software\\") + KelvoApp::VendorName + "\\" +
                                KelvoApp::AppName + "\\Mail";
    HKEY mail = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, mailKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &mail, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "kelvo-runprep: cannot open the mail settings\n");
        return 1;
    }
    long pop3Port = PortSetting(mail, "pop3port", pop3);
    long smtpPort = PortSetting(mail, "smtpport", smtp);
    RegCloseKey(mail);
    if (pop3Port < 0 || smtpPort < 0) {
        std::fprintf(stderr, "kelvo-runprep: cannot set the mail server ports\n");
        return 1;
    }

    std::string spool = FindSpoolDirectory(programFolder);
    if (!platform::MakeDirs(spool, 0700)) {
        std::fprintf(stderr, "kelvo-runprep: cannot make the spool folder %s\n", spool.c_str());
        return 1;
    }
    std::printf("%s\n%ld\n%ld\n", spool.c_str(), pop3Port, smtpPort);
    return 0;
}
