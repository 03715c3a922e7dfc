/*
 * Exchanges requests and answers with the service's mail robot by ordinary mail, and keeps a list
 * of the mails held back for the users in a state file. Requests set the address lines in
 * m_header, add subject and body, and are queued as mail files. HandleReceivedMail takes the way
 * back: under the state lock it loads and trims the list, scans the mail's header and saves. Only
 * after the lock is released does it run the action the header asked for, since that may wait for
 * the user. Settings snapshots are exported, mailed and imported here too.
 */
#include "kelvo/engine/mailbot.h"

#include "kelvo/core/agentinfo.h"
#include "kelvo/core/archive.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/mime.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/engine/trackreport.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <sys/stat.h>

namespace {

// The scrambler key the service and the mail client expect.
const char kBuiltInScrambleKey[] = "ujVxytCfpRG5wpLZRDbsAgpp64c+y5hHjymzfd~V7HzDt^4xN69tHQZHosc";
const size_t kScrambleKeyLength = 59;
static_assert(sizeof kBuiltInScrambleKey == kScrambleKeyLength + 1, "the key has 59 characters");

const int64_t kHeldMailLifetimeMs = 720LL * 3600 * 1000;  // 30 days
const wxUint32 kNoTime = 0xFFFFFFFFu;                       // a received time out of range
const size_t kMaxHeaderLine = 65536;                        // longer header lines are cut

// Kept inside a function so that it exists at its first use, even during the static initialisation
// of another source file. The functions below do the same for their objects.
std::mutex& StateMutex()
{
    static std::mutex lock;
    return lock;
}

// A mutex cannot be asked whether it is held, so this flag answers for IsStateLocked.
std::atomic<bool>& StateHeld()
{
    static std::atomic<bool> held(false);
    return held;
}

std::mutex& HooksLock()
{
    static std::mutex lock;
    return lock;
}

std::function<int64_t()>& ClockHook()
{
    static std::function<int64_t()> clock;
    return clock;
}

CMailBot::AccountSettingsApplier& ApplierHook()
{
    static CMailBot::AccountSettingsApplier applier;
    return applier;
}

// The mutex is not recursive. While one of these exists, the same thread must not call anything
// that takes the state lock itself, such as DropMails, RequestSync or PurgeTovrand, or it waits
// for itself.
class StateLock {
public:
    StateLock() { CMailBot::LockState(); }
    ~StateLock() { CMailBot::UnlockState(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

// A key from the main ini counts only when it has exactly the built-in length and consists of
// printable ASCII; otherwise the built-in one is used without a message. XorScramble relies on
// that length for its index.
std::string ScrambleKey()
{
    std::string key;
    if (CIniBase(CInit::GetMainIniPath()).ReadRawValue("Mailbot", "ScrambleKey", key) &&
        key.size() == kScrambleKeyLength &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
        return key;
    return kBuiltInScrambleKey;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool Contains(const std::string& text, const char* what)
{
    return text.find(what) != std::string::npos;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GatewayUser()
{
    return ToLatin1(CRegistry().GetGatewayUser());
}

// The domain of the service's own accounts, the "From" side of every request.
std::string ServiceDomain()
{
    return ToLatin1(DefaultAgentInfo().Domain);
}

// A decimal text read as an integer the way the C library reads it (0 when it is none).
int64_t ToInteger(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool UtcTime(int64_t ms, std::tm& out)
{
    // Division rounds towards zero, so a negative time with a remainder needs one second less. For
    // -1 ms the quotient is 0 and the result -1, the last second of 1969; -1000 ms has no
    // remainder and gives -1 as well.
    int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    std::time_t t = static_cast<std::time_t>(seconds);
    return gmtime_r(&t, &out) != nullptr;
}

// "%a, %d %b %Y %H:%M:%S +0000" in UTC with English names.
std::string MailDate(int64_t ms)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    if (!UtcTime(ms, utc))
        return std::string();
    char text[64];
    // The names come from the tables because strftime would follow the locale. A time of 0 gives
    // "Thu, 01 Jan 1970 00:00:00 +0000".
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// The received time as the state file keeps it: whole seconds in 32 bits without sign, so
// stamps run to 2106; a time outside that range is stored with every bit set.
wxUint32 StoredSeconds(int64_t ms)
{
    int64_t seconds = ms / 1000;
    // The value of kNoTime itself counts as out of range, so no real stamp can be read back as the
    // marker.
    if (seconds < 0 || seconds >= static_cast<int64_t>(kNoTime))
        return kNoTime;
    return static_cast<wxUint32>(seconds);
}

int64_t ReceivedFromStored(wxUint32 seconds)
{
    // The marker comes back as one second before 1970, which StoredSeconds turns into the marker
    // again. Against a present-day clock such a mail is far past its lifetime, so ExpireHeldMails
    // drops it.
    return seconds == kNoTime ? -1000 : static_cast<int64_t>(seconds) * 1000;
}

// The header block of a mail file: its lines up to the first empty one. A line ends at a line
// feed, a carriage return and line feed, or a carriage return. False when the file cannot be
// opened.
bool ReadHeaderLines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    bool afterCarriageReturn = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        // The line feed of a CR LF pair is skipped, since the carriage return has already ended
        // the line. Without this, "A\r\nB" would show an empty line after A and the header would
        // seem to end there.
        if (c == '\n' && afterCarriageReturn) {
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = c == '\r';
        if (c == '\n' || c == '\r') {
            if (line.empty())
                return true;
            lines.push_back(line);
            // Past the limit the characters are dropped but the line end is still recognised, so a
            // long line is shortened and the next one starts where it should.
            line.clear();
        } else if (line.size() < kMaxHeaderLine) {
            line += static_cast<char>(c);
        }
    }
    // A file that stops without a line end still delivers its last line.
    if (!line.empty())
        lines.push_back(line);
    return true;
}

bool Confirm(const char* question)
{
    return KelvoMessageBox(question, "Confirm", wxYES_NO | wxICON_QUESTION | wxCENTRE) == wxYES;
}

}  // namespace

// XOR with a repeating key undoes itself, so the same call scrambles and unscrambles. Character 59
// meets the first key character again. The result can contain any byte, zero included, so text
// meant for a mail goes through ScrambleToHex.
std::string XorScramble(const std::string& text)
{
    std::string out = text;
    if (out.empty())
        return out;
    std::string key = ScrambleKey();
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % kScrambleKeyLength]);
    return out;
}

std::string ScrambleText(const std::string& text)
{
    return XorScramble(text);
}

CMailBot::CMailBot() : m_action(ReplyAction::kNone) {}

CMailBot::~CMailBot() = default;

// --- Clock and hooks ---

void CMailBot::SetClock(std::function<int64_t()> now)
{
    std::lock_guard<std::mutex> hold(HooksLock());
    ClockHook() = std::move(now);
}

int64_t CMailBot::Now()
{
    // The clock is copied under the lock and called outside it, so a clock that calls SetClock or
    // takes its time blocks nobody.
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> hold(HooksLock());
        clock = ClockHook();
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void CMailBot::SetAccountSettingsApplier(AccountSettingsApplier applier)
{
    std::lock_guard<std::mutex> hold(HooksLock());
    ApplierHook() = std::move(applier);
}

// --- Requests ---

void CMailBot::SetAddress(const std::string& user, bool bypass, const std::string& account)
{
    std::string domain = ToLatin1(CRegistry().GetDomain());
    m_header = "To: " + account + (bypass ? "+tovrand" : "") + "@" + domain + "\nFrom: " + user +
               "@" + ServiceDomain();
}

bool CMailBot::Queue(const std::string& text, bool highPriority)
{
    return m_init.CreateMailFile(text, highPriority);
}

void CMailBot::QueueForUser(const std::string& user, const std::string& subject,
                            const std::string& body, bool highPriority)
{
    SetAddress(user, false);
    Queue(m_header + "\nSubject: " + subject + "\n\n" + body + "\n", highPriority);
}

void CMailBot::SendSms(const std::string& user, bool enabled, const std::string& number,
                       const std::string& satelliteType)
{
    // For user crew1, type X and number 5551234 the body becomes "sms crew1:X%5551234"; switched
    // off, it is "sms off" and the other values are not used.
    std::string argument = enabled ? user + ":" + satelliteType + "%" + number : "off";
    QueueForUser(user, "SMS", "sms " + argument, false);
}

void CMailBot::RequestSize(const std::string& user, const std::string& size)
{
    QueueForUser(user, "size " + size, "size " + size, false);
}

std::string CMailBot::BuildPositionLine(const CPosInfo& position)
{
    CRegistry settings;
    std::string user = ToLatin1(settings.GetGatewayUser());
    // Besides returning the line, this method sets m_header, on which SendTrack relies when it
    // queues the mail.
    SetAddress(user, false);
    std::tm utc{};
    UtcTime(position.m_fixTime, utc);
    char when[96];
    std::snprintf(when, sizeof when, "%d %d %d %d %d %d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    char where[160];
    // %g keeps six significant digits, so a longitude of 123.45678 is sent as 123.457.
    std::snprintf(where, sizeof where, "%g %g %g %g", position.m_latitude, position.m_longitude,
                  position.m_course, position.m_speed);
    return std::string(when) + " " + user + " " + ToLatin1(settings.Tracking.FleetName) + " " +
           ToLatin1(settings.Tracking.FleetPassword) + " " + where;
}

std::string CMailBot::EncodeTrack(const std::string& body)
{
    return "Kcart " + ScrambleToHex(body);
}

void CMailBot::SendTrack(const CPosInfo& position, const std::array<std::string, 13>& texts)
{
    std::string body = BuildPositionLine(position);
    // The fields are told apart by blanks alone. An empty text would vanish and one with a blank
    // would count as two, moving the later fields, so both are replaced: "12", "", "N W" becomes
    // "12 -999 -999".
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        body += " ";
        body += (text.empty() || text.find(' ') != std::string::npos) ? "-999" : text;
    }
    Queue(m_header + "\nSubject: Track\n\n" + EncodeTrack(body) + "\n", false);
}

void CMailBot::RequestReport(const wxDateTime& from, const wxDateTime& to)
{
    CRegistry settings;
    // Both days are written in UTC, so a local time shortly after midnight east of Greenwich names
    // the day before.
    std::string body = "Report " + ToLatin1(settings.Tracking.FleetName) + " " +
                       ToLatin1(settings.Tracking.FleetPassword) + " " +
                       ToLatin1(from.Format("%Y %m %d", wxDateTime::UTC)) + " " +
                       ToLatin1(to.Format("%Y %m %d", wxDateTime::UTC));
    QueueForUser(ToLatin1(settings.GetGatewayUser()), "Report", body, true);
}

void CMailBot::PurgeTovrand(const std::string& user)
{
    QueueForUser(user, "purge tovrand", "purge tovrand", true);
    // The user's held mails leave the local list at once, whatever their size, without waiting for
    // an answer. The limit has no effect while onlyLarger is false.
    DropHeldMailsOf(user, false, 0);
}

void CMailBot::PurgeInbox(const std::string& user)
{
    QueueForUser(user, "purge inbox", "purge inbox", true);
}

void CMailBot::RequestMove(const std::string& user, const std::string& size)
{
    QueueForUser(user, "move " + size, "move " + size, true);
}

void CMailBot::RequestSync(const std::string& user)
{
    QueueForUser(user, "sync", "sync", true);
    DropHeldMailsOf(user, false, 0);
}

void CMailBot::RequestPurge(const std::string& user, const std::string& sizeKb)
{
    QueueForUser(user, "purge " + sizeKb, "purge " + sizeKb, true);
    int64_t kb = ToInteger(sizeKb);
    // Kilobytes become bytes, held at the ends of the range so that the product cannot overflow. A
    // size of "50" gives 51200: a mail of 51200 bytes stays in the list and one of 51201 goes. A
    // text that is no number reads as 0, so any mail with a positive size goes.
    int64_t limit = kb > LLONG_MAX / 1024 ? LLONG_MAX : kb < LLONG_MIN / 1024 ? LLONG_MIN : kb * 1024;
    DropHeldMailsOf(user, true, limit);
}

void CMailBot::RequestDelete(const std::string& user, const std::string& id)
{
    // Here the mail id is the subject and the command stands in the body, unlike the requests that
    // repeat the command in both. The local list is left alone; DropMails takes entries out of it.
    QueueForUser(user, id, "delete", false);
}

void CMailBot::RequestRetrieve(const std::string& user, const std::string& id)
{
    QueueForUser(user, id, "retrieve", true);
}

void CMailBot::SendAcct()
{
    CSubAccounts table;
    table.Load();
    long count = static_cast<long>(table.GetCount());
    CRegistry settings;
    // Nothing is sent while the number of sub-accounts matches the settings. The new number is not
    // stored here, so further calls keep queuing a mail until the settings agree.
    if (count == settings.Misc.numcrew)
        return;
    std::string user = ToLatin1(settings.GetGatewayUser());
    QueueForUser(user, "Acct", "Acct " + ScrambleToHex(user + " " + std::to_string(count)), false);
}

void CMailBot::RequestRestore()
{
    QueueForUser(GatewayUser(), "restore", "restore", true);
}

bool CMailBot::PostBlog(const std::string& text, const std::string& picture, bool bypass)
{
    SetAddress(GatewayUser(), bypass);
    CMIME mime(Now() / 1000);
    return QueueMultipart("Keelwrite", [&] {
        std::string mail = m_header + "\n" + "Subject: Keelwrite\n" + mime.AppendHeaders() +
                           "\n\nThis is a multi-part message in MIME format.\n\n" +
                           mime.AppendTextPart() + text;
        // The next boundary must start a line of its own.
        if (text.empty() || text.back() != '\n')
            mail += "\n";
        if (!picture.empty())
            mail += mime.AppendAttachmentHeader(BaseName(picture)) + mime.AppendFileBase64(picture);
        return mail + mime.AppendEnd();
    });
}

// The mail is built by a callback so that failures while reading an attachment are caught in one
// place. They arrive as an int, where -1 means the file could not be opened, or as bad_alloc.
// Either way the user sees a message and nothing is queued.
bool CMailBot::QueueMultipart(const char* what, const std::function<std::string()>& build)
{
    std::string mail;
    try {
        mail = build();
    } catch (int failure) {
        KelvoMessageBox(std::string(what) + (failure == -1 ? ": could not open attachment"
                                                           : ": out of memory could not send post"),
                        "Message", wxOK | wxCENTRE);
        return false;
    } catch (const std::bad_alloc&) {
        KelvoMessageBox(std::string(what) + ": out of memory could not send post", "Message",
                        wxOK | wxCENTRE);
        return false;
    }
    return Queue(mail, false);
}

void CMailBot::UploadSnapshot()
{
    SendSnapshot("mailbot", "snapshot");
}

void CMailBot::SendSupportSnapshot()
{
    SendSnapshot("support", "Kelvo Settings");
}

void CMailBot::SendSnapshot(const std::string& account, const std::string& subject)
{
    // The address comes first because QueueSettingsMail reads m_header while it builds the mail.
    SetAddress(GatewayUser(), true, account);
    std::string file = m_init.GetTmpDir() + "/snapshot.ini";
    std::remove(file.c_str());  // an export keeps entries of an older file
    ExportSettings(file);
    QueueSettingsMail(subject, file);
    // By now the mail text holds the file's contents or building it has failed; the file is not
    // needed in either case.
    std::remove(file.c_str());
}

void CMailBot::QueueSettingsMail(const std::string& subject, const std::string& file)
{
    CMIME mime(Now() / 1000);
    QueueMultipart("Export", [&] {
        return m_header + "\n" + "Subject: " + subject + "\n" + "Date: " + MailDate(Now()) + "\n" +
               mime.AppendHeaders() + "\n\nThis is a multi-part message in MIME format.\n\n" +
               mime.AppendTextPart() + "\n\n" + subject + " for \"" +
               ToLatin1(CRegistry().GetRealName()) + "\"" + "\n\n" +
               mime.AppendAttachmentHeader(BaseName(file)) + mime.AppendFileBase64(file) +
               mime.AppendEnd();
    });
}

std::string CMailBot::ScrambleToHex(const std::string& text)
{
    std::string scrambled = XorScramble(text);
    std::string out;
    char pair[4];
    for (size_t i = 0; i < scrambled.size(); ++i) {
        // Without the cast a byte above 127 would be widened with its sign and print as eight
        // digits. The bytes 01, ff and 0a give "01:ff:0a", and an empty text gives an empty
        // result.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(scrambled[i]));
        if (i > 0)
            out += ':';
        out += pair;
    }
    return out;
}

// --- The held-mail list ---

void CMailBot::LockState()
{
    StateMutex().lock();
    // The flag changes only while the mutex is held: it is set after locking and cleared before
    // unlocking, so one holder cannot wipe out the mark of the next.
    StateHeld() = true;
}

void CMailBot::UnlockState()
{
    StateHeld() = false;
    StateMutex().unlock();
}

bool CMailBot::IsStateLocked()
{
    return StateHeld();
}

std::string CMailBot::GetStateFilePath()
{
    return CInit::GetSpoolDir() + "/tarpobot.dat";
}

// Replaces the list in memory with the one on disk; the caller holds the state lock. A missing
// file leaves the list empty. When the data breaks off, the mails read whole before that point
// stay in the list although the result is false.
bool CMailBot::LoadState()
{
    m_list.clear();
    std::string path = GetStateFilePath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    wxFileInputStream file(path);
    if (!file.IsOk())
        return false;
    wxArchive ar(file, 0, wxEmptyString);
    int count = 0;
    if (!ar.ReadInt(count))
        return false;
    for (int i = 0; i < count; ++i) {
        CTovrandMail mail;
        wxUint32 seconds = 0;
        // The fields are read in the order in which SaveState writes them, so a change to one
        // needs the same change in the other.
        if (!ar.ReadUint32(seconds) || !ar.ReadString(mail.id) || !ar.ReadString(mail.idMiddle) ||
            !ar.ReadString(mail.to) || !ar.ReadString(mail.from) || !ar.ReadString(mail.size) ||
            !ar.ReadString(mail.date) || !ar.ReadString(mail.subject))
            return false;
        mail.received = ReceivedFromStored(seconds);
        m_list.push_back(mail);
    }
    return true;
}

bool CMailBot::SaveState()
{
    // The data is put together in memory first, so an archive error returns before the file on
    // disk is touched.
    wxMemoryOutputStream out;
    {
        wxArchive ar(out, 1, wxEmptyString);
        ar.WriteInt(static_cast<int>(m_list.size()));
        for (const CTovrandMail& mail : m_list) {
            ar.WriteUint32(StoredSeconds(mail.received));
            ar.WriteString(mail.id);
            ar.WriteString(mail.idMiddle);
            ar.WriteString(mail.to);
            ar.WriteString(mail.from);
            ar.WriteString(mail.size);
            ar.WriteString(mail.date);
            ar.WriteString(mail.subject);
        }
        if (!ar.IsOk())
            return false;
    }
    std::string bytes(out.GetLength(), '\0');
    if (!bytes.empty())
        out.CopyTo(&bytes[0], bytes.size());
    // Mode 0600 lets only the file's owner read and write it, as it holds senders and subjects.
    return platform::WriteFileAtomic(GetStateFilePath(), bytes, 0600);
}

void CMailBot::ExpireHeldMails()
{
    if (!LoadState())
        return;
    int64_t now = Now();
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [now](const CTovrandMail& mail) {
                                    // A mail of exactly 720 hours stays, and one whose stamp lies
                                    // in the future stays too. The shortened list is not written
                                    // here; HandleReceivedMail saves it.
                                    return now - mail.received > kHeldMailLifetimeMs;
                                }),
                 m_list.end());
}

// The map leads from mail id to recipient, which is why second is passed before first here and in
// the two methods below.
void CMailBot::DeleteMails(const CStringHashMap& mails)
{
    for (CStringHashMap::const_iterator it = mails.begin(); it != mails.end(); ++it)
        RequestDelete(ToLatin1(it->second), ToLatin1(it->first));
}

void CMailBot::RetrieveMails(const CStringHashMap& mails)
{
    for (CStringHashMap::const_iterator it = mails.begin(); it != mails.end(); ++it)
        RequestRetrieve(ToLatin1(it->second), ToLatin1(it->first));
}

void CMailBot::DropMails(const CStringHashMap& mails)
{
    StateLock hold;
    // The result is not needed, since a missing file simply means an empty list. Loading and
    // saving once around the loop keeps the whole batch in one step under the lock.
    LoadState();
    for (CStringHashMap::const_iterator it = mails.begin(); it != mails.end(); ++it)
        DropMail(ToLatin1(it->second), ToLatin1(it->first));
    SaveState();
}

void CMailBot::DropMail(const std::string& recipient, const std::string& id)
{
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [&](const CTovrandMail& mail) {
                                    // Both must match, so the same id held for another recipient
                                    // stays in the list.
                                    return mail.to == recipient && mail.id == id;
                                }),
                 m_list.end());
}

void CMailBot::DropHeldMailsOf(const std::string& user, bool onlyLarger, int64_t limit)
{
    StateLock hold;
    LoadState();
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [&](const CTovrandMail& mail) {
                                    return mail.to == user &&
                                           (!onlyLarger || ToInteger(mail.size) > limit);
                                }),
                 m_list.end());
    SaveState();
}

