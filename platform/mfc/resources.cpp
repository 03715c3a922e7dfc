/*
 * Keeps the registered resources in maps by id, all in one table set behind one mutex. Registering
 * an id again replaces its entry. The lock covers the lookup alone: strings, templates, menus and
 * accelerators are returned as pointers into the tables, so callers must not keep them across a
 * replacement or AfxClearResources. Accelerator tables are the exception, as their addresses stay
 * fixed.
 */
#include "platform/mfc/resources.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

struct Tables {
    std::mutex lock;
    std::map<UINT, std::string> strings;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, const char* const*> icons;
    std::map<UINT, const char* const*> bitmaps;
    std::map<UINT, std::vector<MenuItemTemplate>> menus;
    // Held by pointer so that each table keeps one address, which serves as its handle.
    std::map<UINT, std::unique_ptr<std::vector<ACCEL>>> accelerators;
};

Tables& T()
{
    // Built on first use, so tables may be registered even while other static objects are being
    // constructed.
    static Tables t;
    return t;
}

}  // namespace

void AfxAddStrings(const std::vector<std::pair<UINT, const char*>>& table)
{
    std::lock_guard<std::mutex> lock(T().lock);
    for (const auto& [id, text] : table)
        T().strings[id] = text ? text : "";
}

void AfxAddDialogTemplate(const DialogTemplate& t)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().dialogs[t.id] = t;
}

std::vector<UINT> AfxDialogTemplateIds()
{
    std::lock_guard<std::mutex> lock(T().lock);
    std::vector<UINT> ids;
    // The map is sorted, so the ids come out ascending.
    for (const auto& entry : T().dialogs)
        ids.push_back(entry.first);
    return ids;
}

void AfxAddIcon(UINT id, const char* const* xpm)
{
    std::lock_guard<std::mutex> lock(T().lock);
    // Just the pointer is kept; the drawing must outlive its registration.
    T().icons[id] = xpm;
}

void AfxAddBitmap(UINT id, const char* const* xpm)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().bitmaps[id] = xpm;
}

void AfxAddMenu(UINT id, const std::vector<MenuItemTemplate>& items)
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().menus[id] = items;
}

void AfxAddAccelerators(UINT id, const std::vector<ACCEL>& table)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto& slot = T().accelerators[id];
    if (slot)
        *slot = table;  // handles given out stay valid
    else
        slot = std::make_unique<std::vector<ACCEL>>(table);
}

void AfxClearResources()
{
    std::lock_guard<std::mutex> lock(T().lock);
    T().strings.clear();
    T().dialogs.clear();
    T().icons.clear();
    T().bitmaps.clear();
    T().menus.clear();
    // Emptied rather than erased, so handles already given out still point to a table.
    for (auto& [id, table] : T().accelerators)
        table->clear();
}

const char* AfxFindString(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto it = T().strings.find(id);
    return it == T().strings.end() ? nullptr : it->second.c_str();
}

const DialogTemplate* AfxFindDialogTemplate(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto it = T().dialogs.find(id);
    return it == T().dialogs.end() ? nullptr : &it->second;
}

const char* const* AfxFindIcon(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto it = T().icons.find(id);
    return it == T().icons.end() ? nullptr : it->second;
}

const char* const* AfxFindBitmap(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto it = T().bitmaps.find(id);
    return it == T().bitmaps.end() ? nullptr : it->second;
}

const std::vector<MenuItemTemplate>* AfxFindMenu(UINT id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    auto it = T().menus.find(id);
    return it == T().menus.end() ? nullptr : &it->second;
}

HACCEL LoadAccelerators(HINSTANCE, LPCTSTR id)
{
    std::lock_guard<std::mutex> lock(T().lock);
    // The id arrives as a number carried in the pointer, not as text. An emptied table counts as
    // missing.
    auto it = T().accelerators.find(static_cast<UINT>(reinterpret_cast<uintptr_t>(id)));
    if (it == T().accelerators.end() || it->second->empty())
        return nullptr;
    return reinterpret_cast<HACCEL>(it->second.get());
}

const std::vector<ACCEL>* AfxAcceleratorEntries(HACCEL table)
{
    return reinterpret_cast<const std::vector<ACCEL>*>(table);
}
