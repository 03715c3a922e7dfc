// Every window of the adapter utility laid out on the display: the property sheet with each of
// its pages, the dialogs of the General page and the tools, the help text and the uninstaller.
// The dialogs are the utility's own classes with a 16-port adapter where they show one; the
// windows that need a live adapter port show their templates as the utility opens them.
#include "layoutcheck/tests/review.h"
#include "platform/mfc/dialogscript.h"
#include "tarnwick/debugleveldlg.h"
#include "tarnwick/helpdlg.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portconfigdlg.h"
#include "tarnwick/portflagsdlg.h"
#include "tarnwick/portinfodlg.h"
#include "tarnwick/portstatusdlg.h"
#include "tarnwick/porttestdlg.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/tests/adapterreplies.h"
#include "tarnwick/toolsresource.h"
#include "tarnwick/wirediagramdlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

class TarnwickLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        OsFlags = OS_NT | OS_NT5;
        m_device = new CTarnwick(TARNWICK_TYPE_SERIAL);
        ReplyPlan desc;
        desc.ports = 16;
        desc.flags = 0x80;
        ASSERT_TRUE(m_device->Fill(1, MakeReplies(desc)));
        m_unit.Add(m_device);
    }
    void TearDown() override
    {
        DialogScript::Uninstall();
        delete m_device;
    }

    // Makes the dialog as the utility does (its own initialisation runs), reviews it and
    // closes it.
    void ReviewDialog(CDialog& dialog, const char* name)
    {
        SCOPED_TRACE(name);
        m_reviewed.insert(dialog.GetTemplateId());
        ASSERT_TRUE(dialog.Create(dialog.GetTemplateId()));
        ASSERT_NE(dialog.m_hWnd, nullptr) << name << " closed itself";
        layoutcheck::Review(dialog.GetWx(), name);
        dialog.DestroyWindow();
    }

    // A dialog of the General page, shown for the unit's adapter.
    template <class Dialog>
    void ReviewWithUnit(const char* name)
    {
        Dialog d;
        d.m_pUnit = &m_unit;
        ReviewDialog(d, name);
    }

    CTarnwick* m_device = nullptr;
    CTarnwickUnit m_unit;
    std::set<UINT> m_reviewed;
};

TEST_F(TarnwickLayout, EveryWindowFitsItsControls)
{
    {
        CTarnSheet sheet;
        layoutcheck::ReviewPages(sheet, "Tarnwick sheet", m_reviewed);
    }
    ReviewWithUnit<CPortInfoDlg>("Information");
    ReviewWithUnit<CPortConfigDlg>("Configuration");
    ReviewWithUnit<CPortFlagsDlg>("Port Flag Configuration");
    ReviewWithUnit<CPortTestDlg>("Confidence Test");
    {
        CDebugLevelDlg d;
        ReviewDialog(d, "Debug Zones");
    }
    {
        // Without a unit it shows its template as it opens, before the first poll.
        CPortStatusDlg d(nullptr, 3);
        ReviewDialog(d, "Port Status");
    }
    {
        CWireDiagramDlg d;
        ReviewDialog(d, "Loopback Plug Wiring Diagrams");
    }
    for (int topic : {0, 1, 2}) {
        CHelpDlg d(nullptr, topic);
        ReviewDialog(d, ("Tell Me More, topic " + std::to_string(topic)).c_str());
    }
    // The templates the utility shows only with a live port, as they open.
    TarnwickAddToolResources();
    layoutcheck::ReviewTemplatesLeft(m_reviewed);
}

}  // namespace
