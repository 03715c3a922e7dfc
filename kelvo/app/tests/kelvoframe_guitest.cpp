// The main window: its menus and tools, what the posted events do to it, the bounded log,
// closing, the one-transfer-at-a-time rule of the Start command, and web browsing as the
// window's link thread.
#include "appfixture.h"

#include "kelvo/core/kelvoevents.h"
#include "kelvo/app/commandport.h"
#include "kelvo/core/latin1.h"
#include "platform/ipc/broadcastrecorder.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/screenshot.h"

#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/stockitem.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

class FrameTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
        ASSERT_NE(nullptr, frame);
    }

    wxString LogText() const { return frame->GetLogText()->GetValue(); }
    bool StartToolEnabled() const { return frame->GetToolBar()->GetToolEnabled(ID_TOOL_START); }
};

const char* const kBrowseQuestion =
    "Click YES to browse online with compression. Otherwise click NO to browse offline.\n\n"
    "Note: In the next screen you will need to enter the username and password that was "
    "assigned\nto you when your initially registered Lumo.  Make sure you check \"Use Password "
    "Manager to \nremember this password\" to prevent repeated prompts for this information. "
    "Checking this \nsetting will also make it simpler to enter your username and password next "
    "time your run Lumo.";

// Web browsing with a stand-in Firefox first on PATH and the service's profile in the program
// folder. The browser notes when it runs and when it is asked to close, and closes by itself
// once the file Quit() makes exists.
class BrowsingTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        platform::MakeDirs(TempPath("bin"));
        platform::MakeDirs(program + "/profile.Lumo");
        prefs = program + "/profile.Lumo/prefs.js";
        WriteFile(prefs, "user_pref(\"browser.offline\", false);\n");
        marks = TempPath("marks.txt");
        quit = TempPath("quit");
        std::string firefox = TempPath("bin/firefox");
        WriteFile(firefox, "#!/bin/sh\ntrap 'echo closed >> \"" + marks + "\"; exit 0' TERM\n"
                           "echo running >> '" + marks + "'\n"
                           "while [ ! -e '" + quit + "' ]; do sleep 0.05; done\n");
        chmod(firefox.c_str(), 0700);
        setenv("PATH", (TempPath("bin") + ":" + oldPath).c_str(), 1);
    }

    void TearDown() override
    {
        Quit();
        FrameTest::TearDown();
        setenv("PATH", oldPath.c_str(), 1);
    }

    // What the browser said so far.
    std::string Marks() const
    {
        std::string text;
        return platform::ReadFile(marks, text) ? text : std::string();
    }
    void Quit() { WriteFile(quit, ""); }
    bool LumoToolEnabled() const
    {
        frame->GetToolBar()->UpdateWindowUI();
        return frame->GetToolBar()->GetToolEnabled(ID_TOOL_LUMO);
    }
    std::string Ask(const std::string& line)
    {
        return frame->GetCommandPort()->HandleCommandLine(line);
    }

    std::string oldPath;
    std::string prefs;
    std::string marks;
    std::string quit;
};

}  // namespace

