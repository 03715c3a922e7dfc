/*
 * Builds menus from the program's templates or item by item, answers questions about their items,
 * and shows them as pop-ups. A CMenu either owns its wxMenu or only refers to one inside a parent,
 * and m_owned decides whether DestroyMenu deletes it. Items can be named by id or by position;
 * IdOf reduces both to an id, on which the state methods then work. A menu must be created or
 * loaded before items are appended.
 */
#include "platform/mfc/menu.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/wnd.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <stdexcept>

CMenu::CMenu() = default;

CMenu::~CMenu()
{
    DestroyMenu();
}

// The old menu goes first, because DestroyMenu also resets the fields that are set here.
void CMenu::Own(wxMenu* menu)
{
    DestroyMenu();
    m_menu = menu;
    m_owned = true;
    m_hMenu = reinterpret_cast<HMENU>(menu);
}

BOOL CMenu::CreatePopupMenu()
{
    Own(new wxMenu);
    return TRUE;
}

namespace {

void Fill(wxMenu* menu, const std::vector<MenuItemTemplate>& items)
{
    // A template with entries below it becomes a submenu whatever its id, filled by recursion
    // before it is attached. Of the others, id 0 with no text gives a separator, and the rest are
    // plain commands.
    for (const MenuItemTemplate& item : items) {
        if (!item.popup.empty()) {
            wxMenu* sub = new wxMenu;
            Fill(sub, item.popup);
            menu->AppendSubMenu(sub, AfxFromCp1252(item.text));
        } else if (item.id == 0 && (!item.text || !*item.text)) {
            menu->AppendSeparator();
        } else {
            menu->Append(static_cast<int>(item.id), AfxFromCp1252(item.text));
        }
    }
}

}  // namespace

BOOL CMenu::LoadMenu(UINT id)
{
    const std::vector<MenuItemTemplate>* items = AfxFindMenu(id);
    if (!items)
        return FALSE;
    Own(new wxMenu);
    Fill(m_menu, *items);
    return TRUE;
}

BOOL CMenu::DestroyMenu()
{
    // Pointers handed out by GetSubMenu die here. Their wrappers own no toolkit menu, so the
    // submenus themselves are freed with the parent menu.
    m_subMenus.clear();
    if (m_owned)
        delete m_menu;
    m_menu = nullptr;
    m_owned = false;
    m_hMenu = nullptr;
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCTSTR text)
{
    if (!m_menu)
        return FALSE;
    if (flags & MF_SEPARATOR) {
        m_menu->AppendSeparator();
        return TRUE;
    }
    if (flags & MF_POPUP) {
        // With MF_POPUP the id parameter carries a CMenu pointer, not a command number.
        CMenu* sub = reinterpret_cast<CMenu*>(id);
        if (!sub || !sub->m_menu)
            return FALSE;
        m_menu->AppendSubMenu(sub->m_menu, AfxFromCp1252(text));
        sub->m_owned = false;  // the parent menu has it now
        return TRUE;
    }
    // Only an item appended with MF_CHECKED is made checkable; CheckMenuItem leaves a normal item
    // unchanged.
    wxMenuItem* item = m_menu->Append(static_cast<int>(id), AfxFromCp1252(text), wxString(),
                                      (flags & MF_CHECKED) ? wxITEM_CHECK : wxITEM_NORMAL);
    if (flags & MF_CHECKED)
        item->Check(true);
    if (flags & (MF_GRAYED | MF_DISABLED))
        item->Enable(false);
    return TRUE;
}

