/*
 * Reads, edits and stores the access lists of registry keys. Unpack and Pack convert between the
 * binary form and a vector of Entry, and edits are made on that vector. A caller can take a key's
 * list with GetSecurityInfo, derive a new one with SetEntriesInAclA and put it on the key with
 * SetSecurityInfo. The first and last share the values stored under kAccessKey, and both go
 * through KeyOf, which checks the handle's rights and yields the value's name.
 */
#include "platform/system/aclapi.h"

#include "platform/common/moduletable.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kAccessKey = "SYSTEM\\KelvoPlatform\\KeyAccess";
const DWORD kKeyAllAccess = 0xF003F;
const DWORD kKeyRead = 0x20019;

// One entry of a list, unpacked.
struct Entry {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    DWORD mask = 0;
    std::string sid;  // the SID's bytes
};

// The descriptor block GetSecurityInfo hands out: this header, then the list.
struct Descriptor {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    // Counted in bytes from the start of the block; 0 when the block carries no list.
    DWORD DaclOffset;
};

// The length of the SID at sid, or 0 when its revision is not 1, it counts more than 15
// sub-authorities or it does not fit in room bytes. Eight fixed bytes precede four per
// sub-authority, so a count of 2 gives 16. The room test comes first because it guards the reads
// of sid[0] and sid[1].
size_t SidLength(const BYTE* sid, size_t room)
{
    if (room < 8 || sid[0] != 1 || sid[1] > 15)
        return 0;
    size_t length = 8 + 4u * sid[1];
    return length <= room ? length : 0;
}

// Builds a SID whose authority fits in one byte. The authority field is six bytes, high byte
// first, so five zeros precede it. Authority 5 with the single sub-authority 18 gives 12 bytes,
// S-1-5-18.
std::string MakeSid(BYTE authority, std::initializer_list<DWORD> subs)
{
    std::string sid;
    sid.push_back(1);
    sid.push_back(static_cast<char>(subs.size()));
    sid.append(5, '\0');
    sid.push_back(static_cast<char>(authority));
    for (DWORD s : subs)
        sid.append(reinterpret_cast<const char*>(&s), 4);
    return sid;
}

// The entries of a list; false when it is malformed.
bool Unpack(const ACL* acl, std::vector<Entry>& entries)
{
    // A null list counts as well formed and leaves no entries; callers that treat null differently
    // must test the pointer themselves.
    entries.clear();
    if (!acl)
        return true;
    if (acl->AclRevision != ACL_REVISION || acl->AclSize < sizeof(ACL))
        return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(acl);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // AceCount is only a claim, so the header and mask must be shown to lie inside AclSize
        // before they are read.
        if (at + sizeof(ACE_HEADER) + 4 > acl->AclSize)
            return false;
        ACE_HEADER header;
        std::memcpy(&header, base + at, sizeof header);
        if (header.AceSize < sizeof(ACE_HEADER) + 4 || at + header.AceSize > acl->AclSize ||
            header.AceType > ACCESS_DENIED_ACE_TYPE)
            return false;
        Entry e;
        e.type = header.AceType;
        e.flags = header.AceFlags;
        std::memcpy(&e.mask, base + at + sizeof header, 4);
        size_t sidAt = at + sizeof header + 4;
        size_t sidLength = SidLength(base + sidAt, at + header.AceSize - sidAt);
        if (!sidLength)
            return false;
        e.sid.assign(reinterpret_cast<const char*>(base + sidAt), sidLength);
        entries.push_back(e);
        // Steps by the declared size rather than the SID's length, so extra bytes after a SID are
        // skipped and are gone once the entries are packed again.
        at += header.AceSize;
    }
    return true;
}

// The reverse of Unpack, with both size fields computed afresh. The default list has SIDs of 12
// and 16 bytes, so its entries take 20 and 24 bytes and AclSize is 8 + 20 + 24 = 52. With no
// entries the result is still the 8-byte header, not an empty string.
std::string Pack(const std::vector<Entry>& entries)
{
    std::string body;
    for (const Entry& e : entries) {
        ACE_HEADER header{e.type, e.flags, static_cast<WORD>(sizeof(ACE_HEADER) + 4 + e.sid.size())};
        body.append(reinterpret_cast<const char*>(&header), sizeof header);
        body.append(reinterpret_cast<const char*>(&e.mask), 4);
        body += e.sid;
    }
    ACL acl{ACL_REVISION, 0, static_cast<WORD>(sizeof(ACL) + body.size()), static_cast<WORD>(entries.size()), 0};
    return std::string(reinterpret_cast<const char*>(&acl), sizeof acl) + body;
}