TEST_F(FrameTest, MenusToolsAndStatusBar)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(nullptr, bar);
    const char* menus[] = {"&Program", "&Options", "Too&ls", "F&ilters", "&View", "&Help"};
    ASSERT_EQ(6u, bar->GetMenuCount());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(menus[i], bar->GetMenuLabel(i));

    struct Item {
        int id;
        const char* label;
    } items[] = {
        {10002, "&Hide"}, {10238, "&Show"}, {10001, "&Start"}, {10003, "S&top"},
        {10004, "&Force Disconnect"}, {10316, "Export Snapshot"}, {10317, "To Local Computer"},
        {10318, "To Server"}, {10319, "To Support"}, {10321, "To File"},
        {10320, "Import Snapshot"}, {10322, "From Local Computer"}, {10323, "From Server"},
        {10324, "From File"}, {10258, "Registration Wizard..."},
        {10259, "Modem/Dialup Installer..."}, {wxID_EXIT, "&Exit"},
        {wxID_PREFERENCES, "&Settings..."}, {10009, "&Manage Primary Users..."},
        {10010, "Manage &Sub Accounts..."}, {10276, "File &Transfer Control..."},
        {10011, "&Request Tracking Report..."}, {10012, "&View Last Tracking Report..."},
        {10013, "&Weather Observation Report..."}, {10285, "Post a &Blog to Keelwrite"},
        {10014, "&Explore Mail..."}, {10015, "Launch Lumo with Accelerated &Firefox"},
        {10016, "Launch Lumo with Accelerated &Internet Explorer..."},
        {10261, "Launch E-Mail Client"}, {10019, "&Purge Restart Files..."},
        {10020, "&Configure..."}, {10021, "&Manage Tovrand..."}, {10022, "&Clear Log"},
        {10023, "View &Transaction Log..."}, {10024, "View &POP Log"},
        {10025, "View &SMTP Log"}, {10026, "View S&erial Port Log"}, {wxID_HELP, "&Help..."},
        {wxID_ABOUT, "&About..."},
    };
    for (const Item& item : items) {
        wxMenuItem* found = bar->FindItem(item.id);
        ASSERT_NE(nullptr, found) << item.id;
        EXPECT_EQ(item.label, found->GetItemLabel()) << item.id;
        if (!wxIsStockID(item.id)) {  // the library gives its standard items their help texts
            EXPECT_TRUE(found->GetHelp().empty()) << item.id;
        }
    }
    EXPECT_TRUE(bar->FindItem(10015)->IsCheckable());
    EXPECT_TRUE(bar->FindItem(10016)->IsCheckable());

    wxToolBar* tools = frame->GetToolBar();
    ASSERT_NE(nullptr, tools);
    EXPECT_EQ(ID_TOOLBAR, tools->GetId());
    struct Tool {
        int id;
        const char* label;
        const char* help;
    } toolTable[] = {
        {10033, "Start", "Start mail transfer"},
        {10034, "Stop", "Stop transfer and hangup"},
        {10035, "Break", "Force dialup disconnect and hangup"},
        {10036, "E-Mail", "Launch e-mail client"},
        {10037, "Lumo", "Launch turbo charged Lumo browsing"},
        {10038, "Keelwrite", ""},
        {10040, "Spool", "Explore Mailboxes"},
        {10041, "Tovrand", "Download or delete selected Tovrand on the server"},
    };
    for (const Tool& t : toolTable) {
        const wxToolBarToolBase* tool = tools->FindById(t.id);
        ASSERT_NE(nullptr, tool) << t.id;
        EXPECT_EQ(t.label, tool->GetLabel());
        EXPECT_EQ(t.help, tool->GetShortHelp());
        EXPECT_EQ(t.help, tool->GetLongHelp());
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << t.id;
        EXPECT_EQ(32, tool->GetNormalBitmap().GetWidth());
    }
    EXPECT_EQ(8 + 3, static_cast<int>(tools->GetToolsCount())) << "eight tools, three separators";

    EXPECT_EQ(2, frame->GetStatusBar()->GetFieldsCount());
    EXPECT_EQ("powered by Kelvo", frame->GetStatusBar()->GetStatusText(1));
    EXPECT_TRUE(frame->GetIcon().IsOk());

    // The image names the window knows; anything else gives nothing.
    EXPECT_TRUE(frame->GetBitmapResource("Icons/Icon32x32/tovrand32x32.xpm").IsOk());
    EXPECT_FALSE(frame->GetBitmapResource("Icons/Icon32x32/nothing.xpm").IsOk());
    EXPECT_TRUE(frame->GetIconResource("Icons/qtk16x16.xpm").IsOk());
    EXPECT_FALSE(frame->GetIconResource("Icons/Icon32x32/start32x32.xpm").IsOk());
}

