// The strings, icons and dialog templates of the Advanced page and the uninstall dialog.
#include "platform/mfc/resources.h"
#include "tarnwick/resource.h"

#include "tarnwick/uninstallicons.xpm"

namespace {

// Marks a control as not visible at the start. It works on its own copy, so an item can be wrapped
// where it is written in a list, and other bits already in styleNot are kept.
DialogItem Hidden(DialogItem item)
{
    item.styleNot |= WS_VISIBLE;
    return item;
}

// Only the warning and the Uninstall button are visible at first; the other controls stay unseen
// until code shows them by id.
DialogTemplate AdvancedPageTemplate()
{
    DialogTemplate t{IDD_ADVANCED, "Advanced", 252, 218, "MS Sans Serif", 8, 0, {}};
    // WS_GROUP on the first radio button and on the check box after the second one marks off the
    // pair, so choosing one clears only the other. The group box spans 120 to 192 and its last
    // button ends at 188, so a further row needs a taller box.
    t.items = {
        {IDC_ADV_WARNING, CtlKind::LText,
         "WARNING:  Pressing the Uninstall button will remove USB serial device drivers from your system!", 7, 7,
         238, 18},
        {IDC_UNINSTALL, CtlKind::PushButton, "&Uninstall", 7, 29, 57, 14},
        Hidden({IDC_CLEAN, CtlKind::PushButton, "&Clean", 70, 29, 57, 14}),
        Hidden({IDC_ADV_REBOOT_TEXT, CtlKind::LText,
                "After changing any of the settings below you must reboot your system before the changes can "
                "take effect.",
                7, 53, 238, 18}),
        Hidden({IDC_EVENT_LOGGING, CtlKind::CheckBox, "Enable Event Logging", 7, 76, 150, 10, WS_TABSTOP}),
        Hidden({IDC_HUB_FIX, CtlKind::CheckBox, "MS High Speed Hub Fix", 7, 90, 150, 10, WS_TABSTOP}),
        Hidden({IDC_DISABLE_SUSPEND, CtlKind::CheckBox, "Disable Suspend", 7, 104, 150, 10, WS_TABSTOP}),
        Hidden({IDC_MAPPING_GROUP, CtlKind::GroupBox, "COM Port Assignment", 7, 120, 238, 72}),
        Hidden({IDC_MAP_BY_SERIAL, CtlKind::RadioButton, " Based on converter serial number. (Default)", 15, 134,
                200, 10, WS_GROUP | WS_TABSTOP}),
        Hidden({IDC_MAP_BY_USB_PORT, CtlKind::RadioButton, " Based on physical USB port.", 15, 148, 200, 10}),
        Hidden({IDC_SINGLE_DEVICE, CtlKind::CheckBox, "Single device only", 27, 162, 150, 10, WS_GROUP | WS_TABSTOP}),
        Hidden({IDC_TELL_ME_MORE, CtlKind::PushButton, "Tell Me More...", 182, 174, 57, 14}),
    };
    return t;
}

DialogTemplate UninstallDlgTemplate()
{
    DialogTemplate t{IDD_UNINSTALL, "", 161, 199, "MS Sans Serif", 8, WS_POPUP | WS_VISIBLE | DS_MODALFRAME, {}};
    // Each step has a text and a check mark in the same row, both hidden at first. Yes and No
    // carry IDOK and IDCANCEL: Enter means Yes as the default button, and Esc means No.
    t.items = {
        {IDC_UNINSTALL_PROGRAM_ICON, CtlKind::Icon, "", 7, 7, 20, 20, 0, 0, IDR_MAINFRAME},
        {IDC_UNINSTALL_TITLE, CtlKind::LText, "Uninstalling the Serial Driver...", 34, 13, 120, 9},
        Hidden({IDC_REGISTRY_TEXT, CtlKind::LText, "Cleaning up the Registry", 34, 38, 120, 9}),
        Hidden({IDC_REGISTRY_ICON, CtlKind::Icon, "", 14, 35, 16, 16, 0, 0, IDI_CHECK_MARK}),
        Hidden({IDC_FILES_TEXT, CtlKind::LText, "Removing files", 34, 58, 120, 9}),
        Hidden({IDC_FILES_ICON, CtlKind::Icon, "", 14, 55, 16, 16, 0, 0, IDI_CHECK_MARK}),
        {IDC_RESULT_TEXT, CtlKind::LText, "", 7, 78, 147, 72},
        {IDC_VIEW_LOG, CtlKind::PushButton, "View Uninstall Log", 30, 155, 100, 14},
        {IDOK, CtlKind::PushButton, "Yes", 24, 177, 50, 14, BS_DEFPUSHBUTTON},
        {IDCANCEL, CtlKind::PushButton, "No", 86, 177, 50, 14},
        Hidden({IDC_UNINSTALL_EDIT, CtlKind::Edit, "", 7, 150, 10, 10}),
    };
    return t;
}

}  // namespace

// Registers the resources under the ids by which they are looked up, so it has to run before the
// page or the dialog is created.
void AddRemovalResources()
{
    // The warning is a format text with one %s for the device name; the page template holds the
    // same sentence with "USB serial" already in place, so a change of wording concerns both.
    AfxAddStrings({{IDS_UNINSTALL_QUESTION, "Are you sure you want to uninstall the serial device drivers?"},
                   {IDS_UNINSTALL_WARNING,
                    "WARNING:  Pressing the Uninstall button will remove the %s device drivers from your system!"},
                   {IDS_HUB_FIX_TIP, "This feature should only be used by advanced users\nand then only if "
                                     "instructed to do so by technical support"}});
    // The uninstall template names this icon only by its id, for both of its check marks.
    AfxAddIcon(IDI_CHECK_MARK, check_mark_xpm);
    AfxAddIcon(IDI_EXCLAMATION, exclamation_xpm);
    AfxAddDialogTemplate(AdvancedPageTemplate());
    AfxAddDialogTemplate(UninstallDlgTemplate());
}
