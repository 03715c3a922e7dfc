/*
 * Finds the pppd program and keeps two registry keys in step with it. SetUp creates the keys when
 * it is given a path and deletes them when the path is empty, so the result of FindPppd can be
 * passed straight on.
 */
#include "platform/dialup/remoteaccess.h"

#include "platform/ipc/process.h"
#include "platform/registry/registry.h"

#include <unistd.h>

namespace platform::dialup {

const char* const RemoteAccessService::kServiceKey =
    "SYSTEM\\CurrentControlSet\\Services\\RemoteAccess";
const char* const RemoteAccessService::kProviderKey =
    "SYSTEM\\CurrentControlSet\\Services\\RemoteAccess\\NetworkProvider";

std::string RemoteAccessService::FindPppd()
{
    std::string found = platform::ipc::FindOnPath("pppd");
    if (!found.empty())
        return found;
    for (const char* path : {"/usr/sbin/pppd", "/sbin/pppd"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

bool RemoteAccessService::Install()
{
    for (const char* name : {kServiceKey, kProviderKey}) {
        HKEY key;
        // This call also opens a key that exists, so installing twice succeeds.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
    }
    return true;
}

bool RemoteAccessService::Remove()
{
    LONG rc = SHDeleteKeyA(HKEY_LOCAL_MACHINE, kServiceKey);
    // The delete takes the subkeys along, and a key already absent counts as removed.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool RemoteAccessService::SetUp(const std::string& pppd)
{
    return pppd.empty() ? Remove() : Install();
}

}  // namespace platform::dialup
