#include "kelvo/app/commandport.h"

#include "kelvo/core/kelvoevents.h"
#include "kelvo/engine/dialuplink.h"
#include "kelvo/engine/externaldialerthread.h"
#include "platform/gui/messagebox.h"

#include <wx/socket.h>
#include <wx/thread.h>
#include <wx/window.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <new>
#include <poll.h>

namespace {

std::atomic<int> g_serverPort{CCommandPort::DefaultPort};
std::atomic<int> g_idleSeconds{300};

// The longest pause of listening while accepting fails.
const int kLongestAcceptPauseMs = 2000;

using Clock = std::chrono::steady_clock;

const char* const kInvalid = "invalid";

bool Has(const std::vector<std::string>& words, const char* word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// One accepted connection with the line it is sending.
struct CCommandPort::Client {
    explicit Client(wxSocketBase* s) : socket(s), lastInput(Clock::now()) {}

    wxSocketBase* socket;
    Clock::time_point lastInput;
    std::string line;
    bool overlong = false;  // the line outgrew LineRoom: its bytes are dropped
    bool afterCR = false;   // the last byte was a CR: an LF now ends nothing more
    bool input = false;     // input waits to be read
    bool lost = false;      // the connection is gone
};

CCommandPort::CCommandPort(wxWindow* window, wxThread*& link)
    : m_window(window), m_link(link), m_server(nullptr), m_port(0), m_acceptTimer(this),
      m_acceptPauseMs(0), m_idleTimer(this), m_busy(false)
{
    Attach(true);
    Bind(wxEVT_TIMER, &CCommandPort::OnAcceptTimer, this, m_acceptTimer.GetId());
    Bind(wxEVT_TIMER, &CCommandPort::OnIdleTimer, this, m_idleTimer.GetId());
}

CCommandPort::~CCommandPort()
{
    m_acceptTimer.Stop();
    m_idleTimer.Stop();
    StopCommandServer();
    for (auto& client : m_clients) {
        client->socket->Notify(false);
        client->socket->Destroy();
    }
    m_clients.clear();
    Attach(false);
}

void CCommandPort::Attach(bool attach)
{
    auto route = [this, attach](const auto& type, auto handler, int id) {
        if (attach)
            m_window->Bind(type, handler, this, id);
        else
            m_window->Unbind(type, handler, this, id);
    };
    route(wxEVT_SOCKET, &CCommandPort::OnCommandServerEvent, kelvo_event::CommandServer);
    route(wxEVT_SOCKET, &CCommandPort::OnCommandSocketEvent, kelvo_event::CommandClient);
    for (int id : {kelvo_event::DialerLinkUp, kelvo_event::DialerLinkDown, kelvo_event::NetworkStatus})
        route(wxEVT_MENU, &CCommandPort::OnLinkCommand, id);
}

int CCommandPort::ServerPort()
{
    return g_serverPort.load();
}

void CCommandPort::SetServerPort(int port)
{
    g_serverPort = port;
}

int CCommandPort::IdleSeconds()
{
    return g_idleSeconds.load();
}

void CCommandPort::SetIdleSeconds(int seconds)
{
    g_idleSeconds = seconds;
}

bool CCommandPort::StartCommandServer(int port)
{
    StopCommandServer();
    // Only this machine: the port dials a paid link for whoever asks and has no login.
    wxIPV4address address;
    address.Hostname("127.0.0.1");
    address.Service(static_cast<unsigned short>(port));
    // Address reuse lets a restarted program listen again while connections of its previous
    // run still wait out their close; two listeners on one port are still refused.
    wxSocketServer* server = new wxSocketServer(address, wxSOCKET_REUSEADDR);
    if (!server->IsOk()) {
        server->Destroy();
        return false;
    }
    wxIPV4address local;
    server->GetLocal(local);
    m_port = local.Service();
    server->SetEventHandler(*m_window, kelvo_event::CommandServer);
    server->SetNotify(wxSOCKET_CONNECTION_FLAG);
    server->Notify(true);
    m_server = server;
    return true;
}

void CCommandPort::StopCommandServer()
{
    m_acceptTimer.Stop();
    m_acceptPauseMs = 0;
    if (!m_server)
        return;
    m_server->Notify(false);
    m_server->Destroy();
    m_server = nullptr;
    m_port = 0;
}

void CCommandPort::OnCommandServerEvent(wxSocketEvent& event)
{
    if (!m_server || event.GetSocket() != m_server) {
        event.Skip();  // another port's
        return;
    }
    if (event.GetSocketEvent() != wxSOCKET_CONNECTION || m_acceptPauseMs > 0)
        return;
    AcceptPending();
}

void CCommandPort::AcceptPending()
{
    while (wxSocketBase* socket = m_server->Accept(false)) {
        m_acceptPauseMs = 0;
        if (m_clients.size() >= MaxClients) {
            // No room: the connection ends at once rather than waiting unserved.
            socket->Destroy();
            continue;
        }
        socket->SetFlags(wxSOCKET_NOWAIT);
        socket->SetEventHandler(*m_window, kelvo_event::CommandClient);
        socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
        socket->Notify(true);
        m_clients.push_back(std::make_unique<Client>(socket));
    }
    ScheduleIdleCheck();
    // A connection still waiting after a failed accept means a shortage (descriptors, memory):
    // listening pauses, so that its notices do not come again and again meanwhile.
    pollfd waiting{static_cast<int>(m_server->GetSocket()), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) {
        m_acceptPauseMs = 0;
        return;
    }
    m_acceptPauseMs = m_acceptPauseMs == 0 ? 50 : std::min(m_acceptPauseMs * 2, kLongestAcceptPauseMs);
    m_server->Notify(false);
    m_acceptTimer.StartOnce(m_acceptPauseMs);
}

void CCommandPort::OnAcceptTimer(wxTimerEvent&)
{
    if (!m_server)
        return;
    m_server->Notify(true);
    AcceptPending();
}

void CCommandPort::ScheduleIdleCheck()
{
    if (m_clients.empty()) {
        m_idleTimer.Stop();
        return;
    }
    Clock::time_point oldest = Clock::now();
    for (const auto& client : m_clients)
        oldest = std::min(oldest, client->lastInput);
    auto due = oldest + std::chrono::seconds(IdleSeconds()) - Clock::now();
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(due).count());
    m_idleTimer.StartOnce(static_cast<int>(std::max(ms, 0L)) + 1);
}

void CCommandPort::OnIdleTimer(wxTimerEvent&)
{
    // While the port is busy (a dial lets events through) a client may be in use: later.
    // A held dialer link keeps every client: its program may wait quietly on its connection.
    if (m_busy || HeldDialer()) {
        m_idleTimer.StartOnce(1000);
        return;
    }
    Clock::time_point limit = Clock::now() - std::chrono::seconds(IdleSeconds());
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        Client& client = **it;
        if (client.lastInput > limit || client.input || client.lost) {
            ++it;
            continue;
        }
        client.socket->Notify(false);
        client.socket->Destroy();
        it = m_clients.erase(it);
    }
    ScheduleIdleCheck();
}

