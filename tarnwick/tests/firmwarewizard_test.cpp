// The modem firmware wizard launch: the wizard in the system folder gets the adapter's ports and
// the rate, a blank in the folder's path does not split it, No starts nothing, a missing wizard
// gives the warning.
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "tarnwick/generalpage.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

const char kQuestion[] = "Do you wish to Update the modem Firmware?";

class FirmwareWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        m_record = kelvo::test::TempPath("wizard-args.txt");
        setenv("RECORD_TO", m_record.c_str(), 1);
    }
    void TearDown() override { MessageBoxScript::CheckDone(); }

    // A stand-in for the wizard: it writes its arguments, one a line, and ends.
    void InstallRecorder()
    {
        ASSERT_TRUE(platform::system::MakeSystemFolders());
        std::string host = platform::system::HostPath(platform::system::SystemFolder() + "\\tolvimar.exe");
        kelvo::test::WriteFile(host, "#!/bin/sh\n"
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD_TO.part\"\n"
                                     "mv \"$RECORD_TO.part\" \"$RECORD_TO\"\n");
        ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    }

    std::string m_record;
};

TEST_F(FirmwareWizardTest, TheWizardGetsThePortsAndTheRateAndIsWaitedFor)
{
    InstallRecorder();
    struct Case {
        const char* ports;
        const char* expected;
    } cases[] = {
        {"3,4", "/P\n3,4\n/R\n115200\n"},
        // A long list stays whole.
        {"101,102,103,104,105,106,107,108", "/P\n101,102,103,104,105,106,107,108\n/R\n115200\n"},
    };
    for (const Case& c : cases) {
        unlink(m_record.c_str());
        MessageBoxScript::Expect(kQuestion, wxYES);
        CGeneralPage::RunFirmwareWizard(c.ports, nullptr);
        // The launch returns once the wizard has ended: its record is complete.
        EXPECT_EQ(kelvo::test::ReadFile(m_record), c.expected);
    }
    ASSERT_EQ(MessageBoxScript::Shown().size(), 2u);
    EXPECT_EQ(MessageBoxScript::Shown()[0].caption, "Update Modem Firmware");
}

TEST_F(FirmwareWizardTest, ABlankInTheSystemFoldersPathDoesNotSplitTheProgram)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\KelvoPlatform\\System", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char folder[] = "C:\\Program Files\\Win Root";
    RegSetValueExA(key, "WindowsFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
    RegCloseKey(key);
    ASSERT_EQ(platform::system::SystemFolder(), "C:\\Program Files\\Win Root\\system32");
    InstallRecorder();
    // A program at the path's first word must not be the one started.
    std::string decoy = platform::system::HostPath("C:\\Program");
    kelvo::test::WriteFile(decoy, "#!/bin/sh\necho decoy > \"$RECORD_TO\"\n");
    chmod(decoy.c_str(), 0755);
    MessageBoxScript::Expect(kQuestion, wxYES);
    CGeneralPage::RunFirmwareWizard("5,6", nullptr);
    EXPECT_EQ(kelvo::test::ReadFile(m_record), "/P\n5,6\n/R\n115200\n");
}

TEST_F(FirmwareWizardTest, NoStartsNothingAndAMissingWizardIsReported)
{
    InstallRecorder();
    unlink(m_record.c_str());
    MessageBoxScript::Expect(kQuestion, wxNO);
    CGeneralPage::RunFirmwareWizard("3,4", nullptr);
    EXPECT_NE(access(m_record.c_str(), F_OK), 0);

    unlink(platform::system::HostPath(platform::system::SystemFolder() + "\\tolvimar.exe").c_str());
    MessageBoxScript::Expect(kQuestion, wxYES);
    MessageBoxScript::Expect(
        "Could not locate C:\\WINDOWS\\system32\\system\\tolvimar.exe.\n\nUnable to run Firmware Update Wizard.", wxOK);
    CGeneralPage::RunFirmwareWizard("3,4", nullptr);
    EXPECT_NE(access(m_record.c_str(), F_OK), 0);
}

}  // namespace