// --- Replies ---

CTovrandMail CMailBot::ParseNotice(const std::string& line) const
{
    CTovrandMail mail;
    mail.received = Now();
    size_t blank = line.find(' ');
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    // The text before the next ';', taken off the rest; without a ';' the whole rest, which
    // then stays for the later fields too.
    auto next = [&rest]() {
        size_t semicolon = rest.find(';');
        if (semicolon == std::string::npos)
            return rest;
        std::string field = rest.substr(0, semicolon);
        rest.erase(0, semicolon + 1);
        return field;
    };
    mail.id = next();
    // The middle part starts at the fifth character and is as long as the text between the first
    // and the last dash. For "abc-123-x" the dashes are at 3 and 7, so the length is 3 and the
    // part "123". With one dash or none the count is -1 and everything from the fifth character is
    // taken. The length test keeps substr within the id.
    if (mail.id.size() > 4) {
        size_t first = mail.id.find('-'), last = mail.id.rfind('-');
        long count = (last == std::string::npos ? -1L : static_cast<long>(last)) -
                     (first == std::string::npos ? -1L : static_cast<long>(first)) - 1;
        mail.idMiddle = count < 0 ? mail.id.substr(4) : mail.id.substr(4, static_cast<size_t>(count));
    }
    mail.to = next();
    mail.from = next();
    mail.size = next();
    mail.date = next();
    mail.subject = rest;
    return mail;
}

