// The Advanced page under a display: what it shows per Windows version and registry state, the
// options written on click, Uninstall and Clean.
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/keystate.h"
#include "platform/mfc/propertysheet.h"
#include "platform/registry/registry.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/restart.h"
#include "platform/system/security.h"
#include "platform/system/version.h"
#include "tarnwick/advancedpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/uninstalldlg.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kServiceKey = "System\\CurrentControlSet\\Services\\TarnSer";
// Stands in for kServiceKey under the 98 profile, where the page takes its options from this key.
const char* const kServiceKey98 = "Enum\\FERROVANE\\TARNWICK_4";

class AdvancedPageTest : public ::testing::Test {
protected:
    // Script failures are turned into test failures here. The family name is a global, so it is
    // cleared lest a name set by one test show up in the next.
    void SetUp() override
    {
        DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        g_szFamily[0] = '\0';
    }
    void TearDown() override
    {
        DialogScript::CheckDone();
        DialogScript::Uninstall();
    }
};

// DetectOsFlags comes last because it has to see the profile just set. Call this before building a
// page. A failed ASSERT leaves this helper alone, not the test that called it.
void UseProfile(const char* profile, bool administrator = true)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(profile));
    ASSERT_TRUE(platform::system::SetUserIsAdministrator(administrator));
    DetectOsFlags();
}

