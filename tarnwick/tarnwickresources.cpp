// The utility's strings, icons, accelerator table and the dialog templates of this folder's
// pages and dialogs.
#include "platform/mfc/resources.h"
#include "tarnwick/resource.h"

#include "tarnwick/tarnwickicons.xpm"

namespace {

// Works on its own copy of the item and names WS_VISIBLE among the styles to leave out, so the
// control exists and has its place but starts out unseen.
DialogItem Hidden(DialogItem item)
{
    item.styleNot |= WS_VISIBLE;
    return item;
}

DialogTemplate GeneralTemplate()
{
    // The buttons form one column: button k has its top at 7 + 19k, and with a height of 14 that
    // leaves a gap of 5. The right edge is 188 + 57 = 245, which keeps the margin of 7 in a page
    // 252 wide. The tenth button ends at 178 + 14 = 192, inside the height of 218.
    const int bx = 188, bw = 57, bh = 14, step = 19;
    DialogTemplate t{IDD_GENERAL, "General", 252, 218, "MS Sans Serif", 8, 0, {}};
    // The two hidden buttons come last in the column, so the visible ones show no gap above them.
    t.items = {
        {IDC_TREE, CtlKind::TreeView, "", 7, 7, 174, 204,
         TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER |
             WS_TABSTOP},
        {IDC_INFORMATION, CtlKind::PushButton, "&Information", bx, 7, bw, bh},
        {IDC_CONFIGURE, CtlKind::PushButton, "&Configure", bx, 7 + step, bw, bh},
        {IDC_PORTFLAGS, CtlKind::PushButton, "Port &Flags", bx, 7 + 2 * step, bw, bh},
        {IDC_TESTPORTS, CtlKind::PushButton, "&Test Ports", bx, 7 + 3 * step, bw, bh},
        {IDC_UPDATE, CtlKind::PushButton, "&Update", bx, 7 + 4 * step, bw, bh},
        {IDC_POWERMGT, CtlKind::PushButton, "&Power Mgt", bx, 7 + 5 * step, bw, bh},
        {IDC_PORTSTATUS, CtlKind::PushButton, "Port &Status", bx, 7 + 6 * step, bw, bh},
        {IDC_SAVECONFIG, CtlKind::PushButton, "Sa&ve Config", bx, 7 + 7 * step, bw, bh},
        Hidden({IDC_REFRESH, CtlKind::PushButton, "&Refresh", bx, 7 + 8 * step, bw, bh}),
        Hidden({IDC_DEBUG, CtlKind::PushButton, "&Debug", bx, 7 + 9 * step, bw, bh}),
    };
    return t;
}

DialogTemplate PortInfoTemplate()
{
    DialogTemplate t{IDD_PORTINFO, "Information", 257, 159, "MS Sans Serif", 8,
                     DS_MODALFRAME | DS_CENTER, {}};
    const struct {
        int labelId;
        const char* label;
        int valueId;
    } rows[] = {
        {1015, "Manufacturer Name:", IDC_INFO_MANUFACTURER},
        {1016, "Device Name:", IDC_INFO_DEVICENAME},
        {1023, "Vendor ID:", IDC_INFO_VENDORID},
        {1024, "Product ID:", IDC_INFO_PRODUCTID},
        {1042, "Serial Number:", IDC_INFO_SERIAL},
        {1036, "Identifier:", IDC_INFO_IDENTIFIER},
        {1039, "Part Number:", IDC_INFO_PARTNUMBER},
        {1014, "Boot Code Version:", IDC_INFO_BOOTVERSION},
        {1020, "Download Code Version:", IDC_INFO_FIRMWAREVERSION},
    };
    // Nine rows of 11 units take y from 6 to 105, and the three pairs below take it to 138. The
    // Close button has a fixed top of 140, so one more row of either kind would run into it unless
    // the button and the dialog height of 159 change too.
    int y = 6;
    for (const auto& r : rows) {
        t.items.push_back({r.labelId, CtlKind::LText, r.label, 7, y, 80, 9});
        t.items.push_back({r.valueId, CtlKind::LText, "Static", 90, y, 160, 9});
        y += 11;
    }
    const struct {
        int labelId;
        const char* label;
        int valueId;
        int label2Id;
        const char* label2;
        int value2Id;
    } pairs[] = {
        {1025, "Rom Size:", IDC_INFO_ROMSIZE, 1026, "Ram Size:", IDC_INFO_RAMSIZE},
        {1027, "CPU Revision:", IDC_INFO_CPUREV, 1028, "Board Revision:", IDC_INFO_BOARDREV},
        {1034, "Number of Ports:", IDC_INFO_PORTCOUNT, 1040, "Manufacture Date:", IDC_INFO_MFGDATE},
    };
    // A pair puts two labels and two values on one line, so the first value is 40 wide instead of
    // 160: it ends at 130, before the second label at 135. The last value ends at 252, inside the
    // width of 257.
    for (const auto& p : pairs) {
        t.items.push_back({p.labelId, CtlKind::LText, p.label, 7, y, 80, 9});
        t.items.push_back({p.valueId, CtlKind::LText, "Static", 90, y, 40, 9});
        t.items.push_back({p.label2Id, CtlKind::LText, p.label2, 135, y, 65, 9});
        t.items.push_back({p.value2Id, CtlKind::LText, "Static", 202, y, 50, 9});
        y += 11;
    }
    t.items.push_back({IDOK, CtlKind::PushButton, "Close", 103, 140, 50, 14, BS_DEFPUSHBUTTON});
    return t;
}

}  // namespace

