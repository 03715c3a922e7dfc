// Every window of the dial-up installer laid out on the display: each page of its wizard with
// the shipped licence and provider list, the dialogs, and the floppy page it keeps but never
// shows.
#include "dialprep/dialprepresources.h"
#include "dialprep/duntable.h"
#include "dialprep/nodialupdlg.h"
#include "dialprep/nokwenapp.h"
#include "dialprep/nokwendlg.h"
#include "dialprep/resource.h"
#include "dialprep/tests/dialpreptest.h"
#include "layoutcheck/tests/review.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

class DialprepLayout : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        const std::string dist = std::string(std::getenv("KELVO_SOURCE_DIR")) + "/dialprep/dist/";
        for (const char* file : {"license.txt", "dialprep.ini"})
            kelvo::test::WriteFile(kelvo::test::TempPath(file), kelvo::test::ReadFile(dist + file));
        // A Pactor provider chosen: the dial-up page shows its call sign and radio too.
        InstallModem("SCS Pactor Modem", "COM9", 57600);
        CDunTable::SetChosenNames("SCS Pactor Modem", "Pactor Vosk");
        StartDialogScript();
    }
    void TearDown() override
    {
        EndDialogScript();
        DialprepTest::TearDown();
    }
};

TEST_F(DialprepLayout, EveryWindowFitsItsControls)
{
    std::set<UINT> reviewed;
    {
        CNokwenDlg wizard(CNokwenApp::kCaption);
        layoutcheck::ReviewPages(wizard, "Installer wizard", reviewed);
    }
    {
        CNoDialUpDlg d;
        reviewed.insert(d.GetTemplateId());
        ASSERT_TRUE(d.Create(d.GetTemplateId()));
        layoutcheck::Review(d.GetWx(), "No dial-up networking");
        d.DestroyWindow();
    }
    layoutcheck::ReviewTemplatesLeft(reviewed);
}

}  // namespace
