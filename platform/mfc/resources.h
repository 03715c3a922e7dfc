// The program's resources: string table, dialog templates, icons and bitmaps (XPM drawings of
// our own), menus and accelerator tables. A program registers its tables once at start (its
// resource file calls these before the first window opens); a lookup of an id that no table
// holds returns null, and the callers that need the resource fail loudly with the id.
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/dialogtemplate.h"

#include <string>
#include <vector>

// Accelerator flags and the virtual keys the programs use.
#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F5 0x74
#define VK_F6 0x75

struct ACCEL {
    BYTE fVirt;  // FVIRTKEY with FALT, FCONTROL, FSHIFT
    WORD key;    // virtual key ('A'-'Z', '0'-'9', VK_F5, ...)
    WORD cmd;
};

// Menu items: a string item, a separator (id 0, no text) or a sub-menu (its items).
struct MenuItemTemplate {
    UINT id;
    const char* text;
    std::vector<MenuItemTemplate> popup;
};

void AfxAddStrings(const std::vector<std::pair<UINT, const char*>>& table);
void AfxAddDialogTemplate(const DialogTemplate& t);
void AfxAddIcon(UINT id, const char* const* xpm);
void AfxAddBitmap(UINT id, const char* const* xpm);
void AfxAddMenu(UINT id, const std::vector<MenuItemTemplate>& items);
void AfxAddAccelerators(UINT id, const std::vector<ACCEL>& table);
// Forgets every registered resource (tests).
void AfxClearResources();

const char* AfxFindString(UINT id);
const DialogTemplate* AfxFindDialogTemplate(UINT id);
// The ids of every registered dialog template, in order.
std::vector<UINT> AfxDialogTemplateIds();
const char* const* AfxFindIcon(UINT id);
const char* const* AfxFindBitmap(UINT id);
const std::vector<MenuItemTemplate>* AfxFindMenu(UINT id);

// An accelerator table handle (null when the program has no table id).
HACCEL LoadAccelerators(HINSTANCE instance, LPCTSTR id);
const std::vector<ACCEL>* AfxAcceleratorEntries(HACCEL table);

// Translates a key message (WM_KEYDOWN or WM_SYSKEYDOWN, the modifier state in msg->lParam
// bits AFX_KEY_SHIFT, AFX_KEY_CONTROL, AFX_KEY_ALT) with table: a matching entry sends
// WM_COMMAND with its command to window and the message counts as handled (1).
#define AFX_KEY_SHIFT 0x1
#define AFX_KEY_CONTROL 0x2
#define AFX_KEY_ALT 0x4
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg);
