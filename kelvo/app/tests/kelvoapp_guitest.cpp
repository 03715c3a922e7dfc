// Start-up and shutdown of the program, the automatic-transfer timer, and documents opened for
// worker threads on the main thread.
#include "appfixture.h"

#include "kelvo/app/commandport.h"
#include "kelvo/clients/internetexplorer.h"
#include "kelvo/clients/mozillabase.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/robot/trackreport.h"
#include "platform/common/moduletable.h"
#include "platform/dialup/phonebook.h"
#include "platform/registry/registry.h"

#include <wx/mimetype.h>
#include <wx/stream.h>
#include <wx/textctrl.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace apptest;

namespace {

// Goes through a CIniBase of its own on the given path, so a check does not depend on an ini
// object held by the running program.
std::string IniValue(const std::string& file, const char* section, const char* key)
{
    std::string value;
    CIniBase(file).ReadProfileString(section, key, "", value);
    return value;
}

// F_OK asks for existence alone, so a file that cannot be read still counts. A link whose target
// is gone does not.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Creates the key if needed and stores the bytes exactly as given, so a caller writing REG_SZ must
// put the terminating zero into data itself. A failed ASSERT leaves this helper but not the test
// that called it.
void SetValue(const char* key, const char* name, DWORD type, const std::string& data)
{
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &h, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, name, 0, type,
                                            reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
    RegCloseKey(h);
}

// The value's bytes, or "(none)".
std::string GetValue(const char* key, const char* name)
{
    HKEY h = nullptr;
    // A key that cannot be opened reads the same as a value that does not exist, so callers can
    // check a removed value without caring whether its key went too.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "(none)";
    DWORD type = 0, size = 0;
    std::string data = "(none)";
    // The first query passes no buffer and learns the size; the second fills a string of that
    // size. An empty value skips the second query and comes back as "", which stays distinct from
    // "(none)". The terminating zero of a REG_SZ is kept, so the expected strings carry one as
    // well.
    if (RegQueryValueExA(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.assign(size, '\0');
        if (size && RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data[0]),
                                     &size) != ERROR_SUCCESS)
            data = "(unreadable)";
    }
    RegCloseKey(h);
    return data;
}

}  // namespace

TEST_F(AppTest, NormalStartCreatesWindowServersAndFolders)
{
    ASSERT_TRUE(Start({"go"}));  // any word but "setup" and "minimized" starts normally
    // Compares just the leading part, so a trailing slash on the program directory makes no
    // difference.
    EXPECT_EQ(program, app->GetProgramDirectory().substr(0, program.size()));
    // Brings both forms of the folder to one: "/a/spool" and "/a/spool/" are each compared as
    // "/a/spool/".
    EXPECT_EQ(spool + "/", app->GetSpoolDirectory().back() == '/' ? app->GetSpoolDirectory()
                                                                   : app->GetSpoolDirectory() + "/");
    EXPECT_EQ(spool + "/Kelvo.Ini", app->GetMainIniPath());
    EXPECT_EQ(spool + "/Net.Ini", app->GetNetIniPath());
    EXPECT_EQ(spool + "/snapshot.ini", app->GetSnapshotIniPath().utf8_string());
    // The application object and the static CInit have to agree on the path, since the servers'
    // settings and passwords are looked up through CInit.
    EXPECT_EQ(spool + "/Kelvo.Ini", CInit::GetMainIniPath());

    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->IsShown());
    // 500 by 400, wider where the desktop's tool bar needs it.
    EXPECT_EQ(400, frame->GetSize().y);
    EXPECT_GE(frame->GetSize().x, 500);
    EXPECT_GE(frame->GetSize().x, frame->GetMinSize().x);
    {
        CRegistry settings;
        EXPECT_EQ(settings.Agent.AppName + " - " + settings.Agent.CompanyName + " Edition",
                  frame->GetTitle());
    }
    EXPECT_FALSE(app->GetPop3Server()->GetPort().empty());
    EXPECT_FALSE(app->GetSmtpServer()->GetPort().empty());
    ASSERT_NE(nullptr, app->GetLogMonitor());

    // The mail-client set-up: the local servers know the account, the mail path and domain.
    EXPECT_EQ("ship.example", IniValue(app->GetMainIniPath(), "All", "Domain0"));
    EXPECT_EQ("1", IniValue(app->GetMainIniPath(), "SMTP", "Relay"));
    std::string password;
    EXPECT_TRUE(CInit().LookupPassword("bob", password));
    EXPECT_EQ("builder", password);

    // The diagnostic library is installed with the platform: no failure to note.
    EXPECT_FALSE(frame->GetLogText()->GetValue().Contains("Failed to load"));
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
    EXPECT_FALSE(app->GetAutoTransferTimer().IsRunning());
}

