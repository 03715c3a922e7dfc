/*
 * Plays the gateway's side of one client connection: Run() takes a command line, records it and
 * lets Dispatch() call its handler, until a handler returns false, the client says BYE or the
 * connection ends. Lines and upload bytes come through the same buffer, m_in, so each handler must
 * take exactly its own bytes. Accounts, faults and records belong to the simulator and are touched
 * under its lock, which is released before replies are sent and observers notified. Downloaded
 * mail counts as delivered only once the client confirms it; until then it stays with the account
 * and survives a broken connection.
 */
#include "testkit/gateway/gatewaysession.h"

#include "testkit/gateway/bzipbuffer.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelvo::testkit {
namespace {

constexpr size_t kMaxLine = 65536;
constexpr size_t kMaxUpload = 256u << 20;
constexpr const char* kDownloadName = "server.x.bz2";

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

bool ToNumber(const std::string& text, long& value)
{
    // Eighteen characters fit a 64-bit long, so strtol cannot overflow there. On failure value is
    // left as it was, which Get() relies on.
    if (text.empty() || text.size() > 18)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Splits an uncompressed upload batch into its entries; false when it is not one.
bool ReadBatch(const std::string& batch, const std::string& user, std::vector<SimUpload>& out)
{
    size_t pos = 0;
    // An entry is a header line "name length ..." followed by that many bytes: "a 5", a line end
    // and "hello" make one entry. An empty batch is valid and has none.
    while (pos < batch.size()) {
        size_t nl = batch.find('\n', pos);
        if (nl == std::string::npos)
            return false;
        std::string header = batch.substr(pos, nl - pos);
        if (!header.empty() && header.back() == '\r')
            header.pop_back();
        std::vector<std::string> w = Words(header);
        long length;
        if (w.size() < 2 || !ToNumber(w[1], length) || length < 0)
            return false;
        pos = nl + 1;
        // Written as a difference because pos is at most the size here, while pos + length could
        // overflow.
        if (batch.size() - pos < static_cast<size_t>(length))
            return false;
        SimUpload u;
        u.user = user;
        u.via = "xsend";
        u.name = w[0];
        u.header = header;
        // A third word in the header is what marks a file.
        u.isFile = w.size() > 2;
        u.data = batch.substr(pos, static_cast<size_t>(length));
        out.push_back(u);
        pos += static_cast<size_t>(length);
    }
    return true;
}

// The download batch: index lines, an empty line, the messages' bytes.
std::string MakeBatch(const std::vector<SimMessage>& messages)
{
    // Messages a of 3 bytes and b of 2 give the lines "a 3" and "b 2", the empty line and 5 bytes;
    // the reader cuts the data by these lengths.
    std::string index, data;
    for (const SimMessage& m : messages) {
        index += m.name + " " + std::to_string(m.data.size()) + "\n";
        data += m.data;
    }
    return index + "\n" + data;
}

// Hides the password in event texts: "login u1 pw 1 2 3" becomes "login u1 *** 1 2 3". Lines with
// fewer than three words pass unchanged.
std::string Masked(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    if (w.size() >= 3 && w[0] == "login") {
        std::string out = "login " + w[1] + " ***";
        for (size_t i = 3; i < w.size(); ++i)
            out += " " + w[i];
        return out;
    }
    return line;
}

}  // namespace

GatewaySession::GatewaySession(GatewaySimulator& sim, int fd, int id) : m_sim(sim), m_fd(fd), m_id(id)
{
}

void GatewaySession::Event(const std::string& text)
{
    m_sim.Notify("conn " + std::to_string(m_id) + ": " + text);
}

void GatewaySession::Run()
{
    std::string line;
    while (ReadLine(line)) {
        {
            std::lock_guard<std::mutex> g(m_sim.m_lock);
            m_sim.m_commands.push_back(line);
        }
        m_sim.Changed();
        Event(Masked(line));
        std::vector<std::string> w = Words(line);
        // A blank line becomes the empty command, which Dispatch() answers as unknown.
        std::string command = w.empty() ? std::string() : w[0];
        // Comes before the BYE test, so a stall can be set for BYE as well.
        Stall(command);
        if (command == "BYE")
            break;
        if (!Dispatch(command, line))
            break;
    }
}

bool GatewaySession::Dispatch(const std::string& command, const std::string& line)
{
    if (command == "login")
        return Login(line);
    if (command == "register")
        return Register(line);
    // This list decides both which commands exist and that they need a login. A new one needs an
    // entry here and a branch below: without the entry it is unknown, without the branch it ends
    // up in Get().
    static const char* const needLogin[] = {"xini", "xsend", "xack", "xsvrrst", "xget",
                                            "ACK",  "wp",    "send", "get"};
    bool known = false;
    for (const char* c : needLogin)
        known = known || command == c;
    if (!known)
        return ReplyLine(command, "ERROR unknown command");
    // A known command without a login ends the connection, whereas an unknown one is answered and
    // the connection goes on.
    if (m_user.empty()) {
        ReplyLine(command, "ERROR not logged in");
        return false;
    }
    if (command == "xini")
        return Xini();
    if (command == "xsend")
        return Xsend(line);
    if (command == "xack")
        return Xack(line);
    if (command == "xsvrrst")
        return Xsvrrst();
    if (command == "xget")
        return Xget(line);
    if (command == "ACK")
        return Ack();
    if (command == "wp")
        return Wp(line);
    if (command == "send")
        return Send(line);
    return Get(line);
}

bool GatewaySession::Login(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    // Cleared before the checks, so a refused second login leaves the connection logged out, with
    // no download or upload group of the former user.
    m_user.clear();
    m_getQueue.clear();
    m_getSent = 0;
    m_wpOpen = false;
    std::string refusal;
    std::string status;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        const SimFaults& f = m_sim.m_faults;
        auto it = w.size() >= 3 ? m_sim.m_accounts.find(w[1]) : m_sim.m_accounts.end();
        // The word count is tested first because the later tests read w[1] and w[2]. A set
        // refuseLogin text applies to every user when refuseUser is empty.
        if (w.size() != 6)
            refusal = "ERROR malformed login";
        else if (!f.refuseLogin.empty() && (f.refuseUser.empty() || f.refuseUser == w[1]))
            refusal = f.refuseLogin;
        else if (it == m_sim.m_accounts.end() || it->second.password != w[2])
            refusal = "ERROR invalid login";
        if (refusal.empty()) {
            // An empty refusal implies that the account was found, so the iterator is valid here.
            GatewaySimulator::Account& a = it->second;
            m_user = w[1];
            // Mail from the other users waits from this login on.
            a.waiting.insert(a.waiting.end(), a.arriving.begin(), a.arriving.end());
            a.arriving.clear();
            // The numbers are: a batch awaits confirmation (0 or 1), bytes held of a broken
            // upload, messages not yet confirmed, checksum of the last good batch, checksum of
            // Net.Ini. With 300 bytes held and two messages waiting it begins "chk 0 300 2".
            // announceMail adds one message that does not exist.
            status = "chk " + std::to_string(a.pendingBatch.empty() ? 0 : 1) + " " +
                     std::to_string(a.heldUpload.size()) + " " +
                     std::to_string(f.announceMail ? 1 + a.waiting.size() + a.pendingMessages.size()
                                                   : a.waiting.size() + a.pendingMessages.size()) + " " +
                     std::to_string(a.uploadChecksum) + " " +
                     std::to_string(m_sim.m_netIni.empty() ? 0 : GatewaySimulator::Checksum(m_sim.m_netIni));
        }
    }
    if (!refusal.empty()) {
        Event("login refused: " + refusal);
        // The connection stays open after a refusal, so the client can log in again on it.
        return Reply("login", refusal, "Login refused");
    }
    return Reply("login", status, "Welcome " + m_user);
}

