// The Configuration, Port Flags and help dialogs as real windows: controls set, buttons
// clicked, what was stored read back.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/dialogscript.h"
#include "platform/registry/registry.h"
#include "tarnwick/helpdlg.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portconfigdlg.h"
#include "tarnwick/portflagsdlg.h"
#include "tarnwick/tests/adapterreplies.h"
#include "testkit/harness/screenshot.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <string>

namespace {

using Model = CPortFlagsModel;

// Gives each test one filled four-port device in a unit of its own. The tests queue a script for a
// dialog, run the dialog modally on that unit and then look at the registry and the device.
// OsFlags is set directly here, without detection.
class PortDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        OsFlags = OS_NT | OS_NT5;
        m_device = new CTarnwick(TARNWICK_TYPE_SERIAL);
        ReplyPlan desc;
        desc.flags = 0x80;  // the ports' interface is chosen per port
        ASSERT_TRUE(m_device->Fill(1, MakeReplies(desc)));
        m_unit.Add(m_device);
        // Built from the adapter key that Fill has just read, so it has to come after it.
        m_valueKey = "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\" +
                     std::string(m_device->m_strAdapterKey.GetString());
    }
    void TearDown() override
    {
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        // The fixture owns the device; the unit and the dialogs just point to it, and a test's
        // dialogs are gone by now.
        delete m_device;
    }

    std::string ReadString(const char* name) { return setuptest::ReadString(m_valueKey, name); }

    CTarnwick* m_device = nullptr;
    CTarnwickUnit m_unit;
    std::string m_valueKey;
};