TEST_F(AppTest, AMissingDiagnosticLibraryIsNotedInTheLogOnly)
{
    // The table of exports outlives this test, so it is put back right after Start and before the
    // first ASSERT. An early return in between would leave the library unavailable to later tests.
    platform::TakeAwayExport("harrowdek.dll", nullptr);
    bool started = Start({});
    platform::RestoreExports();
    ASSERT_TRUE(started);
    CKelvoFrame* frame = app->GetFrame();
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->GetLogText()->GetValue().Contains("Failed to load harrowdek"));
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
}

TEST_F(AppTest, ACommandPortHeldByAnotherProgramIsNotedInTheLog)
{
    // Another program listens on the port first.
    int taken = 0;
    // Returns the listening descriptor, negative on failure, and puts the chosen port in taken.
    // The descriptor stays open until the end of the test, so the port is occupied for the whole
    // start.
    int other = kelvo::test::HoldLoopbackPort(true, taken);
    ASSERT_GE(other, 0);
    // The port is a static setting, so the default is restored before the result of Start is
    // asserted; otherwise a failed start would pass this port on to later tests.
    CCommandPort::SetServerPort(taken);
    bool started = Start({});
    CCommandPort::SetServerPort(CCommandPort::DefaultPort);
    ASSERT_TRUE(started);
    wxString log = app->GetFrame()->GetLogText()->GetValue();
    EXPECT_TRUE(log.Contains(wxString::Format(
        "The command port 127.0.0.1:%d cannot be opened (another program is listening on it)",
        taken)))
        << log;
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
    close(other);
}

TEST_F(AppTest, StartRepairsBrowsingLeftoversAndNamesTheProgramFolder)
{
    // A web-browsing run that never ended left Internet Explorer pointed at the service's
    // proxy, with the user's own values kept aside.
    const char* settingsKey = CInternetExplorer::SettingsKey;
    // Two saved entries cover both ways back. ProxyServer is marked present, so its old text must
    // return; ProxyEnable keeps its default flag, so the repair has to delete the value instead of
    // writing one.
    std::vector<CInternetExplorer::Saved> saved(2);
    saved[0].name = "ProxyServer";
    saved[0].present = true;
    saved[0].type = REG_SZ;
    saved[0].data = std::string("user.example:8080") + '\0';
    saved[1].name = "ProxyEnable";  // the user had none
    SetValue(settingsKey, "ProxyServer", REG_SZ, std::string("lumo.example:3120") + '\0');
    // The explicit length 4 is needed because the constructor would otherwise stop at the first
    // zero byte. The four bytes are the DWORD 1 in little-endian order.
    SetValue(settingsKey, "ProxyEnable", REG_DWORD, std::string("\1\0\0\0", 4));
    SetValue(CInternetExplorer::SavedKey, CInternetExplorer::SavedValue, REG_BINARY,
             CInternetExplorer::EncodeSaved(saved));

    // The program folder comes from the program's own path here, not from MYAPPDIR.
    unsetenv("MYAPPDIR");
    ASSERT_TRUE(Start());
    EXPECT_EQ(std::string("user.example:8080") + '\0', GetValue(settingsKey, "ProxyServer"));
    EXPECT_EQ("(none)", GetValue(settingsKey, "ProxyEnable"));
    // The saved record has to go once it is used. If it stayed, a later start would find it again
    // and put old values over the user's newer ones.
    EXPECT_EQ("(none)", GetValue(CInternetExplorer::SavedKey, CInternetExplorer::SavedValue));
    // The mail clients' and browsers' folders are the program's.
    EXPECT_EQ(program, CMozillaBase::GetProgramFolder());
}

