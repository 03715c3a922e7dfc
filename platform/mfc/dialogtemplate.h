// Dialog templates: a dialog or property page described as a table of its controls, each with
// its id, kind, text and rectangle in dialog units, as the programs' resource files list
// them. The template's font fixes the dialog units: one horizontal unit is a quarter of the
// font's average character width, one vertical unit an eighth of its height.
#pragma once

#include "platform/mfc/afxtypes.h"

#include <string>
#include <vector>

class wxFont;
class wxWindow;

enum class CtlKind {
    PushButton,     // BS_DEFPUSHBUTTON in the style makes it the default button
    CheckBox,       // automatic two-state; BS_PUSHLIKE makes it a push-like toggle
    RadioButton,    // WS_GROUP starts a new group
    GroupBox,
    LText,          // static text, left, centred or right aligned
    CText,
    RText,
    Icon,           // static picture; image names the icon or bitmap resource
    Bitmap,
    Edit,           // ES_NUMBER, ES_UPPERCASE, ES_READONLY, ES_MULTILINE; limit via LimitText
    ComboBox,       // CBS_DROPDOWNLIST (no typing) or CBS_DROPDOWN
    ListBox,        // LBS_EXTENDEDSEL or LBS_MULTIPLESEL for several selected lines
    ListView,       // report list (LVS_REPORT)
    TreeView,
    Progress,
    UpDown,         // UDS_AUTOBUDDY attaches it to the control before it in the table
};

// Button, edit, combo box and list box styles the templates use.
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_PUSHLIKE 0x1000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_AUTOHSCROLL 0x0080L
#define ES_OEMCONVERT 0x0400L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_EXTENDEDSEL 0x0800L
#define LVS_REPORT 0x0001L
#define LVS_SINGLESEL 0x0004L
#define LVS_SHOWSELALWAYS 0x0008L
#define TVS_HASBUTTONS 0x0001L
#define TVS_HASLINES 0x0002L
#define TVS_LINESATROOT 0x0004L
#define TVS_SHOWSELALWAYS 0x0020L
#define UDS_SETBUDDYINT 0x0002L
#define UDS_ALIGNRIGHT 0x0004L
#define UDS_AUTOBUDDY 0x0010L
#define UDS_ARROWKEYS 0x0020L
#define UDS_NOTHOUSANDS 0x0080L
#define SS_CENTERIMAGE 0x0200L

// Dialog styles.
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

struct DialogItem {
    int id;
    CtlKind kind;
    const char* text;  // code-page 1252 bytes
    int x, y, cx, cy;  // dialog units
    DWORD style = 0;   // kind-specific and WS_ styles added to the kind's own
    DWORD styleNot = 0;  // styles taken away, as "NOT WS_VISIBLE" (controls are visible)
    int image = 0;     // icon or bitmap resource of an Icon or Bitmap control
};

struct DialogTemplate {
    UINT id = 0;
    const char* caption = "";
    int cx = 0, cy = 0;  // dialog units
    const char* fontName = "MS Sans Serif";
    int pointSize = 8;
    DWORD style = 0;
    std::vector<DialogItem> items;

    // The item with this id, or null.
    const DialogItem* Find(int itemId) const;
};

// The dialog base units (average character width and height in pixels) of a font.
struct DialogBaseUnits {
    int cx;
    int cy;
};

// Average width as the system measures it: the extent of the 52 letters A-Z a-z, plus 26, over
// 52 (so it rounds); height is the font's character height.
DialogBaseUnits BaseUnitsFromExtent(int extentOf52Letters, int charHeight);

// The base units of the template's font on this display.
DialogBaseUnits BaseUnitsOf(const DialogTemplate& t);

// The toolkit font that stands for the template's font.
wxFont TemplateFont(const DialogTemplate& t);

// Dialog units to pixels: x * cx / 4 and y * cy / 8, rounded to the nearest pixel (halves away
// from zero) as the system's MulDiv rounds.
RECT MapDialogUnits(const RECT& units, DialogBaseUnits base);
int MulDiv(int number, int numerator, int denominator);
