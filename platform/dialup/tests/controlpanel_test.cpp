// The stand-in control panel: the modem applet lists the installed modems and the models of
// the driver folder, installs a model on a port and removes a modem, from its arguments or
// from command lines on its input; the hardware applets list the COM port table and the
// serial devices present and give a device a COM name. The Remote Access set-up step writes
// the service keys when pppd is there and removes them when it is not.
#include "platform/dialup/controlpanel.h"
#include "platform/dialup/modemstore.h"
#include "platform/dialup/remoteaccess.h"
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/system/folders.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using platform::dialup::ControlPanel;
using platform::dialup::InstalledModem;
using platform::dialup::ModemStore;

namespace {

// What one run of the panel gave: its exit code and all the text it printed.
struct Result {
    int code;
    std::string out;
};

// Runs the panel in-process on string streams. With the default empty input a run ends after its
// arguments, and the default device folder keeps the machine's real serial ports out of the
// results.
Result RunPanel(const std::vector<std::string>& args, const std::string& input = "",
           const std::string& devices = "/nonexistent")
{
    std::istringstream in(input);
    std::ostringstream out;
    int code = ControlPanel::Run(args, in, out, devices);
    return {code, out.str()};
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test the system folders and a driver folder with two modem models, copied from the
// source tree.
class ControlPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders come first, because mkdir makes just the last part of a path and needs its
        // parent to exist.
        ASSERT_TRUE(platform::system::MakeSystemFolders());
        const std::string folder = platform::system::HostPath("C:\\WIRELESS.DRV");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        for (const char* inf : {"QTK-QIRIDIUM.INF", "QTK-SCSPTC.INF"})
            WriteFile(folder + "/" + inf,
                      ReadFile(kelvo::test::SourceDir() + "/dialprep/inf/" + inf));
    }
};

TEST_F(ControlPanelTest, TheModemAppletInstallsAndRemovesModelsOfTheDriverFolder)
{
    // An applet without a command prints the lists. The numbers in front of the models are what
    // "add" accepts below.
    Result r = RunPanel({"modem.cpl"});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(Has(r.out, "Installed modems:\n  (none)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  1  QTK Iridium Direct Connect (QTK-QIRIDIUM.INF)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  2  SCS Pactor Modem (QTK-SCSPTC.INF)\n")) << r.out;

    // By number and by name (any case), from the arguments.
    EXPECT_EQ(0, RunPanel({"MODEM.CPL", "add", "2", "COM7"}).code);
    // Model 2 in the list above is the SCS Pactor Modem, so the store must know it by that full
    // name.
    InstalledModem m;
    ASSERT_TRUE(ModemStore::Find("SCS Pactor Modem", m));
    EXPECT_EQ("COM7", m.attachedTo);
    EXPECT_EQ(57600u, m.rate);
    EXPECT_EQ(0, RunPanel({"modem.cpl", "add", "qtk iridium direct connect", "com5"}).code);
    // The lower-case arguments must be resolved to the model's own spelling, and "com5" must be
    // stored as COM5.
    ASSERT_TRUE(ModemStore::Find("QTK Iridium Direct Connect", m));
    EXPECT_EQ("COM5", m.attachedTo);

    // Refusals change nothing.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"modem.cpl", "add", "2", "COM8"}, "\"SCS Pactor Modem\" is installed already."},
        {{"modem.cpl", "add", "3", "COM8"}, "No such model: 3"},
        {{"modem.cpl", "add", "1", "/dev/ttyS0"}, "Not a port: /dev/ttyS0"},
        {{"modem.cpl", "remove", "Other Modem"}, "No such modem: Other Modem"},
        {{"modem.cpl", "format"}, "Commands: add MODEL COMn, remove NAME, close"},
    };
    // Each refusal gives exit code 1 and its reason. The first one asks for a free port, COM8, so
    // it is the model already being installed that stops it.
    for (const auto& c : refused) {
        Result x = RunPanel(c.args);
        EXPECT_EQ(1, x.code) << c.says;
        EXPECT_TRUE(Has(x.out, c.says)) << x.out;
    }
    // The two modems added above are still the whole list.
    EXPECT_EQ(2u, ModemStore::List().size());

    // From its input, as a user types: each change is followed by the lists again.
    r = RunPanel({"modem.cpl"}, "remove \"SCS Pactor Modem\"\n\nbogus\nclose\nremove x\n");
    // The code is 1 because "bogus" was refused, although the removal before it succeeded and the
    // input went on to "close".
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Has(r.out, "Removed SCS Pactor Modem\nInstalled modems:\n  COM5  QTK Iridium "
                           "Direct Connect\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "No such modem: x")) << "read on after close";
    ASSERT_EQ(1u, ModemStore::List().size());
}

