/*
 * Builds the dialog template in code, attaches a grid of controls to it, and carries port settings
 * between those controls and a CPortFlagsModel. OnInitDialog fills the model first, lets the base
 * class attach the controls, and only then sets checks, lists, visibility and tips. OnOK goes the
 * other way: ReadRows collects the controls, the model merges them into its words, and a save
 * follows only if something changed and the user agrees. The id tables tie it together, indexed by
 * column and by row from 0.
 */
#include "tarnwick/portflagsdlg.h"

#include "platform/mfc/dataexchange.h"
#include "platform/mfc/dialogtemplate.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/resources.h"
#include "tarnwick/osflags.h"

namespace {

using Model = CPortFlagsModel;

const UINT kTemplate = 105;
const int kIntro = 1160;
const int kGroup = 1169;

const int kLabels[16] = {1096, 1097, 1098, 1099, 1100, 1101, 1102, 1103,
                         1104, 1105, 1106, 1107, 1108, 1109, 1110, 1111};
// The first row's id does not continue the sequence, so an id has to be looked up here and cannot
// be computed from the row.
const int kModeLists[16] = {1284, 1269, 1270, 1271, 1272, 1273, 1274, 1275,
                            1276, 1277, 1278, 1279, 1280, 1281, 1282, 1283};

// Indexed by Column, so the lines must stay in the order of that enum. The ids have gaps:
// RemapBaud skips 1175, which belongs to IgnoreTxPurge. The empty IndustrialSettings line is all
// zeros, which is what BoxId returns for it.
const int kBoxes[Model::ColumnCount][16] = {
    /* LowLatency */ {1161, 1162, 1163, 1164, 1165, 1166, 1167, 1168, 1181, 1182, 1183, 1184, 1185, 1186, 1187, 1188},
    /* RemapBaud */ {1170, 1171, 1172, 1173, 1174, 1176, 1177, 1178, 1189, 1190, 1191, 1192, 1193, 1194, 1195, 1196},
    /* IgnoreFlush */ {1199, 1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1210, 1211, 1212, 1213, 1214},
    /* FastWrites */ {1216, 1217, 1218, 1219, 1220, 1221, 1222, 1223, 1224, 1225, 1226, 1227, 1228, 1229, 1230, 1231},
    /* FastReads */ {1298, 1299, 1300, 1301, 1302, 1303, 1304, 1305, 1306, 1307, 1308, 1309, 1310, 1311, 1312, 1313},
    /* IgnoreTxPurge */ {1175, 1215, 1232, 1250, 1285, 1286, 1287, 1288, 1289, 1290, 1291, 1292, 1293, 1294, 1295, 1296},
    /* TimerLogic */ {1234, 1235, 1236, 1237, 1238, 1239, 1240, 1241, 1242, 1243, 1244, 1245, 1246, 1247, 1248, 1249},
    /* DelayConfig */ {1315, 1316, 1317, 1318, 1319, 1320, 1321, 1322, 1323, 1324, 1325, 1326, 1327, 1328, 1329, 1330},
    /* IndustrialSettings */ {},
    /* DisablePnp */ {1253, 1254, 1255, 1256, 1257, 1258, 1259, 1260, 1261, 1262, 1263, 1264, 1265, 1266, 1267, 1268},
};

// Also indexed by Column. The x positions step by 36 dialog units up to 344; the next is 476
// because the mode lists between them are 130 wide. The doubled ampersand shows as a single one,
// not as an underlined letter.
const struct {
    int id;
    const char* text;
    int x;
} kHeaders[Model::ColumnCount] = {
    {1179, "Low Latency", 56},  {1180, "Remap Baud", 92},       {1197, "Ignore Flush", 128},
    {1198, "Fast Writes", 164}, {1314, "Fast Reads", 200},      {1297, "Ignore  Tx Purge", 236},
    {1233, "Timer Logic", 272}, {1331, "Delay Config", 308},    {1252, "Industrial Settings", 344},
    {1251, "Disable Plug&&Play", 476},
};

const char kAdvanced[] =
    "This feature should only be used by advanced users\nand then only if instructed to do so by technical support";

const char* TipOf(Model::Column column)
{
    switch (column) {
    case Model::LowLatency:
        return "Low Latency Mode changes the handling of serial data so\nas to reduce latency when communicating with "
               "slow serial\ndevices, such as a serial mouse, at the cost of reduced\nperformance at higher baud rates";
    case Model::RemapBaud:
        return "This option remaps 1200bps to 230400bps in order\nto support older applications that do not allow "
               "the\nconfiguring of baud rates higher than 115200bps";
    case Model::DisablePnp:
        return "This feature prevents the  Windows 2000/XP operating system\nfrom querying this COM port when "
               "searching for Plug and Play\ndevices connected to your system";
    case Model::IndustrialSettings:
        return "The serial ports on this device support: RS-232, RS-422 & RS-485 signal modes\nSelect which type of "
               "signal mode you would like to assign to this port";
    default:
        return kAdvanced;
    }
}

// Only the starting state in the template. HideUnusedRows later sets each used row from the
// operating system and the device, so a column disabled here can still become usable.
bool TemplateEnabled(Model::Column c)
{
    return c != Model::TimerLogic && c != Model::IndustrialSettings && c != Model::DisablePnp;
}

// Runs inside the constructor's initializer, because the template must exist before CDialog is
// given its id. A template already found under that id is reused, so opening the dialog again does
// not register a second one.
UINT AddTemplate()
{
    if (AfxFindDialogTemplate(kTemplate))
        return kTemplate;
    DialogTemplate t{kTemplate, "Port Flag Configuration", 492, 287, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items.push_back({kIntro, CtlKind::LText,
                       "This dialog provides an interface for configuring performance options and special "
                       "functionality on a per-port basis. These features should only be used by advanced users and "
                       "then only if instructed to do so by technical support.",
                       7, 7, 478, 18});
    t.items.push_back({kGroup, CtlKind::GroupBox, "Static", 7, 26, 478, 237});
    for (int c = 0; c < Model::ColumnCount; ++c) {
        auto column = static_cast<Model::Column>(c);
        // This column is created without WS_VISIBLE: its controls exist and can hold a state, but
        // the user does not see them.
        DWORD styleNot = column == Model::DisablePnp ? WS_VISIBLE : 0;
        DWORD style = TemplateEnabled(column) ? 0 : WS_DISABLED;
        t.items.push_back({kHeaders[c].id, CtlKind::CText, kHeaders[c].text, kHeaders[c].x, 35,
                           column == Model::IndustrialSettings ? 130 : 34, 18, style, styleNot});
    }
    for (int r = 0; r < 16; ++r) {
        // Rows are 13 units apart: row 0 starts at 54 and row 15 at 249, so its 10-unit box ends
        // at 259, inside the group box that ends at 263.
        int y = 54 + r * 13;
        t.items.push_back({kLabels[r], CtlKind::LText, "COMXX", 14, y + 1, 40, 9});
        for (int c = 0; c < Model::ColumnCount; ++c) {
            auto column = static_cast<Model::Column>(c);
            if (column == Model::IndustrialSettings) {
                // For a drop-down list the height of 100 includes the opened list, not just the
                // closed field, so it may exceed the row spacing.
                t.items.push_back({kModeLists[r], CtlKind::ComboBox, "", kHeaders[c].x, y - 1, 130, 100,
                                   CBS_DROPDOWNLIST | WS_TABSTOP | WS_DISABLED});
                continue;
            }
            DWORD style = WS_TABSTOP | (TemplateEnabled(column) ? 0 : WS_DISABLED);
            DWORD styleNot = column == Model::DisablePnp ? WS_VISIBLE : 0;
            t.items.push_back({kBoxes[c][r], CtlKind::CheckBox, "", kHeaders[c].x + 13, y, 10, 10, style, styleNot});
        }
    }
    t.items.push_back({IDOK, CtlKind::PushButton, "Update", 375, 269, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP});
    t.items.push_back({IDCANCEL, CtlKind::PushButton, "Cancel", 435, 269, 50, 14, WS_TABSTOP});
    AfxAddDialogTemplate(t);
    return kTemplate;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPortFlagsDlg, CDialog)
END_MESSAGE_MAP()

CPortFlagsDlg::CPortFlagsDlg(CWnd* parent) : CDialog(AddTemplate(), parent) {}

// Row counts from 1 here but from 0 in the tables and control arrays: LowLatency, row 9, gives
// 1181. The row is not checked, so it must be 1-16.
int CPortFlagsDlg::BoxId(Model::Column column, int row)
{
    return kBoxes[column][row - 1];
}

int CPortFlagsDlg::LabelId(int row)
{
    return kLabels[row - 1];
}

int CPortFlagsDlg::ModeListId(int row)
{
    return kModeLists[row - 1];
}

int CPortFlagsDlg::HeaderId(Model::Column column)
{
    return kHeaders[column].id;
}

void CPortFlagsDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kGroup, m_grpPorts);
    DDX_Control(dx, IDOK, m_btnUpdate);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    for (int c = 0; c < Model::ColumnCount; ++c) {
        DDX_Control(dx, kHeaders[c].id, m_stcHeader[c]);
        // There is no check box id for this column, so its m_chkBox entries stay unattached. Code
        // that loops over columns must use m_cboMode here instead.
        if (c == Model::IndustrialSettings)
            continue;
        for (int r = 0; r < Model::kRows; ++r)
            DDX_Control(dx, kBoxes[c][r], m_chkBox[c][r]);
    }
    // All 16 rows are attached, whatever the number of ports, because HideUnusedRows and
    // SetupToolTips also work on the rows beyond it.
    for (int r = 0; r < Model::kRows; ++r) {
        DDX_Control(dx, kLabels[r], m_stcLabel[r]);
        DDX_Control(dx, kModeLists[r], m_cboMode[r]);
    }
}

