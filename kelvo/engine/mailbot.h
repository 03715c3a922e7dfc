// CMailBot: the program's side of the conversation with the service's mail robot.
//
// Requests are written as program-made mails into the outbox, so that the next transfer
// carries them; the held-mail list (mails the server holds back for their size, announced in
// the robot's notices) is kept in "tarpobot.dat" in the spool folder; and the robot's replies
// are recognised among received mail by their headers and acted on.
//
// A CMailBot lives for one action. Its held-mail list is empty until LoadState and outlives it
// only through SaveState. One process-wide state lock guards every load-modify-save of the
// state file; no message box is ever shown while it is held.
//
// Texts are bytes (std::string); settings reach them as Latin-1.
#pragma once

#include "kelvo/core/init.h"
#include "kelvo/core/stringhashmap.h"
#include "kelvo/engine/posinfo.h"
#include "kelvo/engine/tovrandmail.h"

#include <wx/datetime.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The program's reversible scrambler: byte i of the text XOR byte (i modulo 59) of the
// scrambler key. The key is the [Mailbot] ScrambleKey of the main ini when that holds exactly
// 59 printable characters, else the built-in key (the value the service and the mail client
// expect). Scrambling twice gives the text back.
std::string XorScramble(const std::string& text);
// The same operation under the name the settings dialog uses for its access code.
std::string ScrambleText(const std::string& text);

class CMailBot {
public:
    // Writes the account's user name, password and full name where the local servers and the
    // mail client keep them, after an imported settings snapshot (the settings dialog's
    // ApplyAccountSettings): previous user name, user name, password, full name.
    using AccountSettingsApplier =
        std::function<void(const std::string& previousUser, const std::string& user,
                           const std::string& password, const std::string& fullName)>;

    CMailBot();
    virtual ~CMailBot();

    // The request header "To: <account>[+tovrand]@<mail domain>\nFrom: <user>@<service
    // domain>".
    void SetAddress(const std::string& user, bool bypass, const std::string& account = "mailbot");
    const std::string& GetAddress() const { return m_header; }

    // Requests. Each is written as a new outbox mail; a mail that cannot be written is lost
    // (CInit::CreateMailFile has said so).
    void SendSms(const std::string& user, bool enabled, const std::string& number,
                 const std::string& satelliteType);
    void RequestSize(const std::string& user, const std::string& size);
    // The 13 observation texts in observation order; an empty one or one with a blank is sent
    // as "-999".
    void SendTrack(const CPosInfo& position, const std::array<std::string, 13>& texts);
    void RequestReport(const wxDateTime& from, const wxDateTime& to);
    // These three also drop held mails of the user from the list (RequestPurge: only those
    // larger than sizeKb kilobytes).
    void PurgeTovrand(const std::string& user);
    void RequestSync(const std::string& user);
    void RequestPurge(const std::string& user, const std::string& sizeKb);
    void PurgeInbox(const std::string& user);
    void RequestMove(const std::string& user, const std::string& size);
    void RequestDelete(const std::string& user, const std::string& id);
    void RequestRetrieve(const std::string& user, const std::string& id);
    // Only when the number of sub-accounts differs from Misc/numcrew.
    void SendAcct();
    void RequestRestore();
    // picture: a file path, or empty. True when the post was queued; a picture that cannot be
    // read, memory running out or an outbox file that cannot be written has been shown.
    bool PostBlog(const std::string& text, const std::string& picture, bool bypass);
    // The settings (without passwords) to the robot, or to support.
    void UploadSnapshot();
    void SendSupportSnapshot();

    // Parts of the Track request.
    std::string BuildPositionLine(const CPosInfo& position);
    static std::string EncodeTrack(const std::string& body);
    // Scrambles text and writes each byte as "%02x", joined by ':'.
    static std::string ScrambleToHex(const std::string& text);

    // The held-mail list.
    static void LockState();
    static void UnlockState();
    // Whether some thread holds the state lock.
    static bool IsStateLocked();
    // Empties the list, then reads the state file; false when it is missing or a read fails
    // (the records read before stay).
    bool LoadState();
    // Replaces the state file by the list; false when it cannot be written.
    bool SaveState();
    // LoadState; when that succeeds, drops every record received more than 30 days ago. The
    // list is not saved.
    void ExpireHeldMails();
    // A delete or retrieve request per entry (id -> recipient).
    void DeleteMails(const CStringHashMap& mails);
    void RetrieveMails(const CStringHashMap& mails);
    // Under the state lock: reloads the list, drops the entries (id -> recipient), saves it.
    void DropMails(const CStringHashMap& mails);
    // Drops the records of the in-memory list with this recipient and id.
    void DropMail(const std::string& recipient, const std::string& id);
    const CTovrandMailArray& GetHeldMails() const { return m_list; }
    CTovrandMailArray& GetHeldMails() { return m_list; }
    static std::string GetStateFilePath();

    // Reads the header block of a received mail and takes the robot's notices into the list.
    // True when the mail is a robot reply to be consumed (a held-mail notice; a settings
    // request from the robot's own address); false otherwise, also for a position report.
    // Runs under the state lock, so it asks nothing and opens nothing itself: what the reply
    // asks for beyond the list (importing or mailing out the settings, showing a position
    // report) waits for RunReplyAction, which must run after the lock is released and before
    // the mail file goes away.
    bool HandleReply(const std::string& path);
    void RunReplyAction();
    // What every receiving protocol does with one received mail: a new CMailBot; under the
    // state lock ExpireHeldMails, HandleReply and SaveState; then RunReplyAction. The result is
    // that of HandleReply.
    static bool HandleReceivedMail(const std::string& path);

    // Settings snapshots; both report through the log only.
    void ExportSettings(const std::string& path);
    void ImportSettings(const std::string& path);
    // Builds and queues the mail that carries a settings file (used by the two snapshots).
    void QueueSettingsMail(const std::string& subject, const std::string& file);

    // Installs the account applier of an import (none: the imported account is only stored in
    // the settings).
    static void SetAccountSettingsApplier(AccountSettingsApplier applier);
    // The clock of the robot's stamps (notices, expiry, mail dates and boundaries), in
    // milliseconds since 1970 UTC; an empty function puts the system clock back.
    static void SetClock(std::function<int64_t()> now);
    static int64_t Now();

private:
    enum class ReplyAction { kNone, kImportSnapshot, kSupportSnapshot, kServerSnapshot, kReport };

    bool Queue(const std::string& text, bool highPriority);
    void QueueForUser(const std::string& user, const std::string& subject,
                      const std::string& body, bool highPriority);
    // Queues the mail that build makes; a file or memory failure of build is shown in a box
    // ("<what>: could not open attachment", "<what>: out of memory could not send post").
    // True when the mail was queued.
    bool QueueMultipart(const char* what, const std::function<std::string()>& build);
    void SendSnapshot(const std::string& account, const std::string& subject);
    // Under the state lock: drops the held mails of user (onlyLarger: those above limit bytes).
    void DropHeldMailsOf(const std::string& user, bool onlyLarger, int64_t limit);
    bool IsFromRobot(const std::vector<std::string>& header) const;
    CTovrandMail ParseNotice(const std::string& line) const;
    void ImportSnapshotFromReply();

    std::string m_header;
    CTovrandMailArray m_list;
    CInit m_init;
    ReplyAction m_action;
    std::string m_replyPath;
};