void CCommandPort::OnCommandSocketEvent(wxSocketEvent& event)
{
    Client* client = Find(event.GetSocket());
    if (!client) {
        event.Skip();  // another port's
        return;
    }
    if (event.GetSocketEvent() == wxSOCKET_INPUT)
        client->input = true;
    else if (event.GetSocketEvent() == wxSOCKET_LOST)
        client->lost = true;
    else
        return;
    Drain();
}

CCommandPort::Client* CCommandPort::Find(wxSocketBase* socket) const
{
    for (const auto& client : m_clients)
        if (client->socket == socket)
            return client.get();
    return nullptr;
}

void CCommandPort::Drain()
{
    // Bringing the link up lets events through (the dial waits with the GUI running): what
    // arrives meanwhile only marks its work, and the outermost call does it, one piece at a
    // time, so that no link is ended while it is being connected.
    if (m_busy)
        return;
    for (;;) {
        m_busy = true;
        while (RunOnePiece()) {
        }
        m_busy = false;
        if (m_statusBoxes.empty())
            return;
        // A box waits for the user: the port goes on serving while it is open.
        std::string text = m_statusBoxes.front();
        m_statusBoxes.erase(m_statusBoxes.begin());
        KelvoMessageBox(wxString::FromAscii(text.c_str()), "Message", wxOK | wxCENTRE);
    }
}

bool CCommandPort::RunOnePiece()
{
    for (const auto& entry : m_clients) {
        Client& client = *entry;
        if (client.input) {
            client.input = false;
            ReadFrom(client);
            return true;
        }
        if (client.lost) {
            std::string reply;
            DisconnectDialerLink(reply);
            DropClient(client.socket);
            return true;
        }
    }
    if (m_commands.empty())
        return false;
    int command = m_commands.front();
    m_commands.erase(m_commands.begin());
    std::string reply;
    switch (command) {
    case kelvo_event::DialerLinkUp:
        ConnectDialerLink(reply);
        break;
    case kelvo_event::DialerLinkDown:
        DisconnectDialerLink(reply);
        break;
    case kelvo_event::NetworkStatus:
        GetNetworkStatus(reply);
        m_statusBoxes.push_back(reply);
        break;
    default:
        break;
    }
    return true;
}