bool GatewaySession::Xini()
{
    std::string ini;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        ini = m_sim.m_netIni;
    }
    // Compressed after the lock is released, so other sessions are not held up. An empty Net.Ini
    // is announced as 0 bytes and no data follows.
    std::string packed = ini.empty() ? std::string() : BzipCompress(ini);
    return Reply("xini", std::to_string(packed.size()), "Net.Ini follows") && SendData(packed);
}

template <typename Sink>
bool GatewaySession::ReadBytes(size_t count, Sink sink)
{
    // The fault is used up by the next upload, even by one too short to reach it. With count 1000
    // and a drop after 300, the sink gets 300 bytes and the result is false; a drop after 1000 or
    // more has no effect.
    long dropAfter;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        dropAfter = m_sim.m_faults.dropUploadAfter;
        m_sim.m_faults.dropUploadAfter = -1;
    }
    size_t limit = count;
    if (dropAfter >= 0 && static_cast<size_t>(dropAfter) < count)
        limit = static_cast<size_t>(dropAfter);
    size_t got = 0;
    // ReadLine() may have read past the command's line. Those bytes come first, and what exceeds
    // limit stays in m_in as the next command.
    size_t fromBuffer = std::min(limit, m_in.size());
    if (fromBuffer > 0) {
        sink(m_in.data(), fromBuffer);
        m_in.erase(0, fromBuffer);
        got = fromBuffer;
    }
    // Large pieces: a batch of megabytes is taken in tens of wake-ups, not hundreds.
    std::vector<char> buf(256 * 1024);
    while (got < limit) {
        // Never asks for more than is still due, so the following command is not swallowed.
        ssize_t n = Receive(buf.data(), std::min(buf.size(), limit - got));
        if (n <= 0)
            return false;
        sink(buf.data(), static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    if (limit < count) {
        Event("fault: dropping the connection after " + std::to_string(limit) + " upload bytes");
        return false;
    }
    return true;
}

bool GatewaySession::Xsend(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long count, resume;
    // After a malformed line the length of the coming data is unknown, so the connection is closed
    // instead of reading data as commands.
    if (w.size() != 4 || !ToNumber(w[2], count) || !ToNumber(w[3], resume) || count < 0 ||
        static_cast<size_t>(count) > kMaxUpload) {
        ReplyLine("xsend", "ERROR malformed xsend");
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        // With resume 1 the new bytes go behind those held. If a batch of 1000 broke off at 300,
        // login reports 300 and the client sends the other 700.
        if (resume != 1)
            m_sim.m_accounts[m_user].heldUpload.clear();
    }
    // Each piece goes straight to the account instead of a local buffer, so what arrived before a
    // break is there for the next connection.
    bool whole = ReadBytes(static_cast<size_t>(count), [this](const char* p, size_t n) {
        {
            std::lock_guard<std::mutex> g(m_sim.m_lock);
            m_sim.m_accounts[m_user].heldUpload.append(p, n);
        }
        m_sim.Changed();
    });
    if (!whole)
        return false;

    std::string batch;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        // The swap empties the held upload whether or not the batch is good; a damaged one has to
        // be sent again from the start.
        batch.swap(m_sim.m_accounts[m_user].heldUpload);
    }
    std::string plain;
    std::vector<SimUpload> entries;
    // Entries are recorded only after the whole batch was unpacked and split, so a damaged batch
    // leaves none behind.
    bool good = BzipDecompress(batch, plain) && ReadBatch(plain, m_user, entries);
    if (!good) {
        Event("upload batch of " + std::to_string(batch.size()) + " bytes is damaged");
        m_sim.Changed();
        return Reply("xsend", "ERROR upload batch damaged", "Resend the batch");
    }
    std::vector<std::string> deliveries;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        // Taken over the compressed bytes. Login() reports it, so a client that missed the reply
        // can learn that its batch arrived.
        m_sim.m_accounts[m_user].uploadChecksum = GatewaySimulator::Checksum(batch);
        for (const SimUpload& u : entries) {
            m_sim.m_uploads.push_back(u);
            for (const std::string& d : m_sim.DeliverLocked(u))
                deliveries.push_back(d);
        }
    }
    m_sim.Changed();
    for (const SimUpload& u : entries)
        Event("upload " + u.header);
    for (const std::string& d : deliveries)
        Event(d);
    // The entries are already recorded and delivered here, so this fault loses only the reply.
    if (!UploadReplyAllowed())
        return false;
    return Reply("xsend", "ACK " + std::to_string(entries.size()) + " entries",
                 "Batch of " + std::to_string(batch.size()) + " bytes received");
}