TEST_F(FrameTest, PostedEventsChangeTheWindow)
{
    // 30101: the text is appended (also while the window is hidden) and freed by the window.
    frame->GetLogText()->Clear();
    frame->Hide();
    wxCommandEvent* log = new wxCommandEvent(wxEVT_MENU, kelvo_event::LogText);
    log->SetClientData(new wxString("line one\nline two"));
    frame->GetEventHandler()->QueueEvent(log);
    ASSERT_TRUE(PumpUntil([&] { return LogText().Contains("line two"); }));
    EXPECT_EQ("line one\nline two", LogText());

    // 60101 and 60102: the gauges follow.
    Post(kelvo_event::SendProgress, 40);
    Post(kelvo_event::ReceiveProgress, 75);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetReceiveGauge()->GetValue() == 75; }));
    EXPECT_EQ(40, frame->GetSendGauge()->GetValue());

    // 70101 with another value: nothing.
    Post(kelvo_event::TransferEnded, 12345);
    Post(kelvo_event::ClearLog);  // a marker that the events before it were handled
    ASSERT_TRUE(PumpUntil([&] { return LogText().Contains("Press \"Start\""); }));
    EXPECT_EQ(40, frame->GetSendGauge()->GetValue());

    // Every 70101 the window gets, counted before the window's own handler runs.
    int ended = 0;
    frame->Bind(
        wxEVT_MENU,
        [&](wxCommandEvent& event) {
            ++ended;
            event.Skip();
        },
        kelvo_event::TransferEnded);

    // A transfer held at the gateway's login: running, Start disabled.
    kelvo::testkit::SimFaults stall;
    stall.stallCommand = "login";
    stall.stallMs = 1500;
    sim.SetFaults(stall);
    frame->StartTransfer();
    EXPECT_TRUE(frame->IsTransferRunning());
    EXPECT_FALSE(StartToolEnabled());

    // 70101 with 70106: the window is reset.
    Post(kelvo_event::SendProgress, 40);
    Post(kelvo_event::TransferEnded, kelvo_event::TransferFailed);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }));
    EXPECT_TRUE(StartToolEnabled());
    EXPECT_EQ(0, frame->GetSendGauge()->GetValue());
    EXPECT_EQ(0, frame->GetReceiveGauge()->GetValue());
    // The held transfer ends by itself later, and says so.
    ASSERT_TRUE(PumpUntil([&] { return ended == 2; }, 30000));

    // 70101 with 70102: the mail program of the settings starts, the window hides when the
    // settings say so, and the window is reset.
    std::string marker = TempPath("mail-program-ran");
    Settings([&](CRegistry& r) {
        r.Mail.runapptype = 2;
        r.Mail.mailapp = "/usr/bin/touch " + marker;
        r.Mail.hidewhendone = true;
    });
    frame->Show(true);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
    Post(kelvo_event::ReceiveProgress, 90);
    Post(kelvo_event::TransferEnded, kelvo_event::TransferSucceeded);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsShown(); }));
    EXPECT_EQ(0, frame->GetReceiveGauge()->GetValue());
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return access(marker.c_str(), F_OK) == 0; }));

    // The same with hidewhendone off: the window stays as it is.
    Settings([&](CRegistry& r) {
        r.Mail.runapptype = 2;
        r.Mail.mailapp = "/usr/bin/touch " + marker;
        r.Mail.hidewhendone = false;
    });
    frame->Show(true);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
    Post(kelvo_event::TransferEnded, kelvo_event::TransferSucceeded);
    Post(kelvo_event::ClearLog);
    ASSERT_TRUE(PumpUntil([&] { return LogText().StartsWith("\nPress"); }));
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(FrameTest, LogTextIsCutPastItsLimit)
{
    struct Case {
        long length;
        long cut;
    } cases[] = {{0, 0}, {1048575, 0}, {1048576, 0}, {1048577, 102400}, {5000000, 102400}};
    for (const Case& c : cases)
        EXPECT_EQ(c.cut, CKelvoFrame::LogTrimCount(c.length)) << c.length;

    // The real control: exactly at the limit nothing is cut; one more and the next append
    // first removes the oldest 102,400 characters.
    wxTextCtrl* text = frame->GetLogText();
    std::string big(CKelvoFrame::LogTextLimit, 'a');
    big[0] = 'X';
    big[CKelvoFrame::LogTextCut] = 'Y';
    text->ChangeValue(FromLatin1(big));
    ASSERT_EQ(CKelvoFrame::LogTextLimit, text->GetLastPosition());
    frame->AppendLogText("b");
    EXPECT_EQ(CKelvoFrame::LogTextLimit + 1, text->GetLastPosition());
    EXPECT_EQ("X", text->GetRange(0, 1));
    frame->AppendLogText("c");
    EXPECT_EQ(CKelvoFrame::LogTextLimit + 2 - CKelvoFrame::LogTextCut, text->GetLastPosition());
    EXPECT_EQ("Y", text->GetRange(0, 1));
    EXPECT_EQ("bc", text->GetRange(text->GetLastPosition() - 2, text->GetLastPosition()));
    text->Clear();
}