TEST_F(PortDialogsTest, ConfigurationANumberTypedAndOkStoresThePortList)
{
    ASSERT_EQ(m_device->GetPortCount(), 4);
    // Only the name changed: nothing is stored.
    DialogScript::Expect(134, [](DialogDriver& d) {
        d.SetText(1054, "Renamed only");
        d.Click(IDOK);
    });
    {
        CPortConfigDlg dialog;
        dialog.m_pUnit = &m_unit;
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    EXPECT_EQ(ReadString("EasyName"), "<none>");
    EXPECT_EQ(ReadString("ComSetup"), "<none>");

    DialogScript::Expect(134, [&](DialogDriver& d) {
        // Field ids count ports from 1, the device's numbers from 0.
        EXPECT_EQ(d.Text(CPortConfigDlg::FieldId(1)), m_device->m_strComNumber[0]);
        EXPECT_TRUE(d.Visible(CPortConfigDlg::FieldId(4)));
        // The dialog has rows for 16 ports. Those past the device's four are hidden, and their
        // fields are disabled as well.
        for (int port = 5; port <= 16; ++port) {
            EXPECT_FALSE(d.Visible(CPortConfigDlg::FieldId(port))) << port;
            EXPECT_FALSE(d.Enabled(CPortConfigDlg::FieldId(port))) << port;
            EXPECT_FALSE(d.Visible(CPortConfigDlg::LabelId(port))) << port;
        }
        EXPECT_TRUE(d.Visible(1088));
        EXPECT_EQ(d.Text(1091), "COM ports based on converter serial number");
        EXPECT_EQ(d.Text(1053), "To assign a new COM number to one of the ports, type the new number in the field "
                                "next to the port number.");

        // Out of range: the message, and the dialog stays open.
        d.SetText(CPortConfigDlg::FieldId(2), "99999999999");
        // Expected before the click, because the box appears and is answered while the click is
        // being handled.
        MessageBoxScript::Expect("ERROR! COM port numbers must be between 1 and 255.", wxOK);
        d.Click(IDOK);
        EXPECT_EQ(MessageBoxScript::Shown().back().caption, "COM Port Assignment");

        // The same dialog goes on after the refusal, so a valid number can be typed over the bad
        // one and OK pressed again.
        d.SetText(CPortConfigDlg::FieldId(2), "29");
        d.SetText(1054, "Mast head");
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_configuration_dialog");
        d.Click(IDOK);
    });
    CPortConfigDlg dialog;
    dialog.m_pUnit = &m_unit;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Just the second field was typed in, so the other three numbers are the ones the device was
    // loaded with, written in port order.
    EXPECT_EQ(ReadString("ComSetup"), std::string(m_device->m_strComNumber[0].GetString()) + ",29," +
                                          m_device->m_strComNumber[2].GetString() + "," +
                                          m_device->m_strComNumber[3].GetString());
    // This time the name is stored, since a port number changed along with it.
    EXPECT_EQ(ReadString("EasyName"), "Mast head");
    // OK also updates the device in memory, not just the registry.
    EXPECT_EQ(std::string(m_device->m_strComNumber[1].GetString()), "29");
}

TEST_F(PortDialogsTest, PortFlagsRowThreeShowsItsWordAndUpdateStoresTheClickedBox)
{
    // Set on the device and not in the registry, so what row 3 shows must come from the device
    // object. The word holds two bits, 0x40000 and 0x1000, which show up as the Fast Reads box and
    // the RS485 mode.
    m_device->m_PortFlags[2] = 0x41000;
    DialogScript::Expect(105, [&](DialogDriver& d) {
        EXPECT_TRUE(d.Checked(CPortFlagsDlg::BoxId(Model::FastReads, 3)));
        for (Model::Column c : {Model::LowLatency, Model::RemapBaud, Model::IgnoreFlush, Model::FastWrites,
                                Model::IgnoreTxPurge, Model::DelayConfig, Model::TimerLogic})
            EXPECT_FALSE(d.Checked(CPortFlagsDlg::BoxId(c, 3))) << c;
        EXPECT_EQ(d.Text(CPortFlagsDlg::ModeListId(3)), "RS485: Half Duplex, End Unit, No Echo");
        EXPECT_EQ(d.Text(CPortFlagsDlg::LabelId(3)), "COM" + m_device->m_strComNumber[2] + ":");
        // The mode list can be used because the fixture's device has flag 0x80.
        EXPECT_TRUE(d.Enabled(CPortFlagsDlg::ModeListId(1)));
        EXPECT_FALSE(d.Enabled(CPortFlagsDlg::BoxId(Model::TimerLogic, 1)));
        // Two reasons for a hidden box: this whole column isn't shown even for a port that exists,
        // while rows 5 and 16 have no port behind them.
        EXPECT_FALSE(d.Visible(CPortFlagsDlg::BoxId(Model::DisablePnp, 1)));
        EXPECT_FALSE(d.Visible(CPortFlagsDlg::BoxId(Model::LowLatency, 5)));
        EXPECT_FALSE(d.Visible(CPortFlagsDlg::LabelId(16)));
        // Every box of a column has the column's tip, rows without a port included.
        CPortFlagsDlg& dlg = d.As<CPortFlagsDlg>();
        const char lowLatency[] = "Low Latency Mode changes the handling of serial data so\nas to reduce latency when "
                                  "communicating with slow serial\ndevices, such as a serial mouse, at the cost of "
                                  "reduced\nperformance at higher baud rates";
        // Row 1 has a port and row 16 has none; both must give the same tip.
        for (int row : {1, 16})
            EXPECT_EQ(dlg.m_ToolTip.GetToolText(d.Item(CPortFlagsDlg::BoxId(Model::LowLatency, row))), lowLatency);
        EXPECT_EQ(dlg.m_ToolTip.GetToolText(d.Item(CPortFlagsDlg::HeaderId(Model::LowLatency))), lowLatency);
        EXPECT_EQ(dlg.m_ToolTip.GetToolText(d.Item(CPortFlagsDlg::BoxId(Model::DelayConfig, 16))),
                  "This feature should only be used by advanced users\nand then only if instructed to do so by "
                  "technical support");
        EXPECT_EQ(dlg.m_ToolTip.GetToolText(d.Item(IDOK)), "Update the device's port flag settings");
        EXPECT_EQ(dlg.m_ToolTip.GetMaxTipWidth(), 500);
        // Ticking this box in row 1 should set 0x2 in the first port's word and leave the other
        // rows alone.
        d.Click(CPortFlagsDlg::BoxId(Model::RemapBaud, 1));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_port_flags_dialog");
        MessageBoxScript::Expect("Do you wish to SAVE these Port Flag Settings?", wxYES);
        d.Click(IDOK);
    });
    CPortFlagsDlg dialog;
    dialog.m_pUnit = &m_unit;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_valueKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // The size goes in as the room available and comes back as the bytes stored: four ports at 4
    // bytes each make 16.
    DWORD words[4] = {}, size = sizeof words;
    EXPECT_EQ(RegQueryValueExA(key, "PortFlags", nullptr, nullptr, reinterpret_cast<BYTE*>(words), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(words[0], 0x2u);
    // Row 3 was not touched, and its word is written back whole, mode bits included.
    EXPECT_EQ(words[2], 0x41000u);

    // Update without a change asks nothing; No writes nothing. Both end with IDOK.
    m_device->m_PortFlags[0] = 0x2;
    DialogScript::Expect(105, [](DialogDriver& d) { d.Click(IDOK); });
    // The second script serves the second pass of the loop below. Its click would set a bit in the
    // second port's word if the answer No were ignored.
    DialogScript::Expect(105, [](DialogDriver& d) {
        d.Click(CPortFlagsDlg::BoxId(Model::LowLatency, 2));
        MessageBoxScript::Expect("Do you wish to SAVE these Port Flag Settings?", wxNO);
        d.Click(IDOK);
    });
    for (int run = 0; run < 2; ++run) {
        CPortFlagsDlg again;
        again.m_pUnit = &m_unit;
        EXPECT_EQ(again.DoModal(), IDOK);
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_valueKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // The earlier query wrote to size, so the room available is given again.
    size = sizeof words;
    EXPECT_EQ(RegQueryValueExA(key, "PortFlags", nullptr, nullptr, reinterpret_cast<BYTE*>(words), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Still 0: the box ticked in row 2 was dropped along with the answer No.
    EXPECT_EQ(words[1], 0u);
}

TEST_F(PortDialogsTest, TheHelpTextShowsTheRightQuoteAndCloses)
{
    DialogScript::Expect(134, [](DialogDriver& d) {
        // Queued from inside the outer script, before the click on 1088. That click opens the help
        // dialog modally and comes back when the inner script has closed it.
        DialogScript::Expect(108, [](DialogDriver& help) {
            CString caption;
            help.Window().GetWindowText(caption);
            EXPECT_EQ(caption, "Tell Me More...");
            // The dialog has two text controls, and just the one that belongs to this help topic
            // is shown.
            EXPECT_TRUE(help.Visible(1174));
            EXPECT_FALSE(help.Visible(1192));
            wxString shown = static_cast<wxStaticText*>(help.Item(1174)->GetWx())->GetLabel();
            // The bytes E2 80 99 are the right single quote, U+2019, in UTF-8. Converting them
            // explicitly keeps the comparison independent of the locale.
            EXPECT_NE(shown.Find(wxString::FromUTF8("Tarnwick\xE2\x80\x99s COM")), wxNOT_FOUND);
            EXPECT_TRUE(shown.StartsWith("Assign COM ports based on converter serial number.\n\n This is"));
            help.Click(IDOK);
        });
        d.Click(1088);
        // Runs after the help dialog has closed and ends the outer one, so DoModal gives IDCANCEL.
        d.Click(IDCANCEL);
    });
    CPortConfigDlg dialog;
    dialog.m_pUnit = &m_unit;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

}  // namespace