bool GatewaySession::UploadReplyAllowed()
{
    bool close;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        close = m_sim.m_faults.closeBeforeUploadReply;
        // Cleared on reading: the fault hits one upload reply only.
        m_sim.m_faults.closeBeforeUploadReply = false;
    }
    if (close)
        Event("fault: closing before the upload's reply");
    return !close;
}

bool GatewaySession::Xack(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long sum;
    if (w.size() != 2 || !ToNumber(w[1], sum))
        return true;  // no answer is expected either way
    bool confirmed = false;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        GatewaySimulator::Account& a = m_sim.m_accounts[m_user];
        // The checksum must be that of the compressed batch. A mismatch leaves the batch for
        // another xget, and a repeated xack finds none and so cannot deliver twice.
        if (!a.pendingBatch.empty() && sum == GatewaySimulator::Checksum(a.pendingBatch)) {
            a.delivered.insert(a.delivered.end(), a.pendingMessages.begin(), a.pendingMessages.end());
            a.pendingMessages.clear();
            a.pendingBatch.clear();
            confirmed = true;
        }
    }
    m_sim.Changed();
    Event(confirmed ? "xack confirms the waiting batch" : "xack does not match the waiting batch");
    return true;
}

bool GatewaySession::Xsvrrst()
{
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        GatewaySimulator::Account& a = m_sim.m_accounts[m_user];
        // Put in front of newer mail to keep the order: pending 1, 2 and waiting 3 become waiting
        // 1, 2, 3.
        a.waiting.insert(a.waiting.begin(), a.pendingMessages.begin(), a.pendingMessages.end());
        a.pendingMessages.clear();
        a.pendingBatch.clear();
    }
    m_sim.Changed();
    return ReplyLine("xsvrrst", "RESET download batch discarded");
}

