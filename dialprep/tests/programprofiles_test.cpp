// The program profiles after a finished wizard: every step's key, value name, type and value
// for a satellite phone and a Pactor controller, the speeds the monitors cannot use, a modem
// outside the table, and the mail program reading its connection back.
#include "dialprep/programprofiles.h"

#include "dialprep/duntable.h"
#include "dialpreptest.h"
#include "kelvo/core/registry.h"
#include "platform/mfc/winapp.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs WriteProgramProfiles against an empty registry and checks what each program would find
// there. A test installs modems, names the chosen modem and connection through
// CDunTable::SetChosenNames, calls WriteProgramProfiles, and then hands Check a table of expected
// rows. The choice has to be made before the write, because it decides which installed modem's
// port, speed and init string are used. Check fetches each row through Read, so a wrong type is
// caught as well as a wrong value.
struct Value {
    DWORD type = REG_NONE;
    std::string text;  // REG_SZ
    DWORD number = 0;  // REG_DWORD
};

// The value under HKEY_CURRENT_USER\Software\<path>; type REG_NONE when it is missing.
Value Read(const std::string& path, const char* name)
{
    Value v;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + path).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return v;
    // The size passed in is one byte less than the zeroed buffer, so the last byte stays 0 and the
    // text is terminated even if the value was stored without its own terminator. A value longer
    // than 511 bytes fails the query and comes back as REG_NONE, like a missing one.
    BYTE data[512] = {};
    DWORD size = sizeof data - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS) {
        v.type = type;
        if (type == REG_SZ)
            v.text = reinterpret_cast<const char*>(data);
        else if (type == REG_DWORD)
            std::memcpy(&v.number, data, sizeof v.number);
    }
    RegCloseKey(key);
    return v;
}

// One row of a table. The type decides which of the last two fields is compared: text for REG_SZ,
// number otherwise. The other one is only a filler, "" or 0. The path is relative to
// HKEY_CURRENT_USER\Software, as Read expects it.
struct Expected {
    const char* path;
    const char* name;
    DWORD type;
    const char* text;
    DWORD number;
};

// Every test starts with an empty registry (the test environment's platform root).
class ProgramProfilesTest : public DialprepTest {
protected:
    void Check(const std::vector<Expected>& table)
    {
        // The checks do not stop at the first mismatch, so one run reports all wrong rows, each
        // with its path and name from the trace.
        for (const Expected& e : table) {
            SCOPED_TRACE(std::string(e.path) + " " + e.name);
            Value v = Read(e.path, e.name);
            // The type check is what tells a written zero or empty text from a missing value: Read
            // returns number 0 and text "" for both, but REG_NONE only for the missing one.
            EXPECT_EQ(e.type, v.type);
            if (e.type == REG_SZ)
                EXPECT_EQ(e.text, v.text);
            else
                EXPECT_EQ(e.number, v.number);
        }
    }
};

