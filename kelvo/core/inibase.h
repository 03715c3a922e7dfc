// CIniBase: reader and writer of one ini-format text file ("[Section]" lines, then "key=value"
// lines), with the profile-string calls of the mail servers' configuration.
//
// The file is kept byte for byte: lines that an operation does not change keep their bytes and
// their line ends; new lines end with CRLF. Values are stored verbatim (no escaping); a value
// read loses the blanks after the equals sign and passes through the environment-variable
// expansion of the GUI library's configuration classes. Section and key names are matched
// without regard to ASCII case and keep the case they were first written with.
//
// A read sees the file as it is now: the parsed file is shared by every reader in the process
// and read again when the file changes (its identity, size or times differ; one changed in the
// last two seconds is read again at every look). A write reaches the disk before it returns. Writes replace the file atomically
// (temporary file in the same folder, then rename) under an exclusive lock shared by every
// thread and process that writes the file, so no writer loses another's entry.
#ifndef KELVO_CORE_INIBASE_H
#define KELVO_CORE_INIBASE_H

#include <string>
#include <utility>
#include <vector>

class CIniBase {
public:
    explicit CIniBase(const std::string& path);
    virtual ~CIniBase();

    const std::string& GetPath() const { return m_path; }

    // The file argument of the profile calls is accepted and ignored: they always work on this
    // object's own file.

    // Writes section/key = value. A null value deletes the entry, and the section with it when
    // no entry is left. False when nothing was written: a failed write, a delete of an entry
    // that does not exist, or a name or value that the file cannot hold (empty names, line
    // breaks or NUL anywhere, "]" in a section, "=" in a key or blanks around it).
    bool WriteProfileString(const char* section, const char* key, const char* value,
                            const char* file = nullptr);

    // Writes several entries of one section in a single replacement of the file, in order;
    // false (and nothing written) when one of them cannot be stored.
    bool WriteProfileEntries(const char* section,
                             const std::vector<std::pair<std::string, std::string>>& entries);

    // With a key: the value (the default when absent), cut to size - 1 bytes and terminated,
    // into buffer; returns the bytes copied plus 1 (0 for a buffer of no size).
    // With a null key: the section's key names in file order, each followed by two zero bytes,
    // as many as fit; returns the bytes used.
    int GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                         int size, const char* file = nullptr);

    // GetProfileString through a buffer of 8,192 bytes.
    int ReadProfileString(const char* section, const char* key, const char* def,
                          std::string& out, const char* file = nullptr);

    // A decimal number; the default when the entry is absent or not a number that fits an int.
    int GetProfileInt(const char* section, const char* key, int def, const char* file = nullptr);

    // The key names of a section of the file at path, in file order.
    static std::vector<std::string> ReadIniSectionKeys(const std::string& section,
                                                       const std::string& path);

    // The stored value exactly as the file holds it (no expansion, no cut); false when absent.
    bool ReadRawValue(const std::string& section, const std::string& key, std::string& value) const;

private:
    std::string m_path;
};

#endif
