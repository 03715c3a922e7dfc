// CSubAccounts: the table of sub-accounts, further mailboxes of a local user addressed as
// "owner+name", each with a password of its own; its file "xsubacc.dat" in the spool folder;
// the mailbox folders of users and sub-accounts; and the delivery of program-made messages (a
// welcome text, a broadcast) straight into sub-account mailboxes.
//
// Keys are "owner+name" in lower case, values the passwords (plain text in memory, protected at
// rest in the file). An entry whose value is empty counts as absent. Each user of the table
// makes its own, loads it, uses it and drops it.
//
// A user or sub-account name that could lead out of its mailbox folder (see
// CInit::IsSafeMailboxName) is refused wherever it comes in: adding, importing, loading,
// looking up, and building a mailbox path.
#ifndef KELVO_CORE_SUBACCOUNTS_H
#define KELVO_CORE_SUBACCOUNTS_H

#include "kelvo/core/stringhashmap.h"

#include <cstddef>
#include <string>

class CSubAccounts {
public:
    CSubAccounts();
    virtual ~CSubAccounts();

    // owner + "+" + name, in lower case.
    static std::string MakeKey(const std::string& owner, const std::string& name);

    // The password of a key; false when the key is absent, unsafe or its value empty.
    bool Lookup(const std::string& key, std::string& value) const;
    bool Exists(const std::string& key) const;
    // False when the sub-account exists already (with a non-empty value) or when owner or name
    // is no safe mailbox name.
    bool Add(const std::string& owner, const std::string& name, const std::string& value);
    bool Remove(const std::string& owner, const std::string& name);
    // Owners are matched without regard to case, as keys are lower case.
    void RemoveAllOf(const std::string& owner);
    // Clears out, then fills it with name -> password for every sub-account of owner.
    void GetSubAccountsOf(const std::string& owner, CStringHashMap& out) const;
    // Drops every entry without "+", with an empty owner, or whose owner is not a local user
    // (compared without regard to case).
    void Purge();
    // Purge, then the number of entries.
    size_t GetCount();

    // Replaces the table by the file; false when the file is missing, truncated or damaged
    // (the entries read before the damage stay). The file is read again only when it changed
    // since the process last read it.
    bool Load();
    // Replaces the file by the table (atomically); false when it could not be written.
    bool Save() const;

    // owner = the part of name before the first "+", or all of it; true when that is a local
    // user (exact comparison).
    static bool IsKnownOwner(const std::string& name, std::string& owner);

    // The mailbox folder of a user ("base/user") or of a sub-account key ("base/owner/name",
    // in lower case), created with every missing level. "" when the name is refused or the
    // folder cannot be made. GetMailboxDir gives no trailing separator, GetMailboxPath one.
    static std::string GetMailboxDir(const std::string& base, const std::string& userKey);
    static std::string GetMailboxPath(const std::string& base, const std::string& userKey);

    // Reads a text file and writes its lines as the body of a message to recipient (nothing
    // for an empty path or a file that cannot be read).
    void DeliverFile(const std::string& from, const std::string& domain,
                     const std::string& recipient, const std::string& subject,
                     const std::string& path) const;
    // Writes one message into the mailbox of recipient (a bare name means the sender's
    // sub-account of that name). Failures are silent; the result says whether it was written.
    static bool WriteMessageFor(const std::string& from, const std::string& domain,
                                const std::string& recipient, const std::string& subject,
                                const std::string& body);
    // WriteMessageFor for every sub-account of owner.
    void DeliverToAll(const std::string& owner, const std::string& domain,
                      const std::string& subject, const std::string& body) const;
    // A new message file name "<time>000<counter>.Mail" in folder.
    static std::string MakeMessageFileName(const std::string& folder);

    // The spool folder + "/xsubacc.dat".
    static std::string GetSubAccountsFilePath();

private:
    static bool IsSafeKey(const std::string& key);

    CStringHashMap m_map;
};

// Adds sub-accounts of owner to the table from a comma-separated text file: a name and a
// password per line, either or both in double quotes, further fields ignored; blanks and
// quotes are dropped, and white space around a comma does not change the fields. Stops with
// false at the first row the table refuses, keeping the rows added before; false when the file
// cannot be read. added, when given, receives the number of rows added; refused the name of
// the row that stopped it. Saving the table is the caller's step.
bool ParseAddressList(CSubAccounts& table, const std::string& owner, const std::string& path,
                      size_t* added = nullptr, std::string* refused = nullptr);

#endif