TEST_F(AppTest, AProgramFolderThatCannotBeFoundStopsTheStartWithAnError)
{
    // The text in says shows which source was tried: the name the program was started with when
    // MYAPPDIR is unset, and the folder itself when it is set. The second row's "kelvo" therefore
    // does not appear in its detail.
    const struct {
        const char* myAppDir;  // null: unset
        const char* argv0;
        const char* says;
    } cases[] = {
        {nullptr, "kelvo-not-on-path", "(started as \"kelvo-not-on-path\")"},
        {"/nonexistent-kelvo-folder", "kelvo", "(/nonexistent-kelvo-folder is no folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        if (c.myAppDir)
            setenv("MYAPPDIR", c.myAppDir, 1);
        else
            unsetenv("MYAPPDIR");
        // Start shows the box before it returns, so the answer has to be waiting beforehand.
        MessageBoxScript::Expect(
            wxString("The program folder of kelvo cannot be found ") + c.says +
                ". Start kelvo by its full path, put its folder on PATH, or set MYAPPDIR to the "
                "folder that holds it.",
            wxOK);
        EXPECT_FALSE(app->Start(c.argv0, {}));
        EXPECT_EQ(nullptr, app->GetFrame());
        EXPECT_EQ("", app->GetSpoolDirectory()) << "no spool folder at the file-system root";
        // The same application object serves both rows, so the failed start is wound up before the
        // next one. OnExit must therefore cope with a start that never got as far as a window.
        app->OnExit();
    }
}

TEST_F(AppTest, TheBzip2StreamsAreFoundByTheToolkit)
{
    ASSERT_TRUE(Start());
    const wxFilterClassFactory* bzip = wxFilterClassFactory::Find(".bz2", wxSTREAM_FILEEXT);
    ASSERT_NE(nullptr, bzip);
    // Comparing the pointers shows that one factory answers for the file extension and for the
    // protocol name.
    EXPECT_EQ(bzip, wxFilterClassFactory::Find("bzip2", wxSTREAM_PROTOCOL));
}

TEST_F(AppTest, SpoolFolderFromTheMachineWideValue)
{
    std::string elsewhere = TempPath("data");
    platform::MakeDirs(elsewhere + "/spool");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvo", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The size includes the terminating zero that c_str() supplies, as a REG_SZ value needs.
    RegSetValueExA(key, "SpoolDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(elsewhere.c_str()),
                   static_cast<DWORD>(elsewhere.size() + 1));
    RegCloseKey(key);
    // The spool files have to exist in the new folder before Start, because the main ini is then
    // read from there.
    WriteSpool(elsewhere + "/spool");
    ASSERT_TRUE(Start({"minimized"}));
    EXPECT_EQ(elsewhere + "/spool/Kelvo.Ini", app->GetMainIniPath());
    // The two folders have different roots: peers follow the spool folder to its new place, while
    // scripts stay under the program folder. The added slash matches the expected text, as both
    // getters return the path without one.
    EXPECT_EQ(elsewhere + "/spool/ppp/peers/", app->GetPeersDirectory() + "/");
    EXPECT_EQ(program + "/spool/ppp/scripts/", app->GetScriptsDirectory() + "/");
    EXPECT_FALSE(frame->IsShown()) << "\"minimized\" starts hidden";
}

TEST_F(AppTest, AutomaticTransferTimerFollowsTheSettings)
{
    Settings([](CRegistry& r) {
        r.Tracking.AutomaticUpdates = true;
        r.Tracking.UpdateInterval = 60;
    });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(app->GetAutoTransferTimer().IsRunning());
    // The setting is in minutes and the timer in milliseconds: 60 * 60 * 1000 = 3600000.
    EXPECT_EQ(3600000, app->GetAutoTransferTimer().GetInterval());
    EXPECT_FALSE(app->GetAutoTransferTimer().IsOneShot());

    // A tick posts Start to the main window, which runs a transfer.
    wxTimerEvent tick(const_cast<wxTimer&>(app->GetAutoTransferTimer()));
    app->ProcessEvent(tick);
    // ProcessEvent has returned by now, but the handler only posts to the window, so the request
    // is counted once the loop has run. Waiting next for the transfer to finish keeps the settings
    // changes below from meeting a transfer still under way.
    ASSERT_TRUE(PumpUntil([&] { return frame->TransferRequestsHandled() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 30000));
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsAccepted() == 1; }, 30000));

    // An interval longer than the timer can count waits as long as it can.
    Settings([](CRegistry& r) { r.Tracking.UpdateInterval = 1000000; });
    app->RestartAutoTransferTimer();
    EXPECT_EQ(INT_MAX, app->GetAutoTransferTimer().GetInterval());

    Settings([](CRegistry& r) { r.Tracking.AutomaticUpdates = false; });
    // The restart also has to stop a timer that is already running, not just decline to start a
    // new one.
    app->RestartAutoTransferTimer();
    EXPECT_FALSE(app->GetAutoTransferTimer().IsRunning());
}

