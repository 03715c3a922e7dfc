/*
 * Builds the installer's dialog pages in code and registers them, with their bitmap and icon,
 * under the resource ids by which they are later found. DialprepAddResources is the way in: it
 * checks whether the set is already there, has AddPages register the pictures and the first seven
 * templates, then adds the last two itself. Picture and Text make the items that recur on the
 * pages. Positions and sizes are dialog units, so they scale with the font named in each template.
 */
#include "dialprep/dialprepresources.h"

#include "dialprep/resource.h"
#include "platform/mfc/resources.h"

#include "dialprep/alerticon.xpm"
#include "dialprep/sidepicture.xpm"

namespace {

// The installer's side picture, on the left of every page that leaves room for it.
DialogItem Picture()
{
    // The id -1 marks an item that is not looked up by id. The picture takes the left 80 units
    // over the full page height of 193, so other items on these pages start at x 88 or 95.
    DialogItem item{-1, CtlKind::Bitmap, "", 0, 0, 80, 193};
    item.image = IDB_SIDE_PICTURE;
    return item;
}

DialogItem Text(const char* text, int x, int y, int cx, int cy)
{
    // For fixed wording only, as all these items share the id -1. A text that must change while
    // the page is shown needs its own id, as IDC_WELCOME_TITLE has.
    return {-1, CtlKind::LText, text, x, y, cx, cy};
}

void AddPages()
{
    // Items refer to pictures by id alone; these two calls tie the ids to the pixel data from the
    // included XPM files. The icon is used on the IDD_NODIALUP dialog.
    AfxAddBitmap(IDB_SIDE_PICTURE, side_picture_xpm);
    AfxAddIcon(IDI_ALERT, alert_icon_xpm);
    // The main column runs from x 95 for 215 units to 310, which leaves a margin of 7 on the page
    // width of 317. The title item is registered empty, under an id through which it can be
    // filled.
    AfxAddDialogTemplate(
        {IDD_WELCOME, "Welcome to the QTK Satellite Modem and DUN Installer", 317, 193,
         "MS Sans Serif", 8, 0,
         {Picture(),
          {IDC_WELCOME_TITLE, CtlKind::LText, "", 95, 8, 215, 24},
          Text("This installation wizard configures your computer and a satellite phone for use "
               "with QTK's Kelvo E-Mail program, Quillmere, Ulvar Mail, and/or Lumo Fast Web "
               "Browsing.",
               95, 38, 215, 28),
          Text("Your use of this installer is governed by the license agreement shown on the "
               "next page. Read it before you go on.",
               95, 72, 215, 20),
          Text("The installer may be passed on only as it was received, whole and unchanged, "
               "by Brenmoor (QTK), LLC and its affiliates.",
               95, 98, 215, 20),
          Text("Click Next to Begin", 95, 170, 215, 10)}});
    // The order of the two radio buttons matters: WS_GROUP on the first opens a group, and the
    // second, without the flag, belongs to it. A control put between them or a second WS_GROUP
    // would change that. The licence text box is registered empty; ES_READONLY lets the user
    // scroll and copy the text but not edit it.
    AfxAddDialogTemplate(
        {IDD_LICENSE, "Read and Accept the License Terms before continuing", 317, 193,
         "MS Sans Serif", 8, 0,
         {Picture(),
          {IDC_LICENSE_TEXT, CtlKind::Edit, "", 95, 8, 215, 140,
           ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL},
          {IDC_LICENSE_ACCEPT, CtlKind::RadioButton, "I ACCEPT the terms of the agreement.", 95,
           156, 215, 10, WS_GROUP},
          {IDC_LICENSE_DECLINE, CtlKind::RadioButton, "I DECLINE.", 95, 170, 215, 10}}});
    // The indents show the nesting: x 95 for general text, 100 for the starred cases, 108 and 116
    // for the steps under "Have Disk". Widths shrink to match, so that each item still ends at 310
    // (108 + 202, 116 + 194). The rows are packed tightly, a height of 8 for one line and 16 for
    // two, and the last ends at 176 + 16 = 192 of 193. A text that grows by a line means moving
    // the rows below it. BS_DEFPUSHBUTTON draws the button as the default one, which Enter
    // presses.
    AfxAddDialogTemplate(
        {IDD_INSTALL, "Install Modem", 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          Text("While installing the modem, the wizard asks different questions depending on "
               "your setup.",
               95, 4, 215, 16),
          Text("Refer to these instructions during the installation process:", 95, 22, 215, 8),
          Text("* If Modem Properties dialog appears and your Satellite modem is listed-- Click "
               "Close.",
               100, 32, 210, 16),
          Text("* If Modem Properties dialog appears first -- Click Add.", 100, 48, 210, 8),
          Text("* If asked to search for new hardware -- Select NO and click Next.", 100, 57,
               210, 8),
          Text("* If asked to detect modem -- Select \"Don't detect my modem, I will select it "
               "from a list.",
               100, 66, 210, 16),
          Text("* If asked to select manufacturer and modem type -- Click \"Have Disk\".", 100,
               82, 210, 16),
          Text("In the \"Install From Disk\" dialog, Browse to C:\\WIRELESS.DRV and click OK.",
               108, 98, 202, 16),
          Text("From the modem list select:", 108, 114, 202, 8),
          Text("A Globalstar, Stratos or other modem", 116, 123, 194, 8),
          Text("* If asked for a COM port -- Select the port you connected your modem to.", 100,
               132, 210, 16),
          Text("To start the modem installation, click \"Begin Modem Install\"", 95, 149, 215,
               8),
          {IDC_INSTALL_BEGIN, CtlKind::PushButton, " Begin Modem Install  ", 150, 159, 100, 14,
           BS_DEFPUSHBUTTON},
          Text("After the modem is installed, return to this dialog box and click Finish to end "
               "the installation.",
               95, 176, 215, 16)}});
    AfxAddDialogTemplate(
        {IDD_FINISH, "Finish Installation", 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          Text("Congratulations! Your wireless dial-up modem should be fully operational now.",
               95, 20, 215, 20),
          Text("Click on Finish to complete the installation.", 95, 50, 215, 10),
          Text("Thank you for choosing Brenmoor.", 95, 70, 215, 10)}});
    AfxAddDialogTemplate(
        {IDD_FLOPPY, "Device Driver Floppy Creation", 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          Text("Insert a blank floppy disk to receive a copy of the modem driver files.", 95, 20,
               215, 20)}});
    // One sentence runs across two items with the button between them: "Push the Help button for"
    // ends the first text and "instructions on installing" begins the second, so reword them
    // together. The first is only 170 wide, ending at 265, to leave room for the button from 268
    // to 310. The three quick access buttons are 66 wide and start 71 apart, at 95, 166 and 237.
    AfxAddDialogTemplate(
        {IDD_HARDWARE, "Hardware Installation Page", 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          Text("Connect the USB adapter which interfaces to the satellte terminal to the "
               "computer now.",
               95, 6, 215, 16),
          Text("If you have previously installed your USB device then hit Next to continue.", 95,
               25, 215, 16),
          Text("If installing a USB to serial device purchased through QTK or one of its "
               "affiliates then plug it in now.  Push the Help button for",
               95, 44, 170, 24),
          {IDC_HW_USBHELP, CtlKind::PushButton, "USB Help", 268, 46, 42, 21},
          Text("instructions on installing one of the following supported devices: SCS-PTC "
               "modem,  Prolific, or FTDI Chip USB to serial adapters.",
               95, 68, 215, 16),
          Text("If installing a 3rd party device, the windows hardware wizard may popup when you "
               "plug it into the computer. Insert the CD that came with the device into the "
               "computer (if available) and then continue the installation with the "
               "recommended default options.",
               95, 87, 215, 32),
          Text("If the windows hardware wizard does not pop up when you plug the device in then "
               "chances are that the device has already been configured. Click Next to "
               "continue.",
               95, 122, 215, 24),
          Text("Quick access buttons to the Windows Device Manager, Add Hardware Wizard, and the "
               "Modem Control Panel application are included here to aid in the installation "
               "of the satellite device.",
               95, 149, 215, 24),
          {IDC_HW_DEVICES, CtlKind::PushButton, "Device Manager", 95, 176, 66, 14},
          {IDC_HW_HARDWARE, CtlKind::PushButton, "Add Hardware", 166, 176, 66, 14},
          {IDC_HW_MODEMS, CtlKind::PushButton, "Modem Options", 237, 176, 66, 14},
          Text("Click Next to continue", 95, 194, 215, 10)}});
    // This one is a framed, centred dialog of its own size, not a page, and has the alert icon in
    // place of the side picture. The two zeros before IDI_ALERT fill the fields between the height
    // and the image. The button is labelled "Exit" but has the id IDOK, so code that shows the
    // dialog sees an OK. It is centred: (260 - 50) / 2 = 105.
    AfxAddDialogTemplate(
        {IDD_NODIALUP, "Windos Dial-Up Networking Not Installed", 260, 170, "MS Sans Serif", 8,
         DS_MODALFRAME | DS_CENTER,
         {{-1, CtlKind::Icon, "", 8, 8, 21, 20, 0, 0, IDI_ALERT},
          Text("ALERT!", 36, 12, 60, 10),
          Text("The Nokwen Installer has detected that your computer does not have the required "
               "Windows Dial-Up Networking subsystem installed.  ",
               36, 26, 216, 24),
          Text("If this is a Win95/98/ME machine double click on the \"Add/Remove Programs\" in "
               "the control panel, then click on the \"Windows Setup\" tab.  Now double click "
               "communications. Select \"Dial-Up Networking\" and click OK.",
               36, 52, 216, 32),
          Text("Windows NT users must double click on the Networking icon in the control panel, "
               "then select the \"Services\" tab and Add the \"Remote Access Server\" "
               "service.",
               36, 86, 216, 24),
          Text("Re-run this Installer once Windows Dial-Up Networking has been installed on you "
               "computer.",
               36, 112, 216, 20),
          {IDOK, CtlKind::PushButton, "Exit", 105, 146, 50, 14, BS_DEFPUSHBUTTON}}});
}

}  // namespace

