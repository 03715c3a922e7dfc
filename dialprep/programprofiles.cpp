/*
 * Writes the chosen modem's settings into the profiles of several other programs.
 * WriteProgramProfiles points the application at each program's registry key and profile name in
 * turn and calls a writer, which writes to whatever names are then in force. The writers take the
 * modem and entry from CDunTable's chosen names, so these must be recorded first; without a known
 * modem they write nothing.
 */
#include "dialprep/programprofiles.h"

#include "dialprep/duntable.h"
#include "dialprep/modemregistry.h"
#include "platform/mfc/winapp.h"

#include <string>

namespace {

// The chosen modem's row, or nothing (false) for a modem outside the table.
bool ChosenRecord(DunRecord& r)
{
    r = CDunTable::GetDunRecord(CDunTable::GetChosenModemName());
    // An empty phone word marks a modem without a row. The application is tested here too, so the
    // writers can use AfxGetApp() unchecked.
    return !r.phoneWord.empty() && AfxGetApp();
}

std::string Decimal(long long n) { return std::to_string(n); }

}  // namespace

void WriteGatewayProfile()
{
    DunRecord r;
    if (!ChosenRecord(r))
        return;
    CWinApp* app = AfxGetApp();
    app->WriteProfileString("Connection", "connection", CDunTable::GetChosenEntryName().c_str());
    app->WriteProfileInt("Connection", "type", r.connectionType);
    app->WriteProfileInt("Gateway", "connection_timeout", r.connectionTimeout);
    app->WriteProfileInt("Gateway", "xfer_timeout", r.transferTimeout);
}

void WriteMonitorProfile()
{
    DunRecord r;
    if (!ChosenRecord(r))
        return;
    CWinApp* app = AfxGetApp();
    const std::string modem = CDunTable::GetChosenModemName();
    app->WriteProfileString("port", "phone", r.phoneWord.c_str());
    // This profile takes the port as a number and the speed as text: COM5 at 19200 gives com = 5
    // and baud = "19200".
    app->WriteProfileInt("port", "com", CModemRegistry::GetComPort(modem));
    app->WriteProfileString("port", "baud", Decimal(CModemRegistry::GetBaudRate(modem)).c_str());
}

void WriteMonitorPortProfile()
{
    DunRecord r;
    if (!ChosenRecord(r))
        return;
    CWinApp* app = AfxGetApp();
    const std::string modem = CDunTable::GetChosenModemName();
    app->WriteProfileString("port", "phone", r.phoneWord.c_str());
    // Here the port is text with its prefix, "COM5" for port 5.
    app->WriteProfileString("port", "com",
                            ("COM" + Decimal(CModemRegistry::GetComPort(modem))).c_str());
    app->WriteProfileString("port", "baud", Decimal(CModemRegistry::GetBaudRate(modem)).c_str());
}

void WritePactorMonitorProfile()
{
    DunRecord r;
    if (!ChosenRecord(r))
        return;
    CWinApp* app = AfxGetApp();
    const std::string modem = CDunTable::GetChosenModemName();
    // Port and speed are both numbers in this profile.
    app->WriteProfileInt("port", "com", CModemRegistry::GetComPort(modem));
    app->WriteProfileInt("port", "baud", static_cast<int>(CModemRegistry::GetBaudRate(modem)));
    app->WriteProfileString("port", "ini", CModemRegistry::GetUserInitByName(modem).c_str());
    app->WriteProfileString("hfsetup", "modem", modem.c_str());
}

void WriteProgramProfiles()
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return;
    struct Step {
        const char* key;
        const char* profile;
        void (*write)();
    };
    static const Step kSteps[] = {
        {"QTK Kelvo", "kelvo", WriteGatewayProfile},
        {"Brenmoor, LLC", "QTK Kelvo", WriteGatewayProfile},
        {"Ulvar Quillmere", "tamvorp", WriteGatewayProfile},
        {"QTK Drevik", "Drevik", WriteMonitorProfile},
        {"Brenmoor, LLC", "QTK Drevik", WriteMonitorPortProfile},
        {"QTK Vedrup", "Vedrup", WritePactorMonitorProfile},
    };
    // The application's own names are kept and put back, so its later profile reads and
    // writes (and the pointers it hands out) stay as they were.
    const std::string oldKey = app->m_pszRegistryKey ? app->m_pszRegistryKey : "";
    // Remembered separately, because the string copy can't tell a null name from an empty one.
    const bool hadProfile = app->m_pszProfileName != nullptr;
    const std::string oldProfile = hadProfile ? app->m_pszProfileName : "";
    std::string profile;
    for (const Step& s : kSteps) {
        profile = s.profile;
        // The application holds a bare pointer into this string, so it is set again after each
        // assignment, which may move the text.
        app->m_pszProfileName = profile.c_str();
        app->SetRegistryKey(s.key);
        s.write();
    }
    app->SetRegistryKey(oldKey.c_str());
    static std::string restored;
    // The copy is static because the application keeps the pointer after this function has
    // returned.
    restored = oldProfile;
    app->m_pszProfileName = hadProfile ? restored.c_str() : nullptr;
    // With no key at the start the pointer goes back to null, so that later profile calls use the
    // INI file again and not the registry.
    if (oldKey.empty())
        app->m_pszRegistryKey = nullptr;
}