TEST_F(FrameTest, StartTwiceRunsOneTransfer)
{
    // Both requests are in the queue before the first is handled: the second finds the
    // transfer running and does nothing.
    Post(ID_TOOL_START);
    Post(ID_MENU_START);
    ASSERT_TRUE(PumpUntil([&] { return frame->TransferRequestsHandled() == 2; }));
    EXPECT_TRUE(frame->IsTransferRunning());
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 30000));
    EXPECT_TRUE(StartToolEnabled());
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 30000));
    EXPECT_EQ(1, sim.ConnectionsAccepted());
    // Start again once it has ended: a second transfer.
    Post(ID_TOOL_START);
    ASSERT_TRUE(PumpUntil([&] { return frame->TransferRequestsHandled() == 3; }));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 30000));
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsAccepted() == 2; }, 30000));
}

TEST_F(FrameTest, StopWithoutTransferStillResets)
{
    Post(kelvo_event::SendProgress, 30);
    Post(ID_TOOL_STOP);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetSendGauge()->GetValue() == 0; }));
    EXPECT_TRUE(StartToolEnabled());
    EXPECT_FALSE(frame->IsTransferRunning());
}

TEST_F(FrameTest, ClosingOnlyHides)
{
    ASSERT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->Close(false)) << "the close request is vetoed";
    kelvo::test::PumpPending();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame, app->GetFrame());
    EXPECT_FALSE(app->GetPop3Server()->GetPort().empty()) << "the servers run on";

    // Hide and Show commands; Show clears the log through the application.
    Post(ID_MENU_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
    Post(ID_MENU_HIDE);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsShown(); }));

    // A close that cannot be refused (the desktop session ends) ends the program.
    frame->Close(true);
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(nullptr, app->GetFrame());
    EXPECT_EQ(nullptr, app->GetPop3Server());
    frame = nullptr;
}

TEST_F(FrameTest, ViewMenuShowsTheLogFiles)
{
    CInit ini;
    WriteFile(ini.GetSmtpLogPath(), "smtp said\r\nbye");
    frame->GetLogText()->Clear();
    Post(ID_MENU_VIEW_SMTP_LOG);
    ASSERT_TRUE(PumpUntil([&] { return LogText().Contains("bye"); }));
    EXPECT_EQ("smtp said\nbye\n", LogText());

    // The weather item does nothing; About shows the program's version.
    frame->GetLogText()->Clear();
    Post(ID_MENU_WEATHER);
    wxString version;
    kelvo::test::DialogScript::Expect("CAbout", [&](wxDialog& about) {
        version = kelvo::test::GetText(about, 10168);
        kelvo::test::Click(about, wxID_OK);
    });
    Post(wxID_ABOUT);
    ASSERT_TRUE(PumpUntil([&] { return kelvo::test::DialogScript::Pending() == 0 && !version.empty(); }));
    EXPECT_EQ("Kelvo Version 2.34", version);
    EXPECT_EQ("", LogText());
}