void CPortFlagsDlg::LoadUnit()
{
    // AddDevice appends, so without this reset a second call would list each port twice.
    m_model = Model();
    if (!m_pUnit)
        return;
    for (int i = 0; i < m_pUnit->GetSize(); ++i) {
        CTarnwick* d = m_pUnit->GetAt(i);
        if (!d)
            continue;
        // These members describe the whole dialog, so each device overwrites the one before and
        // the last non-null device decides. The service name is replaced only by a non-empty one,
        // which keeps the default otherwise.
        m_strDeviceName = d->m_strDeviceName;
        m_strDisplayName = d->m_strDisplayName;
        if (!d->m_strService.IsEmpty())
            m_strService = d->m_strService;
        m_bSignalModes = d->m_bFlag80;
        Model::Device device;
        device.adapterKey = d->m_strAdapterKey;
        device.portCount = d->GetPortCount();
        // Copies all 16 entries, not just portCount: the model falls back on these words for ports
        // that get no row.
        for (int p = 0; p < Model::kRows; ++p) {
            device.portFlags[p] = d->m_PortFlags[p];
            device.enableTimer[p] = d->m_EnableTimer[p];
        }
        m_model.AddDevice(device, d->m_strComNumber);
    }
}

BOOL CPortFlagsDlg::OnInitDialog()
{
    // Without a unit the controls keep the template's state, and OnOK later closes without asking
    // or saving.
    if (!m_pUnit)
        return CDialog::OnInitDialog();
    LoadUnit();
    // Attaches the control members through DoDataExchange, so everything below that touches a
    // control has to come after it.
    CDialog::OnInitDialog();
    CString title;
    title.Format("%s [%s]", m_strDeviceName.GetString(), m_strDisplayName.GetString());
    m_grpPorts.SetWindowText(title);
    ShowPortFlags();
    FillSignalModes();
    HideUnusedRows();
    SetupToolTips();
    return TRUE;
}

