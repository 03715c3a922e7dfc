/*
 * Holds a hive's keys as a tree in which each node owns its subkeys, and finds, adds and removes
 * keys and values by name. Every lookup goes through Compare, which folds both names, and the
 * binary searches over subkeys rely on AddSubkey having inserted in that same order. FindPath and
 * MakePath walk down one path part at a time with FindSubkey and AddSubkey. Changes to values drop
 * the cached section text through ValuesChanged, while adding or removing a subkey leaves it,
 * since that text covers only the key's own values.
 */
#include "platform/registry/regnode.h"

#include <algorithm>

namespace platform::registry {

namespace {

// Upper case of a byte read as Latin-1: a-z and the accented small letters (but the division
// sign and y with diaeresis, whose capital is outside Latin-1).
unsigned char Fold(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    // The small letters lie 0x20 above their capitals here as in ASCII: 0xE9 becomes 0xC9. Sharp s
    // (0xDF) lies below the range and stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

}  // namespace

RegNode::RegNode(std::string name) : m_name(std::move(name)) {}

RegNode::~RegNode()
{
    Clear();
}

int RegNode::Compare(const std::string& a, const std::string& b)
{
    // Only the common length is compared byte by byte; when that part is equal the shorter name
    // sorts first, so "Mail" comes before "Mailbox".
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

RegNode* RegNode::FindSubkey(const std::string& name) const
{
    auto it = std::lower_bound(m_subkeys.begin(), m_subkeys.end(), name,
                               [](const std::unique_ptr<RegNode>& k, const std::string& n) {
                                   return Compare(k->m_name, n) < 0;
                               });
    if (it != m_subkeys.end() && SameName((*it)->m_name, name))
        return it->get();
    return nullptr;
}

RegNode& RegNode::AddSubkey(const std::string& name, bool* created)
{
    auto it = std::lower_bound(m_subkeys.begin(), m_subkeys.end(), name,
                               [](const std::unique_ptr<RegNode>& k, const std::string& n) {
                                   return Compare(k->m_name, n) < 0;
                               });
    // lower_bound gives the first subkey not sorting before name, which may be a different, later
    // key, so equality still has to be checked.
    if (it != m_subkeys.end() && SameName((*it)->m_name, name)) {
        if (created)
            *created = false;
        return **it;
    }
    if (created)
        *created = true;
    // Inserting at the position found keeps the order the searches need. The vector holds
    // pointers, so references to other nodes survive the insertion.
    return **m_subkeys.insert(it, std::make_unique<RegNode>(name));
}

bool RegNode::RemoveSubkey(const std::string& name)
{
    for (auto it = m_subkeys.begin(); it != m_subkeys.end(); ++it) {
        if (SameName((*it)->m_name, name)) {
            // Destroys the node with its whole subtree; pointers and references into it dangle
            // afterwards.
            m_subkeys.erase(it);
            return true;
        }
    }
    return false;
}

RegNode* RegNode::FindPath(const std::vector<std::string>& path)
{
    RegNode* node = this;
    for (const std::string& part : path) {
        node = node->FindSubkey(part);
        if (!node)
            return nullptr;
    }
    return node;
}

RegNode& RegNode::MakePath(const std::vector<std::string>& path, bool* created)
{
    RegNode* node = this;
    // Each step overwrites this, so it ends up describing the last part alone; for an empty path
    // it stays false.
    bool made = false;
    for (const std::string& part : path)
        node = &node->AddSubkey(part, &made);
    if (created)
        *created = made;
    return *node;
}

const RegValue* RegNode::FindValue(const std::string& name) const
{
    for (const RegValue& v : m_values) {
        if (SameName(v.name, name))
            return &v;
    }
    return nullptr;
}

void RegNode::SetValue(const std::string& name, DWORD type, const std::string& data)
{
    for (RegValue& v : m_values) {
        if (SameName(v.name, name)) {
            v.type = type;
            v.data = data;
            ValuesChanged();
            return;
        }
    }
    m_values.push_back(RegValue{name, type, data});
    ValuesChanged();
}

bool RegNode::DeleteValue(const std::string& name)
{
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (SameName(it->name, name)) {
            m_values.erase(it);
            ValuesChanged();
            return true;
        }
    }
    return false;
}

void RegNode::Clear()
{
    m_values.clear();
    ValuesChanged();
    // The subtree moves to a local worklist. Every node popped hands its own subkeys to that list,
    // and its destructor then finds nothing left to descend into.
    std::vector<std::unique_ptr<RegNode>> doomed = std::move(m_subkeys);
    m_subkeys.clear();
    // Each node is freed once its subkeys were taken from it, so no destructor recurses.
    while (!doomed.empty()) {
        std::unique_ptr<RegNode> node = std::move(doomed.back());
        doomed.pop_back();
        for (auto& sub : node->m_subkeys)
            doomed.push_back(std::move(sub));
        node->m_subkeys.clear();
    }
}

}  // namespace platform::registry