void DialprepAddResources()
{
    // IDD_DUN is the last template registered below, so finding it means that the whole set is in
    // place and a repeated call adds nothing. A new template belongs before it, to keep that true.
    if (AfxFindDialogTemplate(IDD_DUN))
        return;
    AddPages();
    // The column starts at 88 here, for more width. Group boxes only draw a frame: the buttons are
    // separate items placed inside by their coordinates, so moving a box means moving its buttons
    // too. The "Custom Install" box, for example, spans 164 to 310 and its buttons 170 to 236 and
    // 240 to 306. The progress line and the status box start empty and have ids for filling them.
    AfxAddDialogTemplate(
        {IDD_PROBE, "Probing for Satellite Phones on all COM ports", 317, 193, "MS Sans Serif", 8,
         0,
         {Picture(),
          {-1, CtlKind::LText,
           "Turn on phone,  acquire a strong signal, and connect it to your computer.", 88, 4,
           222, 18},
          {-1, CtlKind::GroupBox, "Quick Install", 88, 24, 70, 30},
          {IDC_PROBE_QUICK, CtlKind::PushButton, "Quick Install", 94, 36, 58, 14},
          {-1, CtlKind::GroupBox, "Custom Install", 164, 24, 146, 30},
          {IDC_PROBE_START, CtlKind::PushButton, "Start Probe", 170, 36, 66, 14},
          {IDC_PROBE_SKIP, CtlKind::PushButton, "Skip Probe", 240, 36, 66, 14},
          {-1, CtlKind::GroupBox, "Satellite Phone Installation Help", 88, 56, 222, 50},
          {IDC_PROBE_DEVICES, CtlKind::PushButton, "Device Manager", 94, 68, 100, 14},
          {IDC_PROBE_HARDWARE, CtlKind::PushButton, "Add Hardware", 204, 68, 100, 14},
          {IDC_PROBE_MODEMS, CtlKind::PushButton, "Modem Options", 94, 86, 100, 14},
          {IDC_PROBE_HELP, CtlKind::PushButton, "Help", 204, 86, 100, 14},
          {IDC_PROBE_PROGRESS, CtlKind::LText, "", 88, 110, 222, 10},
          {IDC_PROBE_STATUS, CtlKind::Edit, "", 88, 122, 222, 68,
           ES_MULTILINE | ES_READONLY | WS_VSCROLL}}});
    // A combo box's height includes its opened list, which is why the provider's 90 units reach
    // past the modem box at y 92; closed, it takes one row. CBS_DROPDOWNLIST allows a choice from
    // the list but no typed text. In the call sign, radio and begin items WS_VISIBLE stands in the
    // field after the style, not among the style flags, so an item without a style needs the 0 to
    // keep the fields in step.
    AfxAddDialogTemplate(
        {IDD_DUN, "DialUp Networking Configuration", 317, 193, "MS Sans Serif", 8, 0,
         {Picture(),
          {-1, CtlKind::LText,
           "Your are about to create the Windows Dial-Up adaptor to use for your wireless "
           "e-mail.  Please select the service provider you plan to use and the Modem to use "
           "from the lists below.  ",
           95, 8, 215, 36},
          {-1, CtlKind::LText, "Select Service Provider:", 95, 48, 120, 10},
          {IDC_DUN_PROVIDER, CtlKind::ComboBox, "", 95, 60, 215, 90, CBS_DROPDOWNLIST},
          {-1, CtlKind::LText, "Select Modem:", 95, 80, 120, 10},
          {IDC_DUN_MODEM, CtlKind::ComboBox, "", 95, 92, 215, 90, CBS_DROPDOWNLIST},
          {IDC_DUN_CALLSIGN_LABEL, CtlKind::LText, "Your CALL Sign:", 95, 114, 70, 10, 0,
           WS_VISIBLE},
          {IDC_DUN_CALLSIGN, CtlKind::Edit, "", 170, 112, 60, 14, ES_AUTOHSCROLL, WS_VISIBLE},
          {IDC_DUN_RADIO_LABEL, CtlKind::LText, "Select Your Radio:", 95, 132, 70, 10, 0,
           WS_VISIBLE},
          {IDC_DUN_RADIO, CtlKind::ComboBox, "", 170, 130, 140, 90, CBS_DROPDOWNLIST,
           WS_VISIBLE},
          {IDC_DUN_BEGIN, CtlKind::PushButton, " Begin DUN Install  ", 230, 150, 80, 14, 0,
           WS_VISIBLE},
          {-1, CtlKind::LText,
           "* The modem you select can be the one just installed or any other pre-existing "
           "suitable modem.",
           95, 170, 215, 20}}});
}