TEST_F(AppTest, ExitAsksFirstAndOnlyYesEnds)
{
    ASSERT_TRUE(Start());
    const char* question = "You should never exit this program. Doing so will prevent your "
                           "e-mail client from working properly. Continue?";
    for (int answer : {wxNO, wxCANCEL}) {
        // Hidden first, so that the check for a visible window below can succeed only if the
        // question brought it back.
        frame->Hide();
        MessageBoxScript::Expect(question, answer);
        app->ConfirmExit();
        EXPECT_EQ(frame, app->GetFrame());
        EXPECT_TRUE(frame->IsShown()) << "the question shows the window first";
    }
    auto boxes = MessageBoxScript::Shown();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Do you really want to exit?", boxes[0].caption);
    // The whole mask is compared because a test for non-zero would pass with just one of the
    // buttons. Other style bits, such as an icon, are left free.
    EXPECT_TRUE((boxes[0].style & (wxYES_NO | wxCANCEL)) == (wxYES_NO | wxCANCEL));

    // Exit from the menu, answered Yes: the servers stop and the window goes.
    std::string port = app->GetPop3Server()->GetPort();
    MessageBoxScript::Expect(question, wxYES);
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, wxID_EXIT));
    // The toolkit destroys top-level windows in a deferred step, so the loop must run until the
    // list is empty.
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(nullptr, app->GetFrame());
    EXPECT_EQ(nullptr, app->GetPop3Server());
    EXPECT_EQ(nullptr, app->GetLogMonitor());
    // The window has been deleted, so the fixture's pointer is cleared to keep later code from
    // using it.
    frame = nullptr;
}

TEST_F(AppTest, ExitDuringATransferWaitsForItsEnd)
{
    ASSERT_TRUE(Start());
    // The gateway holds back its login answer for a second, which keeps the transfer busy long
    // enough for Kill to arrive in the middle of it.
    kelvo::testkit::SimFaults stall;
    stall.stallCommand = "login";
    stall.stallMs = 1000;
    sim.SetFaults(stall);
    frame->StartTransfer();
    // Without this wait Kill could come before the connection exists, and the test would not cover
    // a running transfer.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsAccepted() == 1; }, 30000));
    // The transfer is cancelled and has ended (its last event handled) before the window goes.
    app->Kill();
    // Checked without pumping in between: Kill itself has to wait for the transfer and return with
    // the window given up. The simulator sees the closed connection on its own side, perhaps a
    // little later, so that check waits.
    EXPECT_EQ(nullptr, app->GetFrame());
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 30000));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;
}