// Creates the key when it is absent, so writing an unrelated value is also the way to make a key
// exist without any option in it.
void SetDword(const char* path, const char* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

// Returns text so that one comparison tells three outcomes apart: "0" for a stored zero,
// "<missing>" for a key without a readable value, and "<no key>" when the key itself is absent. A
// value longer than four bytes also counts as missing.
std::string Dword(const char* path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    DWORD value = 0, size = sizeof(value);
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::to_string(value) : "<missing>";
}

// The page on a sheet of its own, shown.
struct Shown {
    CAdvancedPage page;  // outlives the sheet, as a sheet's pages do
    CPropertySheet sheet{"Advanced Test"};
    DialogDriver d{page};
    Shown()
    {
        sheet.AddPage(&page);
        EXPECT_TRUE(sheet.Create());
        // Creating the sheet does not yet mean it is on screen, so events are pumped until it is;
        // checks of visibility would otherwise come too early.
        EXPECT_TRUE(kelvo::test::PumpUntil([&] { return sheet.GetWx()->IsShownOnScreen(); }));
    }
    // The window goes in the destructor's body, while the driver, the sheet and the page are all
    // still alive; the members follow in reverse order of declaration.
    ~Shown() { sheet.DestroyWindow(); }
};

struct ControlState {
    int id;
    bool visible, enabled, checked;
};

// Each case builds its registry state from nothing, shows a fresh page and compares the listed
// controls. A control that a case leaves out is not checked there. Together the cases pin down
// that the single-device box is enabled when mapping by USB port is on and the user is an
// administrator, and that a user who is not an administrator still sees the stored choices but
// cannot change them.
TEST_F(AdvancedPageTest, WhatEachWindowsVersionShows)
{
    struct Case {
        const char* name;
        const char* profile;
        bool administrator;
        const char* key;  // null: no option key at all
        std::map<std::string, DWORD> values;
        std::vector<ControlState> controls;
    } cases[] = {
        {"98 mapped by USB port", "98", true, kServiceKey98, {{"ComMappingBasedOnUSBPort", 1}},
         {{IDC_ADV_REBOOT_TEXT, true, true, false}, {IDC_MAP_BY_SERIAL, true, true, false},
          {IDC_MAP_BY_USB_PORT, true, true, true}, {IDC_TELL_ME_MORE, true, true, false},
          {IDC_MAPPING_GROUP, true, true, false}, {IDC_SINGLE_DEVICE, false, true, false},
          {IDC_HUB_FIX, false, true, false}, {IDC_DISABLE_SUSPEND, false, true, false},
          {IDC_EVENT_LOGGING, false, true, false}, {IDC_CLEAN, false, true, false},
          {IDC_UNINSTALL, true, true, false}}},
        {"NT 4 without values", "nt4", true, kServiceKey, {},
         {{IDC_MAP_BY_SERIAL, true, true, true}, {IDC_SINGLE_DEVICE, false, false, false},
          {IDC_HUB_FIX, false, true, false}, {IDC_EVENT_LOGGING, true, true, false}}},
        {"XP with values, hub fix missing", "xp", true, kServiceKey,
         {{"ComMappingBasedOnUSBPort", 1}, {"ComMappingSingleDevice", 1}, {"TiDisableSuspend", 1},
          {"TarnEventLogLevel", 1}},
         {{IDC_MAP_BY_USB_PORT, true, true, true}, {IDC_SINGLE_DEVICE, true, true, true},
          {IDC_HUB_FIX, true, true, true}, {IDC_DISABLE_SUSPEND, true, true, true},
          {IDC_EVENT_LOGGING, true, true, true}}},
        {"XP with hub fix off", "xp", true, kServiceKey, {{"MsHighSpeedHubFix", 0}},
         {{IDC_HUB_FIX, true, true, false}, {IDC_MAP_BY_SERIAL, true, true, true}}},
        {"XP without the service key", "xp", true, nullptr, {},
         {{IDC_HUB_FIX, true, true, false}, {IDC_MAP_BY_SERIAL, true, true, true},
          {IDC_SINGLE_DEVICE, true, false, false}}},
        {"7 not administrator", "7", false, kServiceKey, {{"ComMappingBasedOnUSBPort", 1}},
         {{IDC_MAP_BY_SERIAL, true, false, false}, {IDC_MAP_BY_USB_PORT, true, false, true},
          {IDC_HUB_FIX, true, false, true}, {IDC_SINGLE_DEVICE, true, false, false},
          {IDC_DISABLE_SUSPEND, true, false, false}, {IDC_EVENT_LOGGING, true, false, false},
          {IDC_UNINSTALL, true, false, false}, {IDC_TELL_ME_MORE, true, true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both places are wiped whatever the profile, since values left by an earlier case would
        // change what the page shows.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, kServiceKey);
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "Enum\\FERROVANE");
        UseProfile(c.profile, c.administrator);
        if (c.key) {
            // Makes the key exist even when the case lists no values. The difference matters: on
            // XP a missing hub fix value in an existing key shows a ticked box, while a missing
            // key shows an unticked one.
            SetDword(c.key, "Unrelated", 0);
            for (const auto& v : c.values)
                SetDword(c.key, v.first.c_str(), v.second);
        }
        Shown s;
        for (const ControlState& control : c.controls) {
            SCOPED_TRACE(control.id);
            EXPECT_EQ(s.d.Visible(control.id), control.visible);
            EXPECT_EQ(s.d.Enabled(control.id), control.enabled);
            // These two are push buttons without a check state, so the false in their table rows
            // is mere filler.
            if (control.id != IDC_UNINSTALL && control.id != IDC_TELL_ME_MORE) {
                EXPECT_EQ(s.d.Checked(control.id), control.checked);
            }
        }
    }
}

// Shows the page three times: without a family name, with one plus a station value in the wrong
// place, and with the value in the right place. Each page is built after its settings are made,
// and the first two are closed before the next change.
TEST_F(AdvancedPageTest, WarningTextCleanButtonAndFamilyName)
{
    UseProfile("xp");
    {
        Shown s;
        // The family name is set between two spaces, so an empty one leaves both of them in the
        // sentence. The page's own family member falls back to a default name instead.
        EXPECT_EQ(std::string(s.d.Text(IDC_ADV_WARNING).GetString()),
                  "WARNING:  Pressing the Uninstall button will remove the  device drivers from your system!");
        EXPECT_EQ(std::string(s.page.m_strFamily.GetString()), "USB Serial Ports");
        EXPECT_FALSE(s.d.Visible(IDC_CLEAN));
    }
    // Only a value at the root of HKEY_LOCAL_MACHINE makes a serialization station.
    SetDword("SOFTWARE", "SerializationStation", 1);
    std::strcpy(g_szFamily, "Vrenk Systems");
    {
        Shown s;
        EXPECT_FALSE(s.d.Visible(IDC_CLEAN));
        EXPECT_EQ(std::string(s.d.Text(IDC_ADV_WARNING).GetString()),
                  "WARNING:  Pressing the Uninstall button will remove the Vrenk Systems device drivers from your "
                  "system!");
    }
    DWORD one = 1;
    // Written straight to the predefined key, without a subkey; SetDword would need a path.
    ASSERT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "SerializationStation", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof(one)),
              ERROR_SUCCESS);
    Shown s;
    EXPECT_TRUE(s.d.Visible(IDC_CLEAN));
    EXPECT_TRUE(s.d.Enabled(IDC_CLEAN));
}

// Covers the link between the mapping choice and the single-device box first, then each box by
// itself. The registry is read right after each click, with no OK or Apply in between.
TEST_F(AdvancedPageTest, OptionsAreWrittenOnClick)
{
    UseProfile("xp");
    SetDword(kServiceKey, "ComMappingBasedOnUSBPort", 1);
    SetDword(kServiceKey, "ComMappingSingleDevice", 1);
    Shown s;
    // Both values start at 1, so that the zeros expected after the next click can come from that
    // click alone.
    ASSERT_TRUE(s.d.Checked(IDC_SINGLE_DEVICE));
    s.d.Click(IDC_MAP_BY_SERIAL);
    EXPECT_EQ(Dword(kServiceKey, "ComMappingBasedOnUSBPort"), "0");
    EXPECT_EQ(Dword(kServiceKey, "ComMappingSingleDevice"), "0");
    EXPECT_FALSE(s.d.Checked(IDC_SINGLE_DEVICE));
    EXPECT_FALSE(s.d.Enabled(IDC_SINGLE_DEVICE));
    // Has to precede the loop below, which clicks the single-device box and needs it enabled.
    s.d.Click(IDC_MAP_BY_USB_PORT);
    EXPECT_EQ(Dword(kServiceKey, "ComMappingBasedOnUSBPort"), "1");
    EXPECT_TRUE(s.d.Enabled(IDC_SINGLE_DEVICE));
    struct Box {
        int id;
        const char* value;
    } boxes[] = {{IDC_SINGLE_DEVICE, "ComMappingSingleDevice"},
                 {IDC_HUB_FIX, "MsHighSpeedHubFix"},
                 {IDC_DISABLE_SUSPEND, "TiDisableSuspend"},
                 {IDC_EVENT_LOGGING, "TarnEventLogLevel"}};
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.value);
        // The expected values follow from the state found, so the loop works for either starting
        // state. The hub fix has no value in this key and so starts ticked: the first click writes
        // 0, the second 1.
        bool before = s.d.Checked(b.id);
        s.d.Click(b.id);
        EXPECT_EQ(Dword(kServiceKey, b.value), before ? "0" : "1");
        s.d.Click(b.id);
        EXPECT_EQ(Dword(kServiceKey, b.value), before ? "1" : "0");
    }
}

