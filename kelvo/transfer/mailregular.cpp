#include "kelvo/transfer/mailregular.h"

#include "kelvo/core/bzip.h"
#include "kelvo/core/latin1.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/transfer/downloadbatch.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/mailpro.h"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace {

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutBz2(std::string name)
{
    size_t at;
    while ((at = name.find(".bz2")) != std::string::npos)
        name.erase(at, 4);
    return name;
}

std::string LineText(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Drops the first count items of a list when it goes out of scope: a list worked through from
// its front loses what is done in one step, not an item at a time.
template <typename T>
struct DropFront {
    std::vector<T>& list;
    const size_t& count;
    ~DropFront() { list.erase(list.begin(), list.begin() + static_cast<long>(count)); }
};

}  // namespace

CMailRegular::CMailRegular(wxWindow* owner, bool freshLog) : CMail(owner, freshLog) {}

CMailRegular::~CMailRegular() = default;

std::string CMailRegular::CopyPath(const std::string& mail) const
{
    return Restart(BaseName(mail) + ".bz2");
}

size_t CMailRegular::GroupSize(int pipe, size_t count)
{
    return pipe <= 0 ? count : std::min(static_cast<size_t>(pipe), count);
}

int CMailRegular::ReadPipe() const
{
    // The gateway groups by what "get" asks for; a negative setting asks for the default.
    return m_settings.Mail.readpipe < 0 ? 1 : m_settings.Mail.readpipe;
}

void CMailRegular::CompressOutBox()
{
    m_compressed.clear();
    std::set<std::string> copies;
    CBZip bzip;
    for (const std::string& mail : m_outboxList) {
        if (m_cancel)
            break;
        std::string copy = CopyPath(mail);
        if (!copies.insert(copy).second)
            continue;  // the name is taken by an earlier mail of the list; Send leaves it out
        // A copy from an earlier attempt goes first, so a failed compression leaves none.
        unlink(copy.c_str());
        if (bzip.CompressFile(FromLatin1(mail), FromLatin1(copy)))
            m_compressed.insert(mail);
        else
            Log("Could not compress " + mail + ": " + ToLatin1(bzip.GetErrorText()));
    }
}

void CMailRegular::Send()
{
    CompressOutBox();
    if (m_cancel)
        return;

    // Mails that cannot go in this attempt stay in the outbox; they are only left out here.
    std::set<std::string> copies;
    std::vector<std::string> ready;
    for (const std::string& mail : m_outboxList) {
        std::string copy = CopyPath(mail);
        if (!copies.insert(copy).second) {
            Log(mail + " has the name of another queued mail; it stays in the outbox for the "
                "next transfer");
        } else if (m_compressed.count(mail) == 0) {
            Log("No compressed copy of " + mail + "; it stays in the outbox");
        } else {
            ready.push_back(mail);
        }
    }
    m_outboxList = ready;

    // The mails sent so far leave the list in one step when Send ends, however it ends.
    size_t sent = 0;
    DropFront<std::string> dropSent{m_outboxList, sent};

    const int pipe = m_settings.Mail.writepipe;
    while (sent < m_outboxList.size() && !m_cancel) {
        const size_t n = GroupSize(pipe, m_outboxList.size() - sent);
        WriteText(CGatewayProtocol::WpCommand(static_cast<int>(n)));
        for (size_t i = sent; i < sent + n; ++i) {
            if (m_cancel)
                ThrowCancel();  // the group is incomplete: none of it counts as sent
            std::string copy = CopyPath(m_outboxList[i]);
            std::string line = CGatewayProtocol::SendCommand(BaseName(copy), FileLength(copy));
            Log(LineText(line));
            WriteText(line);
            SendFile(copy, 0);
        }
        // The gateway has taken the group once both of its lines have come.
        ReadLine(CGatewayProtocol::WpReplyRoom);
        ReadLine(CGatewayProtocol::WpReplyRoom);

        for (size_t i = sent; i < sent + n; ++i) {
            const std::string& mail = m_outboxList[i];
            const std::string copy = CopyPath(mail);
            RecordSent(mail);
            unlink(copy.c_str());
            unlink(mail.c_str());
            Log("ACK - " + BaseName(copy));
        }
        sent += n;
    }
}

void CMailRegular::ReceiveMail()
{
    WriteText(CGatewayProtocol::GetCommand(ReadPipe()));
    m_index.clear();
    while (!m_cancel) {
        std::string line = ReadLine(CGatewayProtocol::LoginReplyRoom);
        CIndexEntry entry;
        if (!CDownloadBatch::ParseIndexLine(line, entry))
            break;
        if (m_index.size() >= MaxIndexEntries)
            CloseAndThrow("The gateway announced more than " + std::to_string(MaxIndexEntries) +
                          " messages at once");
        m_index.push_back(entry);
    }
}

void CMailRegular::ReceiveFiles()
{
    const int pipe = ReadPipe();
    // The groups confirmed so far leave the index in one step when this ends, however it ends.
    size_t done = 0;
    DropFront<CIndexEntry> dropDone{m_index, done};

    while (done < m_index.size() && !m_cancel) {
        const size_t n = GroupSize(pipe, m_index.size() - done);

        // Each message's file: the index name, or a name of our own when the gateway's would
        // leave the restart folder.
        std::vector<std::string> names;
        for (size_t i = 0; i < n; ++i) {
            if (m_cancel)
                ThrowCancel();  // an unconfirmed group comes again with the next attempt
            const CIndexEntry& e = m_index[done + i];
            long count = 0;
            if (!CDownloadBatch::EntryLength(e, count) || count > CMailPro::MaxDownloadBytes)
                CloseAndThrow("The gateway announced the message " + e.name +
                              " with the byte count \"" + e.count + "\"");
            std::string name = e.name;
            if (!CMailPro::IsSafeMessageName(name)) {
                std::string safe = BaseName(MakeMailFileName(std::string(), 0));
                name = safe.substr(0, safe.size() - 5);
                Log("Refused the message name \"" + e.name + "\" from the gateway; the message is "
                    "stored as " + name);
            }
            std::string path = Restart(name);
            Log("Receiving " + name + " " + e.count);
            unlink(path.c_str());  // what an earlier attempt left of it
            ReceiveFile(path, count);
            names.push_back(name);
        }

        WriteText(CGatewayProtocol::AckCommand());

        // Confirmed: from here on the messages exist only here, so all of them are delivered.
        CBZip bzip;
        for (const std::string& name : names) {
            std::string path = Restart(name);
            std::string plain = Restart(WithoutBz2(name));
            if (plain == path)
                plain += ".msg";
            Log("Uncompressing " + name);
            if (!bzip.DecompressFile(FromLatin1(path), FromLatin1(plain), CMailPro::MaxDownloadBytes)) {
                Log("ERROR: could not uncompress " + name + " (" + ToLatin1(bzip.GetErrorText()) +
                    "); it is kept as " + path);
                continue;
            }
            unlink(path.c_str());
            if (HandleRobotReply(plain) || Deliver(plain, m_currentUser, name))
                unlink(plain.c_str());
            else
                Log("ERROR: could not deliver " + name + "; it is kept as " + plain);
        }
        done += n;
    }
}
