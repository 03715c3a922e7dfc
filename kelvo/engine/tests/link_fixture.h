// A station whose gateway is the simulator and whose dial-up entry "Satphone" is a simulated
// modem link, for the sessions that hold the link for others (web browsing, the external
// dialer) and the sign-up exchange. Programs are stand-in scripts on PATH; registry values are
// set and read back as the Windows programs keep them.
#pragma once

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/engine/dialuplink.h"
#include "kelvo/engine/mozillabase.h"
#include "kelvo/engine/statusnotifier.h"
#include "platform/dialup/phonebook.h"
#include "platform/gui/messageboxscript.h"
#include "platform/registry/registry.h"
#include "testkit/gateway/gatewaysimulator.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace linktest {

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;
using kelvo::testkit::GatewaySimulator;
using kelvo::testkit::SimFaults;

// Creates the parents first: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the leading
// slash. The results of mkdir are ignored, so a folder that already exists does no harm, and a
// real failure shows only when the folder is used.
inline void MakeDir(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0700);
}

// Registry values of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, as raw type and bytes.
struct RegValue {
    // Stays false when the key cannot be opened or the value cannot be read, which tells a missing
    // value from an empty one.
    bool present = false;
    DWORD type = 0;
    std::string data;
};

inline RegValue ReadReg(HKEY root, const std::string& key, const char* name)
{
    RegValue v;
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and size, so that data can be
    // sized for the second.
    if (RegQueryValueExA(h, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.data.assign(size, '\0');
        // An empty value has no bytes to fetch, so it counts as present without a second query.
        if (size == 0 || RegQueryValueExA(h, name, nullptr, &v.type,
                                          reinterpret_cast<LPBYTE>(&v.data[0]), &size) == ERROR_SUCCESS)
            v.present = true;
    }
    RegCloseKey(h);
    return v;
}

// The bytes are stored as given, so text needs its terminator included, as Sz supplies it. A
// failed assertion leaves only this function; the calling test runs on with a recorded failure.
inline void WriteReg(HKEY root, const std::string& key, const char* name, DWORD type,
                     const std::string& data)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &h, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, name, 0, type,
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
    RegCloseKey(h);
}

// An executable stand-in script in the test's bin folder.
inline std::string StandInProgram(const std::string& name, const std::string& body)
{
    MakeDir(TempPath("bin"));
    std::string path = TempPath("bin/" + name);
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
}

// The value's four bytes in memory order, to pass to WriteReg or compare with RegValue::data: 1
// gives 01 00 00 00 on a little-endian machine.
inline std::string Dword(DWORD v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The added NUL counts in the string's size, so "ab" becomes three bytes.
inline std::string Sz(const std::string& text)
{
    return text + '\0';
}

// SetUp builds the whole station before each test: folders, host table, running simulator,
// phonebook entry, PATH and saved settings. Tests then vary it through Configure, UseDialup and
// RewriteEntry, and TearDown undoes the state that outlives the object, such as PATH, open
// dial-ups and the link-held check.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
        CInit::Configure(TempPath("spool"));
        MakeDir(TempPath("spool"));
        MakeDir(TempPath("program"));
        CMozillaBase::SetProgramFolder(TempPath("program"));
        // Maps the gateway name "sim", which Configure stores, to this machine, where the
        // simulator listens.
        WriteFile(CInit::GetNetIniPath(), "[HOSTS]\r\nsim=127.0.0.1\r\n");
        sim.AddAccount("bob", "pw");
        // Started before Configure runs below, which asks the simulator for its port.
        ASSERT_TRUE(sim.Start());

        entry.name = "Satphone";
        entry.link = "simulated";
        entry.phoneNumber = "0088160000";
        entry.stepDelayMs = 1;
        ASSERT_TRUE(platform::dialup::Phonebook::Write(entry));

        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (TempPath("bin") + ":" + oldPath).c_str(), 1);
        Configure([](CRegistry&) {});
    }

    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        // Removed before the hang-up, so that a check left by a test is no longer installed during
        // the clean-up.
        CDialupLink::SetLinkHeldCheck(nullptr);
        try {
            // The exception is thrown as a pointer, so the handler must delete it; swallowing it
            // lets the remaining clean-up run.
            HangUpAllDialups();
        } catch (CBlockingSocketException* e) {
            delete e;
        }
        CDialupLink::SetHandle(nullptr);
        sim.Stop();
        CStatusNotifier::Close();
        MessageBoxScript::CheckDone();
    }

    // The gateway account, the simulator as gateway, a network connection; change tweaks it.
    template <typename Change>
    void Configure(Change change)
    {
        CRegistry reg;
        reg.Gateway.username = "bob";
        reg.Gateway.password = "pw";
        reg.Gateway.gateway = "sim";
        reg.Gateway.xport = sim.Port();
        reg.Gateway.xfer_timeout = 2;
        reg.Gateway.connection_timeout = 2;
        reg.Connection.type = 1;
        reg.Connection.connection = "Network Connection";
        reg.Connection.comtimeout = 1;
        reg.Misc.lumointerface = false;
        // Runs after the defaults and before the saves, so its values win. Each call sets the
        // defaults again, so a tweak to one of these fields does not survive a later call.
        change(reg);
        reg.SaveGateway();
        reg.SaveConnection();
        reg.SaveMisc();
        reg.SaveMail();
    }

    // Goes through Configure, so it also puts the other fields set there back to their defaults;
    // further tweaks must come after it or be made in one Configure call.
    void UseDialup(bool leaveOpen)
    {
        Configure([&](CRegistry& r) {
            r.Connection.connection = "Satphone";
            r.Connection.leaveopen = leaveOpen;
        });
    }

    // Changes the fixture's own entry, so successive calls build on each other. The plain function
    // pointer accepts only lambdas without captures.
    void RewriteEntry(void (*change)(platform::dialup::PhonebookEntry&))
    {
        change(entry);
        ASSERT_TRUE(platform::dialup::Phonebook::Write(entry));
    }

    // A stand-in program in the test's bin folder (on PATH).
    std::string StandIn(const std::string& name, const std::string& body)
    {
        return StandInProgram(name, body);
    }

    // Counts the open dial-up connections. The size in the first element must be set before the
    // call, as RAS uses it to recognise the structure. A failed call gives 99, more than the 64
    // entries the list holds, so a comparison with a small expected count fails.
    static size_t DialupCount()
    {
        std::vector<RASCONNA> list(64);
        list[0].dwSize = sizeof(RASCONNA);
        DWORD cb = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
        return RasEnumConnectionsA(list.data(), &cb, &count) == 0 ? count : 99;
    }

    // The commands the gateway received, counted by their text.
    size_t CountCommands(const std::string& text) const
    {
        size_t n = 0;
        // The comparison adds 1 or 0 and needs the whole text to match: a command with extra
        // arguments is not counted.
        for (const std::string& c : sim.Commands())
            n += c == text;
        return n;
    }

    GatewaySimulator sim;
    // Holds the entry as last changed by the fixture, the starting point for the next
    // RewriteEntry.
    platform::dialup::PhonebookEntry entry;
    std::string oldPath;
};

}  // namespace linktest
