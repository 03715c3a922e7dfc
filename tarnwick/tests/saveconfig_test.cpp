// Save Config without a display: the lines written for the service values and the units, and
// the file's choice: the overwrite question, a file that cannot be created, the old file kept.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/filedialog.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds adapters in memory, lets the page write its configuration text and compares the result
// with expected text, without a real dialog or adapter. In the text tests MakeDevice fills each
// device, and Written has WriteConfigFile write to a temporary stream and reads it back. The file
// tests call OnSaveConfig instead and must queue the dialogs and message boxes first, in the order
// in which they will appear. Both depend on state the fixture prepares: the OS profile, OsFlags,
// the driver's service key and the system folder.
const std::string kService = "System\\CurrentControlSet\\Services\\TarnSer";

// The tables fill this by position, so the order of the members matters. The pointers are
// borrowed: longProduct, for one, has to outlive the Written call that reads its text. The last
// three members have defaults, so a row may stop after the labels.
struct DeviceDesc {
    const char* key;
    const char* display;
    const char* product;
    std::vector<const char*> labels;
    std::vector<DWORD> words = {};
    DWORD unitIndex = 0;
    bool cpuRevAbove1 = false;
};

// The new object goes to the caller as a raw pointer; the callers here pass it straight to
// AddDevice and keep no copy.
CTarnwick* MakeDevice(const DeviceDesc& desc)
{
    CTarnwick* d = new CTarnwick(TARNWICK_TYPE_SERIAL);
    d->m_strAdapterKey = desc.key;
    d->m_strUsbSerial = desc.key;
    d->m_strDisplayName = desc.display;
    d->m_strDeviceName = desc.product;
    d->m_nUnitIndex = desc.unitIndex;
    d->m_bCpuRevAbove1 = desc.cpuRevAbove1;
    // The count is text, not a number, and is taken from the labels so that the two cannot
    // disagree: four labels give "4".
    d->m_strPortCount.Format("%d", static_cast<int>(desc.labels.size()));
    for (const char* label : desc.labels)
        d->m_PortLabels.Add(label);
    // Ports beyond the end of words keep what the constructor gave them; the expected texts rely
    // on that value writing no option line.
    for (size_t i = 0; i < desc.words.size(); ++i)
        d->m_PortFlags[i] = desc.words[i];
    return d;
}

// What WriteConfigFile writes for the devices, with "\r\n" shown as "\n".
std::string Written(const std::vector<DeviceDesc>& devices)
{
    CGeneralPage page;
    for (const DeviceDesc& d : devices)
        page.Devices().AddDevice(MakeDevice(d));
    // tmpfile opens in binary update mode, so the bytes come back exactly as written and the line
    // ends can be checked.
    page.m_pConfigFile = std::tmpfile();
    page.WriteConfigFile();
    std::string data;
    // A stream must be repositioned between writing and reading; without this the read would also
    // start at the end of the text.
    std::rewind(page.m_pConfigFile);
    // The variable is an int because EOF has to stay distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(page.m_pConfigFile)) != EOF;)
        data += static_cast<char>(c);
    std::fclose(page.m_pConfigFile);
    page.m_pConfigFile = nullptr;
    std::string plain;
    for (size_t i = 0; i < data.size(); ++i) {
        // Only a CR directly before an LF is dropped. A stray CR stays in the text and makes the
        // comparison fail.
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            continue;
        plain += data[i];
    }
    // Each LF left must account for one dropped CR. For "a\r\nb\n" the raw size is 5, but plain
    // has 4 characters and 2 LFs, which makes 6, so a bare LF is caught.
    EXPECT_EQ(plain.size() + std::count(plain.begin(), plain.end(), '\n'), data.size()) << "every line ends CRLF";
    return plain;
}

// The text expected when the service key exists but holds none of these values; MsHighSpeedHubFix
// is then the one line that is not 0. The table's cases append their unit blocks directly after
// the closing empty line.
const char kGeneralDefaults[] =
    "[General]\n"
    "ComMappingBasedOnUSBPort = 0\n"
    "ComMappingSingleDevice = 0\n"
    "TarnEventLogLevel = 0\n"
    "MsHighSpeedHubFix = 1\n"
    "TiDisableSuspend = 0\n"
    "\n";

class SaveConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The profile has to be chosen before DetectOsFlags runs. OsFlags is global, so it is
        // cleared here rather than carried over from an earlier test.
        ASSERT_TRUE(platform::system::SetVersionProfile("7"));
        OsFlags = 0;
        DetectOsFlags();
        // The driver's service key with none of the values.
        SetRegDword(kService, "Start", 3);
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        ASSERT_TRUE(platform::system::MakeSystemFolders());
        m_default = platform::system::HostPath(platform::system::SystemFolder() + "\\ozvport.ini");
    }
    void TearDown() override
    {
        // The leftover check comes before Uninstall, while this test's dialog script is still in
        // place.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        MessageBoxScript::CheckDone();
    }
    std::string m_default;
};

}  // namespace

// For older adapters the expected section number is unit index * port count + port + 1: index 1
// with four ports starts at 5, index 1 with two ports at 3. With cpuRevAbove1 set the index is
// ignored, so index 2 still starts at 1. In the option words, 0x41000 gives FastReads and
// IndustrialSettings 4, 0xA0000 gives 10, and the bits in 0x800000F0 add no line.
TEST_F(SaveConfigTest, LinesWrittenForTheServiceValuesAndTheUnits)
{
    // Longer than the line buffer: 39 of the 60 characters are expected in the comment line.
    const std::string longProduct(60, 'P');
    struct Case {
        const char* name;
        std::vector<DeviceDesc> devices;
        std::string expected;
    } cases[] = {
        {"no unit: the General section and one empty line", {}, kGeneralDefaults},
        {"a 4-port adapter with COM3 to COM6",
         {{"K12345678-0", "K12345678", "USB-4COM", {"COM3", "COM4", "COM5", "COM6"}}},
         std::string(kGeneralDefaults) +
             ";\n; USB-4COM[K12345678]\n;\n"
             "[K12345678:1]\nPortName = COM3\n\n[K12345678:2]\nPortName = COM4\n\n"
             "[K12345678:3]\nPortName = COM5\n\n[K12345678:4]\nPortName = COM6\n\n"},
        {"options: FastReads with IndustrialSettings 4, every named bit, foreign bits",
         {{"V12345678-0", "V12345678", "USB-2COM", {"COM7", "COM8"}, {0x41000, 0x3F03 | 0x800000F0 | 0xA0000}}},
         std::string(kGeneralDefaults) +
             ";\n; USB-2COM[V12345678]\n;\n"
             "[V12345678:1]\nPortName = COM7\nFastReads = 1\nIndustrialSettings = 4\n\n"
             "[V12345678:2]\nPortName = COM8\nLowLatency = 1\nRemapBaud = 1\nIgnoreFlush = 1\nFastWrites = 1\n"
             "DisablePnp = 1\nIgnoreTxPurge = 1\nFastReads = 1\nDelayConfig = 1\nIndustrialSettings = 10\n\n"},
        {"a port without a number writes no PortName",
         {{"V12345678-0", "V12345678", "USB-2COM", {"<Disabled>", "COM300"}, {0x1}}},
         std::string(kGeneralDefaults) +
             ";\n; USB-2COM[V12345678]\n;\n"
             "[V12345678:1]\nLowLatency = 1\n\n[V12345678:2]\n\n"},
        {"the second device of a unit goes on with 5 to 8; one comment block",
         {{"K12345678-0", "K12345678", "USB-8COM", {"COM3", "COM4", "COM5", "COM6"}, {}, 0},
          {"K12345678-1", "K12345678", "USB-8COM", {"COM7", "COM8", "COM9", "COM10"}, {}, 1}},
         std::string(kGeneralDefaults) +
             ";\n; USB-8COM[K12345678]\n;\n"
             "[K12345678:1]\nPortName = COM3\n\n[K12345678:2]\nPortName = COM4\n\n"
             "[K12345678:3]\nPortName = COM5\n\n[K12345678:4]\nPortName = COM6\n\n"
             "[K12345678:5]\nPortName = COM7\n\n[K12345678:6]\nPortName = COM8\n\n"
             "[K12345678:7]\nPortName = COM9\n\n[K12345678:8]\nPortName = COM10\n\n"},
        {"devices numbered from 1: each port under the number the co-installer looks for",
         {{"K12345678-1", "K12345678", "USB-4COM", {"COM3", "COM4"}, {}, 1},
          {"K12345678-2", "K12345678", "USB-4COM", {"COM5", "COM6"}, {}, 2}},
         std::string(kGeneralDefaults) +
             ";\n; USB-4COM[K12345678]\n;\n"
             "[K12345678:3]\nPortName = COM3\n\n[K12345678:4]\nPortName = COM4\n\n"
             "[K12345678:5]\nPortName = COM5\n\n[K12345678:6]\nPortName = COM6\n\n"},
        {"a newer adapter is keyed by its display name; long texts are cut to the line buffers",
         {{"TW1000004", "LabBench3", longProduct.c_str(), {"COM9"}, {}, 0, true}},
         std::string(kGeneralDefaults) + ";\n; " + std::string(39, 'P') + "[LabBench3]\n;\n" +
             "[LabBench3:1]\nPortName = COM9\n\n"},
        {"a newer adapter's ports count from 1 under its whole name, as the co-installer looks them up",
         {{"K12345678-2", "K12345678-2", "TI-2COM", {"COM31", "COM32"}, {}, 2, true}},
         std::string(kGeneralDefaults) + ";\n; TI-2COM[K12345678-2]\n;\n" +
             "[K12345678-2:1]\nPortName = COM31\n\n[K12345678-2:2]\nPortName = COM32\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.devices), c.expected) << c.name;
}

// The three stages build on each other in the same registry, so their order matters.
TEST_F(SaveConfigTest, ServiceValuesAsSetAsMissingAndWithoutTheKey)
{
    SetRegDword(kService, "ComMappingBasedOnUsbPort", 1);
    SetRegDword(kService, "ComMappingSingleDevice", 0);
    // A level of 3 is expected in the file as 1, so the line records on or off and not the level
    // itself.
    SetRegDword(kService, "TarnEventLogLevel", 3);
    // TiDisableSuspend and MsHighSpeedHubFix missing: 0 and the driver's default 1.
    EXPECT_EQ(Written({}),
              "[General]\nComMappingBasedOnUSBPort = 1\nComMappingSingleDevice = 0\nTarnEventLogLevel = 1\n"
              "MsHighSpeedHubFix = 1\nTiDisableSuspend = 0\n\n");
    // A stored 0 must win over the default of 1 that applies while the value is missing.
    SetRegDword(kService, "MsHighSpeedHubFix", 0);
    SetRegDword(kService, "TiDisableSuspend", 1);
    EXPECT_EQ(Written({}),
              "[General]\nComMappingBasedOnUSBPort = 1\nComMappingSingleDevice = 0\nTarnEventLogLevel = 1\n"
              "MsHighSpeedHubFix = 0\nTiDisableSuspend = 1\n\n");
    // Without the service key every value is 0.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kService.c_str()), ERROR_SUCCESS);
    // MsHighSpeedHubFix is 0 here too: its default of 1 applies only while the key itself exists.
    EXPECT_EQ(Written({}),
              "[General]\nComMappingBasedOnUSBPort = 0\nComMappingSingleDevice = 0\nTarnEventLogLevel = 0\n"
              "MsHighSpeedHubFix = 0\nTiDisableSuspend = 0\n\n");
}

TEST_F(SaveConfigTest, TheFileIsChosenOnTheSystemFolderAndNoReopensTheDialog)
{
    CGeneralPage page;
    page.Devices().AddDevice(MakeDevice({"K12345678-0", "K12345678", "USB-4COM", {"COM3"}}));
    const std::string chosen = kelvo::test::TempPath("Saved.INI");
    kelvo::test::WriteFile(chosen, "old");

    // Used for the first and the reopened dialog, which proves that the refused name is not
    // offered again.
    auto check = [this](const CFileDialog& d) {
        EXPECT_EQ(d.InitialName(), m_default);
        EXPECT_EQ(d.DefaultExt(), "ini");
        // The flags are compared as a whole, so OFN_OVERWRITEPROMPT must be absent. The overwrite
        // question comes from the page's own message box, and the system's prompt would ask a
        // second time.
        EXPECT_EQ(d.m_ofn.Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_HIDEREADONLY));
        EXPECT_NE(d.Filter().find("*.ini"), std::string::npos);
    };
    DialogScript::ExpectFileDialog(IDOK, chosen.c_str(), check);
    MessageBoxScript::Expect("The file " + chosen + " already exists!\n\nWould you like to overwrite this file?",
                             wxNO);
    // No: the dialog opens again on the default name; Cancel writes nothing.
    DialogScript::ExpectFileDialog(IDCANCEL, "", check);
    // This single call uses up both dialogs and the question between them.
    page.OnSaveConfig();
    EXPECT_EQ(kelvo::test::ReadFile(chosen), "old");

    // Yes overwrites; the path keeps its case.
    DialogScript::ExpectFileDialog(IDOK, chosen.c_str());
    MessageBoxScript::Expect("The file " + chosen + " already exists!\n\nWould you like to overwrite this file?",
                             wxYES);
    MessageBoxScript::Expect("Configuration file " + chosen + " has been created.", wxOK);
    page.OnSaveConfig();
    EXPECT_NE(kelvo::test::ReadFile(chosen).find("[K12345678:1]\r\nPortName = COM3\r\n"), std::string::npos);
    // The list covers both saves so far: the question answered No, the question answered Yes, and
    // the confirmation, which is why index 2 is the last box.
    std::vector<MessageBoxScript::Box> shown = MessageBoxScript::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].caption, "Save Configuration");
    EXPECT_EQ(shown[2].caption, "Configuration Saved");
    EXPECT_EQ(page.m_pConfigFile, nullptr);

    // A new file needs no question.
    DialogScript::ExpectFileDialog(IDOK, m_default.c_str());
    MessageBoxScript::Expect("Configuration file " + m_default + " has been created.", wxOK);
    page.OnSaveConfig();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // file's first line.
    EXPECT_EQ(kelvo::test::ReadFile(m_default).rfind("[General]\r\n", 0), 0u);
}