// The kill command during a dial ends the dial, pppd and its connect script both, before the
// gateway is ever reached.
TEST_F(AppTest, KillDuringADialEndsTheDialConnectScriptAndAll)
{
    // A stand-in pppd whose connect script (a child in its process group) goes on dialling
    // until it is ended; pppd itself ends on SIGTERM and leaves the script to itself.
    const std::string bin = TempPath("bin");
    ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
    // The order in this script matters. The trap is set and the child's process id written before
    // "dialling" appears, so a test that has seen that file can rely on both. The shell sits in
    // wait rather than in a foreground sleep because a trap interrupts wait at once, whereas a
    // foreground command would have to finish first.
    WriteFile(bin + "/pppd", "#!/bin/sh\ndir=\"$(dirname \"$0\")\"\n"
                             "trap 'echo terminated > \"$dir/terminated\"; exit 5' TERM\n"
                             "sleep 600 & echo $! > \"$dir/script\"\n"
                             "echo dialling > \"$dir/dialling\"\nwait\n");
    ASSERT_EQ(0, chmod((bin + "/pppd").c_str(), 0700));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    platform::dialup::PhonebookEntry e;
    e.name = "Satlink";
    e.link = "pppd";
    e.peer = "satlink";
    // The entry's name must equal the connection chosen in the settings below, which is how the
    // transfer comes to dial it.
    ASSERT_TRUE(platform::dialup::Phonebook::Write(e));
    Settings([](CRegistry& s) {
        s.Connection.connection = "Satlink";
        s.Connection.comtimeout = 2;
    });

    ASSERT_TRUE(Start());
    frame->StartTransfer();
    EXPECT_TRUE(kelvo::test::WaitForFileContent(bin + "/dialling", "dialling\n"));
    // The script file was written before "dialling", so the number is complete by now. It is the
    // id of the background sleep, not of the shell.
    const pid_t script = static_cast<pid_t>(std::atoi(ReadFile(bin + "/script").c_str()));
    app->Kill();
    EXPECT_EQ(nullptr, app->GetFrame());
    EXPECT_TRUE(kelvo::test::WaitForFileContent(bin + "/terminated", "terminated\n"));
    // The script has gone (an orphan nobody reaps counts as gone once a zombie).
    EXPECT_TRUE(kelvo::test::WaitFor([&] {
        // In this file the state letter follows the command name in parentheses, as in "4711
        // (sleep) Z 1". The name may itself hold a parenthesis, so the search starts from the
        // right. An empty text means that the process entry no longer exists.
        std::ifstream f("/proc/" + std::to_string(script) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
    }));
    EXPECT_EQ(0, sim.ConnectionsAccepted()) << "the dial went no further";
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;
    setenv("PATH", path.c_str(), 1);
}

TEST_F(AppTest, ShowAndHideCommandsOfTheApplication)
{
    ASSERT_TRUE(Start());
    app->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::HideWindow));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsShown(); }));
    // A marker text: its disappearance shows that the show command rewrites the log and does more
    // than raise the window. ChangeValue sets it without sending a text event.
    frame->GetLogText()->ChangeValue("old text");
    app->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::ShowWindow));
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShown() && !frame->GetLogText()->GetValue().Contains("old"); }));
    EXPECT_TRUE(frame->GetLogText()->GetValue().Contains("Press \"Start\" to start transfer"));

    // The kill command ends the program without a question.
    app->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::Kill));
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    frame = nullptr;
}