std::string DefaultList()
{
    Entry system, admins;
    system.flags = admins.flags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    system.mask = kKeyAllAccess;
    system.sid = MakeSid(5, {SECURITY_LOCAL_SYSTEM_RID});
    admins.mask = kKeyRead;
    admins.sid = MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    return Pack({system, admins});
}

// The full name of the key behind the handle, checked for the rights needed.
DWORD KeyOf(HANDLE handle, SE_OBJECT_TYPE type, DWORD need, std::string& name)
{
    if (type != SE_REGISTRY_KEY)
        return ERROR_INVALID_PARAMETER;
    REGSAM access = 0;
    LONG result = platform::registry::KeyName(static_cast<HKEY>(handle), name, access);
    if (result != ERROR_SUCCESS)
        return static_cast<DWORD>(result);
    return (access & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Fetches the stored list as raw bytes, without unpacking it. A missing store, a missing value and
// a value of another type all give the default list; other registry errors go back to the caller.
DWORD ReadList(const std::string& keyName, std::string& list)
{
    HKEY store = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAccessKey, 0, KEY_QUERY_VALUE, &store);
    if (result == ERROR_FILE_NOT_FOUND) {
        list = DefaultList();
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS)
        return static_cast<DWORD>(result);
    DWORD type = 0, size = 0;
    // The first query has no buffer and only learns the type and size, so that the string can be
    // sized for the second.
    result = RegQueryValueExA(store, keyName.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && type == REG_BINARY) {
        list.assign(size, '\0');
        result = RegQueryValueExA(store, keyName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&list[0]), &size);
        list.resize(size);
    } else if (result == ERROR_FILE_NOT_FOUND || result == ERROR_SUCCESS) {
        list = DefaultList();
        result = ERROR_SUCCESS;
    }
    RegCloseKey(store);
    return static_cast<DWORD>(result);
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Trusts the count in the SID's second byte, so it must be given a SID that has passed SidLength,
// as the entries from Unpack have.
std::string SidText(const std::string& sid)
{
    const BYTE* b = reinterpret_cast<const BYTE*>(sid.data());
    unsigned long long authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | b[i];
    std::string text = "S-1-" + std::to_string(authority);
    for (BYTE i = 0; i < b[1]; ++i) {
        DWORD sub;
        std::memcpy(&sub, b + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

}  // namespace

extern "C" {

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                      PSECURITY_DESCRIPTOR* ppSecurityDescriptor)
{
    // The outputs are cleared before the first check, so a caller sees null pointers after any
    // failure.
    if (ppsidOwner)
        *ppsidOwner = nullptr;
    if (ppsidGroup)
        *ppsidGroup = nullptr;
    if (ppSacl)
        *ppSacl = nullptr;
    if (ppDacl)
        *ppDacl = nullptr;
    if (ppSecurityDescriptor)
        *ppSecurityDescriptor = nullptr;
    if ((SecurityInfo & DACL_SECURITY_INFORMATION) && !ppDacl)
        return ERROR_INVALID_PARAMETER;
    std::string name;
    DWORD result = KeyOf(handle, ObjectType, READ_CONTROL, name);
    if (result != ERROR_SUCCESS)
        return result;
    std::string list;
    if (SecurityInfo & DACL_SECURITY_INFORMATION) {
        result = ReadList(name, list);
        if (result != ERROR_SUCCESS)
            return result;
    }
    // Header and list share one block, so a single LocalFree releases both. With the default list
    // it is 8 + 52 = 60 bytes, and the list starts at offset 8.
    auto* block = static_cast<BYTE*>(std::calloc(1, sizeof(Descriptor) + list.size()));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    Descriptor header{1, 0, 0, list.empty() ? 0u : static_cast<DWORD>(sizeof(Descriptor))};
    std::memcpy(block, &header, sizeof header);
    if (!list.empty()) {
        std::memcpy(block + sizeof header, list.data(), list.size());
        *ppDacl = reinterpret_cast<PACL>(block + sizeof header);
    }
    if (ppSecurityDescriptor)
        *ppSecurityDescriptor = block;
    else
        std::free(block);  // nobody could free it: the caller asked for no descriptor
    if (!ppSecurityDescriptor && ppDacl)
        *ppDacl = nullptr;
    return ERROR_SUCCESS;
}

DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl)
{
    if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries))
        return ERROR_INVALID_PARAMETER;
    *NewAcl = nullptr;
    // The edits work on unpacked copies, so OldAcl is left unchanged, and an error part way
    // through returns with *NewAcl still null. Entries are applied in order, each one seeing the
    // effect of those before it.
    std::vector<Entry> entries;
    if (!Unpack(OldAcl, entries))
        return ERROR_INVALID_ACL;
    for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_A& access = pListOfExplicitEntries[i];
        if (access.Trustee.TrusteeForm != TRUSTEE_IS_SID)
            return ERROR_NONE_MAPPED;
        std::string sid;
        // For a trustee given by SID, ptstrName carries a pointer to the SID, not text.
        if (!platform::system::SidBytes(access.Trustee.ptstrName, sid))
            return ERROR_INVALID_SID;
        BYTE flags = static_cast<BYTE>(access.grfInheritance & 0x0F);
        // Drops this trustee's entries and keeps the order of the rest. With allowOnly its denying
        // entries stay too.
        auto removeTrustee = [&](bool allowOnly) {
            std::vector<Entry> kept;
            for (const Entry& e : entries)
                if (e.sid != sid || (allowOnly && e.type != ACCESS_ALLOWED_ACE_TYPE))
                    kept.push_back(e);
            entries.swap(kept);
        };
        Entry e;
        e.sid = sid;
        e.flags = flags;
        e.mask = access.grfAccessPermissions;
        switch (access.grfAccessMode) {
        // Rights are merged only into an allowing entry with equal flags: 0x20019 granted 0x40000
        // becomes 0x60019. Different flags give a second entry, since merging would change what
        // the old rights are inherited by.
        case GRANT_ACCESS: {
            bool merged = false;
            for (Entry& old : entries) {
                if (old.sid == sid && old.type == ACCESS_ALLOWED_ACE_TYPE && old.flags == flags) {
                    old.mask |= e.mask;
                    merged = true;
                    break;
                }
            }
            if (!merged)
                entries.push_back(e);
            break;
        }
        // Denying entries of the trustee go as well, and the new entry lands at the end of the
        // list.
        case SET_ACCESS:
            removeTrustee(false);
            entries.push_back(e);
            break;
        case DENY_ACCESS:
            e.type = ACCESS_DENIED_ACE_TYPE;
            // Goes in front of entries already there, so of two denials in one call the later
            // comes first. The trustee's allowing entries remain.
            entries.insert(entries.begin(), e);
            break;
        case REVOKE_ACCESS:
            removeTrustee(true);
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }
    std::string packed = Pack(entries);
    auto* block = static_cast<BYTE*>(std::malloc(packed.size()));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, packed.data(), packed.size());
    *NewAcl = reinterpret_cast<PACL>(block);
    return ERROR_SUCCESS;
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                      PSID psidGroup, PACL pDacl, PACL pSacl)
{
    (void)psidOwner;
    (void)psidGroup;
    (void)pSacl;
    // An exact comparison: a request that combines the DACL with another part is refused whole
    // rather than half applied.
    if (SecurityInfo != DACL_SECURITY_INFORMATION)
        return ERROR_INVALID_PARAMETER;
    std::string name;
    DWORD result = KeyOf(handle, ObjectType, WRITE_DAC, name);
    if (result != ERROR_SUCCESS)
        return result;
    std::vector<Entry> entries;
    // Checked before the store is opened, so a malformed list leaves the stored one as it was.
    if (!Unpack(pDacl, entries))
        return ERROR_INVALID_ACL;
    HKEY store = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAccessKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &store, nullptr);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    if (pDacl) {
        // Packed from the entries instead of copied from pDacl, so padding and bytes past the last
        // entry are not stored. A list without entries is stored as its bare header, unlike a null
        // one.
        std::string list = Pack(entries);
        rc = RegSetValueExA(store, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size()));
    } else {
        // Without a value ReadList falls back to the default list. A value that was already absent
        // is the wanted state, hence success.
        rc = RegDeleteValueA(store, name.c_str());
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
    }
    RegCloseKey(store);
    return static_cast<DWORD>(rc);
}

}  // extern "C"

namespace platform::system {

// The default list gives two lines, "allow S-1-5-18 0x000f003f 3" and "allow S-1-5-32-544
// 0x00020019 3".
std::string DescribeAcl(const ACL* acl)
{
    std::vector<Entry> entries;
    if (!Unpack(acl, entries))
        return "invalid";
    std::string text;
    for (const Entry& e : entries) {
        text += e.type == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "deny ";
        text += SidText(e.sid) + " " + Hex(e.mask) + " " + std::to_string(e.flags) + "\n";
    }
    return text;
}

// Brings functions of different signatures to the table's one pointer type; a caller must cast
// back to the true type before calling.
template <typename F>
FARPROC Proc(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}

void RegisterAclModule()
{
    platform::RegisterModule("advapi32.dll", {{"GetSecurityInfo", Proc(&GetSecurityInfo)},
                                              {"SetEntriesInAclA", Proc(&SetEntriesInAclA)},
                                              {"SetSecurityInfo", Proc(&SetSecurityInfo)}});
    platform::RegisterModule("kernel32.dll", {{"LocalFree", Proc(&LocalFree)}});
}

}  // namespace platform::system
