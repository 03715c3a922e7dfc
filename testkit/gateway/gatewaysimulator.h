// The service side of the gateway line protocol, for tests and for running by hand
// (gateway-sim). It listens on 127.0.0.1 (or an address given), keeps accounts, per-user waiting mail, the bytes of
// an upload held so far, the download batch a user has not yet confirmed and the checksums the
// client compares, and can be told to misbehave. Every command line it receives is recorded.
//
// It is an independent peer: it speaks plain POSIX sockets and libbz2 and shares no code with
// the client, so a mistake in the client's reading of the protocol shows as a failed exchange.
//
// What it answers:
//   login u p v c f   "chk P O M U I" and a second line; a refusal's first line holds "ERROR".
//                     P 1 while a download batch waits for confirmation; O bytes of an upload
//                     held; M messages waiting; U checksum of the last upload batch received
//                     whole; I checksum of the gateway's "Net.Ini" (0 when it has none).
//   xini              "N" and a second line, then N bytes: the compressed "Net.Ini".
//   xsend n c r       takes c bytes (r 1: appended to the bytes held, else a fresh upload);
//                     once the batch is whole, "ACK ..." and a second line when it
//                     decompresses and reads as a batch, else "ERROR ..." and a second line.
//   xack s            confirms the waiting download batch when s is its checksum; no answer.
//   xsvrrst           forgets the waiting batch (its messages wait again); one line.
//   xget h            "server.x.bz2 B C", a second line, B bytes: a new batch (C messages), the
//                     rest of the waiting batch from byte h (C -1), or nothing (B 0, C 0).
//   ACK               confirms the batch sent, or the group of a "get" just sent.
//   wp n / send f c   a group of n compressed mails; two lines after the group's last one.
//   get n             an index of the waiting messages, an empty line, then the compressed
//                     messages n at a time (0: all), each group waiting for "ACK".
//   register ...      one byte.
//   BYE               closes the connection.
//
// Mail between its users: a mail taken from an upload (not a file-transfer file) goes to every
// account it is addressed to, as the service delivers mail between its users. The recipients
// are those of its "Forward-Path:" line, or of its "To:" and "Cc:" lines when it has none; an
// address names an account by its local part up to a "+" (letter case ignored, any domain,
// since the simulator stands for the whole mail network). The account gets one copy, without
// the "Forward-Path:" line, which waits from the account's next login on. Other recipients
// are only recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testkit {

class GatewaySession;

// A mail or file-transfer file the gateway took from an upload.
struct SimUpload {
    std::string user;    // the identity logged in when it came
    std::string via;     // "xsend" (batch) or "send" (one compressed mail)
    std::string name;    // the entry's name ("send": the file name as sent)
    std::string header;  // the batch header line without CR LF ("send": the command line)
    bool isFile = false; // a file-transfer file (its batch header has a third word)
    bool intact = true;  // "send" only: false when the bytes did not decompress
    std::string data;    // the entry's bytes (decompressed for "send")
};

// A message waiting for a user, or one the user has received and confirmed.
struct SimMessage {
    std::string name;
    std::string data;
};

// Faults. The one-shot ones clear themselves when they fire.
struct SimFaults {
    // Refuse logins with this first reply line (it should hold "ERROR"); for refuseUser only,
    // or for everyone when refuseUser is empty. Stays until cleared.
    std::string refuseLogin;
    std::string refuseUser;
    // One-shot: close the connection after this many bytes of the next upload ("xsend" or
    // "send" data) have come in; the bytes received stay held.
    long dropUploadAfter = -1;
    // One-shot: close the connection after this many bytes of the next download ("xget",
    // "get" or "xini" data) have gone out.
    long dropDownloadAfter = -1;
    // One-shot: after this many bytes of the next download have gone out, wait
    // stallDownloadMs milliseconds before sending the rest (the download is under way when a
    // link is cut or a transfer stopped).
    long stallDownloadAfter = -1;
    int stallDownloadMs = 0;
    // One-shot: after a complete upload ("xsend" batch, or a "wp" group) is taken, close the
    // connection instead of answering.
    bool closeBeforeUploadReply = false;
    // One-shot: before answering the command named here, wait stallMs milliseconds.
    std::string stallCommand;
    int stallMs = 0;
    // Pads the first reply line of the command named here to longLineLength characters (its
    // line end not counted). Stays until cleared.
    std::string longLineCommand;
    size_t longLineLength = 0;
    // The login's status line reports mail waiting even when none waits, so the next "xget"
    // brings an empty batch. Stays until cleared.
    bool announceMail = false;
};

class GatewaySimulator {
public:
    GatewaySimulator();
    ~GatewaySimulator();
    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    // Listens on address:port (an IPv4 address; port 0: a free one). False when it cannot, or
    // for an address that is not one.
    bool Start(int port = 0, const std::string& address = "127.0.0.1");
    // Closes every connection and stops listening; waits for the connection threads.
    void Stop();
    int Port() const { return m_port; }

    void AddAccount(const std::string& user, const std::string& password);
    // Queues a message for the user (the account must exist).
    void AddMail(const std::string& user, const std::string& name, const std::string& data);
    // The gateway's copy of "Net.Ini" (empty: none).
    void SetNetIni(const std::string& contents);

    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;

    // Receives every event as a text line (commands with passwords hidden, uploads,
    // confirmations, faults that fired): the program's console output.
    void SetObserver(std::function<void(const std::string&)> observer);

    // What happened.
    std::vector<std::string> Commands() const;       // every line received, without line end
    std::vector<std::string> Commands(const std::string& word) const;  // those beginning with word
    std::vector<SimUpload> Uploads() const;
    std::vector<std::string> Registrations() const;  // the text after "register "
    std::vector<SimMessage> Delivered(const std::string& user) const;  // confirmed
    std::vector<SimMessage> Waiting(const std::string& user) const;    // not yet confirmed
    std::vector<SimMessage> Arriving(const std::string& user) const;   // for its next login
    long HeldUploadBytes(const std::string& user) const;
    int32_t UploadChecksum(const std::string& user) const;
    bool HasPendingDownload(const std::string& user) const;
    int32_t PendingDownloadChecksum(const std::string& user) const;
    int ConnectionsAccepted() const;
    int ConnectionsOpen() const;

    // Waits until pred holds (checked whenever something happens); false on time-out.
    bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) const;

    // The checksum the client computes over a file's bytes.
    static int32_t Checksum(const std::string& bytes);

private:
    friend class GatewaySession;

    struct Account {
        std::string password;
        std::deque<SimMessage> arriving;          // mail of other users, from the next login
        std::deque<SimMessage> waiting;           // not in a batch
        std::vector<SimMessage> pendingMessages;  // in the batch awaiting confirmation
        std::string pendingBatch;                 // that batch, compressed
        std::string heldUpload;                   // upload bytes held so far
        int32_t uploadChecksum = 0;
        std::vector<SimMessage> delivered;
    };

    void AcceptLoop();
    // Queues an uploaded mail for the accounts it is addressed to; the events to report.
    std::vector<std::string> DeliverLocked(const SimUpload& upload);
    void Notify(const std::string& event);
    void Changed();

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<std::string, Account> m_accounts;
    std::string m_netIni;
    SimFaults m_faults;
    std::vector<std::string> m_commands;
    std::vector<SimUpload> m_uploads;
    std::vector<std::string> m_registrations;
    std::function<void(const std::string&)> m_observer;
    int m_accepted = 0;
    int m_open = 0;
    int m_mailsDelivered = 0;  // names the mails delivered between users

    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    std::vector<int> m_sessionFds;
};

}  // namespace kelvo::testkit
