// Save Config's file on another computer: written on one machine (a platform root) with
// simulated adapters on the driver host, renumbered ports and option words, then copied into the
// system folder of a second machine, where the same adapters are plugged in: the co-installer
// gives their ports the same COM numbers and words, and the driver the same service values.
// The file applies when a port is installed, once: a later renumber and word change survive the
// adapter's replug and a restart of the driver host.
#include "driver/host/tests/hostprocess.h"
#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using hosttest::HostProcess;

namespace {

const std::string kService = "System\\CurrentControlSet\\Services\\TarnSer";

const std::vector<std::string> kAdapters = {"--adapter", "classic:serial=V12345678-0,ports=4",
                                            "--adapter", "ti:serial=K12345678-1,ports=2",
                                            "--adapter", "ti:serial=K12345678-2,ports=2"};
const struct {
    const char* key;
    int ports;
} kPorts[] = {{"V12345678-0", 4}, {"K12345678-1", 2}, {"K12345678-2", 2}};

struct Machine {
    std::map<std::string, std::string> portNames;  // instance id -> PortName
    std::map<std::string, std::vector<uint32_t>> words;  // adapter key -> its ports' words
    std::string service[3];
};

Machine Read()
{
    Machine m;
    for (const auto& a : kPorts) {
        for (int i = 0; i < a.ports; ++i) {
            std::string id = std::string("TarnSer\\") + a.key + "\\PORT_" + std::to_string(i);
            m.portNames[id] = setuptest::PortName(id);
        }
        std::string bytes = setuptest::PortFlags(a.key);
        std::vector<uint32_t> words = bytes == "<missing>" ? std::vector<uint32_t>() : setuptest::Words(bytes);
        words.resize(static_cast<size_t>(a.ports));
        m.words[a.key] = words;
    }
    const char* names[] = {"ComMappingSingleDevice", "TiDisableSuspend", "MsHighSpeedHubFix"};
    for (int i = 0; i < 3; ++i)
        m.service[i] = setuptest::Value(kService, names[i]);
    return m;
}

void UseProfile(const char* name)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(name));
    OsFlags = 0;
    DetectOsFlags();
}

}  // namespace

TEST(SaveConfigOnAnotherComputer, TheAdaptersGetTheSameComNumbersWordsAndServiceValues)
{
    // The first computer: the package installed, the adapters plugged in, then configured.
    UseProfile("7");
    setuptest::InstallPackage();
    std::string ini;
    Machine first;
    {
        HostProcess host;
        ASSERT_TRUE(host.Start(kAdapters)) << host.Log();
        CTarnwickList list;
        ASSERT_TRUE(list.Refresh());
        ASSERT_EQ(list.GetCount(), 2);
        // Renumbered: the classic adapter's ports to COM21-COM24, the TI unit's second device
        // to COM31 and COM32.
        for (int u = 0; CTarnwickUnit* unit = list.GetUnit(u); ++u)
            for (int slot = 0; slot < unit->GetSize(); ++slot)
                if (CTarnwick* d = unit->GetAt(slot)) {
                    if (d->m_strAdapterKey == "V12345678-0") {
                        for (int i = 0; i < 4; ++i)
                            ASSERT_TRUE(d->WritePortName(i, 21 + i));
                    }
                    if (d->m_strAdapterKey == "K12345678-2") {
                        for (int i = 0; i < 2; ++i)
                            ASSERT_TRUE(d->WritePortName(i, 31 + i));
                    }
                }
        std::vector<DWORD> classic = {0x41000, 0, 0x1 | 0x400, 0x3F03 | 0xA0000};
        SetRegValue(AdapterParamsPath("V12345678-0"), "PortFlags", REG_BINARY, classic.data(), 16);
        std::vector<DWORD> ti = {0, 0x2000};
        SetRegValue(AdapterParamsPath("K12345678-2"), "PortFlags", REG_BINARY, ti.data(), 8);
        SetRegDword(kService, "ComMappingSingleDevice", 0);
        SetRegDword(kService, "TiDisableSuspend", 1);
        SetRegDword(kService, "MsHighSpeedHubFix", 0);

        CGeneralPage page;
        ASSERT_TRUE(page.Devices().Refresh());
        const std::string path = kelvo::test::TempPath("saved-ozvport.ini");
        page.m_pConfigFile = std::fopen(path.c_str(), "w");
        ASSERT_NE(page.m_pConfigFile, nullptr);
        page.WriteConfigFile();
        std::fclose(page.m_pConfigFile);
        page.m_pConfigFile = nullptr;
        ini = kelvo::test::ReadFile(path);
        first = Read();
        EXPECT_EQ(host.Stop(), 0);
    }
    EXPECT_EQ(first.portNames["TarnSer\\V12345678-0\\PORT_3"], "COM24");
    EXPECT_EQ(first.portNames["TarnSer\\K12345678-2\\PORT_1"], "COM32");

    // The second computer: a fresh machine with the file in its system folder.
    const std::string second = kelvo::test::TempPath("second-computer");
    ASSERT_TRUE(platform::MakeDirs(second));
    setenv("KELVO_PLATFORM_ROOT", second.c_str(), 1);
    UseProfile("7");
    setuptest::InstallPackage();
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    kelvo::test::WriteFile(platform::system::HostPath(platform::system::SystemFolder() + "\\ozvport.ini"), ini);
    {
        HostProcess host;
        ASSERT_TRUE(host.Start(kAdapters)) << host.Log();
        Machine copy = Read();
        EXPECT_EQ(copy.portNames, first.portNames) << setuptest::Log();
        EXPECT_EQ(copy.words, first.words) << ini;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(copy.service[i], first.service[i]) << i;
        EXPECT_NE(setuptest::Log().find("Found ozvport.ini serial port settings"), std::string::npos);
        EXPECT_EQ(setuptest::Log().find("Invalid syntax"), std::string::npos) << setuptest::Log();
        EXPECT_EQ(host.Stop(), 0);
    }
}