bool CMailBot::IsFromRobot(const std::vector<std::string>& header) const
{
    std::string robot = Lower("mailbot@" + ToLatin1(CRegistry().GetDomain()));
    for (size_t i = 0; i < header.size(); ++i) {
        size_t colon = header[i].find(':');
        if (colon == std::string::npos || Lower(Trim(header[i].substr(0, colon))) != "from")
            continue;
        std::string value = header[i].substr(colon + 1);
        // A header line that starts with a blank or tab continues the one before, so the address
        // may stand on a later line.
        for (size_t k = i + 1; k < header.size() && !header[k].empty() &&
                               (header[k][0] == ' ' || header[k][0] == '\t');
             ++k)
            value += header[k];
        size_t open = value.rfind('<');
        if (open != std::string::npos) {
            size_t close = value.find('>', open);
            value = value.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                      : close - open - 1);
        }
        // The first From line decides; later ones are not looked at.
        return Lower(Trim(value)) == robot;
    }
    return false;
}

// Adds the notices it finds to m_list, so the caller must hold the state lock and have loaded the
// list. A requested action is only noted in m_action for RunReplyAction.
bool CMailBot::HandleReply(const std::string& path)
{
    m_action = ReplyAction::kNone;
    m_replyPath = path;
    std::vector<std::string> header;
    if (!ReadHeaderLines(path, header))
        return false;
    bool result = false;
    // The sender is worked out at the first snapshot header and then remembered, so other mails do
    // not cost a look at the settings.
    int fromRobot = -1;  // not looked at yet
    auto robotSent = [&]() {
        if (fromRobot < 0)
            fromRobot = IsFromRobot(header) ? 1 : 0;
        return fromRobot == 1;
    };
    for (const std::string& line : header) {
        if (Contains(line, "X-Tovrand: ")) {
            m_list.push_back(ParseNotice(line));
            result = true;
        }
        // Anyone can write these headers: only the robot's own address is listened to.
        if (Contains(line, "X-Snapshot: snapshot") && robotSent()) {
            m_action = ReplyAction::kImportSnapshot;
            return true;
        }
        if (Contains(line, "X-Snapshot: support") && robotSent()) {
            m_action = ReplyAction::kSupportSnapshot;
            return true;
        }
        if (Contains(line, "X-Snapshot: server") && robotSent()) {
            m_action = ReplyAction::kServerSnapshot;
            return true;
        }
        if (Contains(line, "X-Pos: report")) {
            // This ends the scan with false even when a notice came earlier; that notice stays in
            // the list all the same.
            m_action = ReplyAction::kReport;
            return false;
        }
    }
    return result;
}

