// CMail: one transfer session with the gateway. A gateway session (CIPGlue) plus what the two
// transfer protocols share: the send phase (outbox through the outgoing filter, login with the
// main identity, the protocol's Send), the receive phase (for every local user: login, status,
// "Net.Ini", the protocol's ReceiveMail and ReceiveFiles), delivery of received messages into
// mailboxes or file-transfer folders, progress events, the restart question, the explanation
// of a refused login and the accounting rows.
//
// The transfer thread makes one session per attempt and drives it:
//     session.Connect();             (or ReloadAndOpenSocket for a concurrent receiver)
//     session.SendOutgoing();        and/or
//     session.ReceiveIncoming();
//     session.SendBye();
//     session.RecordConnection();    (also after a failed attempt)
// Connection failures and a cancel arrive as CBlockingSocketException pointers (the catcher
// deletes them); a refused login has been logged and is thrown as the int LoginRefused.
// Stop() may be called from another thread at any time.
#pragma once

#include "kelvo/core/mailtools.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/transfer/downloadbatch.h"
#include "kelvo/transfer/gatewaystatus.h"
#include "kelvo/transfer/ipglue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CMail : public CIPGlue, public CMailTools, public CRegistryBase {
public:
    // The already-reported failure of a refused login.
    static constexpr int LoginRefused = -1;
    // The text of the cancel failure.
    static constexpr const char* CancelText = "Transfer canceled by user.";
    // Event ids of the progress events posted to the owner window.
    static constexpr int SendProgressEvent = 60101;
    static constexpr int ReceiveProgressEvent = 60102;
    // Most bytes of a "Net.Ini" the gateway may send, compressed and decompressed.
    static constexpr long MaxNetIniBytes = 1 << 22;

    // The gateway session with both arguments; the restart folder and the outbox are made
    // when missing; the sub-account table is loaded; the session start is taken.
    CMail(wxWindow* owner, bool freshLog);
    // Trims the accounting files when they have grown too large.
    ~CMail() override;

    // The protocol.
    virtual void Send() = 0;
    virtual void ReceiveMail() = 0;
    virtual void ReceiveFiles() = 0;

    void SendOutgoing();
    void ReceiveIncoming();
    // Delivers what an earlier exchange left held in the restart folder for the current user
    // (messages that were on disk and confirmed, but not yet in their mailboxes). Nothing
    // here; the batch protocol holds received mail that way.
    virtual void DeliverHeldMail();
    // Sets the cancel flag; every loop of the session ends at its next check, and a read or
    // write it is blocked in (or a dial under way) ends at once with CancelText.
    void Stop();
    bool IsStopped() const { return m_cancel; }

    // Fills the outbox list with the outbox mails ("*.Mail", subfolders and hidden files
    // included) that the outgoing filter lets go; returns their number.
    int ScanOutBox();

    // Sends a file's bytes from offset to its end; a cancel raises the cancel failure.
    void SendFile(const std::string& path, long offset);
    // Appends count bytes from the connection to the file (created when missing). A cancel,
    // a connection that ends early or a write that fails raises a failure; the file then
    // holds exactly the bytes that came whole.
    void ReceiveFile(const std::string& path, long count);

    // The gateway's checksum of a file, read in pieces (0 when it cannot be read).
    static int32_t Checksum(const std::string& path);
    // The length of a file; -1 when it does not exist.
    static long FileLength(const std::string& path);

    // Parses the last server message into the status numbers.
    void ParseStatusLine();
    // Fetches "Net.Ini" when the gateway's checksum is not 0 and differs from the local
    // file's; true when it fetched.
    bool UpdateNetIni();
    // Hands a received message to the mail robot's reply handler; true when it was a robot
    // reply and has been handled.
    bool HandleRobotReply(const std::string& path);

    // Delivers a received message to its recipients (the user's own address, its
    // sub-accounts and file-transfer addresses found in To: and Cc:, else the user). True
    // when every copy was made (a message whose attachments cannot be decoded counts as
    // handled: it is logged and goes nowhere).
    bool Deliver(const std::string& path, const std::string& user, const std::string& name);
    // The recipients of a message for user: (local part, domain) in the order first met,
    // each local part once. The addresses of the To: and Cc: lines (continuation lines
    // included) are taken one by one, at most 200: one in angle brackets is what the brackets
    // hold; any other is parted from its neighbours by blanks, tabs, "," or ";".
    std::vector<std::pair<std::string, std::string>> FindRecipients(const std::string& path,
                                                                    const std::string& user);
    bool DeliverTo(const std::string& path, const std::string& recipient, const std::string& name);
    // The mailbox folder of a recipient (made when missing); "" when none can be made.
    std::string GetMailbox(const std::string& recipient);

    // The restart question: true (resume) with Mail/autorestart, else the user's answer.
    bool AskResume(bool sending);
    void ExplainLoginFailure();

    // Usage rows. A sent mail's row takes the header fields read when the outbox was scanned
    // (the file's own header when it was not scanned), and its size from size unless that is
    // -1 (the file's length then).
    void RecordReceived(const std::string& recipient, const std::string& mailboxFile);
    void RecordSent(const std::string& outboxFile, long size = -1);
    // The connection row of the attempt.
    void RecordConnection();

    void PostSendProgress(int percent);
    void PostReceiveProgress(int percent);

    const CGatewayStatus& GetStatus() const { return m_status; }
    const std::vector<std::string>& GetOutboxList() const { return m_outboxList; }
    const std::string& GetTmpDir() const { return m_tmpDir; }
    const std::string& GetOutBoxDir() const { return m_outBox; }
    const std::string& GetCurrentUser() const { return m_currentUser; }
    void SetCurrentUser(const std::string& user) { m_currentUser = user; }

    // The number of transfer sessions that exist in the process.
    static int ActiveSessions();

    // Calls onFile with the path and name of every regular file below folder (hidden ones
    // too; links are not followed). Entries of folder itself for which skip is true are
    // passed over.
    static void ForEachFileBelow(const std::string& folder,
                                 const std::function<void(const std::string&, const std::string&)>& onFile,
                                 const std::function<bool(const std::string&)>& skip = nullptr);

protected:
    // Closes the connection (hang-up rule) and throws the cancel failure.
    [[noreturn]] void ThrowCancel();
    // Logs a refused login with the explanation and throws LoginRefused.
    [[noreturn]] void LoginRefusedBy();
    // A progress event, posted only when the percentage changed.
    void PostProgress(int id, int percent, int& last);
    // "path" without the restart folder, for the log.
    std::string Restart(const std::string& name) const { return m_tmpDir + "/" + name; }

    CGatewayStatus m_status;
    std::atomic<bool> m_cancel{false};
    std::string m_tmpDir;
    std::string m_outBox;
    std::string m_currentUser;
    std::vector<CIndexEntry> m_index;
    std::vector<std::string> m_outboxList;
    CSubAccounts m_subAccounts;
    int64_t m_sessionStart;

private:
    // From, To and Subject of the mails of the last outbox scan, by path: the usage rows of
    // the sent mails need not read each header a second time.
    struct SentHeader {
        std::string from;
        std::string to;
        std::string subject;
    };
    std::unordered_map<std::string, SentHeader> m_sentHeaders;
    int m_lastSendProgress = -1;
    int m_lastReceiveProgress = -1;
};
