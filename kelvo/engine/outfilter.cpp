/*
 * Decides whether a queued mail may be sent and, when it may not, turns it back to its sender as a
 * notice in a local mailbox. FilterMail takes the recipients from the mail's header and runs the
 * size rule and then the address rule; the first rule that fails calls RejectMail with its reason
 * text. RejectMail builds the notice as a temporary file, copies it into the mailbox that
 * NoticeMailbox picks, and only then deletes the queued mail, so a failure at an earlier step
 * leaves the mail where it was.
 */
#include "kelvo/engine/outfilter.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/engine/addresslist.h"
#include "kelvo/engine/mailfile.h"
#include "kelvo/engine/mailheader.h"
#include "platform/common/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appended to the boundary of the rejected mail, so the notice's own separator differs from the
// one inside the attached original: abc becomes abc=_Kelvo-Zazezizu-Gateway. With an empty
// boundary the suffix stands alone.
constexpr const char* kBoundarySuffix = "=_Kelvo-Zazezizu-Gateway";

// A failed stat gives -1, which keeps it apart from the 0 of an empty file.
long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Changes only the ASCII letters A to Z, so the result does not depend on the locale and bytes
// above 127 stay as they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The main ini's folders of the local users and aliases.
struct UserFiles {
    std::string mailFolder;
    std::string usersFile;
    std::string aliasFile;
};

// The Users and Alias entries are names relative to the mail folder, so both are joined to it. The
// ini is consulted on each call, not cached in the filter as the settings are.
UserFiles LoadUserFiles()
{
    UserFiles f;
    f.mailFolder = CInit().GetMailPath();
    CIniBase ini(CInit::GetMainIniPath());
    std::string name;
    ini.ReadProfileString("All", "Users", "", name);
    f.usersFile = JoinMailPath(f.mailFolder, name);
    ini.ReadProfileString("All", "Alias", "", name);
    f.aliasFile = JoinMailPath(f.mailFolder, name);
    return f;
}

// Writes text with every LF as CR LF, then CR LF.
class NoticeWriter {
public:
    explicit NoticeWriter(std::FILE* f) : m_f(f) {}
    void Line(const std::string& text)
    {
        for (char c : text) {
            if (c == '\n')
                Put("\r\n", 2);
            else
                Put(&c, 1);
        }
        Put("\r\n", 2);
    }
    // Copies every line of the file unchanged (LF, CR LF and CR end a line; each is written
    // with CR LF). False when it cannot be read.
    bool CopyLines(const std::string& path)
    {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            return false;
        char buf[65536];
        bool pendingLine = false;
        // Remembers a CR across characters and buffer refills. The CR has already been written as
        // CR LF, so an LF straight after it is dropped: CR LF LF gives two line ends, not three,
        // and a pair split between two reads still counts as one.
        bool afterCr = false;
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
            for (size_t i = 0; i < n; ++i) {
                char c = buf[i];
                if (afterCr && c == '\n') {
                    afterCr = false;
                    continue;
                }
                afterCr = c == '\r';
                if (c == '\r' || c == '\n') {
                    Put("\r\n", 2);
                    pendingLine = false;
                } else {
                    Put(&c, 1);
                    pendingLine = true;
                }
            }
        }
        // A read error ends the loop just as the end of the file does, so ferror tells them apart;
        // it has to be asked before fclose ends the stream.
        bool ok = !std::ferror(in);
        std::fclose(in);
        // A last line without a line end is closed here, so the empty line that RejectMail writes
        // next stays a separate line ahead of the closing boundary.
        if (pendingLine)
            Put("\r\n", 2);
        return ok;
    }
    bool Ok() const { return m_ok; }

private:
    void Put(const char* p, size_t n)
    {
        // The first short write clears m_ok and later calls write nothing, so RejectMail can write
        // the whole notice and ask Ok() once at the end.
        if (m_ok && std::fwrite(p, 1, n, m_f) != n)
            m_ok = false;
    }
    std::FILE* m_f;
    bool m_ok = true;
};

// An example of a held-mail address from the first recipient: its user name with "+tovrand".
std::string TovrandExample(const std::string& recipients)
{
    size_t at = recipients.find('@');
    if (at != std::string::npos) {
        size_t start = recipients.find_last_of("<, \t:", at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = recipients.find_first_of(">, \t", at);
        std::string user = recipients.substr(start, at - start);
        std::string domain = recipients.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (!user.empty() && !domain.empty())
            return user + "+tovrand@" + domain;
    }
    // Reached when the list has no @ or its first address lacks the user or the domain part.
    return "someone+tovrand@example.com";
}

}  // namespace