void CMailBot::RunReplyAction()
{
    // The settings requests, each done only when the user agrees.
    struct SettingsRequest {
        ReplyAction action;
        const char* question;
        void (CMailBot::*run)();
        const char* declined;
    };
    static const SettingsRequest kRequests[] = {
        {ReplyAction::kImportSnapshot,
         "The mail robot has sent a settings snapshot.\n"
         "Import it, replacing the current settings?",
         &CMailBot::ImportSnapshotFromReply,
         "The settings snapshot from the mail robot was not imported."},
        {ReplyAction::kSupportSnapshot,
         "The mail robot asks for a copy of your settings (without passwords) to be mailed to "
         "support.\nSend it with the next connection?",
         &CMailBot::SendSupportSnapshot, "The settings were not mailed to support."},
        {ReplyAction::kServerSnapshot,
         "The mail robot asks for a copy of your settings (without passwords) to be stored on "
         "the server.\nSend it with the next connection?",
         &CMailBot::UploadSnapshot, "The settings were not uploaded to the server."},
    };
    ReplyAction action = m_action;
    // Cleared before anything runs, so that a second call does not repeat the action.
    m_action = ReplyAction::kNone;
    for (const SettingsRequest& request : kRequests) {
        if (request.action != action)
            continue;
        if (Confirm(request.question))
            (this->*request.run)();
        else
            wxLogMessage("%s", request.declined);
        return;
    }
    if (action == ReplyAction::kReport) {
        CTrackReport report;
        if (!report.Decode(m_replyPath))
            wxLogMessage("Unable to decode and display tracking report.");
        else if (!report.ShowIfEnabled())
            wxLogMessage("Unable to launch tracking report.");
    }
}

