// One file-transfer job (the program calls it an account): a local folder tied to the
// service's mail. An outgoing job sends the files of its folder that match its mask to a remote
// address; an incoming job takes the mail addressed to it and decodes the attachments into
// its folder. A value type. Texts and paths are bytes.
#pragma once

#include <string>

class CFileTransferAccount {
public:
    enum Direction { kToClient = 0, kToServer = 1 };

    // Paths are kept without a trailing separator (the root stays "/").
    static std::string FolderPath(const std::string& path);

    void SetFolder(const std::string& path) { m_folder = FolderPath(path); }
    void SetArchiveFolder(const std::string& path) { m_archiveFolder = FolderPath(path); }
    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetArchiveFolder() const { return m_archiveFolder; }

    // Lists show "To Server" for any non-zero direction; the store's queries take only 1.
    bool IsOutgoing() const { return m_direction == kToServer; }

    bool operator==(const CFileTransferAccount& other) const;

    std::string m_name;
    std::string m_mask;
    std::string m_address;  // remote address of outgoing files
    std::string m_subject;  // subject of the mail that carries them
    int m_direction = kToClient;
    bool m_immediate = false;  // the folder monitor starts a transfer by itself
    bool m_archive = false;    // keep a copy of every file sent in the archive folder

private:
    std::string m_folder;
    std::string m_archiveFolder;
};
