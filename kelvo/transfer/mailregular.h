// CMailRegular: the transfer session of the per-message protocol (chosen when
// Mail/blockrestart is clear). Every queued mail is compressed on its own into the restart
// folder ("<mail file name>.bz2") and the mails go in groups of Mail/writepipe (0: all in one):
// "wp n", then one "send name length" with the compressed bytes per mail, then the gateway's two
// reply lines. A user's messages are asked for with "get <Mail/readpipe>": an index of
// "name count" lines, then the compressed messages in groups of readpipe (0: all), each group
// confirmed with "ACK" before its messages are uncompressed and delivered. Nothing is kept
// between sessions: a broken transfer is simply repeated by the next attempt.
//
// What counts as done:
//   - a mail has been taken by the gateway once both reply lines after its group have been
//     read whole; only then does it leave the outbox (the lines' words are not examined). A
//     group that breaks off (a failure, a cancel) leaves all of its mails queued;
//   - a mail whose compressed copy could not be made stays queued and is left out of the
//     group; so is one whose copy name an earlier mail of the list already uses (mails of the
//     same name in two outbox subfolders), until the next attempt;
//   - a group of messages is confirmed only when all of its messages are on disk; a partly
//     received message from an earlier attempt is replaced, not appended to; once confirmed,
//     the whole group is delivered even when a cancel comes meanwhile; a message that cannot
//     be uncompressed or delivered stays in the restart folder and the log says where.
#pragma once

#include "kelvo/transfer/mail.h"

#include <set>
#include <string>

class CMailRegular : public CMail {
public:
    // Most index entries of one "get" that are taken.
    static constexpr size_t MaxIndexEntries = 100000;

    CMailRegular(wxWindow* owner, bool freshLog);
    ~CMailRegular() override;

    // Writes the compressed copy of every queued mail (stopping at a cancel).
    void CompressOutBox();
    void Send() override;
    void ReceiveMail() override;
    void ReceiveFiles() override;

    // The compressed copy of an outbox mail in the restart folder.
    std::string CopyPath(const std::string& mail) const;

private:
    // The group size a pipe setting gives for count items: 0 (or less) means all.
    static size_t GroupSize(int pipe, size_t count);
    int ReadPipe() const;

    // The mails whose compressed copy this session made.
    std::set<std::string> m_compressed;
};
