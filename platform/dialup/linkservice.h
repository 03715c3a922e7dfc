// The connections of this process (the Remote Access service's table): a dial makes one and
// starts its link on a thread of its own; a hang-up asks the link to end; the connection is
// forgotten once it is hung up and its link has ended.
#pragma once

#include "platform/dialup/connection.h"

#include <memory>
#include <vector>

namespace platform::dialup {

class LinkService {
public:
    // Starts a dial of the entry; ERROR_CANNOT_FIND_PHONEBOOK_ENTRY for an unknown entry, or
    // the refusal the entry is set up to give. handle receives the connection (0 on refusal).
    static DWORD Dial(const std::string& entryName, const DialRequest& request,
                      RASDIALFUNC notifier, HRASCONN& handle);
    static std::shared_ptr<Connection> Find(HRASCONN handle);
    // ERROR_INVALID_HANDLE for an unknown connection.
    static DWORD HangUp(HRASCONN handle);
    // The known connections, oldest first.
    static std::vector<std::shared_ptr<Connection>> Connections();
};

}  // namespace platform::dialup