TEST_F(AppTest, WorkerOpensDocumentsThroughTheMainThread)
{
    ASSERT_TRUE(Start());
    std::string copy = TempPath("opened.txt");
    // The command copies the document, so the copy's content shows that the command ran and got
    // the right path. The empty entry at the end of the array is required: AddFallbacks reads
    // until it meets one.
    wxFileTypeInfo types[] = {
        wxFileTypeInfo(wxString("application/x-kelvo-test"), wxString("/bin/cp %s " + copy),
                       wxString(), wxString("Kelvo test"), "kdoc", wxNullPtr),
        wxFileTypeInfo(),
    };
    wxTheMimeTypesManager->AddFallbacks(types);
    std::string document = TempPath("map.kdoc");
    WriteFile(document, "map");

    // The working directory belongs to the whole process, so opening a document must not leave it
    // changed for the other threads. It is compared again after the worker has finished.
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    // The flag is atomic because this thread reads it while the worker runs. The plain result
    // needs no such care, since it is read after join.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = app->RunAssociatedApplication(document, "", "");
        done = true;
    });
    // Nothing happens until the main thread handles the request: once it is queued, the worker
    // waits.
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return app->HasPendingEvents(); }));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    // The call returns once the command is started, so the copy may still be on its way and is
    // waited for.
    EXPECT_TRUE(kelvo::test::WaitForFileContent(copy, "map"));
    char after[4096];
    ASSERT_NE(nullptr, getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);

    // The track report's opener is the application's: a report shown from the receiving
    // thread starts the viewer of the settings with the report.
    std::string marker = TempPath("viewer-ran.txt");
    std::string viewer = TempPath("trackviewer");
    // The viewer writes to a second name and then renames it, so the marker appears with its full
    // line and is not seen half written. The waiting code asks for the final newline as well.
    WriteFile(viewer, "#!/bin/sh\necho \"$1\" > '" + marker + ".part' && mv '" + marker + ".part' '" +
                          marker + "'\n");
    chmod(viewer.c_str(), 0755);
    Settings([&](CRegistry& r) {
        r.Tracking.RunTrack = 4;
        r.Tracking.TrackAppPath = viewer;
    });
    bool shown = false;
    // ShowReport runs off the main thread while this one serves events. Calling it and simply
    // joining would hang, as its request needs the main thread to be handled.
    kelvo::test::RunWhilePumping([&] { shown = CTrackReport().ShowReport(); });
    EXPECT_TRUE(shown);
    std::string ran;
    EXPECT_TRUE(kelvo::test::WaitForFile(
        marker, [](const std::string& text) { return !text.empty() && text.back() == '\n'; }, &ran));
    EXPECT_NE(std::string::npos, ran.find("Report.trk")) << ran;

    // A request from a worker whose answer is a box: the box comes on the main thread, and
    // the worker gets the answer.
    MessageBoxScript::Expect(
        "Could not determine the application for extension zzq7.\nPlease install a suitable "
        "application.",
        wxOK);
    kelvo::test::RunWhilePumping([&] {
        shown = app->RunAssociatedApplication(TempPath("x.zzq7"), "", "");
    });
    EXPECT_FALSE(shown);
}

TEST_F(AppTest, RequestsAfterTheEndAreRefused)
{
    ASSERT_TRUE(Start());
    Stop();
    app->OnExit();
    // Starts as true so that the false expected below has to come from the call.
    bool result = true;
    std::thread worker([&] { result = app->RunAssociatedApplication(TempPath("a.kdoc"), "", ""); });
    // Joins without pumping, so after the end a request must be turned down at once. If it were
    // queued as usual, the worker would wait for a handler that no longer runs and this join would
    // not return.
    worker.join();
    EXPECT_FALSE(result);
}

TEST_F(AppTest, StartFinishesLocalDeliveryThatACrashLeftUndone)
{
    // As a crash between "250 Ok" and local delivery leaves the outbox, with the half-received
    // file of a message that was never acknowledged.
    const std::string message = "Return-Path: <ann@far.example>\r\nReceived: from deck by "
                                "ship.example ; 01 Oct 1981 12:00:00 +00:00\r\nSubject: hi\r\n\r\nbody\r\n";
    platform::MakeDirs(spool + "/OutBox");
    // One recipient is local and one is not, so a single mail shows both halves of the work:
    // delivery to bob and the part that must stay queued.
    WriteFile(spool + "/OutBox/65E709FB00500000A.Mail",
              "Forward-Path: <bob@ship.example>,<ann@far.example>\r\n" + message);
    WriteFile(spool + "/OutBox/65E709FB00500000B.Mail.In", "Forward-Path: <bob@ship.example>\r\nhal");

    ASSERT_TRUE(Start());

    // The delivered copy keeps the full recipient line, while the queued one loses bob and keeps
    // ann. Leaving bob in the queue would deliver the mail to him again at the next start.
    EXPECT_EQ("Forward-Path: <bob@ship.example>,<ann@far.example>\r\n" + message,
              ReadFile(spool + "/bob/65E709FB00500000A.Mail"));
    EXPECT_EQ("Forward-Path: <ann@far.example>\r\n" + message,
              ReadFile(spool + "/OutBox/65E709FB00500000A.Mail"));
    EXPECT_NE(0, access((spool + "/OutBox/65E709FB00500000B.Mail.In").c_str(), F_OK));
    // The counts follow from the two files above: the ".Mail" file is the one delivered, though it
    // stays queued for ann, and the ".Mail.In" file is the one removed.
    EXPECT_TRUE(frame->GetLogText()->GetValue().Contains(
        "Local delivery finished after a break: 1 queued mail(s) delivered, 1 temporary file(s) removed."));
}
