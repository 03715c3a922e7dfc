/*
 * Shows the tray icon, swaps its picture while files wait, and passes the user's clicks on to the
 * application as queued events. The folder monitor thread drives the blinking through two menu
 * events handled here. The monitor pointer, its factory and the blink phase are shared by the
 * whole process and guarded by one mutex, which is released before a factory is called or a thread
 * is waited for.
 */
#include "kelvo/app/taskbaricon.h"

#include "kelvo/app/iconresources.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/outboxmonitorthread.h"
#include "kelvo/Icons/qtkalt16x16.xpm"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/thread.h>

#include <mutex>
#include <string>

namespace {

// The folder monitor of this build.
wxThread* StartBuiltInMonitor(CTaskBarIcon* icon, const wxString& folder)
{
    // Nothing in this file calls Run on the monitor, so a factory has to return a thread that is
    // already started.
    return new COutBoxMonitorThread(icon, folder);
}

std::mutex g_lock;
CTaskBarIcon::MonitorFactory g_factory = StartBuiltInMonitor;
wxThread* g_monitor = nullptr;
int g_blinkPhase = 0;

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CTaskBarIcon, wxTaskBarIcon)
    EVT_MENU(CTaskBarIcon::ID_SHOW, CTaskBarIcon::OnShow)
    EVT_MENU(CTaskBarIcon::ID_HIDE, CTaskBarIcon::OnHide)
    EVT_MENU(CTaskBarIcon::ID_EXIT, CTaskBarIcon::OnExit)
    EVT_MENU(kelvo_event::FilesWaiting, CTaskBarIcon::OnBlink)
    EVT_MENU(kelvo_event::NothingWaiting, CTaskBarIcon::OnNormalIcon)
    EVT_TASKBAR_LEFT_DOWN(CTaskBarIcon::OnLeftDown)
wxEND_EVENT_TABLE()
// clang-format on

CTaskBarIcon::CTaskBarIcon()
    : m_normal(KelvoIconResource("Icons/qtk16x16.xpm")),
      m_alternate(qtkalt16x16_xpm),
      m_showingAlternate(false)
{
}

CTaskBarIcon::~CTaskBarIcon()
{
    // The monitor goes first: it holds a pointer to this icon and may post to it until it has
    // ended.
    StopOutboxMonitor();
    RemoveIcon();
}

void CTaskBarIcon::SetMonitorFactory(MonitorFactory factory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // An empty factory restores the built-in monitor; it does not switch monitoring off.
    g_factory = factory ? std::move(factory) : MonitorFactory(StartBuiltInMonitor);
}

bool CTaskBarIcon::IsMonitorRunning()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_monitor != nullptr;
}

int CTaskBarIcon::BlinkPhase()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_blinkPhase;
}

bool CTaskBarIcon::ShowPicture(bool alternate)
{
    // Records the picture asked for, even when SetIcon then fails.
    m_showingAlternate = alternate;
    return SetIcon(alternate ? m_alternate : m_normal, ToolTip);
}

void CTaskBarIcon::ShowIconAndStartMonitor(const wxString& folder)
{
    if (!ShowPicture(false))
        wxLogError("Could not set icon.");
    MonitorFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_monitor)
            return;
        factory = g_factory;
    }
    // Called without g_lock, since std::mutex is not recursive and a factory that asked
    // IsMonitorRunning would block itself. A null result leaves no monitor recorded, so a later
    // call tries again.
    wxThread* monitor = factory ? factory(this, folder) : nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    g_monitor = monitor;
}

void CTaskBarIcon::StopOutboxMonitor()
{
    wxThread* monitor;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Taking the pointer and clearing it in one locked step means that a second call finds
        // null and cannot delete the thread twice.
        monitor = g_monitor;
        g_monitor = nullptr;
    }
    if (!monitor)
        return;
    // Only a joinable thread can be waited for here: its deletion waits, then it is freed. A
    // detached one is asked to end and frees itself when it has.
    bool joinable = !monitor->IsDetached();
    // Whether the thread is joinable was read beforehand because a detached one may have freed
    // itself by the time this returns.
    monitor->Delete();
    if (joinable)
        delete monitor;
}

void CTaskBarIcon::RestoreIcon()
{
    if (!IsIconInstalled())
        ShowPicture(false);
}

wxMenu* CTaskBarIcon::CreatePopupMenu()
{
    // The library shows the returned menu and deletes it afterwards, so a new one is made for each
    // call.
    wxMenu* menu = new wxMenu;
    menu->Append(ID_HIDE, "&Hide");
    menu->Append(ID_SHOW, "&Show");
    menu->Append(ID_EXIT, "&Exit");
    return menu;
}

void CTaskBarIcon::OnShow(wxCommandEvent&)
{
    if (wxTheApp)
        wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::ShowWindow));
}

void CTaskBarIcon::OnHide(wxCommandEvent&)
{
    if (wxTheApp)
        wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::HideWindow));
}

void CTaskBarIcon::OnExit(wxCommandEvent&)
{
    // Gone while the question is open; RestoreIcon brings it back when the answer is No.
    RemoveIcon();
    if (wxTheApp)
        wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::ConfirmExit));
}

void CTaskBarIcon::OnBlink(wxCommandEvent&)
{
    int phase;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The phase alternates 0, 1, 0: going from 0 to 1 shows the alternate picture, the next
        // event the normal one.
        g_blinkPhase = g_blinkPhase == 0 ? 1 : 0;
        phase = g_blinkPhase;
    }
    ShowPicture(phase == 1);
}

void CTaskBarIcon::OnNormalIcon(wxCommandEvent&)
{
    // Leaves g_blinkPhase alone, so BlinkPhase still tells the phase of the last blink.
    ShowPicture(false);
}

void CTaskBarIcon::OnLeftDown(wxTaskBarIconEvent& event)
{
    // AddPendingEvent queues a copy; QueueEvent would take ownership of an event that belongs to
    // the caller.
    if (wxTheApp)
        wxTheApp->AddPendingEvent(event);
}
