/*
 * Decides, without touching any window, which fields of the job editor are open and whether OK may
 * proceed.
 */
#include "kelvo/dialogs/filetransfereditrules.h"

bool CFileTransferEditRules::IsEnabled(Field field, bool outgoing, bool archive)
{
    switch (field) {
    case kImmediate:
    case kMask:
    case kRemoteAddress:
    case kSubject:
    case kArchiveBox:
        return outgoing;
    case kArchiveFolder:
    case kArchiveButton:
        return outgoing && archive;
    // The name, direction, folder and its button stay open for either direction.
    default:
        return true;
    }
}

std::string CFileTransferEditRules::MissingFields(const std::string& name, const std::string& folder,
                                                  bool outgoing, const std::string& remoteAddress,
                                                  const std::string& subject)
{
    // Only an exactly empty string fails; blanks count as a value.
    if (name.empty() || folder.empty() || (outgoing && (remoteAddress.empty() || subject.empty())))
        return "All fields must have values";
    return std::string();
}