bool GatewaySession::Xget(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long held = 0;
    // -1 fits none of the cases below, so a malformed request is answered with 0 bytes and 0
    // messages.
    if (w.size() != 2 || !ToNumber(w[1], held) || held < 0)
        held = -1;
    std::string bytes;
    long messages = 0;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        GatewaySimulator::Account& a = m_sim.m_accounts[m_user];
        // The client already has held bytes and gets the rest, with -1 as the message count: 400
        // held of 1000 gives 600 bytes. An offset beyond the batch gives nothing.
        if (held > 0 && !a.pendingBatch.empty() && static_cast<size_t>(held) <= a.pendingBatch.size()) {
            bytes = a.pendingBatch.substr(static_cast<size_t>(held));
            messages = -1;
        } else if (held == 0 && !a.pendingBatch.empty()) {
            // An unconfirmed batch is sent again unchanged, even if new mail has come, so offsets
            // into it stay valid.
            bytes = a.pendingBatch;
            messages = static_cast<long>(a.pendingMessages.size());
        } else if (held == 0 && !a.waiting.empty()) {
            // The messages leave waiting here, so later mail goes into the next batch and xack
            // confirms exactly these.
            a.pendingMessages.assign(a.waiting.begin(), a.waiting.end());
            a.waiting.clear();
            a.pendingBatch = BzipCompress(MakeBatch(a.pendingMessages));
            bytes = a.pendingBatch;
            messages = static_cast<long>(a.pendingMessages.size());
        }
    }
    m_sim.Changed();
    return Reply("xget", std::string(kDownloadName) + " " + std::to_string(bytes.size()) + " " +
                             std::to_string(messages),
                 "Download follows") &&
           SendData(bytes);
}

bool GatewaySession::Ack()
{
    // While a group sent by get is open on this connection, ACK refers to that group; otherwise it
    // confirms the xget batch, as xack does but without a checksum.
    if (!m_getQueue.empty() && m_getSent > 0) {
        {
            std::lock_guard<std::mutex> g(m_sim.m_lock);
            GatewaySimulator::Account& a = m_sim.m_accounts[m_user];
            for (size_t i = 0; i < m_getSent; ++i) {
                const std::string& name = m_getQueue[i].name;
                // Looked up by name, since the waiting list can have changed after Get() copied
                // it. The break is needed because erase invalidates the iterator.
                for (auto it = a.waiting.begin(); it != a.waiting.end(); ++it) {
                    if (it->name == name) {
                        a.delivered.push_back(*it);
                        a.waiting.erase(it);
                        break;
                    }
                }
            }
        }
        m_getQueue.erase(m_getQueue.begin(), m_getQueue.begin() + static_cast<long>(m_getSent));
        m_getSent = 0;
        m_sim.Changed();
        Event("ACK confirms a group");
        // Sends the next group at once: five messages in groups of two go out as 2, 2 and 1, each
        // after an ACK.
        return m_getQueue.empty() || SendGetGroup();
    }
    bool confirmed = false;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        GatewaySimulator::Account& a = m_sim.m_accounts[m_user];
        if (!a.pendingBatch.empty()) {
            a.delivered.insert(a.delivered.end(), a.pendingMessages.begin(), a.pendingMessages.end());
            a.pendingMessages.clear();
            a.pendingBatch.clear();
            confirmed = true;
        }
    }
    m_sim.Changed();
    if (confirmed)
        Event("ACK confirms the download batch");
    return true;
}

