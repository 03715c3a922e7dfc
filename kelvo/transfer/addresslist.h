// The list of allowed outgoing address expressions, kept in "tarpofilt.dat" in the spool
// folder. The "Mail Filtering" settings page edits it; the outgoing mail filter loads one for
// each mail it checks and asks whether the mail's recipients are listed.
//
// The file is a serializer stream (empty header, version 1): an int count n, then n strings,
// the entries in order. Entries are bytes; matching ignores ASCII letter case.
#pragma once

#include <string>
#include <vector>

class CAddressList {
public:
    // Loads the list (a missing or unreadable file leaves it empty and reports nothing).
    CAddressList();

    // The spool folder's "tarpofilt.dat".
    static std::string GetListPath();

    // Replaces the entries by the file's. False when the file is missing (the entries stay as
    // they are), cannot be opened, or is damaged (the entries read before the damage stay).
    bool LoadList();
    // Writes the entries, replacing the file in one step. False when it cannot be written.
    bool SaveList() const;

    // True as soon as one entry, lower-cased, occurs anywhere in the lower-cased text (an
    // empty entry occurs in every text); false for an empty list.
    bool IsAddressListed(const std::string& text) const;

    std::vector<std::string>& Entries() { return m_entries; }
    const std::vector<std::string>& Entries() const { return m_entries; }

private:
    std::vector<std::string> m_entries;
};