// Goes through the three ways out: No in the question, Cancel in the dialog, and OK. Just the last
// disables the button. Answers are queued before each click, because the click runs the boxes and
// the dialog before it returns.
TEST_F(AdvancedPageTest, UninstallAsksAndDisablesItselfAfterYes)
{
    UseProfile("xp");
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    // The pause belongs to the class, not to one dialog, so the empty one set here is taken back
    // at the end of the test.
    CUninstallDlg::SetPause([](unsigned) {});
    Shown s;
    MessageBoxScript::Expect("Are you sure you want to uninstall the serial device drivers?", wxNO);
    s.d.Click(IDC_UNINSTALL);
    EXPECT_TRUE(s.d.Enabled(IDC_UNINSTALL));

    MessageBoxScript::Expect("Are you sure you want to uninstall the serial device drivers?", wxYES);
    DialogScript::Expect(IDD_UNINSTALL, [](DialogDriver& d) {
        // Messages the dialog has posted to itself are handled before the button is clicked.
        d.DeliverPosted();
        d.Click(IDCANCEL);
    });
    s.d.Click(IDC_UNINSTALL);
    EXPECT_TRUE(s.d.Enabled(IDC_UNINSTALL));  // No keeps the page as it was

    MessageBoxScript::Expect("Are you sure you want to uninstall the serial device drivers?", wxYES);
    DialogScript::Expect(IDD_UNINSTALL, [](DialogDriver& d) {
        d.DeliverPosted();
        // Ctrl is down while OK is handled, and the test then expects that no restart was
        // requested. The key is released right after, so that the held state does not reach later
        // steps.
        AfxHoldKeyForTest(VK_CONTROL, true);
        d.Click(IDOK);
        AfxHoldKeyForTest(VK_CONTROL, false);
    });
    s.d.Click(IDC_UNINSTALL);
    EXPECT_FALSE(s.d.Enabled(IDC_UNINSTALL));
    EXPECT_TRUE(platform::system::RestartRequests().empty());
    MessageBoxScript::CheckDone();
    CUninstallDlg::SetPause(nullptr);
}

// Runs the clean-up twice on one page, first with all the keys it needs and then with one of them
// gone.
TEST_F(AdvancedPageTest, CleanReportsSuccessOrFailure)
{
    UseProfile("98");
    DWORD one = 1;
    RegSetValueExA(HKEY_LOCAL_MACHINE, "SerializationStation", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof(one));
    // The values do not matter here; writing them is what creates the keys. The second half of the
    // test shows that the clean-up fails without the Ports class.
    for (const char* key : {"Enum\\USB", "System\\CurrentControlSet\\Services\\Class\\USB",
                            "System\\CurrentControlSet\\Services\\Class\\Ports"})
        SetDword(key, "Unrelated", 0);
    SetDword("Enum\\FERROVANE\\TARNWICK_4", "ComMappingBasedOnUSBPort", 0);
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    // Windows 9x keeps its system files in C:\WINDOWS\SYSTEM.
    const std::string vxd = platform::system::SystemFolder() + "\\ozvport.vxd";
    kelvo::test::WriteFile(platform::system::HostPath(vxd), "v");
    Shown s;
    ASSERT_TRUE(s.d.Visible(IDC_CLEAN));
    MessageBoxScript::Expect("Are you sure you want to uninstall the serial device drivers?", wxYES);
    MessageBoxScript::Expect("Clean Up Successful", wxNO);
    s.d.Click(IDC_CLEAN);
    MessageBoxScript::CheckDone();
    // "<no key>" demands that the whole key is gone; a clean-up that removed just the value would
    // give "<missing>".
    EXPECT_EQ(Dword("Enum\\FERROVANE\\TARNWICK_4", "ComMappingBasedOnUSBPort"), "<no key>");
    EXPECT_EQ(GetFileAttributesA(vxd.c_str()), INVALID_FILE_ATTRIBUTES);

    // Without the Ports class the clean-up fails, and says so.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports");
    MessageBoxScript::Expect("Are you sure you want to uninstall the serial device drivers?", wxYES);
    MessageBoxScript::Expect(
        "An error occured during the clean up process! For more details, please refer to the uninstall log file.",
        wxOK);
    s.d.Click(IDC_CLEAN);
    MessageBoxScript::CheckDone();
}

}  // namespace
