/*
 * Ties a gateway session to the life of a browser process. RunOnlineSession is the frame: it
 * connects, logs in, calls the watch function it is given and says goodbye. WatchBrowser starts
 * the browser and blocks until it closes or an end is requested. The offline and online entry
 * points here start nothing and report failure, so a configurator overrides them. The proxy hosts
 * come from the settings, with defaults built from the service's domain.
 */
#include "kelvo/clients/lumo.h"

#include "kelvo/clients/lumothread.h"
#include "kelvo/core/agentinfo.h"
#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/transfer/gatewayprotocol.h"

#include <wx/app.h>
#include <wx/event.h>

#include <algorithm>

namespace {

// How often a watch looks whether it is asked to end.
const long kEndCheckMs = 250;

std::string ProxySetting(const char* key, const char* prefix)
{
    CRegistryBase settings;
    wxString def = wxString(prefix) + DefaultAgentInfo().Domain;
    return ToLatin1(settings.ReadString("Lumo", key, def));
}

}  // namespace

CLumo::CLumo(CLumoThread* thread) : CIPGlue(nullptr, false), m_thread(thread) {}

CLumo::~CLumo() = default;

bool CLumo::RunOffline(std::string& message)
{
    message = "Unable to execute Lumo";
    return false;
}

bool CLumo::SetOffline(bool)
{
    return false;
}

bool CLumo::RunOnline(std::string& message)
{
    message = "Unable to execute Lumo";
    return false;
}

std::string CLumo::WebProxyHost()
{
    return ProxySetting("WebProxyHost", "lumo.");
}

std::string CLumo::ConnectionProxyHost()
{
    return ProxySetting("ConnectionProxyHost", "proxy.");
}

void CLumo::HideMainWindow()
{
    // The application hides it (in a console program there is no window to hide).
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::HideWindow));
}

bool CLumo::WatchBrowser(const std::string& commandLine, long intervalMs,
                         const std::function<void()>& check)
{
    platform::ipc::ProcessHandle browser =
        m_thread ? m_thread->RunOnMainThread(commandLine)
                 : platform::ipc::SpawnCommandLine(commandLine);
    if (!browser.IsValid())
        return false;
    auto askedToEnd = [this] { return m_thread && m_thread->IsAskedToEnd(); };
    while (!askedToEnd() && browser.IsRunning()) {
        // One check interval, in steps short enough to notice an end request soon.
        bool ended = false;
        // Waits one interval in pieces of at most 250 ms: an interval of 600 is waited as 250, 250
        // and 100. An interval of 0 would skip the wait altogether, so it has to be positive.
        for (long waited = 0; waited < intervalMs && !askedToEnd();) {
            long step = std::min(kEndCheckMs, intervalMs - waited);
            if (browser.WaitForExit(step)) {
                ended = true;
                break;
            }
            waited += step;
        }
        // An interval cut short by the browser's exit or an end request is not followed by a
        // check.
        if (!ended && check && !askedToEnd())
            check();
    }
    if (askedToEnd() && browser.IsRunning())
        browser.RequestClose();
    return true;
}

bool CLumo::RunOnlineSession(std::string& message, bool connectFirst,
                             const std::function<bool()>& watch)
{
    try {
        if (connectFirst) {
            Connect();
            HideMainWindow();
        } else {
            HideMainWindow();
            Connect();
        }
        if (!LoginMainWithCode(CGatewayProtocol::WebBrowsingCode)) {
            message = GetLastServerMessage();
            return false;
        }
        bool started = watch();
        // BYE goes out before the result is looked at, so the session is also ended when the
        // browser did not start.
        SendBye();
        if (!started) {
            message = "Unable to execute Lumo";
            return false;
        }
        return true;
    } catch (CBlockingSocketException* e) {
        // The exception comes as a pointer this handler has to delete, so its text is copied out
        // first.
        char text[4096];
        e->GetErrorMessage(text, sizeof text);
        message = text;
        delete e;
    } catch (...) {
        message = "Unknown error.";
    }
    return false;
}
