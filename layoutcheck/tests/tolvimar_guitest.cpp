// Every window of the firmware wizard laid out on the display: its selection, progress and
// results pages as the wizard shows them for a run that chose its ports on the first page.
#include "layoutcheck/tests/review.h"
#include "platform/mfc/afx.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/resources.h"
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
        ASSERT_TRUE(wizard.Create());
        for (int i = 0; i < wizard.GetPageCount(); ++i) {
            ASSERT_TRUE(wizard.SetActivePage(i));
            reviewed.insert(wizard.GetPage(i)->GetTemplateId());
            layoutcheck::Review(wizard.GetWx(), "Firmware wizard, page " + std::to_string(i + 1) + " (template " +
                                                    std::to_string(wizard.GetPage(i)->GetTemplateId()) + ")");
        }
    }
    for (UINT id : AfxDialogTemplateIds()) {
        if (reviewed.count(id))
            continue;
        CDialog d(id);
        ASSERT_TRUE(d.Create(id));
        layoutcheck::Review(d.GetWx(), "template " + std::to_string(id));
        d.DestroyWindow();
    }
    DialogScript::Uninstall();
}