void CMailBot::ImportSnapshotFromReply()
{
    std::string folder = m_init.GetTmpDir();
    std::string message;
    std::vector<std::string> names;
    CFileTransferAccounts::DecodeReceivedFiles(m_replyPath, folder, message, names);
    struct stat st;
    // Only the first decoded file is imported, and only when it really is on disk; the others are
    // just removed below.
    if (!names.empty() && stat((folder + "/" + names[0]).c_str(), &st) == 0)
        ImportSettings(folder + "/" + names[0]);
    // What was decoded is ours alone; nothing of it stays in the restart folder.
    for (const std::string& name : names)
        std::remove((folder + "/" + name).c_str());
}

bool CMailBot::HandleReceivedMail(const std::string& path)
{
    CMailBot bot;
    bool answer;
    {
        StateLock hold;
        bot.ExpireHeldMails();
        answer = bot.HandleReply(path);
        bot.SaveState();
    }
    bot.RunReplyAction();
    return answer;
}

// --- Settings snapshots ---

void CMailBot::ExportSettings(const std::string& path)
{
    if (CRegistry().ExportToFile(FromLatin1(path)))
        wxLogMessage("Exported settings to %s", FromLatin1(path));
    else
        wxLogMessage("ERROR: Export of settings to %s failed", FromLatin1(path));
}

void CMailBot::ImportSettings(const std::string& path)
{
    CRegistry before;
    // Read before the import, which replaces the settings; the applier needs the old user name
    // beside the new one.
    std::string previousUser = ToLatin1(before.GetGatewayUser());
    if (!before.ImportFromFile(FromLatin1(path))) {
        wxLogMessage("ERROR: Import of settings from %s failed", FromLatin1(path));
        return;
    }
    wxLogMessage("Imported settings from %s\nAn application restart may be required for new "
                 "settings to take effect",
                 FromLatin1(path));
    // Settings are read afresh after the import, so the applier gets the new values.
    CRegistry imported;
    AccountSettingsApplier applier;
    {
        std::lock_guard<std::mutex> hold(HooksLock());
        // Copied out so that the applier runs without the hooks lock and may itself call Now or
        // install another hook.
        applier = ApplierHook();
    }
    if (applier)
        applier(previousUser, ToLatin1(imported.GetGatewayUser()),
                ToLatin1(imported.GetGatewayPassword()), ToLatin1(imported.GetRealName()));
}
