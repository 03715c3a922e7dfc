/*
 * Sets up and takes down the surroundings of an installer test: current folder, modem table,
 * message box hook and end hook. SetUp has to run before a derived fixture does its own
 * preparation, and TearDown undoes the hooks and the folder. Between them, a dialog script is a
 * pair of calls that collects failures and reports them at its end.
 */
#include "dialpreptest.h"

#include "dialprep/duntable.h"
#include "dialprep/installerend.h"
#include "platform/dialup/dialup.h"
#include "platform/dialup/modemstore.h"
#include "platform/mfc/dialogscript.h"
#include "testkit/harness/testenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

void DialprepTest::SetUp()
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here))
        m_oldFolder = here;
    ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));
    CDunTable::Reset();
    // Throwing leaves the code that ended the installer at once, as the end of the process would,
    // and lets a test expect it.
    SetInstallerEndHook([] { throw InstallerEnded(); });
    // The hook captures this fixture, so TearDown must replace it before the object goes.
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

void DialprepTest::ShipModemInstaller(const std::vector<std::string>& infs)
{
    using kelvo::test::ReadFile;
    using kelvo::test::TempPath;
    using kelvo::test::WriteFile;
    const char* bin = std::getenv("KELVO_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    WriteFile(TempPath("dorvane.exe"), ReadFile(std::string(bin) + "/platform/dialup/dorvane"));
    // Only the contents were copied, so the execute permission has to be set here.
    ASSERT_EQ(0, chmod(TempPath("dorvane.exe").c_str(), 0700));
    for (const std::string& inf : infs)
        WriteFile(TempPath(inf), ReadFile(kelvo::test::SourceDir() + "/dialprep/inf/" + inf));
}

bool DialprepTest::DialUpEntryExists(const std::string& name)
{
    RASENTRYA e;
    std::memset(&e, 0, sizeof e);
    // The size tells the call which layout of the record is meant, so it must be set beforehand.
    e.dwSize = sizeof e;
    DWORD room = sizeof e;
    return RasGetEntryPropertiesA(nullptr, name.c_str(), &e, &room, nullptr, nullptr) == 0;
}

void DialprepTest::StartDialogScript()
{
    DialogScript::Install([this](const std::string& f) { m_scriptFailures.push_back(f); });
}

void DialprepTest::EndDialogScript()
{
    // Comes before Uninstall, while the callback that records unfinished steps is still in place.
    DialogScript::CheckDone();
    DialogScript::Uninstall();
    for (const std::string& f : m_scriptFailures)
        ADD_FAILURE() << f;
    m_scriptFailures.clear();
}
