#include "kelvo/clients/transparent.h"

#include "kelvo/clients/transferwindow.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/registry.h"
#include "kelvo/servers/pop3server.h"
#include "kelvo/servers/smtpserver.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Keeps the postings of triggers that fire together apart.
std::mutex g_postLock;
// Guards the main window pointer; held only while one call on the window runs.
std::mutex g_windowLock;
CTransferWindow* g_window = nullptr;

// Calls f on the main window under its lock; false when there is none.
template <typename F>
bool WithWindow(F f)
{
    std::lock_guard<std::mutex> hold(g_windowLock);
    if (!g_window)
        return false;
    f(*g_window);
    return true;
}

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

CTransparent::CTransparent() = default;
CTransparent::~CTransparent() = default;

void CTransparent::OnPop3Login()
{
    CRegistry settings;
    if (settings.Mail.transread)
        RunTransfer(settings.Mail.transsilent);
}

void CTransparent::OnSmtpMail()
{
    CRegistry settings;
    if (settings.Mail.transread && settings.Mail.transwrite)
        RunTransfer(settings.Mail.transsilent);
}

void CTransparent::RunTransfer(bool silent)
{
    uint64_t handledBefore = 0;
    {
        std::lock_guard<std::mutex> posting(g_postLock);
        bool posted = WithWindow([&](CTransferWindow& window) {
            handledBefore = window.TransferRequestsHandled();
            if (!silent && wxTheApp)
                wxTheApp->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::ShowWindow));
            window.RequestTransfer();
        });
        if (!posted)
            return;
    }
    // The main thread only asks: while it waited it would handle none of the events that
    // start and end the transfer.
    if (wxThread::IsMain())
        return;
    // First until the window has handled the request (it started a transfer, or found one
    // running), then until no transfer runs.
    for (;;) {
        bool handled = false;
        if (!WithWindow([&](CTransferWindow& w) { handled = w.TransferRequestsHandled() > handledBefore; }))
            return;
        if (handled)
            break;
        Pause();
    }
    for (;;) {
        bool running = false;
        if (!WithWindow([&](CTransferWindow& w) { running = w.IsTransferRunning(); }) || !running)
            return;
        Pause();
    }
}

void CTransparent::SetMainWindow(CTransferWindow* window)
{
    std::lock_guard<std::mutex> hold(g_windowLock);
    g_window = window;
}

void CTransparent::InstallTriggers()
{
    CPop3Server::LoginHook().Set([] { CTransparent().OnPop3Login(); });
    CSMTPServer::MailStoredHook().Set([] { CTransparent().OnSmtpMail(); });
}

void CTransparent::RemoveTriggers()
{
    CPop3Server::LoginHook().Set(nullptr);
    CSMTPServer::MailStoredHook().Set(nullptr);
}