void TarnwickAddResources()
{
    // The General template doubles as the mark that everything here is registered, so a second
    // call adds nothing twice. New resources belong below this test.
    if (AfxFindDialogTemplate(IDD_GENERAL))
        return;
    AfxAddStrings({{IDS_APP_TITLE, "USB Serial Ports"},
                   {IDS_BAD_COMMAND_LINE,
                    "Invalid command line syntax.\n\nUSAGE: TARNWICK.EXE [UNINSTALL]"},
                   {IDS_COLUMN_FILENAME, "Filename"},
                   {IDS_COLUMN_VERSION, "Version"},
                   {IDS_COLUMN_SIZE, "Size"},
                   {IDS_COLUMN_DATE, "Date"},
                   {IDS_COLUMN_DESCRIPTION, "Description"}});
    AfxAddIcon(IDR_MAINFRAME, adapter_xpm);
    AfxAddIcon(IDI_PORT, port_xpm);
    AfxAddIcon(IDI_ADAPTER_SPECIAL, adapter_special_xpm);
    AfxAddIcon(IDI_PORT_SPECIAL, port_special_xpm);
    // With FVIRTKEY the letters are virtual-key codes, which equal the capital letters; a small
    // letter would name a different key. F6 and Ctrl+Tab both go to the next page, and adding
    // Shift to either goes back.
    AfxAddAccelerators(IDR_MAINFRAME, {{FVIRTKEY | FALT, 'I', IDC_INFORMATION},
                                       {FVIRTKEY | FALT, 'P', IDC_UPDATE},
                                       {FVIRTKEY | FALT, 'U', IDC_UNINSTALL},
                                       {FVIRTKEY, VK_F5, IDC_REFRESH},
                                       {FVIRTKEY, VK_F6, ID_NEXT_PAGE},
                                       {FVIRTKEY | FCONTROL, VK_TAB, ID_NEXT_PAGE},
                                       {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PAGE},
                                       {FVIRTKEY | FCONTROL | FSHIFT, VK_TAB, ID_PREV_PAGE}});
    AfxAddDialogTemplate(GeneralTemplate());
    AfxAddDialogTemplate(PortInfoTemplate());
    // Same size as the General page. The list sits inside the group box: it ends at 238 across and
    // 205 down, the box at 245 and 211.
    AfxAddDialogTemplate({IDD_VERSION,
                          "Version",
                          252,
                          218,
                          "MS Sans Serif",
                          8,
                          0,
                          {{IDC_VERSION_GROUP, CtlKind::GroupBox, "Version Info", 7, 7, 238, 204},
                           {IDC_VERSION_LIST, CtlKind::ListView, "", 14, 19, 224, 186, LVS_REPORT}}});
    // Stands behind the same test at the top, so it too runs just once.
    AddRemovalResources();
}
