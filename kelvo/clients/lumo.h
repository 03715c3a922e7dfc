// CLumo: a browser configurator of the web-browsing service, driven by a CLumoThread. It is a
// gateway session (without owner window or fresh log) that online browsing holds while the
// browser runs, logged in with the web-browsing code 99; the configurators (CFirefox,
// CInternetExplorer) switch their browser between online and offline and point it at the
// service's web proxy (port 3120).
//
// The browser is started on the main thread through the driving thread and watched through
// the handle of the started process; when the thread is asked to end while the browser runs,
// the browser is asked to close.
#pragma once

#include "kelvo/transfer/ipglue.h"
#include "platform/ipc/process.h"

#include <functional>
#include <string>

class CLumoThread;

class CLumo : public CIPGlue {
public:
    static constexpr int ProxyPort = 3120;

    // thread: the driving thread; without one (a caller that runs the configurator on its
    // own thread) the browser is started directly and the watch is never asked to end.
    explicit CLumo(CLumoThread* thread);
    ~CLumo() override;

    // Starts the browser offline; false (message says why) when it could not be started.
    virtual bool RunOffline(std::string& message);
    // Sets the browser's offline mode to the negation of online.
    virtual bool SetOffline(bool online);
    // Connects, logs in with code 99 and runs the browser until it is closed; false (message
    // says why) when the connection, the login or the browser's start failed.
    virtual bool RunOnline(std::string& message);
    // The browser can be run.
    virtual bool IsUsable() = 0;

    // The web proxy host written into the browser's proxy setting and the one written into
    // the connection records: settings Lumo/WebProxyHost and Lumo/ConnectionProxyHost, each
    // defaulting to a host of the service's domain.
    static std::string WebProxyHost();
    static std::string ConnectionProxyHost();

protected:
    // Starts the command line and waits while it runs: in steps of at most intervalMs, each
    // full step followed by check (when given). When the thread is asked to end meanwhile,
    // the browser is asked to close. False when nothing could be started.
    bool WatchBrowser(const std::string& commandLine, long intervalMs,
                      const std::function<void()>& check = nullptr);
    // The main window is hidden while the browser runs.
    void HideMainWindow();
    // Online browsing's gateway part: connect, log in with code 99, watch the browser, BYE.
    // Exceptions become the message.
    bool RunOnlineSession(std::string& message, bool connectFirst,
                          const std::function<bool()>& watch);

    CLumoThread* m_thread;
};
