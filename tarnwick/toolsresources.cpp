// The dialog templates and bitmaps of the utility's tools.
#include "platform/mfc/resources.h"
#include "tarnwick/toolsresource.h"
#include "tarnwick/wirediagramdlg.h"

namespace {

// XPM picture: the first string gives 13 columns, 14 rows, 3 colours and 1 character per pixel,
// then come the three colour lines and the 14 rows. A row that is added, dropped or changed in
// length has to agree with those numbers. The blank colour is None, so the corners around the disc
// are transparent.
const char* const kLedLit[] = {
    "13 14 3 1", "  c None", ". c #006000", "X c #00FF00",
    "             ", "    .....    ", "  ..XXXXX..  ", " .XXXXXXXXX. ", " .XXXXXXXXX. ",
    ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", " .XXXXXXXXX. ",
    " .XXXXXXXXX. ", "  ..XXXXX..  ", "    .....    ", "             ",
};

// Same size and same pixel rows as kLedLit, with only the two greens darker. Showing one picture
// in place of the other therefore changes the colour of the lamp without moving its outline.
const char* const kLedDark[] = {
    "13 14 3 1", "  c None", ". c #002000", "X c #004000",
    "             ", "    .....    ", "  ..XXXXX..  ", " .XXXXXXXXX. ", " .XXXXXXXXX. ",
    ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", ".XXXXXXXXXXX.", " .XXXXXXXXX. ",
    " .XXXXXXXXX. ", "  ..XXXXX..  ", "    .....    ", "             ",
};

// Works on its own copy, so the caller's item keeps its style. The control stays in the template
// with its id and place, which lets a dialog show it later without creating it.
DialogItem Hidden(DialogItem item)
{
    item.styleNot |= WS_VISIBLE;
    return item;
}

// Builds one 9 by 9 lamp. The bitmap id goes into the image field, which the initializer leaves
// out, so it is set before the item is copied into a template.
DialogItem Picture(int id, int x, int y, int bitmap, bool visible = true)
{
    DialogItem item{id, CtlKind::Bitmap, "", x, y, 9, 9};
    item.image = bitmap;
    return visible ? item : Hidden(item);
}

DialogTemplate PortStatusTemplate()
{
    DialogTemplate t{IDD_PORTSTATUS, "Port Status", 207, 155, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items = {
        {IDOK, CtlKind::PushButton, "Exit", 160, 134, 40, 14, BS_DEFPUSHBUTTON},
        {1016, CtlKind::GroupBox, "", 7, 4, 193, 124},
        {1160, CtlKind::LText, "RTS  CTS  DTR  DSR  CD    RI", 30, 16, 150, 9},
    };
    // Lit and dark picture of each line at the same place: RTS, CTS, DTR, DSR, CD, RI.
    const int lit[6] = {1303, 1304, 1306, 1308, 1310, 1312}, dark[6] = {1302, 1305, 1307, 1309, 1311, 1313};
    // Each line gets two pictures on one spot, the lit one hidden, so every lamp starts out dark.
    // For i = 2 (DTR) both sit at x = 32 + 48 = 80, with ids 1306 and 1307. The ids come from
    // tables because the first pair runs the other way round: RTS is lit 1303 and dark 1302, while
    // CTS is lit 1304 and dark 1305.
    for (int i = 0; i < 6; i++) {
        t.items.push_back(Picture(lit[i], 32 + i * 24, 27, IDB_LED_LIT, false));
        t.items.push_back(Picture(dark[i], 32 + i * 24, 27, IDB_LED_DARK));
    }
    // Order matters at the end of this list: UDS_AUTOBUDDY pairs the up-down control with the
    // control just before it, so 1344 has to follow the edit field 1343. Start Logging and Stop
    // Logging share one rectangle, and only Start is visible at first.
    const DialogItem rest[] = {
        {1161, CtlKind::LText, "    Tx Total            Rx Total  ", 20, 40, 170, 9},
        {1112, CtlKind::CText, "0000000000", 20, 50, 70, 10},
        {1113, CtlKind::CText, "0000000000", 110, 50, 70, 10},
        {1162, CtlKind::LText, "     Tx CPS             Rx CPS  ", 20, 62, 170, 9},
        {1118, CtlKind::CText, "0000000000", 20, 72, 70, 10},
        {1119, CtlKind::CText, "0000000000", 110, 72, 70, 10},
        {1163, CtlKind::GroupBox, "Errors", 14, 84, 180, 38},
        {1164, CtlKind::LText, "Breaks   Overruns   Parity     Framing", 24, 94, 165, 9},
        {1114, CtlKind::CText, "00000", 20, 105, 36, 10},
        {1115, CtlKind::CText, "00000", 62, 105, 36, 10},
        {1116, CtlKind::CText, "00000", 104, 105, 36, 10},
        {1117, CtlKind::CText, "00000", 146, 105, 36, 10},
        {1341, CtlKind::PushButton, "Start Logging", 7, 134, 52, 14},
        Hidden({1342, CtlKind::PushButton, "Stop Logging", 7, 134, 52, 14}),
        {1165, CtlKind::LText, "Poll Interval       (seconds)", 62, 131, 36, 18},
        {1343, CtlKind::Edit, "", 98, 134, 18, 13, ES_CENTER | ES_NUMBER},
        {1344, CtlKind::UpDown, "", 117, 134, 38, 13, UDS_AUTOBUDDY | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_SETBUDDYINT},
    };
    t.items.insert(t.items.end(), std::begin(rest), std::end(rest));
    return t;
}

// Lays out eight ports but shows four. The second row, ports 5 to 8, is created hidden together
// with its own Status caption 1310.
DialogTemplate PowerTemplate()
{
    DialogTemplate t{IDD_POWERMGT, "USB+ Power Management", 272, 153, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items = {
        {IDOK, CtlKind::PushButton, "Close", 215, 132, 50, 14, BS_DEFPUSHBUTTON},
        Hidden({IDCANCEL, CtlKind::PushButton, "Cancel", 160, 132, 50, 14}),
        {1124, CtlKind::LText, "Static", 7, 7, 258, 40},
        {1112, CtlKind::GroupBox, "Static", 7, 50, 258, 76},
        {1298, CtlKind::LText, "Status:", 14, 64, 30, 9},
        Hidden({1310, CtlKind::LText, "Status:", 14, 96, 30, 9}),
    };
    // The four tables run in parallel, with index i standing for port i + 1. The ids of the second
    // row do not continue those of the first: port 4 has the lit picture 1288 and port 5 has 1293.
    // An id therefore cannot be computed from the port number.
    const int labels[8] = {1096, 1097, 1098, 1099, 1100, 1101, 1102, 1103};
    const int lit[8] = {1285, 1286, 1287, 1288, 1293, 1299, 1300, 1301};
    const int dark[8] = {1289, 1290, 1291, 1292, 1302, 1303, 1304, 1305};
    const int buttons[8] = {1294, 1295, 1296, 1297, 1306, 1307, 1308, 1309};
    static const char* const names[8] = {"Port 1:", "Port 2:", "Port 3:", "Port 4:",
                                         "Port 5:", "Port 6:", "Port 7:", "Port 8:"};
    for (int i = 0; i < 8; i++) {
        // Four ports to a row, 53 units apart. Port 6 (i = 5) gets x = 50 + 53 = 103 and y = 92,
        // which puts its label at 96 and its button at 108.
        int x = 50 + (i % 4) * 53, y = i < 4 ? 60 : 92;
        bool shown = i < 4;
        DialogItem label{labels[i], CtlKind::LText, names[i], x, y + 4, 26, 9};
        // BS_PUSHLIKE draws the check box as a push button that stays down while checked, so it
        // keeps an on or off state.
        DialogItem button{buttons[i], CtlKind::CheckBox, "OFF", x, y + 16, 36, 12, BS_PUSHLIKE};
        t.items.push_back(shown ? label : Hidden(label));
        // The lit picture starts hidden even in the visible row, whereas the dark one follows the
        // row. A visible port thus begins with exactly one lamp.
        t.items.push_back(Picture(lit[i], x + 28, y + 4, IDB_LED_LIT, false));
        t.items.push_back(Picture(dark[i], x + 28, y + 4, IDB_LED_DARK, shown));
        t.items.push_back(shown ? button : Hidden(button));
    }
    return t;
}

DialogTemplate DebugTemplate()
{
    DialogTemplate t{IDD_DEBUGLEVEL, "Debug Zones", 320, 196, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items = {
        {IDOK, CtlKind::PushButton, "Close", 263, 175, 50, 14, BS_DEFPUSHBUTTON},
        {1149, CtlKind::PushButton, "&Set Debug Level", 7, 175, 62, 14},
        {1150, CtlKind::PushButton, "&Get Debug Level", 73, 175, 62, 14},
        {1151, CtlKind::PushButton, "Set &All", 139, 175, 50, 14},
        {1152, CtlKind::PushButton, "&Clear All", 193, 175, 50, 14},
        {1154, CtlKind::GroupBox, "Debug Zones", 7, 7, 306, 140},
        {1155, CtlKind::LText, "Current Tarn Debug Level:", 7, 155, 200, 10},
    };
    // Listed in screen order, not id order: the first eight boxes are 1140 to 1147, then the ids
    // drop back to 1126. TS_PNPPOWER at index 8 is 1126, so both tables must be edited together.
    static const int ids[21] = {1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1126, 1127, 1128,
                                1129, 1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137, 1138};
    static const char* const names[21] = {
        "TS_DIAG1",    "TS_DIAG2",       "TS_DIAG3",    "TS_DIAG4",   "TS_DIAG5",     "TS_IRPPATH",
        "TS_INITCODE", "TS_TRACECALLS",  "TS_PNPPOWER", "TS_ROOT_FILTER", "TS_TARN_BUS", "TS_FSM",
        "TS_OZSP_CMD", "TS_REACQUIRE",   "TS_INIT_EP",  "TS_IOCTL",   "TS_ENUM",      "TS_ALLOC",
        "TS_FLOW",     "TS_ERRORS",      "TS_BUGCHECK"};
    // Fills three columns of seven, top to bottom. Index 9 lands in column 1, row 2, at x = 115
    // and y = 20 + 34 = 54.
    for (int i = 0; i < 21; i++)
        t.items.push_back({ids[i], CtlKind::CheckBox, names[i], 15 + (i / 7) * 100, 20 + (i % 7) * 17, 95, 10});
    return t;
}

DialogTemplate PortTestTemplate()
{
    DialogTemplate t{IDD_PORTTEST, "Confidence Test", 267, 286, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    // The heights of the two combo boxes, 80 and 60, include the opened list, which is why they
    // reach over the controls below them.
    t.items = {
        {IDOK, CtlKind::PushButton, "Close", 210, 265, 50, 14, BS_DEFPUSHBUTTON},
        {1134, CtlKind::LText,
         "The Confidence Test is designed to test the internal  workings of the device. This is done by "
         "transmitting and receiving data on the selected ports below.",
         7, 7, 253, 20},
        {1112, CtlKind::GroupBox, "Device", 7, 30, 253, 150},
        {1123, CtlKind::PushButton, "Select All Ports", 7, 185, 70, 14},
        {1133, CtlKind::PushButton, "Deselect All Ports", 82, 185, 70, 14},
        {1095, CtlKind::PushButton, "Begin Test", 190, 185, 70, 14},
        {1183, CtlKind::LText, "Baud Rate:", 7, 206, 40, 9},
        {1182, CtlKind::ComboBox, "", 50, 204, 60, 80, CBS_DROPDOWNLIST},
        {1184, CtlKind::LText, "Flow Control:", 120, 206, 48, 9},
        {1181, CtlKind::ComboBox, "", 170, 204, 70, 60, CBS_DROPDOWNLIST},
        {1122, CtlKind::CheckBox, "Use Digital Loopback", 7, 222, 90, 10},
        {1190, CtlKind::PushButton, "Loopback Plug Wiring Diagrams", 130, 220, 130, 14},
        {1124, CtlKind::LText,
         "Selecting this option tests the ports using an internal digital loopback system, that does not "
         "require loopback plugs to be attached to the ports.",
         7, 236, 253, 26},
        {1093, CtlKind::Progress, "", 7, 267, 195, 10},
    };
    // The ids skip 1122 to 1124, which the loopback check box, the Select All button and the
    // explanation text use in this dialog. Port 9 is 1121 and port 10 is 1125.
    static const int boxes[16] = {1113, 1114, 1115, 1116, 1117, 1118, 1119, 1120, 1121,
                                  1125, 1126, 1127, 1128, 1129, 1130, 1131};
    static const char* const labels[16] = {
        "Port 1   [COMXXX]:", "Port 2   [COMXXX]:", "Port 3   [COMXXX]:", "Port 4   [COMXXX]:",
        "Port 5   [COMXXX]:", "Port 6   [COMXXX]:", "Port 7   [COMXXX]:", "Port 8   [COMXXX]:",
        "Port 9   [COMXXX]:", "Port 10  [COMXXX]:", "Port 11  [COMXXX]:", "Port 12  [COMXXX]:",
        "Port 13  [COMXXX]:", "Port 14  [COMXXX]:", "Port 15  [COMXXX]:", "Port 16  [COMXXX]:"};
    for (int i = 0; i < 16; i++) {
        // Two columns of eight. Port 11 (i = 10) is at x = 138 and y = 42 + 34 = 76; the last row
        // starts at 161 and still ends inside the group box, whose bottom edge is at 180.
        int x = i < 8 ? 14 : 138, y = 42 + (i % 8) * 17;
        t.items.push_back({boxes[i], CtlKind::CheckBox, labels[i], x, y, 72, 10});
        // Unlike the boxes, the result texts have consecutive ids, 1096 to 1111. The next number,
        // 1112, is the group box, so the range has no room for a seventeenth port.
        t.items.push_back({1096 + i, CtlKind::LText, "Static", x + 74, y + 1, 46, 9});
    }
    return t;
}

DialogTemplate WireDiagramTemplate()
{
    DialogTemplate t{IDD_WIREDIAGRAM, "Loopback Plug Wiring Diagrams", 329, 313, "MS Sans Serif", 8,
                     WS_CAPTION | WS_SYSMENU, {}};
    // Built apart from the list because image must be set before the item is copied in. The size
    // leaves a margin of 4 units on each side: 329 - 8 = 321 and 313 - 8 = 305.
    DialogItem picture{1301, CtlKind::Bitmap, "", 4, 4, 321, 305};
    picture.image = IDB_WIREDIAGRAM;
    t.items = {
        picture,
        Hidden({IDOK, CtlKind::PushButton, "OK", 200, 290, 50, 14, BS_DEFPUSHBUTTON}),
        Hidden({IDCANCEL, CtlKind::PushButton, "Cancel", 260, 290, 50, 14}),
    };
    return t;
}

DialogTemplate UpdateTemplate()
{
    // The default button is Update with its own id 1223, and there is no IDOK control. Both
    // version lines start with the wording for an unknown version, which stands until other text
    // is written to them.
    DialogTemplate t{IDD_UPDATEFW, "Firmware Update", 323, 186, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items = {
        {1223, CtlKind::PushButton, "Update", 266, 12, 50, 14, BS_DEFPUSHBUTTON},
        {IDCANCEL, CtlKind::PushButton, "Cancel", 266, 32, 50, 14},
        {1217, CtlKind::GroupBox, "Firmware Update Status: Ready to begin", 7, 7, 252, 172},
        {1218, CtlKind::LText, "", 14, 20, 238, 80},
        {1221, CtlKind::LText, "Unable to determine Lookhaven firmware version.", 14, 106, 238, 18},
        {1220, CtlKind::LText, "Unable to determine firmware file version.", 14, 128, 238, 18},
        {1219, CtlKind::Progress, "", 14, 156, 238, 12},
    };
    return t;
}

}  // namespace

void TarnwickAddToolResources()
{
    // The port status template stands for the whole set: everything below is registered in one go,
    // so finding it means the rest was added too. Later calls return here without adding anything
    // twice.
    if (AfxFindDialogTemplate(IDD_PORTSTATUS))
        return;
    AfxAddBitmap(IDB_LED_LIT, kLedLit);
    AfxAddBitmap(IDB_LED_DARK, kLedDark);
    AfxAddBitmap(IDB_WIREDIAGRAM, CWireDiagramDlg::Drawing());
    AfxAddDialogTemplate(PortStatusTemplate());
    AfxAddDialogTemplate(PowerTemplate());
    AfxAddDialogTemplate(DebugTemplate());
    AfxAddDialogTemplate(PortTestTemplate());
    AfxAddDialogTemplate(WireDiagramTemplate());
    AfxAddDialogTemplate(UpdateTemplate());
}