TEST_F(FrameTest, TheDialupInstallerItemRunsTheInstallerOfTheProgramFolder)
{
    // The build links the installer into kelvo's folder as "dialprep.exe"; here a stand-in
    // that notes it ran, without arguments.
    const std::string folder = program;  // kelvo's program folder
    const std::string marker = kelvo::test::TempPath("installer-ran");
    kelvo::test::WriteFile(folder + "/dialprep.exe",
                           "#!/bin/sh\necho \"ran $#\" > '" + marker + ".tmp' && mv '" + marker +
                               ".tmp' '" + marker + "'\n");
    ASSERT_EQ(0, chmod((folder + "/dialprep.exe").c_str(), 0700));
    Post(ID_MENU_DIALUP_INSTALLER);
    struct stat st {};
    EXPECT_TRUE(PumpUntil([&] {
        return stat(marker.c_str(), &st) == 0 && kelvo::test::ReadFile(marker) == "ran 0\n";
    }));
}

TEST_F(FrameTest, ScreenshotOfTheMainWindow)
{
    frame->Show(true);
    frame->Raise();
    frame->SetSize(640, 420);
    wxLogMessage("Mail transaction complete");
    Post(kelvo_event::SendProgress, 100);
    Post(kelvo_event::ReceiveProgress, 60);
    PumpUntil([&] { return frame->GetReceiveGauge()->GetValue() == 60; });
    kelvo::test::SaveScreenshot(frame, "mainwindow");
}

TEST_F(BrowsingTest, OnlineBrowsingHoldsTheLinkUntilTheBrowserCloses)
{
    MessageBoxScript::Expect(kBrowseQuestion, wxYES);
    Post(ID_TOOL_LUMO);
    ASSERT_TRUE(PumpUntil([&] { return Marks() == "running\n"; }, 30000));
    EXPECT_EQ("Confirm Browse Online", MessageBoxScript::Shown().at(0).caption);
    EXPECT_TRUE(frame->HasLinkThread());
    EXPECT_TRUE(PumpUntil([&] { return !frame->IsShown(); })) << "browsing hides the window";
    EXPECT_FALSE(LumoToolEnabled());
    EXPECT_EQ("user_pref(\"browser.offline\", false);\n", ReadFile(prefs));

    // Held by web browsing: a second launch, "dialup" and "hangup" leave it alone.
    Post(ID_TOOL_LUMO);  // no question: nothing happens
    EXPECT_EQ("warning: already connected\r\n", Ask("dialup\r\n"));
    EXPECT_EQ("warning: previously disconnected\r\n", Ask("hangup\r\n"));
    EXPECT_EQ("network down\r\n", Ask("status\r\n")) << "a network connection is no dial-up";
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ("running\n", Marks());
    EXPECT_TRUE(frame->HasLinkThread());

    // The user closes the browser: good-bye, the link thread is gone.
    Quit();
    ASSERT_TRUE(PumpUntil([&] { return !frame->HasLinkThread(); }, 30000));
    EXPECT_TRUE(LumoToolEnabled());
    EXPECT_TRUE(sim.WaitUntil([&] { return !Commands("BYE").empty(); }, 30000));
    ASSERT_EQ(1u, Commands("login").size());
    EXPECT_EQ(0u, Commands("login")[0].find("login bob builder ")) << Commands("login")[0];
    EXPECT_NE(std::string::npos, Commands("login")[0].find(" 99 ")) << "the web-browsing code";

    // A start request that comes when no web-browsing thread is held starts nothing.
    std::string started = TempPath("started");
    wxCommandEvent* run = new wxCommandEvent(wxEVT_MENU, kelvo_event::LinkThread);
    run->SetExtraLong(kelvo_event::LinkThreadRun);
    run->SetString(FromLatin1("/usr/bin/touch " + started));
    frame->GetEventHandler()->QueueEvent(run);
    Post(kelvo_event::ClearLog);
    ASSERT_TRUE(PumpUntil([&] { return LogText().StartsWith("\nPress"); }));
    PumpUntil([] { return false; }, 200);
    EXPECT_NE(0, access(started.c_str(), F_OK));
}

