// The dial-up set-up dialog, which only its class name makes: the program keeps it linked
// (the main window's services list it; so does this test); its providers are the files under the dial-up scripts
// folder, its ports those present in the COM port table, and OK waits for both.
#include "kelvo/clients/mozillabase.h"
#include "kelvo/dialogs/linixdialprep.h"
#include "platform/gui/messageboxscript.h"
#include "platform/serial/comportmap.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::SelectChoice;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// Both tests find the dialog's two choice controls by these ids, so they have to match the ids the
// dialog gives them.
const int kProvider = 10298;
const int kSerialPort = 10299;
// The same text is expected whether both choices are missing or just the port.
const char kRefusal[] = "A provider and serial port must be selected.";

// Makes each folder on the way, parents first: "a/b" gives mkdir "a", then "a/b". Starting at 1
// keeps a leading slash from yielding an empty name. Results of mkdir are ignored, so folders left
// by an earlier call with a shared prefix do no harm.
void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0700);
}

// Keeps the order of the control, so a caller that can't rely on that order has to sort.
std::vector<std::string> Entries(wxChoice* choice)
{
    std::vector<std::string> out;
    for (const wxString& s : choice->GetStrings())
        out.push_back(s.utf8_string());
    return out;
}

}  // namespace

TEST(LinixDialPrep, MadeByNameListsProvidersAndPortsAndWantsBoth)
{
    MakeDirs(TempPath("program/spool/ppp/scripts/iridium"));
    MakeDirs(TempPath("program/spool/ppp/scripts/inmarsat/old"));
    CMozillaBase::SetProgramFolder(TempPath("program"));
    WriteFile(TempPath("program/spool/ppp/scripts/iridium/chat.scr"), "");
    // A second chat.scr, one level deeper, shows that the search descends and that equal names are
    // both kept.
    WriteFile(TempPath("program/spool/ppp/scripts/inmarsat/old/chat.scr"), "");
    WriteFile(TempPath("program/spool/ppp/scripts/.hidden"), "");
    WriteFile(TempPath("program/spool/ppp/scripts/globalstar"), "");
    WriteFile(TempPath("ttyS0"), "");
    WriteFile(TempPath("ttyUSB0"), "");
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM3", TempPath("ttyS0")));
    // No file is made at this path, so COM5 is registered but must not be offered below.
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM5", TempPath("absent")));
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM7", TempPath("ttyUSB0")));

    std::unique_ptr<wxObject> object(wxCreateDynamicObject("CLinixDialPrep"));
    auto* dialog = dynamic_cast<CLinixDialPrep*>(object.get());
    ASSERT_NE(nullptr, dialog);
    // Making the object by name creates no native window yet; that takes the Create call that
    // follows.
    EXPECT_EQ(nullptr, dialog->GetHandle());
    ASSERT_TRUE(dialog->Create(nullptr, wxID_ANY, "Dial-up"));

    int rc = kelvo::test::ShowModalWith(*dialog, [](wxDialog& d) {
        std::vector<std::string> providers = Entries(Control<wxChoice>(d, kProvider));
        std::sort(providers.begin(), providers.end());
        // Providers are bare file names without their folders, and a leading dot doesn't hide one.
        EXPECT_EQ((std::vector<std::string>{".hidden", "chat.scr", "chat.scr", "globalstar"}),
                  providers);
        EXPECT_EQ((std::vector<std::string>{"COM3", "COM7"}),
                  Entries(Control<wxChoice>(d, kSerialPort)));
        EXPECT_EQ(wxNOT_FOUND, Control<wxChoice>(d, kProvider)->GetSelection());
        EXPECT_EQ(wxNOT_FOUND, Control<wxChoice>(d, kSerialPort)->GetSelection());

        // The answer is scripted before the click, because the refusal appears while OK is being
        // handled.
        MessageBoxScript::Expect(kRefusal, wxOK);
        Click(d, wxID_OK);
        SelectChoice(d, kProvider, 0);
        MessageBoxScript::Expect(kRefusal, wxOK);
        Click(d, wxID_OK);
        // Index 1 of COM3, COM7 is COM7, the port checked after the dialog closes.
        SelectChoice(d, kSerialPort, 1);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
    EXPECT_EQ("COM7", dialog->GetSerialPort());
    // Index 0 was picked from the unsorted list, so which provider it is can't be asserted.
    EXPECT_FALSE(dialog->GetProvider().empty());
    MessageBoxScript::CheckDone();
}

TEST(LinixDialPrep, NoScriptsFolderAndNoPortsOnlyCancel)
{
    MakeDirs(TempPath("empty"));
    CMozillaBase::SetProgramFolder(TempPath("empty"));
    std::unique_ptr<wxObject> object(wxCreateDynamicObject("CLinixDialPrep"));
    auto* dialog = dynamic_cast<CLinixDialPrep*>(object.get());
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(dialog->Create(nullptr, wxID_ANY, "Dial-up"));
    int rc = kelvo::test::ShowModalWith(*dialog, [](wxDialog& d) {
        // A missing scripts folder gives an empty list, and the dialog still opens.
        EXPECT_EQ(0u, Control<wxChoice>(d, kProvider)->GetCount());
        MessageBoxScript::Expect(kRefusal, wxOK);
        Click(d, wxID_OK);
        // The refused OK leaves the dialog open, so Cancel is what sets the result.
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, rc);
    MessageBoxScript::CheckDone();
}