// Both are defined here because the header only forward-declares the two classes held by
// unique_ptr, and destroying them needs the complete types.
COutFilter::COutFilter() = default;
COutFilter::~COutFilter() = default;

CRegistry& COutFilter::Settings()
{
    if (!m_settings)
        m_settings = std::make_unique<CRegistry>();
    return *m_settings;
}

CAddressList& COutFilter::Addresses()
{
    if (!m_addresses)
        m_addresses = std::make_unique<CAddressList>();
    return *m_addresses;
}

std::string COutFilter::GetCc(const std::string& path) const
{
    CMailHeader header;
    header.Read(path);
    return header.Field("Cc: ");
}

bool COutFilter::FilterMail(const std::string& path)
{
    m_problem.clear();
    CMailHeader header;
    header.Read(path);
    std::string recipients = header.Field("Forward-Path: ");
    // The envelope line takes precedence because it names the actual recipients, also those that
    // To and Cc do not show. Without it the two header lines are joined by a comma into one list.
    if (recipients.empty())
        recipients = header.Field("To: ") + "," + header.Field("Cc: ");
    // The && stops at the first rejection, so a mail gets one notice at most and the second rule
    // does not run on a file that RejectMail may have removed.
    return CheckSize(recipients, path) && CheckAddresses(recipients, path);
}

std::string COutFilter::SizeReason(const std::string& cutoffSetting, long long size,
                                   bool allowTovrand, const std::string& appName,
                                   const std::string& recipients)
{
    std::string r = "\n\nThe following message has been rejected by the server because it exceeds "
                    "the maximum allowed size limit for outgoing e-mail.\n\n";
    // The division drops the remainder: a mail of 10751 bytes is reported as 10 Kb.
    r += "Your current filter cutoff size is set to " + cutoffSetting + " Kb and your e-mail is " +
         std::to_string(size / 1024) + " Kb\n";
    if (allowTovrand) {
        r += "You have two options should you want to send this e-mail\n";
        r += "a) Change the out going filter cutoff size using the Filter->Configure in the " +
             appName + " menu and then resend the original e-mail.\n";
        r += "or\n";
        r += "b) readdress and send the original e-mail appending '+tovrand' to the user name "
             "portion of the email address\n";
        r += "e.g. " + TovrandExample(recipients) + ".";
    } else {
        r += "Contact your system administrator for further instruction.\n";
    }
    return r;
}

std::string COutFilter::AddressReason()
{
    return "\n\nThe following message has been rejected by the server because it violates e-mail "
           "addressing rules configured in the program settings.\n\n";
}

bool COutFilter::CheckSize(const std::string& recipients, const std::string& path)
{
    CRegistry& settings = Settings();
    long long size = FileSize(path);
    std::string cutoff = ToLatin1(settings.MailFilter.outcutoffsize);
    long long limit = std::strtoll(cutoff.c_str(), nullptr, 10);
    // The range is checked before the multiplication: 2^40 times 1024 is 2^50, which still fits a
    // long long. A number too long for strtoll comes back as its largest value and is caught here
    // too.
    if (limit < 0 || limit > (1LL << 40))
        limit = 0;
    limit *= 1024;
    // The limit itself is already too much: a setting of 10 gives 10240 bytes, so 10239 pass and
    // 10240 do not.
    if (size < limit)
        return true;
    bool allowTovrand = settings.Misc.allowplustovrandonsend;
    // One marked recipient anywhere in the list lets the whole mail pass. The search is
    // case-sensitive.
    if (allowTovrand && recipients.find(TovrandMark) != std::string::npos)
        return true;
    return RejectMail(settings, path,
                      SizeReason(cutoff, size, allowTovrand, ToLatin1(settings.GetAppName()),
                                 recipients));
}

bool COutFilter::CheckAddresses(const std::string& recipients, const std::string& path)
{
    CRegistry& settings = Settings();
    if (!settings.Misc.usewhitelistonsend)
        return true;
    // The address list is created by the first call that gets this far, so it is not built while
    // the rule is off.
    if (Addresses().IsAddressListed(recipients))
        return true;
    return RejectMail(settings, path, AddressReason());
}

