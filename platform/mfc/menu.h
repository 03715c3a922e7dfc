// CMenu: menus and pop-up menus (the toolkit's menu). A chosen item sends WM_COMMAND with its
// id to the window the menu was shown for; with TPM_RETURNCMD the id is returned instead.
// While a dialog script runs, a pop-up menu takes the script's next menu announcement.
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/object.h"

#include <memory>
#include <vector>

class wxMenu;
class CWnd;

#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800
#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_RETURNCMD 0x0100

class CMenu : public CObject {
public:
    CMenu();
    ~CMenu() override;
    BOOL CreatePopupMenu();
    // The program's menu id (resources.h).
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr);
    // The previous state (MF_GRAYED, ...), or (UINT)-1 when the item does not exist.
    UINT EnableMenuItem(UINT item, UINT enable);
    UINT CheckMenuItem(UINT item, UINT check);
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    CMenu* GetSubMenu(int position);
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* window, LPCRECT unused = nullptr);
    wxMenu* Get() const { return m_menu; }

    HMENU m_hMenu = nullptr;

private:
    void Own(wxMenu* menu);
    int IdOf(UINT item, UINT flags) const;
    wxMenu* m_menu = nullptr;
    bool m_owned = false;
    std::vector<std::unique_ptr<CMenu>> m_subMenus;
};