TEST_F(BrowsingTest, ExitWhileBrowsingEndsTheBrowsingFirst)
{
    MessageBoxScript::Expect(kBrowseQuestion, wxYES);
    Post(ID_TOOL_LUMO);
    ASSERT_TRUE(PumpUntil([&] { return Marks() == "running\n"; }, 30000));
    ASSERT_TRUE(frame->HasLinkThread());

    // The program ends only after the browser was asked to close, the good-bye was sent and
    // the browsing session has ended (its end announced).
    platform::ipc::BroadcastRecorder notices;
    app->Kill();
    EXPECT_EQ(nullptr, app->GetFrame());
    ASSERT_EQ(1u, notices.Messages().size());
    EXPECT_EQ(2u, notices.Messages()[0].wParam);
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return Marks() == "running\nclosed\n"; }));
    EXPECT_TRUE(sim.WaitUntil([&] { return Commands("BYE").size() == 1; }, 30000));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;
}

TEST_F(BrowsingTest, TheAnswerChoosesTheModeAndAMissingBrowserIsSaid)
{
    // Cancel: nothing.
    MessageBoxScript::Expect(kBrowseQuestion, wxCANCEL);
    Post(ID_TOOL_LUMO);
    ASSERT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 1; }));
    EXPECT_FALSE(frame->HasLinkThread());

    // No: offline, without the gateway.
    MessageBoxScript::Expect(kBrowseQuestion, wxNO);
    Post(ID_TOOL_LUMO);
    ASSERT_TRUE(PumpUntil([&] { return Marks() == "running\n"; }, 30000));
    EXPECT_EQ("user_pref(\"browser.offline\", true);\n", ReadFile(prefs));
    Quit();
    ASSERT_TRUE(PumpUntil([&] { return !frame->HasLinkThread(); }, 30000));
    EXPECT_EQ(0, sim.ConnectionsAccepted());

    // No browser: said, and nothing is held.
    setenv("PATH", TempPath("empty").c_str(), 1);
    MessageBoxScript::Expect(kBrowseQuestion, wxYES);
    MessageBoxScript::Expect("Firefox is not installed.  Please install the program and try "
                             "again. Firefox can be downloaded from "
                             "https://www.mozilla.org/firefox/.",
                             wxOK);
    Post(ID_MENU_LUMO_FIREFOX);
    ASSERT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 4; }));
    EXPECT_FALSE(frame->HasLinkThread());
    EXPECT_EQ(0, CRegistry().Misc.toolbarlumoapp);

    // The browser items store the choice first, also while a dialer link is held; then
    // nothing happens.
    EXPECT_EQ("connected 5\r\n", Ask("dialup\r\n"));
    Post(ID_MENU_LUMO_IE);
    Post(kelvo_event::ClearLog);
    ASSERT_TRUE(PumpUntil([&] { return LogText().StartsWith("\nPress"); }));
    EXPECT_EQ(1, CRegistry().Misc.toolbarlumoapp);
    EXPECT_TRUE(frame->HasLinkThread());
    EXPECT_EQ("disconnected\r\n", Ask("hangup\r\n"));
    EXPECT_FALSE(frame->HasLinkThread());
}