std::string COutFilter::NoticeMailbox(const std::string& from, const std::string& gatewayUser)
{
    std::string text = "From: " + from;
    size_t at = text.find('@');
    if (at == std::string::npos)
        return gatewayUser;
    std::string name = text.substr(0, at);
    size_t lt = name.rfind('<');
    if (lt != std::string::npos)
        name = name.substr(lt + 1);
    else
        name = name.substr(name.rfind(' ') + 1);
    CSubAccounts subAccounts;
    subAccounts.Load();
    UserFiles files = LoadUserFiles();
    // Sub-accounts are looked up in lower case and local users under the name as written; the name
    // returned keeps the sender's spelling.
    if (subAccounts.Exists(Lower(name)) || IsLocalUser(files.usersFile, name))
        return name;
    std::string alias = GetAlias(files.aliasFile, name);
    return alias.empty() ? gatewayUser : alias;
}

bool COutFilter::RejectMail(CRegistry& settings, const std::string& path, const std::string& reason)
{
    std::string tmpDir = CInit().GetTmpDir();
    platform::MakeDirs(tmpDir, 0777);
    std::string notice = MakeMailFileName(tmpDir, 0);

    CMailHeader header;
    if (!header.Read(path)) {
        m_problem = "the mail cannot be read";
        return false;
    }
    std::string date = header.Field("Date: ");
    std::string from = header.Field("From: ");
    std::string to = header.Field("To: ");
    std::string subject = header.Field("Subject: ");
    std::string boundary;
    std::string contentType = header.ContentType(boundary);
    std::string b = boundary + kBoundarySuffix;

    std::string r = reason + "\n\nSee attachment for original e-mail content. Please refer to the "
                             "help file for details.\n\n\n------ Original Message Header ------\n\n";

    // O_EXCL makes the call fail when the name exists, so a file already in the temporary folder
    // is not overwritten.
    int fd = open(notice.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!f) {
        if (fd >= 0)
            close(fd);
        m_problem = "the rejection notice cannot be created in " + tmpDir;
        return false;
    }
    NoticeWriter w(f);
    // The notice takes over the date of the rejected mail and names its sender as both From and
    // To.
    w.Line("Date: " + date);
    w.Line("From: " + from);
    w.Line("To: " + from);
    w.Line("Subject: Rejected - " + subject);
    // The unique file name doubles as the message id: 65E71F1B0A1000007.Mail gives
    // 65E71F1B0A1000007.
    std::string id = BaseName(notice);
    id = id.substr(0, id.size() - 5);  // without ".Mail"
    w.Line("Message-ID: <" + id + "@" + ToLatin1(settings.GetDomain()) + ">");
    if (!contentType.empty()) {
        w.Line("MIME-Version: 1.0");
        w.Line("Content-Type: multipart/report; report-type=delivery-status;");
        w.Line("\tboundary=\"" + b + "\"");
        w.Line("");
        w.Line("This is a MIME-encapsulated message.");
    }
    w.Line("");
    w.Line("");
    w.Line("--" + b);
    w.Line("Content-Description: Notification");
    w.Line("Content-Type: text/plain");
    w.Line("");
    w.Line(r);
    w.Line("Date: " + date);
    w.Line("To: " + to);
    w.Line("Subject: " + subject);
    w.Line("");
    w.Line("--" + b);
    w.Line("Content-Description: Undelivered Message");
    w.Line("Content-Type: message/rfc822");
    w.Line("");
    bool copied = w.CopyLines(path);
    w.Line("");
    w.Line("--" + b + "--");
    w.Line("");
    // CopyToMailbox reads the notice by its path, so the buffered bytes must have reached the file
    // first; fsync also reports write errors that fflush cannot see.
    bool ok = copied && w.Ok() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that it runs even when ok is already false; the other way round, &&
    // would skip it and leak the stream.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        unlink(notice.c_str());
        m_problem = copied ? "the rejection notice cannot be written" : "the mail cannot be read";
        return false;
    }

    std::string mailbox = NoticeMailbox(from, ToLatin1(settings.GetGatewayUser()));
    bool delivered = CopyToMailbox(CInit().GetMailPath(), notice, mailbox);
    // The temporary file is of no further use whether or not the copy worked, so it is removed
    // before the result is looked at.
    unlink(notice.c_str());
    if (!delivered) {
        m_problem = "the rejection notice cannot be delivered to the mailbox of \"" + mailbox + "\"";
        return false;
    }
    // The notice is in the mailbox: only now may the mail leave the outbox.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        m_problem = "the rejected mail cannot be removed from the outbox";
    return false;
}
