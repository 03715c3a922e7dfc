/*
 * Answers key queries in two steps: keys that tests hold are kept in a mutex-guarded set and
 * looked up first, and the toolkit's live keyboard is asked only about a key missing there.
 */
#include "platform/mfc/keystate.h"

#include <wx/utils.h>

#include <mutex>
#include <set>

namespace {

std::mutex g_lock;
std::set<int> g_held;

#ifndef VK_MENU
#define VK_MENU 0x12
#endif

}  // namespace

SHORT GetKeyState(int nVirtKey)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_held.count(nVirtKey))
            return static_cast<SHORT>(0x8000);
    }
    // The lock is already released here, so the toolkit call runs without it.
    wxKeyCode key;
    switch (nVirtKey) {
    case VK_SHIFT:
        key = WXK_SHIFT;
        break;
    case VK_CONTROL:
        key = WXK_CONTROL;
        break;
    case VK_MENU:
        key = WXK_ALT;
        break;
    default:
        return 0;
    }
    return wxGetKeyState(key) ? static_cast<SHORT>(0x8000) : static_cast<SHORT>(0);
}

void AfxHoldKeyForTest(int nVirtKey, bool held)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (held)
        g_held.insert(nVirtKey);
    else
        g_held.erase(nVirtKey);
}
