// The notification-area icon: its menu, the commands it posts to the application, the blinking
// that the folder monitor's events drive, the one folder monitor it starts and stops, the left
// button, and the icon back after an exit that was not confirmed.
#include "kelvo/app/taskbaricon.h"

#include "kelvo/core/kelvoevents.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include <atomic>
#include <memory>
#include <vector>

using kelvo::test::PumpUntil;

namespace {

// Stands for the folder monitor: a joinable thread that counts its ends.
class FakeMonitor : public wxThread {
public:
    FakeMonitor(std::atomic<int>& ended) : wxThread(wxTHREAD_JOINABLE), m_ended(ended)
    {
        Create();
        Run();
    }
    ~FakeMonitor() override { ++m_ended; }

protected:
    ExitCode Entry() override
    {
        while (!TestDestroy())
            Sleep(5);
        return 0;
    }

private:
    std::atomic<int>& m_ended;
};

class TaskBarIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int id : {kelvo_event::ShowWindow, kelvo_event::HideWindow, kelvo_event::ConfirmExit})
            wxTheApp->Bind(wxEVT_MENU, &TaskBarIcon::Record, this, id);
        wxTheApp->Bind(wxEVT_TASKBAR_LEFT_DOWN, &TaskBarIcon::RecordMouse, this);
        CTaskBarIcon::SetMonitorFactory([this](CTaskBarIcon* icon, const wxString& folder) {
            ++made;
            folders.push_back(folder);
            (void)icon;
            return new FakeMonitor(ended);
        });
        icon = std::make_unique<CTaskBarIcon>();
    }

    void TearDown() override
    {
        icon.reset();
        CTaskBarIcon::SetMonitorFactory(nullptr);
        for (int id : {kelvo_event::ShowWindow, kelvo_event::HideWindow, kelvo_event::ConfirmExit})
            wxTheApp->Unbind(wxEVT_MENU, &TaskBarIcon::Record, this, id);
        wxTheApp->Unbind(wxEVT_TASKBAR_LEFT_DOWN, &TaskBarIcon::RecordMouse, this);
    }

    void Record(wxCommandEvent& event) { posted.push_back(event.GetId()); }
    void RecordMouse(wxTaskBarIconEvent&) { posted.push_back(-1); }

    // Sends a command to the icon as its menu or the folder monitor does.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        icon->ProcessEvent(event);
        kelvo::test::PumpPending();
    }

    std::unique_ptr<CTaskBarIcon> icon;
    std::vector<int> posted;
    std::atomic<int> ended{0};
    int made = 0;
    std::vector<wxString> folders;
};

// Exposes the menu the library asks for.
class MenuIcon : public CTaskBarIcon {
public:
    wxMenu* Menu() { return CreatePopupMenu(); }
};

}  // namespace

TEST_F(TaskBarIcon, MenuHasHideShowExitInOrder)
{
    MenuIcon probe;
    std::unique_ptr<wxMenu> menu(probe.Menu());
    ASSERT_EQ(3u, menu->GetMenuItemCount());
    const struct {
        int id;
        const char* label;
    } items[] = {{10002, "&Hide"}, {10001, "&Show"}, {10003, "&Exit"}};
    for (size_t i = 0; i < 3; ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        EXPECT_EQ(items[i].id, item->GetId());
        EXPECT_EQ(items[i].label, item->GetItemLabel());
        EXPECT_EQ("", item->GetHelp());
    }
}

TEST_F(TaskBarIcon, MenuCommandsAndTheLeftButtonReachTheApplication)
{
    icon->ShowIconAndStartMonitor("/outbox");
    Command(CTaskBarIcon::ID_SHOW);
    Command(CTaskBarIcon::ID_HIDE);
    wxTaskBarIconEvent press(wxEVT_TASKBAR_LEFT_DOWN, icon.get());
    icon->ProcessEvent(press);
    PumpUntil([&] { return posted.size() == 3; });
    EXPECT_TRUE(icon->IsIconInstalled());

    // Exit: the icon goes while the question is open; a No brings it back.
    Command(CTaskBarIcon::ID_EXIT);
    PumpUntil([&] { return posted.size() == 4; });
    EXPECT_FALSE(icon->IsIconInstalled());
    icon->RestoreIcon();
    EXPECT_TRUE(icon->IsIconInstalled());
    EXPECT_FALSE(icon->IsShowingAlternate());

    EXPECT_EQ((std::vector<int>{kelvo_event::ShowWindow, kelvo_event::HideWindow, -1,
                                kelvo_event::ConfirmExit}),
              posted);
}

TEST_F(TaskBarIcon, FilesWaitingBlinkAndNothingWaitingShowsTheNormalIcon)
{
    icon->ShowIconAndStartMonitor("/outbox");
    ASSERT_FALSE(icon->IsShowingAlternate());
    std::vector<bool> shown;
    for (int poll = 0; poll < 3; ++poll) {
        Command(kelvo_event::FilesWaiting);
        shown.push_back(icon->IsShowingAlternate());
    }
    EXPECT_EQ((std::vector<bool>{true, false, true}), shown);
    EXPECT_EQ(1, CTaskBarIcon::BlinkPhase());
    Command(kelvo_event::NothingWaiting);
    EXPECT_FALSE(icon->IsShowingAlternate());

    // A blink shows the icon again after it was removed.
    icon->RemoveIcon();
    Command(kelvo_event::FilesWaiting);
    EXPECT_TRUE(icon->IsIconInstalled());
    Command(kelvo_event::FilesWaiting);  // back to phase 0 for the next test
}

TEST_F(TaskBarIcon, OneFolderMonitorStartedAndStoppedWithTheIcon)
{
    icon->ShowIconAndStartMonitor("/spool/outbox");
    icon->ShowIconAndStartMonitor("/elsewhere");
    EXPECT_EQ(1, made);
    EXPECT_EQ((std::vector<wxString>{"/spool/outbox"}), folders);
    EXPECT_TRUE(CTaskBarIcon::IsMonitorRunning());
    EXPECT_TRUE(icon->IsIconInstalled());

    // Stopping waits for the thread's end.
    icon->StopOutboxMonitor();
    EXPECT_FALSE(CTaskBarIcon::IsMonitorRunning());
    EXPECT_EQ(1, ended.load());
    icon->StopOutboxMonitor();

    // A new one after the stop; the icon's end stops it too.
    icon->ShowIconAndStartMonitor("/spool/outbox");
    EXPECT_EQ(2, made);
    icon.reset();
    EXPECT_FALSE(CTaskBarIcon::IsMonitorRunning());
    EXPECT_EQ(2, ended.load());
}
