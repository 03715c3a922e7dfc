// CFileTransferEditRules: the job editor's rules without a window: which fields may be edited
// for a direction and archive choice, and what OK requires.
#pragma once

#include <string>

class CFileTransferEditRules {
public:
    enum Field {
        kAccountName,
        kDirection,
        kFolder,
        kFolderButton,
        kImmediate,
        kMask,
        kRemoteAddress,
        kSubject,
        kArchiveBox,
        kArchiveFolder,
        kArchiveButton,
    };

    // outgoing: the direction "PC Client to Mail Server" is chosen; archive: the archive box
    // is ticked.
    static bool IsEnabled(Field field, bool outgoing, bool archive);

    // The refusal of OK when a required field is empty ("" when none is): the name and the
    // folder always, the remote address and the subject for an outgoing job. The mask and the
    // archive folder are never required.
    static std::string MissingFields(const std::string& name, const std::string& folder,
                                     bool outgoing, const std::string& remoteAddress,
                                     const std::string& subject);
};
