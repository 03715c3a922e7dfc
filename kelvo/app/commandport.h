// CCommandPort: the main window's local command port. Programs on this machine connect to TCP
// port 3020 of 127.0.0.1 and send lines; the words "dialup", "hangup" and "status" bring up the
// link to the gateway and hold it for them (an external-dialer link, CExternalDialerThread), take
// it down again, and report whether the network is up. Each line gets one reply line ending in
// CR LF. The same three operations serve the IPC words "dialup", "hangup" and "status", which
// arrive as posted commands of the main window.
//
// Lines end at CR, LF or CR LF (also when the LF comes in a later read). A line is bounded: the
// bytes of a line longer than LineRoom are dropped and the line gets the reply "invalid". The
// line is lower-cased and cut into words (runs of letters and digits); the words are tested in
// the order dialup, hangup, status, each that is present runs, and the reply is the text of the
// last one that ran ("invalid" when none did).
//
// Every socket event and posted command arrives on the main thread, through the main window's
// event handling. The dialer link occupies the window's link-thread member, the one the
// web-browsing thread also uses; a web-browsing thread held there is never treated as a dialer
// link. Any client connection that is lost takes the dialer link down, whichever client brought
// it up.
//
// Clients are bounded: at most MaxClients at a time; a connection beyond them is closed at once.
// A client that sends nothing for the idle time (IdleSeconds) is closed, unless a dialer link is
// held: the program holding it may wait quietly on its connection. Such a close is the port's
// own, not a lost connection: it leaves the link as it is. When accepting fails for want of
// descriptors or memory, the port stops listening for a pause that grows up to two seconds and
// then tries again, so nothing spins while the clients already connected go on being served.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

class CExternalDialerThread;
class wxSocketBase;
class wxSocketEvent;
class wxSocketServer;
class wxThread;
class wxWindow;

class CCommandPort : public wxEvtHandler {
public:
    static constexpr int DefaultPort = 3020;
    // The longest line, its line end not counted.
    static constexpr size_t LineRoom = 255;
    // The most clients at a time.
    static constexpr size_t MaxClients = 16;

    // window receives the socket events and the posted link commands; link is the window's
    // link-thread member.
    CCommandPort(wxWindow* window, wxThread*& link);
    // Destroys the listening and the client sockets; the held link stays with the window.
    ~CCommandPort() override;

    // Listens on 127.0.0.1:port (0: a free port). False, without any message, when the port
    // cannot be had: the program runs without a command port (the main window notes it in
    // the log).
    bool StartCommandServer(int port);
    // StartCommandServer on the port of the program (ServerPort).
    bool StartCommandServer() { return StartCommandServer(ServerPort()); }
    // The port listened on (0: none).
    int Port() const { return m_port; }
    size_t ClientCount() const { return m_clients.size(); }

    // The port the program's command port uses: DefaultPort unless set (tests set 0).
    static int ServerPort();
    static void SetServerPort(int port);
    // The idle time after which a silent client is closed: 300 seconds unless set (tests).
    static int IdleSeconds();
    static void SetIdleSeconds(int seconds);

    // The reply line to one command line (with CR LF).
    std::string HandleCommandLine(const std::string& line);
    // True when the link came up; reply: "connected", or why not.
    bool ConnectDialerLink(std::string& reply);
    // True when the good-bye reached the gateway; reply: "disconnected", or why not.
    bool DisconnectDialerLink(std::string& reply);
    // True while a link thread is held; reply: "network up" or "network down".
    bool GetNetworkStatus(std::string& reply);

    // The command words of a line, lower-cased, in order.
    static std::vector<std::string> Words(const std::string& line);

private:
    struct Client;

    // Routes the window's socket events and posted link commands here, or no more.
    void Attach(bool attach);
    void OnCommandServerEvent(wxSocketEvent& event);
    // Accepts every connection that waits; pauses listening when accepting fails for want of
    // resources.
    void AcceptPending();
    void OnAcceptTimer(wxTimerEvent& event);
    // Closes the clients that have been silent for the idle time; sets the timer for the next.
    void OnIdleTimer(wxTimerEvent& event);
    void ScheduleIdleCheck();
    void OnCommandSocketEvent(wxSocketEvent& event);
    // The IPC words' posted commands: dialer link up, down, network status.
    void OnLinkCommand(wxCommandEvent& event);

    Client* Find(wxSocketBase* socket) const;
    // Does the work that waits (input, lost clients, posted commands), unless already doing it.
    void Drain();
    bool RunOnePiece();
    // Reads what a client sent and answers each line it completes.
    void ReadFrom(Client& client);
    void DropClient(wxSocketBase* socket);
    void StopCommandServer();
    CExternalDialerThread* HeldDialer() const;

    wxWindow* m_window;
    wxThread*& m_link;
    wxSocketServer* m_server;
    int m_port;
    wxTimer m_acceptTimer;
    int m_acceptPauseMs;  // 0: accepting works
    wxTimer m_idleTimer;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<int> m_commands;            // posted link commands not yet run
    std::vector<std::string> m_statusBoxes; // network status texts not yet shown
    bool m_busy;
};
