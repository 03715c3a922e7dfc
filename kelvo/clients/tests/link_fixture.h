// A station whose gateway is the simulator and whose dial-up entry "Satphone" is a simulated
// modem link, for the sessions that hold the link for others (web browsing, the external
// dialer) and the sign-up exchange. Programs are stand-in scripts on PATH; registry values are
// set and read back as the Windows programs keep them.
#pragma once

#include "kelvo/clients/mozillabase.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/tests/gateway_fixture.h"
#include "platform/registry/registry.h"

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

inline void MakeDir(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0700);
}

// Registry values of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, as raw type and bytes.
struct RegValue {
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
    if (RegQueryValueExA(h, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
        v.data.assign(size, '\0');
        if (size == 0 || RegQueryValueExA(h, name, nullptr, &v.type,
                                          reinterpret_cast<LPBYTE>(&v.data[0]), &size) == ERROR_SUCCESS)
            v.present = true;
    }
    RegCloseKey(h);
    return v;
}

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

inline std::string Dword(DWORD v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

inline std::string Sz(const std::string& text)
{
    return text + '\0';
}

class LinkTest : public gatewaytest::SatphoneTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SatphoneTest::SetUp());
        MakeDir(TempPath("spool"));
        MakeDir(TempPath("program"));
        CMozillaBase::SetProgramFolder(TempPath("program"));

        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (TempPath("bin") + ":" + oldPath).c_str(), 1);
        Configure([](CRegistry&) {});
    }

    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        CDialupLink::SetLinkHeldCheck(nullptr);
        try {
            HangUpAllDialups();
        } catch (CBlockingSocketException* e) {
            delete e;
        }
        CDialupLink::SetHandle(nullptr);
        SatphoneTest::TearDown();
    }

    // The gateway account, the simulator as gateway, a network connection; change tweaks it.
    template <typename Change>
    void Configure(Change change)
    {
        CRegistry reg;
        SetGateway(reg);
        reg.Connection.type = 1;
        reg.Connection.connection = "Network Connection";
        reg.Connection.comtimeout = 1;
        reg.Misc.lumointerface = false;
        change(reg);
        reg.SaveGateway();
        reg.SaveConnection();
        reg.SaveMisc();
        reg.SaveMail();
    }

    void UseDialup(bool leaveOpen)
    {
        Configure([&](CRegistry& r) {
            r.Connection.connection = "Satphone";
            r.Connection.leaveopen = leaveOpen;
        });
    }

    // A stand-in program in the test's bin folder (on PATH).
    std::string StandIn(const std::string& name, const std::string& body)
    {
        return StandInProgram(name, body);
    }

    // The commands the gateway received, counted by their text.
    size_t CountCommands(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& c : sim.Commands())
            n += c == text;
        return n;
    }

    std::string oldPath;
};

}  // namespace linktest