void CPortFlagsDlg::ShowPortFlags()
{
    for (int r = 0; r < m_model.Rows(); ++r) {
        for (Model::Column c : Model::kBitColumns)
            m_chkBox[c][r].SetCheck(m_model.Checked(r, c) ? BST_CHECKED : BST_UNCHECKED);
        // Set apart from the loop because the timer state is a value of its own and not a bit of
        // the port's flags word.
        m_chkBox[Model::TimerLogic][r].SetCheck(m_model.Checked(r, Model::TimerLogic) ? BST_CHECKED : BST_UNCHECKED);
        m_stcLabel[r].SetWindowText(m_model.RowLabel(r));
    }
}

// The list position is the mode number, both here and in ReadRows, so the list must stay unsorted.
// A stored mode outside the known range gives -1, which clears the selection; ReadRows then
// returns -1 and the model leaves the stored mode alone.
void CPortFlagsDlg::FillSignalModes()
{
    for (int r = 0; r < m_model.Rows(); ++r) {
        m_cboMode[r].ResetContent();
        for (int mode = 0; mode < Model::kSignalModes; ++mode)
            m_cboMode[r].AddString(Model::SignalModeText(mode));
        m_cboMode[r].SetCurSel(m_model.SignalMode(r));
    }
}

void CPortFlagsDlg::HideUnusedRows()
{
    int rows = m_model.Rows();
    // With 4 ports, rows 4-15 are disabled and hidden. If the model has no rows at all, nothing is
    // hidden.
    for (int r = rows; r < Model::kRows && rows > 0; ++r) {
        m_stcLabel[r].EnableWindow(FALSE);
        m_stcLabel[r].ShowWindow(SW_HIDE);
        for (int c = 0; c < Model::ColumnCount; ++c) {
            // The cast gives both branches the type CWnd, so the result is a reference to the
            // actual control.
            CWnd& control = c == Model::IndustrialSettings ? static_cast<CWnd&>(m_cboMode[r]) : m_chkBox[c][r];
            control.EnableWindow(FALSE);
            control.ShowWindow(SW_HIDE);
        }
    }
    for (int c = 0; c < Model::ColumnCount; ++c) {
        auto column = static_cast<Model::Column>(c);
        Model::ColumnState state = Model::StateOf(column, OsFlags, m_bSignalModes);
        m_stcHeader[c].EnableWindow(state.enabled);
        // Stops at the used rows; going on to 16 would enable the hidden controls again.
        for (int r = 0; r < rows; ++r) {
            CWnd& control = column == Model::IndustrialSettings ? static_cast<CWnd&>(m_cboMode[r]) : m_chkBox[c][r];
            control.EnableWindow(state.enabled);
        }
    }
}

