// CMailPro: the transfer session of the batch protocol. It sends the whole outbox, mails and
// outgoing file-transfer files together, as one bzip2-compressed batch with a single "xsend",
// and receives all waiting messages of a user as one compressed batch with a single "xget".
// Both directions survive a broken link through restart files in the restart folder:
//
//   client.x, client.x.bz2, client.x.map   the upload batch, its compressed form and the map
//                                          from entry names to the local files they came from
//   client.x.fresh                         the next upload is built afresh (a high-priority
//                                          mail waits), not resumed
//   client.x.sent                          the gateway has confirmed the upload batch and its
//                                          mails are recorded; its files are being removed (a
//                                          crash leaves the rest to the next transfer)
//   <user>.server.x.bz2                    a user's download batch, whole or partial
//   <user>.server.x                        its decompressed form, while it is split
//   <user>.server.x.held/                  the messages of a confirmed batch that are not yet
//   <user>.server.x.list                   in their mailboxes, and their list
//
// Received mail is never lost or delivered twice: the batch is decompressed and every message
// written to <user>.server.x.held/ before the list is recorded, the download checksum kept
// and "ACK" sent; the messages then go from there into their mailboxes, and any that a crash
// or a failure leaves behind are delivered first thing by the next transfer.
#pragma once

#include "kelvo/core/stringhashmap.h"
#include "kelvo/transfer/mail.h"

#include <string>
#include <vector>

class CMailPro : public CMail {
public:
    static constexpr const char* FreshMarkName = "client.x.fresh";
    static constexpr const char* SentMarkName = "client.x.sent";
    // Largest download batch accepted, compressed and decompressed.
    static constexpr long MaxDownloadBytes = 1L << 30;
    static constexpr long MaxBatchBytes = 1L << 30;

    CMailPro(wxWindow* owner, bool freshLog);
    ~CMailPro() override;

    void Send() override;
    void ReceiveMail() override;
    void ReceiveFiles() override;
    void DeliverHeldMail() override;

    // Writes the upload batch, the restart map and the compressed batch; false when there is
    // nothing to send or a file cannot be made. built, when given, receives the map saved.
    bool BuildBatch(const std::string& batch, const std::string& compressed, const std::string& map,
                    CStringHashMap* built = nullptr);
    // After the gateway has confirmed an upload: records the sent mails, marks the batch as
    // confirmed (SentMarkName) and removes every sent file, all at once (CFileRemover), then
    // logs "ACK - name" for each entry. Under the mark the mails were recorded already and only
    // the removal is done.
    void ApplyRestartMap(const std::string& batch, const CStringHashMap& map);
    static bool LoadRestartMap(CStringHashMap& map, const std::string& path);
    static bool SaveRestartMap(const CStringHashMap& map, const std::string& path);

    // The main window's Purge Restart Files: asks, then empties the outbox and the restart
    // folder. Not while a transfer runs; received mail that waits for delivery is kept.
    static void PurgeRestartFiles();

    // What a high-priority mail does to the restart folder: the next upload is built afresh.
    // Nothing that a transfer uses or that the gateway or a mailbox still waits for is
    // removed; while no transfer runs the rest of the folder is emptied.
    static void OnHighPriorityMail();

    // A message name from the gateway that can name a file in a folder: not empty, at most 200
    // bytes, no "/" or "\", no "..", no leading dot, no control characters.
    static bool IsSafeMessageName(const std::string& name);

    // The per-user restart files.
    std::string DownloadPath(const std::string& user) const;
    std::string HeldFolder(const std::string& user) const;
    std::string HeldListPath(const std::string& user) const;

private:
    struct HeldMessage {
        std::string file;  // its file in the held folder
        std::string name;  // the name its mailbox file takes (".Mail" appended)
    };

    // Decompresses the downloaded batch, writes every message into the held folder and
    // records them; false (nothing recorded) when the batch is damaged or a message cannot be
    // stored.
    bool StoreBatch(const std::string& compressed, const std::string& plain);
    bool WriteHeldList(const std::string& path, int32_t sum, const std::vector<HeldMessage>& held);
    bool ReadHeldList(const std::string& path, int32_t& sum, std::vector<HeldMessage>& held);
    void RemoveUploadFiles();

    std::string m_decompressedPath;
    bool m_committed = false;
};