int CMenu::IdOf(UINT item, UINT flags) const
{
    if (!m_menu)
        return wxNOT_FOUND;
    if (flags & MF_BYPOSITION) {
        // The item number is unsigned, so this one comparison covers the whole range.
        if (item >= m_menu->GetMenuItemCount())
            return wxNOT_FOUND;
        return m_menu->FindItemByPosition(item)->GetId();
    }
    return m_menu->FindItem(static_cast<int>(item)) ? static_cast<int>(item) : wxNOT_FOUND;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const
{
    int id = IdOf(item, flags);
    if (id == wxNOT_FOUND)
        return static_cast<UINT>(-1);
    wxMenuItem* mi = m_menu->FindItem(id);
    UINT state = 0;
    if (!mi->IsEnabled())
        state |= MF_GRAYED;
    if (mi->IsCheckable() && mi->IsChecked())
        state |= MF_CHECKED;
    if (mi->IsSeparator())
        state |= MF_SEPARATOR;
    return state;
}

UINT CMenu::EnableMenuItem(UINT item, UINT enable)
{
    UINT old = GetMenuState(item, enable);
    // This also covers the case of no menu at all, so m_menu can be used below.
    if (old == static_cast<UINT>(-1))
        return old;
    // The one argument holds both the new state and the MF_BYPOSITION choice, so it is passed to
    // the lookup as well.
    m_menu->Enable(IdOf(item, enable), !(enable & (MF_GRAYED | MF_DISABLED)));
    // The result is the state before the change: graying an enabled item returns 0.
    return old & MF_GRAYED;
}

UINT CMenu::CheckMenuItem(UINT item, UINT check)
{
    UINT old = GetMenuState(item, check);
    if (old == static_cast<UINT>(-1))
        return old;
    wxMenuItem* mi = m_menu->FindItem(IdOf(item, check));
    if (mi->IsCheckable())
        mi->Check((check & MF_CHECKED) != 0);
    return old & MF_CHECKED;
}

int CMenu::GetMenuItemCount() const
{
    return m_menu ? static_cast<int>(m_menu->GetMenuItemCount()) : -1;
}

UINT CMenu::GetMenuItemID(int position) const
{
    if (!m_menu || position < 0 || position >= GetMenuItemCount())
        return static_cast<UINT>(-1);
    wxMenuItem* mi = m_menu->FindItemByPosition(position);
    // A submenu has no command id to give and returns -1, while a separator returns 0.
    if (mi->IsSubMenu())
        return static_cast<UINT>(-1);
    return mi->IsSeparator() ? 0 : static_cast<UINT>(mi->GetId());
}

CMenu* CMenu::GetSubMenu(int position)
{
    if (!m_menu || position < 0 || position >= GetMenuItemCount())
        return nullptr;
    wxMenuItem* mi = m_menu->FindItemByPosition(position);
    if (!mi->IsSubMenu())
        return nullptr;
    // The wrapper keeps m_owned false, since the parent menu owns the submenu. It is stored in
    // m_subMenus so that the returned pointer stays valid until this menu is destroyed or
    // replaced; a repeated call adds another wrapper.
    auto sub = std::make_unique<CMenu>();
    sub->m_menu = mi->GetSubMenu();
    sub->m_hMenu = reinterpret_cast<HMENU>(sub->m_menu);
    m_subMenus.push_back(std::move(sub));
    return m_subMenus.back().get();
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* window, LPCRECT)
{
    if (!m_menu || !window || !window->m_hWnd)
        return FALSE;
    int chosen = 0;
    // A running script supplies the choice, so no menu appears and the coordinates are unused.
    if (DialogScript::IsInstalled()) {
        if (!DialogScript::NextMenuAnswer(*this, chosen))
            return FALSE;
    } else {
        POINT p{x, y};
        // The caller gives screen coordinates, but the toolkit expects them relative to the
        // window.
        window->ScreenToClient(&p);
        chosen = window->GetWx()->GetPopupMenuSelectionFromUser(*m_menu, wxPoint(p.x, p.y));
        if (chosen == wxID_NONE)
            chosen = 0;
    }
    // Here the BOOL result carries the command id itself, with 0 for a menu closed without a
    // choice.
    if (flags & TPM_RETURNCMD)
        return chosen;
    if (chosen)
        window->SendMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}