void CPortFlagsDlg::SetupToolTips()
{
    m_ToolTip.CreateWithWidth(this, 500);
    m_ToolTip.AddWindowTool(&m_btnUpdate, "Update the device's port flag settings");
    m_ToolTip.AddWindowTool(&m_btnCancel, "Exit without making any changes");
    for (int c = 0; c < Model::ColumnCount; ++c) {
        auto column = static_cast<Model::Column>(c);
        m_ToolTip.AddWindowTool(&m_stcHeader[c], TipOf(column));
        for (int r = 0; r < Model::kRows; ++r) {
            CWnd& control = column == Model::IndustrialSettings ? static_cast<CWnd&>(m_cboMode[r]) : m_chkBox[c][r];
            m_ToolTip.AddWindowTool(&control, TipOf(column));
        }
    }
}

// Disabled and invisible boxes are read as well. They still hold what ShowPortFlags set, so the
// bits of columns the user cannot change come back as they were.
std::vector<Model::RowState> CPortFlagsDlg::ReadRows()
{
    std::vector<Model::RowState> rows(m_model.Rows());
    for (int r = 0; r < m_model.Rows(); ++r) {
        for (Model::Column c : Model::kBitColumns)
            rows[r].checked[c] = m_chkBox[c][r].GetCheck() == BST_CHECKED;
        rows[r].checked[Model::TimerLogic] = m_chkBox[Model::TimerLogic][r].GetCheck() == BST_CHECKED;
        rows[r].signalMode = m_cboMode[r].GetCurSel();
    }
    return rows;
}

void CPortFlagsDlg::OnOK()
{
    UpdateData(TRUE);
    // The order of the tests matters: the question appears only when ReadBack found a change.
    // ReadBack has updated m_model by then, so answering No leaves the new state in the model but
    // not in the registry.
    if (m_pUnit && m_model.ReadBack(ReadRows()) &&
        AfxShowMessageBox("Do you wish to SAVE these Port Flag Settings?", "Save Settings", MB_YESNO | MB_ICONQUESTION,
                          this) == IDYES) {
        // The callback runs once per device whose value could not be written, so the message can
        // appear more than once.
        m_model.Save(OsFlags, m_strService, [this] {
            AfxShowMessageBox("ERROR: Unable to save configuration settings!", "Save Settings", MB_ICONWARNING, this);
        });
    }
    // Reached after a save, a refusal or a failure alike, so IDOK does not tell the caller that
    // anything was stored.
    EndDialog(IDOK);
}
