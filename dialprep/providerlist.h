// CProviderList: the provider list "dialprep.ini" beside the program: the service providers
// (name, dial number, modem init text, radio number, type) and the radios of Pactor modems
// (name and the radio's part of the init text).
//
// The file is read by significant lines (ReadLine), each step taking the next one:
//   NumProviders=<n>
//   n times: a header line (skipped), Provider=<name>, DialNo=<number>, ModemInit=<text>,
//            Radio=<n>, Type=<word>
//   NumRadios=<m>, a header line (skipped), then m lines <name>=<value>
// A line without the expected form leaves its field empty (the record still exists); lines are
// taken by position, not by their key. A count that is not a number, or is negative, is 0; the
// records stop where the file ends. A field longer than 255 characters (a dial number longer
// than 128, the room of a dial-up entry's number) is refused as a malformed line is.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum ProviderType {
    PROVIDER_NONE = 0,  // a type word outside the table: no special handling
    PROVIDER_PTC = 1,
    PROVIDER_GLOBALSTAR = 2,  // "GLOBALSTAR" and "TELIT"
    PROVIDER_IRIDIUM = 3,
    PROVIDER_INMARSAT = 4,
    PROVIDER_MSAT = 5,
    PROVIDER_THURAYA = 6,
    PROVIDER_MATYS = 7,
};

struct ProviderEntry {
    std::string name;
    std::string dialNumber;
    std::string modemInit;
    int radio = 0;
    int type = PROVIDER_NONE;
};

struct RadioEntry {
    std::string name;
    std::string value;
};

class CProviderList {
public:
    static const size_t kMaxField = 255;
    static const size_t kMaxDialNumber = 128;

    // Opens and reads the file; when it cannot be opened: "Could not open init file" (stop
    // icon) and the installer ends.
    explicit CProviderList(const std::string& path = "dialprep.ini");
    ~CProviderList();
    CProviderList(const CProviderList&) = delete;
    CProviderList& operator=(const CProviderList&) = delete;

    // The next significant line: lines under two characters and lines beginning with "#" are
    // skipped; double quotes are removed. "" at the end of the file.
    std::string ReadLine();

    // The first provider whose name equals name exactly; -1 when none.
    int FindProvider(const std::string& name) const;

    int GetProviderCount() const { return static_cast<int>(m_providers.size()); }
    const ProviderEntry& GetProvider(int i) const { return m_providers.at(i); }
    int GetRadioCount() const { return static_cast<int>(m_radios.size()); }
    const RadioEntry& GetRadio(int i) const { return m_radios.at(i); }

    // The type number of a type word (exact match); PROVIDER_NONE for another word.
    static int TypeOfWord(const std::string& word);

private:
    bool PhysicalLine(std::string& line);
    void Read();

    FILE* m_file = nullptr;
    bool m_ended = false;
    std::vector<ProviderEntry> m_providers;
    std::vector<RadioEntry> m_radios;
};
