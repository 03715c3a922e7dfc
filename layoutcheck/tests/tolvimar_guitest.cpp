// Every window of the firmware wizard laid out on the display: its selection, progress and
// results pages as the wizard shows them for a run that chose its ports on the first page.
#include "layoutcheck/tests/review.h"
#include "platform/mfc/afx.h"
#include "platform/mfc/dialogscript.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/resource.h"
#include "tolvimar/wizard.h"

#include <gtest/gtest.h>

#include <set>

TEST(TolvimarLayout, EveryWindowFitsItsControls)
{
    DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
    OrrindaleAddResources();
    std::set<UINT> reviewed;
    {
        COrrindaleApp app;
        app.SetCommandLine("/B");
        ASSERT_TRUE(app.PrepareStart());
        CWizard wizard(&app);
        layoutcheck::ReviewPages(wizard, "Firmware wizard", reviewed);
    }
    layoutcheck::ReviewTemplatesLeft(reviewed);
    DialogScript::Uninstall();
}
