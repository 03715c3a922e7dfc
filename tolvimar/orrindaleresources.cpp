// The firmware wizard's dialog templates and its picture.
#include "platform/mfc/resources.h"
#include "tolvimar/resource.h"

#include "tolvimar/wizardbitmap.xpm"

namespace {

const char kCaption[] = "Modem Firmware Update Wizard v1.3";

// Makes the picture item shared by the three templates. It takes the left 80 units, which is why
// the other items start at 95 or further right.
DialogItem Picture()
{
    DialogItem item{-1, CtlKind::Bitmap, "", 0, 0, 80, 193};
    item.image = IDB_WIZARD;
    return item;
}

}  // namespace

void OrrindaleAddResources()
{
    // The selection template is the first one added, so finding it means that an earlier call has
    // already registered the set.
    if (AfxFindDialogTemplate(IDD_SELECT))
        return;
    // IDB_WIZARD and IDD_RESULTS are both 139; bitmaps and templates are registered through
    // separate calls.
    AfxAddBitmap(IDB_WIZARD, wizard_xpm);
    // The letter after & is the Alt key of an item. A label passes its key on to the control that
    // follows it, so each such label must stay directly before its control. Boot Code uses o
    // because Browse has B.
    AfxAddDialogTemplate(
        {IDD_SELECT, kCaption, 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          {-1, CtlKind::LText, "To update firmware, complete the following:", 95, 8, 215, 10},
          {-1, CtlKind::LText, "1.  Specify the .hex file to progam.", 105, 22, 200, 10},
          {-1, CtlKind::LText, "2.  Select the COM Port(s) to update.", 105, 34, 200, 10},
          {-1, CtlKind::LText, "3.  Select the baud rate for the update.", 105, 46, 200, 10},
          {-1, CtlKind::LText, "&Hex File:", 95, 66, 38, 10},
          {IDC_HEXFILE, CtlKind::Edit, "", 135, 64, 122, 14, ES_AUTOHSCROLL},
          {IDC_BROWSE, CtlKind::PushButton, "&Browse...", 262, 64, 50, 14},
          {IDC_BOOTCODE, CtlKind::CheckBox, "B&oot Code", 95, 82, 60, 10, 0, WS_VISIBLE},
          {-1, CtlKind::LText, "&COM Port:", 95, 96, 38, 10},
          {IDC_PORTS, CtlKind::ListBox, "", 135, 94, 80, 92, LBS_MULTIPLESEL},
          {-1, CtlKind::LText, "Baud &Rate:", 225, 96, 50, 10},
          {IDC_RATE, CtlKind::ComboBox, "", 225, 108, 70, 80, CBS_DROPDOWNLIST}}});
    // IDC_STATUS appears here and in the results template; each page looks the id up in its own
    // dialog.
    AfxAddDialogTemplate(
        {IDD_PROGRESS, kCaption, 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          {-1, CtlKind::LText, "Your devices are being updated.", 95, 20, 215, 10},
          {-1, CtlKind::LText,
           "Termination of the program during this update may render your devices inoperable.",
           95, 40, 215, 20},
          {IDC_PROGRESS, CtlKind::Progress, "", 95, 80, 215, 12},
          {IDC_STATUS, CtlKind::LText, "", 95, 100, 215, 10}}});
    AfxAddDialogTemplate(
        {IDD_RESULTS, kCaption, 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          {IDC_STATUS, CtlKind::LText, "", 95, 15, 215, 10},
          {IDC_RESULTS, CtlKind::ListBox, "", 95, 35, 215, 150}}});
}
