/*
 * Shows a modal help text on COM port assignment from a dialog template built in code.
 * Constructing the dialog registers the template and its picture on first use, then hands the
 * template's id to the base class. When the window opens, the base initialisation binds the
 * controls, and for topic 0 the title and the long text are then put in.
 */
#include "tarnwick/helpdlg.h"

#include "platform/mfc/dataexchange.h"
#include "platform/mfc/dialogtemplate.h"
#include "platform/mfc/resources.h"

namespace {

const UINT kTemplate = 108;
const int kText = 1174;
const int kBitmap = 1192;
const UINT kBitmapResource = 160;

// The picture the template names; the dialog never shows it.
const char* const kBlankBitmap[] = {"1 1 1 1", "  c None", " "};

// Runs in the constructor's base initialiser, so it is called for each dialog object. The two
// lookups make repeated calls harmless: what is already registered stays as it is and just the id
// comes back.
UINT AddTemplate()
{
    // The picture goes in before the template, whose bitmap item refers to it by id.
    if (!AfxFindBitmap(kBitmapResource))
        AfxAddBitmap(kBitmapResource, kBlankBitmap);
    if (!AfxFindDialogTemplate(kTemplate)) {
        DialogTemplate t{kTemplate, "Tell Me More...", 222, 261, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
        // Carrying IDOK, the button is closed by CDialog's own handling, which is why the message
        // map can stay empty.
        t.items.push_back({IDOK, CtlKind::PushButton, "Close", 85, 240, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP,
                           WS_VISIBLE});
        t.items.push_back({kText, CtlKind::LText, "", 10, 10, 205, 225, 0, WS_VISIBLE});
        t.items.push_back({kBitmap, CtlKind::Bitmap, "", 10, 10, 20, 20, 0, WS_VISIBLE, static_cast<int>(kBitmapResource)});
        AfxAddDialogTemplate(t);
    }
    return kTemplate;
}

}  // namespace

BEGIN_MESSAGE_MAP(CHelpDlg, CDialog)
END_MESSAGE_MAP()

CHelpDlg::CHelpDlg(CWnd* parent, int topic) : CDialog(AddTemplate(), parent), m_nTopic(topic) {}

void CHelpDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDOK, m_btnClose);
    DDX_Control(dx, kText, m_stcText);
    DDX_Control(dx, kBitmap, m_stcBitmap);
}

// Builds the text without touching a window or a member.
CString CHelpDlg::TopicText(int topic)
{
    if (topic != 0)
        return CString();
    CString text;
    text += "Assign COM ports based on converter serial number.\n\n";
    text += " This is the default setting. In this mode, the driver uses the\n";
    text += " serial number of each converter to uniquely identify it, and the\n";
    text += " COM port assignments for a given converter are based on its\n";
    text += " serial number. No matter which physical USB port a converter\n";
    text += " is plugged into, it will maintain its assigned COM port numbers.\n\n";
    text += "Assign COM ports based on physical USB ports.\n\n";
    text += " In this mode, the driver identifies a converter based on the\n";
    text += " physical USB port where it is connected. This effectively assigns\n";
    text += " COM port numbers to physical USB ports. No matter which\n";
    text += " converter is plugged into a given USB port, it will use the COM\n";
    text += " port numbers assigned to that USB port. This permits a converter\n";
    text += " to be replaced with a new unit, and although the new unit has a\n";
    text += " different serial number, it will receive the same COM port assign\n";
    text += " -ments as the old unit because they were both plugged into\n";
    text += " the same physical USB port. When using this mode, converters\n";
    text += " are identified not by their serial number, but by a 2-7 digit\n";
    text += " number that identifies which USB port where it is connected.\n\n";
    // A hex escape swallows every hex digit after it. This one ends correctly because "s" is not a
    // hex digit; before a letter from a to f the literal would have to be split.
    text += " The Single Device Only option will maintain the Tarnwick\x92s COM\n";
    text += " port number configuration regardless of the Tarnwick\x92s serial\n";
    text += " number or USB port to which it is connected. The limitation is\n";
    text += " that only a single Tarnwick can be connected to the system at a\n";
    text += " time. Any additional Tarnwicks connected to the system will not\n";
    text += " function.\n\n";
    return text;
}

BOOL CHelpDlg::OnInitDialog()
{
    // Has to come first: it runs DoDataExchange, which attaches the controls used below to their
    // windows.
    CDialog::OnInitDialog();
    // Any other topic keeps the template's title and an empty text.
    if (m_nTopic == 0) {
        SetWindowText("Tell Me More...");
        m_strText = TopicText(0);
        m_stcText.ShowWindow(SW_SHOW);
        m_stcText.SetWindowText(m_strText);
        m_btnClose.ShowWindow(SW_SHOW);
    }
    return TRUE;
}
