// CLocalServer: the listener that the local SMTP and POP3 servers share. A thread that opens the
// server's log, listens on the server's port on every local interface and hands each accepted
// connection to a connection thread of its own, until it is asked to stop.
//
// Stop waits for the listener only; connection threads end with their connections. The
// owner deletes the object after Stop (the destructor stops a running listener too).
#pragma once

#include "kelvo/core/blockingsocketsys.h"
#include "kelvo/engine/serverlog.h"

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Limits shared by the local servers. Tests listen on 127.0.0.1 and shorten the time-outs.
//
// Of a server's connections, one remote address holds at most a quarter, and clients of other
// machines together leave a quarter free for this machine (127.0.0.1): the user's own mail
// client always finds a place, however many clients on board hold theirs. A command line must
// arrive whole within the time-out: a client that trickles its bytes gains no time by them.
struct LocalServerOptions {
    std::string listenAddress;  // dotted IPv4 address; empty: every local interface
    int maxConnections = 64;    // connection threads of one server at a time
    int smtpIdleSeconds = 300;  // an SMTP client's line must have come within this
    int pop3IdleSeconds = 600;  // a POP3 client's line must have come within this
};
void SetLocalServerOptions(const LocalServerOptions& options);
LocalServerOptions GetLocalServerOptions();

class CLocalServer : public wxThread {
public:
    // The places of one server's connection threads, bounded by
    // LocalServerOptions::maxConnections, counted per client address (IPv4, host order).
    class Slots {
    public:
        enum Refusal { None, Full, AddressFull };
        // Takes a place for a client at peer; None when it got one, else why not.
        Refusal TryTake(uint32_t peer);
        void Release(uint32_t peer);
        int Active() const;

    private:
        mutable std::mutex m_lock;
        int m_active = 0;
        int m_remote = 0;  // places of clients that are not 127.0.0.1
        std::map<uint32_t, int> m_perAddress;
    };

    // A hook that other parts of the program install into a server (transparent mode) and
    // that the connection threads run; without one, running it does nothing.
    class Hook {
    public:
        void Set(std::function<void()> hook);
        void Run();

    private:
        std::mutex m_lock;
        std::function<void()> m_hook;
    };

    ~CLocalServer() override;

    // Asks the listener to end and waits until it has; nothing when it does not run.
    void Stop();
    bool IsRunning() const { return m_running; }
    // The port the listener listens on, as decimal text ("" until it listens).
    std::string GetPort() const;

    // The listener: 0 after a normal stop; -1 (no log), -2 (no socket), -3 (no bind) or -4
    // (no listen) when it cannot start.
    int RunServer(const std::string& iniFile);

protected:
    // The texts that tell the two servers apart in their logs and replies.
    struct Texts {
        const char* logPrefix;   // "SMTP", "POP"
        const char* service;     // "SMTP", "POP3"
        const char* errorCode;   // first word of a refusal reply: "421", "-ERR"
        bool logSocketsStartup;  // the POP3 log notes the start of the socket layer
    };

    CLocalServer(const std::string& iniFile, const Texts& texts, Slots& slots);
    // Creates the thread and starts it; the constructor of each server calls it last.
    void Start();

    // Reads the server's configuration from the main ini.
    virtual void LoadConfig(const std::string& iniFile) = 0;
    virtual std::string LogPath() const = 0;
    virtual std::string Domain() const = 0;
    // The port from the settings snapshot.
    virtual int SettingsPort() const = 0;
    // Starts the connection thread of an accepted socket of a client at peer; false when it
    // cannot run (the socket is then still open). The thread takes over the place among the
    // connections that was taken for it, and gives it back when it is deleted, whether it ran
    // or not.
    virtual bool StartConnection(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log) = 0;

    ExitCode Entry() override;

    const std::string m_iniFile;

private:
    void SpawnClient(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log);
    void Refuse(SOCKET s, const char* why);
    // Waits until the listener is readable or a stop is asked for, without a time-out; with
    // backoffMs > 0 waits that long for a stop only. False when the listener is to end.
    bool WaitForWork(SOCKET listener, int backoffMs);

    Texts m_texts;
    Slots& m_slots;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    int m_stopEvent = -1;  // readable once a stop is asked for
    mutable std::mutex m_portLock;
    std::string m_port;
    bool m_started = false;
};

// Helpers of the two servers' dialogues.
// Sends a reply whole (in the small pieces of SocketSendAll); false when the send failed.
bool SendReply(SOCKET s, const std::string& reply);
// Whether text begins with word, without regard to ASCII letter case.
bool StartsWithNoCase(const std::string& text, const char* word);
// A received line without its LF and the CRs before it.
std::string WithoutLineEnd(const std::string& line);