TEST_F(SaveConfigTest, AFileThatCannotBeCreatedShowsTheErrorAndKeepsTheOldFile)
{
    CGeneralPage page;
    // The parent folder is never made, so creating the file fails. As no file exists there either,
    // no overwrite question is queued.
    const std::string missing = kelvo::test::TempPath("no-such-folder/ozvport.ini");
    DialogScript::ExpectFileDialog(IDOK, missing.c_str());
    MessageBoxScript::Expect(
        "Unable to create configuration file ozvport.ini!\n\nUnable to save your configuration settings.", wxOK);
    page.OnSaveConfig();

    // A folder the user may not write: the old file stays as it was.
    if (geteuid() != 0) {
        // This part is left out for root, whom the permission bits would not stop.
        const std::string folder = kelvo::test::TempPath("locked");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string file = folder + "/ozvport.ini";
        kelvo::test::WriteFile(file, "old");
        // The folder refuses new entries, but the old file itself stays writable. The error
        // expected below therefore requires the save to create something in the folder instead of
        // truncating the old file in place.
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        DialogScript::ExpectFileDialog(IDOK, file.c_str());
        MessageBoxScript::Expect("The file " + file + " already exists!\n\nWould you like to overwrite this file?",
                                 wxYES);
        MessageBoxScript::Expect(
            "Unable to create configuration file ozvport.ini!\n\nUnable to save your configuration settings.", wxOK);
        page.OnSaveConfig();
        EXPECT_EQ(kelvo::test::ReadFile(file), "old");
        // Write permission is given back so that the folder's content can be deleted later.
        chmod(folder.c_str(), 0755);
    }
    std::vector<MessageBoxScript::Box> shown = MessageBoxScript::Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].caption, "Save Configuration");
    // The style is masked because it can carry button bits beside the icon.
    EXPECT_EQ(shown[0].style & wxICON_ERROR, wxICON_ERROR);
}
