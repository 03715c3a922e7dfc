// The main of the GUI tests: the GUI library started without a window, its log on standard
// error, its assertions and unexpected message boxes failing the test, and every test in its
// own temporary folder (testenv.h).
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/gui/promptscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The GUI tests' application: started but never shown.
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wxWidgets assertion \"" << cond.utf8_string() << "\" failed in "
        << func.utf8_string() << (msg.empty() ? "" : ": ") << msg.utf8_string();
}

// Checks the message-box, prompt and dialog scripts at the end of every test.
class MessageBoxListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        MessageBoxScript::CheckDone();
        PromptScript::CheckDone();
        kelvo::test::DialogScript::CheckDone();
    }
};

// The toolkit reads HOME and the XDG folders once, when it starts, before any test has its
// own folder: give it a folder of this run so it never writes to the user's, and keep its
// settings and accessibility bus out of the way.
std::string PrepareToolkitHome()
{
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/kelvo-guitest-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    platform::MakeDirs(dir + "/home", 0700);
    platform::MakeDirs(dir + "/run", 0700);
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(name);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return dir;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    kelvo::test::InstallTestEnvironment();
    ::testing::UnitTest::GetInstance()->listeners().Append(new MessageBoxListener);
    MessageBoxScript::Install(
        [](const std::string& failure) { ADD_FAILURE_AT("message box script", -1) << failure; });
    PromptScript::Install(
        [](const std::string& failure) { ADD_FAILURE_AT("prompt script", -1) << failure; });

    std::string toolkitHome = PrepareToolkitHome();
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the GUI library (is DISPLAY set? run under xvfb-run)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->CallOnInit();
    kelvo::test::DialogScript::Install();

    // An event loop that is active for the whole run, as in a program: the pump of guitest.h
    // drives it, and code that asks for the active loop finds one.
    int rc;
    {
        std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
        wxEventLoopActivator active(loop.get());
        rc = RUN_ALL_TESTS();
    }

    wxTheApp->OnExit();
    wxEntryCleanup();
    if (!std::getenv("KELVO_KEEP_TEST_DIRS") &&
        std::system(("rm -rf '" + toolkitHome + "'").c_str()) != 0)
        std::fprintf(stderr, "warning: could not remove %s\n", toolkitHome.c_str());
    return kelvo::test::RunResult(rc);
}