bool GatewaySession::Wp(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long n;
    if (w.size() != 2 || !ToNumber(w[1], n) || n < 0) {
        ReplyLine("wp", "ERROR malformed wp");
        return false;
    }
    m_wpOpen = true;
    m_wpRemaining = static_cast<int>(n);
    // Send() counts the group down and answers at its last upload. An empty group has none, so it
    // is answered here.
    if (m_wpRemaining == 0) {
        m_wpOpen = false;
        return UploadReplyAllowed() && Reply("wp", "OK group of 0", "OK");
    }
    return true;
}

bool GatewaySession::Send(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long count;
    if (w.size() != 3 || !ToNumber(w[2], count) || count < 0 ||
        static_cast<size_t>(count) > kMaxUpload) {
        ReplyLine("send", "ERROR malformed send");
        return false;
    }
    std::string raw;
    if (!ReadBytes(static_cast<size_t>(count), [&raw](const char* p, size_t n) { raw.append(p, n); }))
        return false;
    SimUpload u;
    u.user = m_user;
    u.via = "send";
    u.name = w[1];
    u.header = line;
    std::string plain;
    u.intact = BzipDecompress(raw, plain);
    // Unlike xsend, a damaged upload is kept, with its raw bytes and intact false, and the client
    // is not told.
    u.data = u.intact ? plain : raw;
    std::vector<std::string> deliveries;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        m_sim.m_uploads.push_back(u);
        deliveries = m_sim.DeliverLocked(u);
    }
    m_sim.Changed();
    Event(std::string("upload ") + u.name + (u.intact ? "" : " (damaged)"));
    for (const std::string& d : deliveries)
        Event(d);
    // Only the last upload of a group is answered: after "wp 2" the first send stays silent. A
    // send outside a group gets no reply.
    if (m_wpOpen && --m_wpRemaining == 0) {
        m_wpOpen = false;
        if (!UploadReplyAllowed())
            return false;
        return Reply("wp", "OK group received", "OK");
    }
    return true;
}

bool GatewaySession::Get(const std::string& line)
{
    std::vector<std::string> w = Words(line);
    long n = 1;
    // A missing or unusable number means groups of one message; 0 means the whole queue as one
    // group.
    if (w.size() >= 2 && (!ToNumber(w[1], n) || n < 0))
        n = 1;
    m_getQueue.clear();
    m_getSent = 0;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        // The messages are copied and stay in waiting until Ack(), so a broken connection loses
        // none. Each is compressed on its own, and the index gives the compressed sizes.
        for (const SimMessage& m : m_sim.m_accounts[m_user].waiting)
            m_getQueue.push_back({m.name, BzipCompress(m.data)});
    }
    m_getGroup = n == 0 ? m_getQueue.size() : static_cast<size_t>(n);
    std::string index;
    for (size_t i = 0; i < m_getQueue.size(); ++i) {
        std::string entry = m_getQueue[i].name + " " + std::to_string(m_getQueue[i].data.size());
        // Only the first index line can be lengthened by the fault. With no mail the index is just
        // the empty line.
        index += (i == 0 ? Pad("get", entry) : entry) + "\r\n";
    }
    if (!SendAll(index + "\r\n"))
        return false;
    return m_getQueue.empty() || SendGetGroup();
}

bool GatewaySession::SendGetGroup()
{
    // Remembers how many entries the next ACK confirms. The streams follow each other without
    // separators; the client cuts them by the index.
    m_getSent = std::min(m_getGroup, m_getQueue.size());
    std::string bytes;
    for (size_t i = 0; i < m_getSent; ++i)
        bytes += m_getQueue[i].data;
    return SendData(bytes);
}

bool GatewaySession::Register(const std::string& line)
{
    // Drops the nine characters of "register " and keeps the rest as it came.
    std::string text = line.size() > 9 ? line.substr(9) : std::string();
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        m_sim.m_registrations.push_back(text);
    }
    m_sim.Changed();
    // This answer has no line end, unlike the other replies.
    return SendAll("1");
}

