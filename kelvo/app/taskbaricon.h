// CTaskBarIcon: the program's icon in the notification area, its only visible sign while the
// main window is hidden. A press of the left mouse button shows the main window; its menu
// hides, shows or exits the program; it blinks while files wait in the folders that are
// transferred at once.
//
// The blinking is driven by the folder monitor thread, which the icon starts and stops and
// which reaches the icon only by posting kelvo_event::FilesWaiting (switch to the other
// picture) and kelvo_event::NothingWaiting (back to the normal one). One icon, one folder
// monitor and one blink phase exist per process.
#pragma once

#include <wx/icon.h>
#include <wx/string.h>
#include <wx/taskbar.h>

#include <functional>

class wxThread;

class CTaskBarIcon : public wxTaskBarIcon {
    wxDECLARE_EVENT_TABLE();

public:
    static constexpr const char* ToolTip = "Zazezizu E-Mail Gateway";
    // The menu's commands.
    enum { ID_SHOW = 10001, ID_HIDE = 10002, ID_EXIT = 10003 };

    // Makes the folder monitor for the icon and a folder: a thread, already running, that ends
    // when wxThread::Delete asks it to. StopOutboxMonitor waits for a joinable one and then frees
    // it; a detached one frees itself, and is not waited for (the library's deletion of a
    // detached thread does not wait here), so it may still post to an icon that is gone: the
    // monitor is to be joinable.
    using MonitorFactory = std::function<wxThread*(CTaskBarIcon* icon, const wxString& folder)>;

    // Builds the two pictures; the icon is not shown yet.
    CTaskBarIcon();
    // Stops the folder monitor, then removes the icon.
    ~CTaskBarIcon() override;

    // Shows the normal picture ("Could not set icon." to the log when that fails), then starts
    // the folder monitor on folder unless one runs.
    void ShowIconAndStartMonitor(const wxString& folder);
    // Asks the folder monitor to end and waits for it (see MonitorFactory).
    void StopOutboxMonitor();
    // Shows the icon again when it was removed (the exit from its menu was not confirmed).
    void RestoreIcon();

    // The folder monitor of the program's build (none without one); tests install their own.
    static void SetMonitorFactory(MonitorFactory factory);
    static bool IsMonitorRunning();
    // The phase of the last blink: 0 or 1.
    static int BlinkPhase();
    // Whether the alternate picture is the one shown last.
    bool IsShowingAlternate() const { return m_showingAlternate; }

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnShow(wxCommandEvent& event);
    void OnHide(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnBlink(wxCommandEvent& event);
    void OnNormalIcon(wxCommandEvent& event);
    void OnLeftDown(wxTaskBarIconEvent& event);

    bool ShowPicture(bool alternate);

    wxIcon m_normal;
    wxIcon m_alternate;
    bool m_showingAlternate;
};
