#include "dialpreptest.h"

#include "dialprep/duntable.h"
#include "dialprep/installerend.h"
#include "platform/dialup/modemstore.h"
#include "testkit/harness/testenv.h"

#include <unistd.h>

#include <climits>

void DialprepTest::SetUp()
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here))
        m_oldFolder = here;
    ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));
    CDunTable::Reset();
    SetInstallerEndHook([] { throw InstallerEnded(); });
    m_oldHook = platform::gui::SetMessageBoxHook(
        [this](const wxString& message, const wxString& caption, long, wxWindow*) {
            boxes.push_back(std::string(message.mb_str(wxConvISO8859_1)));
            captions.push_back(std::string(caption.mb_str(wxConvISO8859_1)));
            return wxOK;
        });
}

void DialprepTest::TearDown()
{
    platform::gui::SetMessageBoxHook(m_oldHook);
    SetInstallerEndHook(nullptr);
    if (!m_oldFolder.empty()) {
        EXPECT_EQ(0, chdir(m_oldFolder.c_str()));
    }
}

void DialprepTest::WriteProviderList(const std::string& text)
{
    kelvo::test::WriteFile(kelvo::test::TempPath("dialprep.ini"), text);
}

int DialprepTest::InstallModem(const std::string& name, const std::string& port, unsigned rate,
                               const std::string& userInit)
{
    platform::dialup::InstalledModem m;
    m.friendlyName = name;
    m.attachedTo = port;
    m.rate = rate;
    m.userInit = userInit;
    return platform::dialup::ModemStore::Install(m);
}
