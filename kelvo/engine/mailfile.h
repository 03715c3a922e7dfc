// Mail files and local delivery.
//
// Every e-mail is one text file "*.Mail" with CRLF line ends. The local SMTP server queues a
// message in the outbox with three envelope lines ahead of it ("Forward-Path: ",
// "Return-Path: ", "Received: "); local delivery then copies it, under the same file name, into
// the mailbox of every recipient that belongs to this station and leaves in the queued file
// only the recipients that the gateway still has to serve (or deletes it when none is left).
//
// Mailbox folders are those of CSubAccounts::GetMailboxDir under the mail folder. Files are
// streamed: nothing here holds a whole message in memory.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Where delivery finds its files, as the main ini names them.
struct MailFolders {
    std::string mailFolder;  // All/MailPath
    std::string usersFile;   // mail folder + All/Users
    std::string aliasFile;   // mail folder + All/Alias
    std::string outbox;      // the folder All/InboxName ("OutBox") inside the mail folder
    std::string domain;      // All/Domain0, at most 255 characters

    // Reads the values of the main ini at mainIni.
    static MailFolders Load(const std::string& mainIni);
};

// name inside folder: folder + "/" + name, without doubling a separator that folder ends
// with; name alone for an empty folder.
std::string JoinMailPath(const std::string& folder, const std::string& name);

// The clock of mail file names and date lines; tests fix it. Null restores the system clock.
void SetMailClock(time_t (*clock)());
time_t MailClockNow();

// folder + "%08X%03X%06X.Mail": the time, the seed (0 draws a random one) and the process-wide
// mail file counter, which makes every name of one program run unique.
std::string MakeMailFileName(const std::string& folder, unsigned seed);

// The local time as "Tue, 05 Mar 2024 14:03:07 +02:00" ("-00:00" for UTC).
std::string FormatMailDate();

// The mailbox folder of a user or sub-account inside the mail folder (CSubAccounts::
// GetMailboxDir), made when missing; "" when the name is refused or the folder cannot be made.
std::string MailboxDir(const std::string& mailFolder, const std::string& name);

// The configured local users: "User0".."User<Count-1>" of the users file. An entry that is
// missing names nobody.
std::vector<std::string> ReadLocalUsers(const std::string& usersFile);
bool IsLocalUser(const std::string& usersFile, const std::string& name);

// The alias target of name (at most 255 characters), empty when name is no alias.
std::string GetAlias(const std::string& aliasFile, const std::string& name);

// Copies the mail file at path into the mailbox of name (a user, or a sub-account written
// owner+name) under the same file name; missing folders are made. A file of that name in the
// mailbox is never replaced: when it holds the same message (everything after the first line
// alike) the mail is there already and nothing is copied, otherwise the copy takes a new name.
// The copy appears whole or not at all, and its folder is synced. False when it could not be
// made.
bool CopyToMailbox(const std::string& mailFolder, const std::string& path,
                   const std::string& name);

// Whether domain names the local domain: the whole name, without regard to ASCII letter case.
bool IsSameDomain(const std::string& domain, const std::string& localDomain);

// Syncs the folder that holds path, so that a rename or removal inside it outlives a power cut.
void SyncFolderOf(const std::string& path);

// The steps of local delivery, at which a test may end the program as a crash would.
enum class DeliveryStep {
    BeforeCopy,      // a mailbox copy is about to be made
    CopyWritten,     // the copy's data is written, under its temporary name
    AfterCopy,       // the copy has its name in the mailbox
    RewriteWritten,  // the queued file's new version is written, under its temporary name
    QueueUpdated,    // the queued file is rewritten or removed
};
// Installs the hook that runs at every step (null: none).
void SetDeliveryFaultHook(void (*hook)(DeliveryStep));

// One remote recipient: local part and domain.
using MailAddress = std::pair<std::string, std::string>;

// Replaces the first line of the queued file by "Forward-Path: " and the addresses, each
// written <local@domain>, joined by ","; every line of the result ends with CRLF. A file that
// cannot be read or rewritten stays as it was (false).
bool RewriteForwardPath(const std::vector<MailAddress>& remote, const std::string& queued);

// What DeliverLocally did.
struct DeliveryResult {
    int delivered = 0;                  // recipients served from a mailbox
    std::vector<std::string> failed;    // "address -> mailbox" of each copy that failed
    bool queueRemoved = false;          // every recipient was local: the queued file is gone
};

// Delivers the queued file to the local recipients of forwardPath (recipients joined by ",").
// A recipient whose mailbox copy fails stays in the queued file's Forward-Path, so the message
// stays queued for it. Running it again on the same file, after a crash left its work half
// done, copies nothing twice.
DeliveryResult DeliverLocally(const MailFolders& folders, const std::string& forwardPath,
                              const std::string& queued);

// What a crash may have left, finished before the servers accept: stale temporary files of the
// SMTP server (".Mail.In"), of the rewrite (".Mail.tmp") and of mailbox copies (".copy-*") are
// removed, and every queued file of the outbox that still names a local recipient is delivered
// (once: a mailbox that holds its copy already gets none).
struct RecoveryResult {
    int staleRemoved = 0;  // temporary files removed
    int redelivered = 0;   // queued files delivered again
    std::vector<std::string> failed;  // as DeliveryResult::failed
};
RecoveryResult RecoverLocalDelivery(const MailFolders& folders);
