// One key of a hive held in memory: its values in the order they were first written and its
// subkeys sorted by name. Names compare without regard to case (ASCII and Latin-1 letters) and
// keep the case they were created with.
#ifndef PLATFORM_REGISTRY_REGNODE_H
#define PLATFORM_REGISTRY_REGNODE_H

#include "platform/common/wintypes.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::registry {

struct RegValue {
    std::string name;  // "" is the key's default value
    DWORD type = 0;
    std::string data;  // the bytes as stored
};

class RegNode {
public:
    explicit RegNode(std::string name = std::string());
    // Frees the subkeys level by level: however deep the tree, the stack does not grow with it.
    ~RegNode();
    RegNode(const RegNode&) = delete;
    RegNode& operator=(const RegNode&) = delete;

    // The deepest a key may lie below its hive's root.
    static constexpr size_t kMaxDepth = 512;

    const std::string& Name() const { return m_name; }

    // <0, 0, >0 as a sorts before, equal to or after b, ignoring case.
    static int Compare(const std::string& a, const std::string& b);
    static bool SameName(const std::string& a, const std::string& b) { return Compare(a, b) == 0; }

    const std::vector<std::unique_ptr<RegNode>>& Subkeys() const { return m_subkeys; }
    RegNode* FindSubkey(const std::string& name) const;
    // The subkey of that name, created when missing; *created tells which.
    RegNode& AddSubkey(const std::string& name, bool* created = nullptr);
    bool RemoveSubkey(const std::string& name);

    // The key at path below this one (this one for an empty path), or null.
    RegNode* FindPath(const std::vector<std::string>& path);
    // The same, creating missing keys on the way; *created tells whether the last one is new.
    RegNode& MakePath(const std::vector<std::string>& path, bool* created = nullptr);

    const std::vector<RegValue>& Values() const { return m_values; }
    const RegValue* FindValue(const std::string& name) const;
    // Replaces the data of a value (which keeps its place and the case of its name) or appends it.
    void SetValue(const std::string& name, DWORD type, const std::string& data);
    bool DeleteValue(const std::string& name);

    // Removes every value and subkey.
    void Clear();

    // The text of this key's own section in its hive's file, kept from the last time it was
    // made until the key's values change (the file's writer keeps it; see RegFile::Format).
    // Null while there is none.
    const std::string* SectionText() const { return m_textValid ? &m_text : nullptr; }
    void KeepSectionText(std::string text) const
    {
        m_text = std::move(text);
        m_textValid = true;
    }

private:
    void ValuesChanged()
    {
        m_textValid = false;
        m_text.clear();
    }

    std::string m_name;
    std::vector<RegValue> m_values;
    std::vector<std::unique_ptr<RegNode>> m_subkeys;
    mutable std::string m_text;
    mutable bool m_textValid = false;
};

}  // namespace platform::registry

#endif