using hosttest::Opens;

TEST(SaveConfigFileInTheSystemFolder, ARenumberAndNewWordsSurviveReplugAndHostRestart)
{
    // The file names COM21 and a word for the second port: the co-installer applies them when
    // the port is installed, once.
    UseProfile("7");
    setuptest::InstallPackage();
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    kelvo::test::WriteFile(platform::system::HostPath(platform::system::SystemFolder() + "\\ozvport.ini"),
                           "[v12345678-0:2]\r\nPortName = COM21\r\nFastReads = 1\r\n");
    const std::string port = "TarnSer\\V12345678-0\\PORT_1";
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=V12345678-0,ports=4"})) << host.Log();
    ASSERT_TRUE(kelvo::test::WaitFor([] { return Opens("COM21"); })) << host.Log() << setuptest::Log();
    ASSERT_EQ(setuptest::PortName(port), "COM21");
    std::string installed = setuptest::PortFlags("V12345678-0");

    // The user renumbers the port to COM9 and changes its word.
    CTarnwickList list;
    ASSERT_TRUE(list.Refresh());
    CTarnwick* device = list.GetUnit(0) ? list.GetUnit(0)->GetAt(0) : nullptr;
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->WritePortName(1, 9));
    std::vector<uint32_t> words = setuptest::Words(installed);
    ASSERT_GE(words.size(), 2u);
    words[1] ^= 0x2000;
    setuptest::SetPortFlags("V12345678-0", setuptest::WordsBytes(words));
    const std::string changed = setuptest::PortFlags("V12345678-0");

    std::string out;
    ASSERT_EQ(hosttest::HostCommand({"replug", "V12345678-0"}, &out), 0) << out;
    EXPECT_TRUE(kelvo::test::WaitFor([] { return Opens("COM9"); })) << host.Log();
    EXPECT_FALSE(Opens("COM21"));
    EXPECT_EQ(setuptest::PortName(port), "COM9");
    EXPECT_EQ(setuptest::PortFlags("V12345678-0"), changed);

    ASSERT_EQ(hosttest::HostCommand({"restart"}, &out), 0) << out;
    EXPECT_TRUE(kelvo::test::WaitFor([] { return Opens("COM9"); })) << host.Log();
    EXPECT_FALSE(Opens("COM21"));
    EXPECT_EQ(setuptest::PortName(port), "COM9");
    EXPECT_EQ(setuptest::PortFlags("V12345678-0"), changed);
    EXPECT_EQ(host.Stop(), 0);
}