TEST_F(ProgramProfilesTest, EveryStepWritesItsProgramsValues)
{
    CWinApp app("dialprep");
    // Both modems are installed before either is chosen, so the values below also show that the
    // port and speed are taken by the chosen name and not from the first or last modem installed.
    InstallModem("QTK Iridium Direct Connect", "COM4", 19200, "AT+CBST=71,0,1");
    InstallModem("SCS Pactor Modem", "COM12", 57600, "AT*MYAB1CD:2");

    CDunTable::SetChosenNames("QTK Iridium Direct Connect", "Iridium Data");
    WriteProgramProfiles();
    // The programs want the same facts in different forms. COM4 is the number 4 under one port key
    // and the text "COM4" under the other, and the speed 19200 is text in both Drevik keys but a
    // number in the Vedrup key.
    Check({
        {"QTK Kelvo\\kelvo\\Connection", "connection", REG_SZ, "Iridium Data", 0},
        {"QTK Kelvo\\kelvo\\Connection", "type", REG_DWORD, "", 2},
        {"QTK Kelvo\\kelvo\\Gateway", "connection_timeout", REG_DWORD, "", 60},
        {"QTK Kelvo\\kelvo\\Gateway", "xfer_timeout", REG_DWORD, "", 60},
        {"Brenmoor, LLC\\QTK Kelvo\\Connection", "connection", REG_SZ, "Iridium Data", 0},
        {"Brenmoor, LLC\\QTK Kelvo\\Connection", "type", REG_DWORD, "", 2},
        {"Ulvar Quillmere\\tamvorp\\Gateway", "xfer_timeout", REG_DWORD, "", 60},
        {"QTK Drevik\\Drevik\\port", "phone", REG_SZ, "IRIDIUM", 0},
        {"QTK Drevik\\Drevik\\port", "com", REG_DWORD, "", 4},
        {"QTK Drevik\\Drevik\\port", "baud", REG_SZ, "19200", 0},
        {"Brenmoor, LLC\\QTK Drevik\\port", "phone", REG_SZ, "IRIDIUM", 0},
        {"Brenmoor, LLC\\QTK Drevik\\port", "com", REG_SZ, "COM4", 0},
        {"Brenmoor, LLC\\QTK Drevik\\port", "baud", REG_SZ, "19200", 0},
        // An Iridium installation writes the Pactor monitor's port values as well.
        {"QTK Vedrup\\Vedrup\\port", "com", REG_DWORD, "", 4},
        {"QTK Vedrup\\Vedrup\\port", "baud", REG_DWORD, "", 19200},
        {"QTK Vedrup\\Vedrup\\port", "ini", REG_SZ, "AT+CBST=71,0,1", 0},
        {"QTK Vedrup\\Vedrup\\hfsetup", "modem", REG_SZ, "QTK Iridium Direct Connect", 0},
    });

    // The registry is not emptied between the two runs, so this one must replace what the
    // satellite phone left: the connection type goes from 2 to 9, the time-outs from 60 to 180 and
    // the Vedrup port from 4 to 12.
    CDunTable::SetChosenNames("SCS Pactor Modem", "Pactor Net");
    WriteProgramProfiles();
    Check({
        {"Brenmoor, LLC\\QTK Kelvo\\Connection", "connection", REG_SZ, "Pactor Net", 0},
        {"Brenmoor, LLC\\QTK Kelvo\\Connection", "type", REG_DWORD, "", 9},
        {"Brenmoor, LLC\\QTK Kelvo\\Gateway", "connection_timeout", REG_DWORD, "", 180},
        {"Brenmoor, LLC\\QTK Kelvo\\Gateway", "xfer_timeout", REG_DWORD, "", 180},
        {"QTK Drevik\\Drevik\\port", "phone", REG_SZ, "PACTOR", 0},
        {"Brenmoor, LLC\\QTK Drevik\\port", "com", REG_SZ, "COM12", 0},
        {"QTK Vedrup\\Vedrup\\port", "com", REG_DWORD, "", 12},
        {"QTK Vedrup\\Vedrup\\port", "baud", REG_DWORD, "", 57600},
        {"QTK Vedrup\\Vedrup\\port", "ini", REG_SZ, "AT*MYAB1CD:2", 0},
        {"QTK Vedrup\\Vedrup\\hfsetup", "modem", REG_SZ, "SCS Pactor Modem", 0},
    });

    // The application's own profile is as it was: no registry key, its ini file.
    EXPECT_EQ(nullptr, app.m_pszRegistryKey);
    EXPECT_EQ("", std::string(app.GetProfileString("nokwen", "call", "").str()));
}

TEST_F(ProgramProfilesTest, AnUnusualSpeedGivesBaudZero)
{
    CWinApp app("dialprep");
    // 14400 is the speed under test. No init string is given here, which is why the "ini" row
    // expects a value that exists but is empty.
    InstallModem("Globalstar GSP-1700 Modem", "COM3", 14400);
    CDunTable::SetChosenNames("Globalstar GSP-1700 Modem", "Globalstar Data");
    WriteProgramProfiles();
    Check({
        {"QTK Drevik\\Drevik\\port", "baud", REG_SZ, "0", 0},
        {"Brenmoor, LLC\\QTK Drevik\\port", "baud", REG_SZ, "0", 0},
        {"QTK Vedrup\\Vedrup\\port", "baud", REG_DWORD, "", 0},
        {"QTK Vedrup\\Vedrup\\port", "ini", REG_SZ, "", 0},
    });
}

TEST_F(ProgramProfilesTest, AModemOutsideTheTableWritesNothing)
{
    CWinApp app("dialprep");
    InstallModem("Some Other Modem", "COM5", 57600);
    CDunTable::SetChosenNames("Some Other Modem", "Other Net");
    WriteProgramProfiles();
    // Looks for the keys themselves, not for values in them, so even an empty key left behind
    // would fail the test.
    for (const char* path : {"QTK Kelvo\\kelvo\\Connection", "Brenmoor, LLC\\QTK Kelvo\\Connection",
                             "QTK Drevik\\Drevik\\port", "QTK Vedrup\\Vedrup\\hfsetup"}) {
        HKEY key;
        EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, (std::string("Software\\") +
                                                                   path).c_str(),
                                               0, KEY_READ, &key))
            << path;
    }
}

TEST_F(ProgramProfilesTest, TheMailProgramReadsItsConnectionBack)
{
    CWinApp app("dialprep");
    InstallModem("QTK Thuraya Direct Connect", "COM2", 19200);
    CDunTable::SetChosenNames("QTK Thuraya Direct Connect", "Thuraya");
    WriteProgramProfiles();

    // The mail program's settings root, as the program names it.
    CRegistryBase::SetRootNames("Brenmoor, LLC", "QTK Kelvo");
    // The root names are set by static calls and so outlive this test unless they are put back.
    // They must be in force when reg is made; the reset follows at once, and the checks after it
    // expect reg to go on giving the values of the root it was made under.
    CRegistry reg;
    CRegistryBase::SetRootNames("", "");
    EXPECT_EQ("Thuraya", reg.GetConnectionName());
    EXPECT_EQ(4, reg.Connection.type);
    EXPECT_EQ(60, reg.Gateway.connection_timeout);
    EXPECT_EQ(60, reg.Gateway.xfer_timeout);
}

}  // namespace