void CCommandPort::ReadFrom(Client& client)
{
    // What one notice reads at most; the socket's next notice brings the rest, so that a client
    // that keeps sending does not hold up everything else.
    const size_t budget = 64 * 1024;
    char chunk[512];
    for (size_t taken = 0; taken < budget;) {
        client.socket->Read(chunk, sizeof chunk);
        size_t count = client.socket->LastReadCount();
        if (count == 0)
            return;
        client.lastInput = Clock::now();
        taken += count;
        for (size_t i = 0; i < count; ++i) {
            char byte = chunk[i];
            bool ends = false;
            if (byte == '\r') {
                ends = true;
                client.afterCR = true;
            } else if (byte == '\n') {
                ends = !client.afterCR;
                client.afterCR = false;
            } else {
                client.afterCR = false;
                if (client.line.size() < LineRoom)
                    client.line += byte;
                else
                    client.overlong = true;
            }
            if (!ends)
                continue;
            std::string line;
            line.swap(client.line);
            bool overlong = client.overlong;
            client.overlong = false;
            std::string reply = overlong ? std::string(kInvalid) + "\r\n" : HandleCommandLine(line);
            // A client that has stopped reading its replies loses what does not fit.
            client.socket->Write(reply.data(), static_cast<wxUint32>(reply.size()));
        }
    }
}

void CCommandPort::DropClient(wxSocketBase* socket)
{
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if ((*it)->socket != socket)
            continue;
        socket->Notify(false);
        socket->Destroy();
        m_clients.erase(it);
        ScheduleIdleCheck();
        return;
    }
}

std::vector<std::string> CCommandPort::Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) && byte < 0x80) {
            word += static_cast<char>(std::tolower(byte));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string CCommandPort::HandleCommandLine(const std::string& line)
{
    std::string reply = kInvalid;
    std::vector<std::string> words = Words(line);
    if (Has(words, "dialup")) {
        std::string text;
        if (ConnectDialerLink(text))
            reply = text + " " + std::to_string(HeldDialer()->IoTimeout());
        else
            reply = text;
    }
    if (Has(words, "hangup"))
        DisconnectDialerLink(reply);
    if (Has(words, "status"))
        GetNetworkStatus(reply);
    // One reply line per command line, whatever a failure text holds.
    std::replace(reply.begin(), reply.end(), '\r', ' ');
    std::replace(reply.begin(), reply.end(), '\n', ' ');
    return reply + "\r\n";
}

CExternalDialerThread* CCommandPort::HeldDialer() const
{
    return dynamic_cast<CExternalDialerThread*>(m_link);
}

bool CCommandPort::ConnectDialerLink(std::string& reply)
{
    if (m_link) {
        reply = "warning: already connected";
        return false;
    }
    CExternalDialerThread* dialer = new (std::nothrow) CExternalDialerThread;
    if (dialer && !dialer->IsAlive()) {
        // Its thread never started: nothing holds the link.
        delete dialer;
        dialer = nullptr;
    }
    if (!dialer) {
        reply = "error: no memory";
        return false;
    }
    // Held before it connects: a failed connection stays held until "hangup" or a lost client.
    m_link = dialer;
    std::string message;
    if (dialer->TryConnectAndLogin(message)) {
        reply = "connected";
        return true;
    }
    reply = message;
    return false;
}

bool CCommandPort::DisconnectDialerLink(std::string& reply)
{
    // A web-browsing thread held as the link is that thread's own to end.
    CExternalDialerThread* dialer = HeldDialer();
    if (!dialer) {
        reply = "warning: previously disconnected";
        return false;
    }
    // Forgotten first, so that the link's end is not taken for a link still held.
    m_link = nullptr;
    std::string message;
    bool sent = dialer->HangUp(message);
    reply = sent ? "disconnected" : message;
    return sent;
}

bool CCommandPort::GetNetworkStatus(std::string& reply)
{
    reply = m_link && IsDialupConnected() ? "network up" : "network down";
    return m_link != nullptr;
}

void CCommandPort::OnLinkCommand(wxCommandEvent& event)
{
    m_commands.push_back(event.GetId());
    Drain();
}