bool GatewaySession::ReadLine(std::string& line)
{
    char buf[4096];
    for (;;) {
        // Buffered lines are served before the socket is read, so several commands sent at once
        // are handled in turn.
        size_t nl = m_in.find('\n');
        if (nl != std::string::npos) {
            line = m_in.substr(0, nl);
            m_in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // Reached only when the buffer has no line end, so upload bytes waiting behind a complete
        // line do not count.
        if (m_in.size() > kMaxLine) {
            Event("line too long; closing");
            return false;
        }
        ssize_t n = Receive(buf, sizeof buf);
        // A last line without its line end is dropped when the client closes.
        if (n <= 0)
            return false;
        m_in.append(buf, static_cast<size_t>(n));
    }
}

ssize_t GatewaySession::Receive(char* buf, size_t size)
{
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // The short wait lets an idle connection notice m_stop within about 100 ms. Callers treat
        // -1 (error or stop) and 0 (closed by the client) alike.
        int r = poll(&p, 1, 100);
        if (m_sim.m_stop)
            return -1;
        if (r <= 0)
            continue;  // nothing yet, or an interrupted wait
        ssize_t n = recv(m_fd, buf, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : n;
    }
}

bool GatewaySession::SendAll(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{m_fd, POLLOUT, 0};
        int r = poll(&p, 1, 100);
        if (m_sim.m_stop)
            return false;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        // send() may take only a part, so the loop goes on from sent. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that would end the process.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool GatewaySession::SendData(const std::string& bytes)
{
    long dropAfter, stallAfter;
    int stallMs;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        dropAfter = m_sim.m_faults.dropDownloadAfter;
        stallAfter = m_sim.m_faults.stallDownloadAfter;
        stallMs = m_sim.m_faults.stallDownloadMs;
        // The first download that has data disarms both faults, even if it is too short to reach
        // them; an empty one leaves them armed.
        if (!bytes.empty())
            m_sim.m_faults.dropDownloadAfter = m_sim.m_faults.stallDownloadAfter = -1;
    }
    if (bytes.empty())
        return true;
    // Tested before the drop, so when both are in range only the stall takes place.
    if (stallAfter >= 0 && static_cast<size_t>(stallAfter) < bytes.size()) {
        if (!SendAll(bytes.substr(0, static_cast<size_t>(stallAfter))))
            return false;
        Event("fault: stalling the download " + std::to_string(stallMs) + " ms after " +
              std::to_string(stallAfter) + " bytes");
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        while (!m_sim.m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return SendAll(bytes.substr(static_cast<size_t>(stallAfter)));
    }
    if (dropAfter >= 0 && static_cast<size_t>(dropAfter) < bytes.size()) {
        // The result does not matter, as the connection is closed either way.
        SendAll(bytes.substr(0, static_cast<size_t>(dropAfter)));
        Event("fault: dropping the connection after " + std::to_string(dropAfter) + " download bytes");
        return false;
    }
    return SendAll(bytes);
}

std::string GatewaySession::Pad(const std::string& command, const std::string& first) const
{
    // Takes the simulator's lock, which is not recursive, so no reply may be sent while holding
    // it.
    std::lock_guard<std::mutex> g(m_sim.m_lock);
    const SimFaults& f = m_sim.m_faults;
    if (f.longLineCommand != command || first.size() + 1 >= f.longLineLength)
        return first;
    // Fills the line to exactly longLineLength: 10 characters and a length of 50 give a space and
    // 39 dashes. The fault stays set for later replies.
    return first + " " + std::string(f.longLineLength - first.size() - 1, '-');
}

bool GatewaySession::Reply(const std::string& command, const std::string& first,
                           const std::string& second)
{
    // command only selects the line to pad and is not sent; the second line is never padded.
    return SendAll(Pad(command, first) + "\r\n" + second + "\r\n");
}

bool GatewaySession::ReplyLine(const std::string& command, const std::string& first)
{
    return SendAll(Pad(command, first) + "\r\n");
}

void GatewaySession::Stall(const std::string& command)
{
    int ms = 0;
    {
        std::lock_guard<std::mutex> g(m_sim.m_lock);
        // An empty stallCommand means no fault, so a blank line must not match it. Clearing it
        // limits the stall to one command.
        if (!command.empty() && m_sim.m_faults.stallCommand == command) {
            ms = m_sim.m_faults.stallMs;
            m_sim.m_faults.stallCommand.clear();
        }
    }
    if (ms <= 0)
        return;
    Event("fault: stalling " + std::to_string(ms) + " ms before answering " + command);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in short steps without the lock, so other sessions go on and a stop ends the wait
    // early.
    while (!m_sim.m_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace kelvo::testkit