TEST_F(ControlPanelTest, TheHardwareAppletsNamePresentSerialDevices)
{
    // A folder of plain files plays the part of /dev, so the outcome does not depend on the
    // machine.
    const std::string dev = TempPath("dev");
    ASSERT_EQ(0, mkdir(dev.c_str(), 0700));
    // ttyS0 here is no UART; ttyUSB1 and ttyACM0 are present as they exist.
    for (const char* name : {"ttyS0", "ttyUSB1", "ttyACM0", "tty1", "null"})
        WriteFile(dev + "/" + name, "");
    // The result comes in name order with full paths. tty1 and null are left out although they
    // exist.
    EXPECT_EQ((std::vector<std::string>{dev + "/ttyACM0", dev + "/ttyUSB1"}),
              ControlPanel::PresentDevices(dev));
    // Naming ttyACM0 leaves ttyUSB1 as the one device without a COM name, which the listings below
    // rely on.
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM1", dev + "/ttyACM0"));

    // Three ways to call the hardware applets must print the same listing. The inner vectors are
    // spelled out so that the loop has one element type to deduce.
    for (const std::vector<std::string>& applet :
         {std::vector<std::string>{"hdwwiz.cpl"},
          std::vector<std::string>{"sysdm.cpl", "add", "new", "hardware"},
          std::vector<std::string>{"sysdm.cpl"}}) {
        Result r = RunPanel(applet, "", dev);
        EXPECT_EQ(0, r.code);
        EXPECT_EQ("COM ports:\n  COM1  " + dev + "/ttyACM0\nSerial devices without a COM name:\n  " +
                      dev + "/ttyUSB1\n",
                  r.out);
    }

    const struct {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"hdwwiz.cpl", "assign", dev + "/ttyS0"}, 1, "No serial device " + dev + "/ttyS0"},
        {{"hdwwiz.cpl", "assign", dev + "/ttyACM0"}, 1, dev + "/ttyACM0 is COM1 already."},
        {{"hdwwiz.cpl", "assign", dev + "/ttyUSB1", "com1"}, 1, "COM1 is taken."},
        {{"hdwwiz.cpl", "assign", dev + "/ttyUSB1", "LPT1"}, 1, "Not a port: LPT1"},
        {{"hdwwiz.cpl", "assign", dev + "/ttyUSB1"}, 0, dev + "/ttyUSB1 is COM2"},
        {{"control.cpl"}, 2, "No applet control.cpl"},
    };
    // The cases share one port table and run in order. The refusals leave it as it was, so when
    // ttyUSB1 is assigned without a name, COM1 is taken and it gets COM2.
    for (const auto& c : cases) {
        Result r = RunPanel(c.args, "", dev);
        EXPECT_EQ(c.code, r.code) << c.says;
        EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    }
    std::string path;
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Resolve("COM2", path));
    EXPECT_EQ(dev + "/ttyUSB1", path);

    // A chosen name, typed on the input.
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Unregister(dev + "/ttyUSB1"));
    // The device lost COM2 just above, so it can be assigned again; the name in the command is
    // used instead of the next free one.
    Result r = RunPanel({"sysdm.cpl", "add", "new", "hardware"}, "assign " + dev + "/ttyUSB1 COM9\n",
                   dev);
    EXPECT_EQ(0, r.code);
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Resolve("COM9", path));
    EXPECT_EQ(dev + "/ttyUSB1", path);
}

TEST(RemoteAccessService, TheSetUpStepWritesTheKeysOnlyWithPppd)
{
    using platform::dialup::RemoteAccessService;
    // Tells whether a key can be opened, and closes it again so that no handle stays open across
    // the later removal.
    auto exists = [](const char* name) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    };
    EXPECT_TRUE(RemoteAccessService::SetUp("/usr/sbin/pppd"));
    // The lower-case spelling finds the keys because registry key names compare without regard to
    // case.
    EXPECT_TRUE(exists("system\\currentcontrolset\\services\\remoteaccess"));
    EXPECT_TRUE(exists("system\\currentcontrolset\\services\\remoteaccess\\networkprovider"));
    EXPECT_TRUE(RemoteAccessService::SetUp(""));
    // Looking for the service key is enough here, since a subkey cannot exist without its parent.
    EXPECT_FALSE(exists("system\\currentcontrolset\\services\\remoteaccess"));
    // A second removal finds no key, which Remove counts as success.
    EXPECT_TRUE(RemoteAccessService::SetUp(""));
}

}  // namespace
