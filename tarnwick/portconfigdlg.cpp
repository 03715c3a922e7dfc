/*
 * Lets the user rename a USB serial unit and assign a COM number to each of its ports. LoadUnit
 * copies the unit's devices into a model, data exchange carries the model to the fields and back,
 * and OnOK validates it, stores it and, on NT 5 and 6, moves the ports at once. The model numbers
 * devices by their place in the list from Devices, so loading and moving must both use that list.
 */
#include "tarnwick/portconfigdlg.h"

#include "platform/mfc/dataexchange.h"
#include "platform/mfc/dialogtemplate.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/resources.h"
#include "tarnwick/helpdlg.h"
#include "tarnwick/osflags.h"

namespace {

const UINT kTemplate = 134;
const int kNote = 1051;
const int kNameLabel = 1052;
const int kInstruction = 1053;
const int kDisplayName = 1054;
const int kGroup = 1091;
const int kTellMeMore = 1088;
// Parallel to kFields: entry k of both belongs to port k + 1. The numbers are not consecutive, so
// they cannot be computed from the port.
const int kLabels[16] = {1083, 1057, 1059, 1061, 1028, 1066, 1067, 1068,
                         1029, 1030, 1031, 1032, 1080, 1037, 1038, 1039};
const int kFields[16] = {1055, 1056, 1058, 1060, 1062, 1063, 1064, 1065,
                         1069, 1070, 1071, 1072, 1076, 1077, 1078, 1079};
const char kCaption[] = "COM Port Assignment";

// Runs while the constructor's base call is being prepared, so the template exists before CDialog
// receives its number. Later dialogs find it registered and add nothing.
UINT AddTemplate()
{
    if (AfxFindDialogTemplate(kTemplate))
        return kTemplate;
    DialogTemplate t{kTemplate, "Configuration", 277, 226, "MS Sans Serif", 8, DS_MODALFRAME | DS_CENTER, {}};
    t.items.push_back({kNote, CtlKind::LText,
                       "In order for the changes to take effect, the device must be unplugged and then plugged back "
                       "into the USB port.",
                       7, 7, 263, 18});
    t.items.push_back({kNameLabel, CtlKind::LText, "Device Name:", 7, 31, 48, 9});
    t.items.push_back({kDisplayName, CtlKind::Edit, "", 58, 29, 212, 12, ES_OEMCONVERT | ES_AUTOHSCROLL | WS_TABSTOP});
    t.items.push_back({kInstruction, CtlKind::LText, "", 7, 48, 263, 18});
    t.items.push_back({kGroup, CtlKind::GroupBox, "COM ports based on converter serial number", 7, 70, 263, 122});
    static const char* const labels[16] = {"Port 1",  "Port 2",  "Port 3",  "Port 4",  "Port 5",  "Port 6",
                                           "Port 7",  "Port 8",  "Port 9",  "Port 10", "Port 11", "Port 12",
                                           "Port 13", "Port 14", "Port 15", "Port 16"};
    for (int k = 0; k < 16; ++k) {
        // Four ports to a row. Port 6 has k = 5, so column 1 and row 1: x = 14 + 64 = 78, y = 86 +
        // 26 = 112, with its field at x = 108.
        int x = 14 + (k % 4) * 64, y = 86 + (k / 4) * 26;
        t.items.push_back({kLabels[k], CtlKind::LText, labels[k], x, y + 2, 28, 9});
        t.items.push_back({kFields[k], CtlKind::Edit, "", x + 30, y, 26, 12, ES_NUMBER | ES_UPPERCASE | WS_TABSTOP});
    }
    t.items.push_back({kTellMeMore, CtlKind::PushButton, "Tell Me More...", 7, 202, 70, 14, WS_TABSTOP, WS_VISIBLE});
    t.items.push_back({IDOK, CtlKind::PushButton, "OK", 160, 202, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP});
    t.items.push_back({IDCANCEL, CtlKind::PushButton, "Cancel", 220, 202, 50, 14, WS_TABSTOP});
    AfxAddDialogTemplate(t);
    return kTemplate;
}

}  // namespace

BEGIN_MESSAGE_MAP(CPortConfigDlg, CDialog)
    ON_BN_CLICKED(1088, OnTellMeMore)
END_MESSAGE_MAP()

CPortConfigDlg::CPortConfigDlg(CWnd* parent) : CDialog(AddTemplate(), parent) {}

// Ports count from 1 to 16 here, while the arrays count from 0. The range is not checked, so the
// caller must keep to it.
int CPortConfigDlg::FieldId(int port)
{
    return kFields[port - 1];
}

int CPortConfigDlg::LabelId(int port)
{
    return kLabels[port - 1];
}

// Serves both directions: it fills the fields from the model when the dialog opens and the model
// from the fields in OnOK.
void CPortConfigDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kDisplayName, m_edtDisplayName);
    DDX_Control(dx, kInstruction, m_stcInstruction);
    DDX_Control(dx, kGroup, m_grpPorts);
    DDX_Control(dx, kTellMeMore, m_btnTellMeMore);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    for (int k = 0; k < CPortConfigModel::kMaxPorts; ++k) {
        DDX_Control(dx, kFields[k], m_edtPort[k]);
        DDX_Control(dx, kLabels[k], m_stcPort[k]);
    }
    DDX_Text(dx, kDisplayName, m_model.m_strDisplayName);
    for (int k = 0; k < CPortConfigModel::kMaxPorts; ++k)
        DDX_Text(dx, kFields[k], m_model.m_strPortText[k]);
}

// Leaves out empty slots, so a position in the result can differ from the slot in the unit.
std::vector<CTarnwick*> CPortConfigDlg::Devices() const
{
    std::vector<CTarnwick*> devices;
    if (m_pUnit)
        for (int i = 0; i < m_pUnit->GetSize(); ++i)
            if (CTarnwick* d = m_pUnit->GetAt(i))
                devices.push_back(d);
    return devices;
}

void CPortConfigDlg::LoadUnit()
{
    // Starts from an empty model so that nothing of an earlier load remains. Where several devices
    // carry one of the three settings below, the last one that is not empty wins.
    m_model = CPortConfigModel();
    std::vector<CTarnwick*> devices = Devices();
    for (CTarnwick* d : devices) {
        if (!d->m_strSetupValue.IsEmpty())
            m_model.m_strSetupValue = d->m_strSetupValue;
        if (!d->m_strService.IsEmpty())
            m_model.m_strService = d->m_strService;
        if (!d->m_strPortPrefix.IsEmpty())
            m_model.m_strPortPrefix = d->m_strPortPrefix;
        m_model.SetDisplayName(d->m_strDisplayName);
        m_model.AddDevice(d->m_strAdapterKey, d->GetPortCount(), d->m_strComNumber);
    }
    if (devices.empty())
        return;
    if (!devices[0]->m_strFamily.IsEmpty())
        m_strFamily = devices[0]->m_strFamily;
    // The usage table goes into the model only if the database opens and can be read; otherwise
    // the dialog works without it.
    if (OsFlags & (OS_NT5 | OS_NT6)) {
        CTarnwick* first = devices[0];
        if (first->OpenComDatabase()) {
            BYTE usage[CPortConfigModel::kComNumbers] = {};
            if (first->GetComPortUsage(usage))
                m_model.FillInUse(usage);
            first->CloseComDatabase();
        }
    }
}

BOOL CPortConfigDlg::OnInitDialog()
{
    if (!m_pUnit)
        return CDialog::OnInitDialog();
    // Must come before the base call, whose data exchange copies the model into the fields.
    LoadUnit();
    CDialog::OnInitDialog();
    // The name is stored from a 272-byte buffer: the field takes no more than fits.
    m_edtDisplayName.LimitText(CPortConfigModel::kMaxDisplayName);

    m_stcInstruction.SetWindowText(m_model.InstructionText());
    // Windows 95 is left out, so the button and the group title stay as the template made them.
    if ((OsFlags & OS_NT) || (OsFlags & OS_WIN98)) {
        m_btnTellMeMore.EnableWindow(TRUE);
        m_btnTellMeMore.ShowWindow(SW_SHOW);
        m_grpPorts.SetWindowText(m_model.GroupTitle(CPortConfigModel::ReadComMappingMode(OsFlags)));
    }
    // With 4 ports, the fields and labels of k = 4 to 15 are hidden. With none, the second
    // condition ends the loop at once and all 16 stay visible.
    for (int k = m_model.Ports(); k < CPortConfigModel::kMaxPorts && m_model.Ports() > 0; ++k) {
        m_edtPort[k].EnableWindow(FALSE);
        m_edtPort[k].ShowWindow(SW_HIDE);
        m_stcPort[k].ShowWindow(SW_HIDE);
    }

    m_ToolTip.CreateWithWidth(this, 300);
    CString text;
    text.Format("Rename your %s with a more descriptive name", m_strFamily.GetString());
    m_ToolTip.AddWindowTool(&m_edtDisplayName, text);
    m_ToolTip.AddWindowTool(&m_btnOk, "Update the device's port settings");
    m_ToolTip.AddWindowTool(&m_btnCancel, "Exit without making any changes");
    m_ToolTip.AddWindowTool(&m_btnTellMeMore, "Explain port assignment in greater detail");
    text.Format("%s port numbers must be between 1 and 255", m_model.m_strPortPrefix.GetString());
    for (int k = 0; k < CPortConfigModel::kMaxPorts; ++k)
        m_ToolTip.AddWindowTool(&m_edtPort[k], text);
    return TRUE;
}

void CPortConfigDlg::OnTellMeMore()
{
    CHelpDlg help(nullptr, 0);
    help.DoModal();
}

void CPortConfigDlg::OnOK()
{
    UpdateData(TRUE);
    // Closes with IDOK, storing and moving nothing.
    if (!m_pUnit || !m_model.AnyPortChanged()) {
        EndDialog(IDOK);
        return;
    }
    int invalid = m_model.FirstInvalidPort();
    // A negative result means that all numbers are valid; otherwise it is the field's index from
    // 0, and the dialog stays open with the focus there.
    if (invalid >= 0) {
        AfxShowMessageBox(CPortConfigModel::RangeMessage(m_model.m_strPortPrefix), kCaption, MB_ICONWARNING, this);
        m_edtPort[invalid].SetFocus();
        return;
    }
    bool moveNow = (OsFlags & (OS_NT5 | OS_NT6)) != 0;
    if (moveNow) {
        CString warning = m_model.DuplicateWarning();
        // Cancel is the default button, so a hasty Enter keeps the dialog open instead of
        // accepting a duplicate number.
        if (!warning.IsEmpty() &&
            AfxShowMessageBox(warning, kCaption, MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING, this) != IDOK)
            return;
    }
    // MovePorts asks IsPortChanged after this call, so Store must leave the change marks in place.
    m_model.Store(OsFlags);
    if (moveNow)
        MovePorts();
    CDialog::OnOK();
}

// Works in four passes over all devices, not device by device, so that ports can trade numbers. If
// one goes from COM3 to COM4 and another from COM4 to COM3, both numbers are released before
// either is claimed, and both old links are gone before new ones are defined.
void CPortConfigDlg::MovePorts()
{
    std::vector<CTarnwick*> devices = Devices();
    // Calls the body for each changed port of device j. k counts through the whole unit and finds
    // the new number; index counts within the device and finds the port there.
    auto forEachChanged = [&](size_t j, const std::function<void(CTarnwick*, int index, int port)>& body) {
        for (int k = 0; k < m_model.Ports(); ++k) {
            int index = 0;
            if (m_model.DeviceOfPort(k, &index) == static_cast<int>(j) && m_model.IsPortChanged(k))
                body(devices[j], index, k);
        }
    };
    for (size_t j = 0; j < devices.size() && static_cast<int>(j) < m_model.Devices(); ++j) {
        if (!devices[j]->OpenComDatabase())
            continue;
        forEachChanged(j, [](CTarnwick* d, int index, int) { d->ReleaseComPort(index); });
        devices[j]->CloseComDatabase();
    }
    for (size_t j = 0; j < devices.size() && static_cast<int>(j) < m_model.Devices(); ++j) {
        // A database that does not open skips this device's claims only; the link passes below
        // still handle it.
        if (!devices[j]->OpenComDatabase())
            continue;
        forEachChanged(j, [this](CTarnwick* d, int, int k) { d->ClaimComPort(m_model.GetPortNumber(k)); });
        devices[j]->CloseComDatabase();
    }
    for (size_t j = 0; j < devices.size() && static_cast<int>(j) < m_model.Devices(); ++j)
        forEachChanged(j, [](CTarnwick* d, int index, int) { d->RemoveComLink(index); });
    for (size_t j = 0; j < devices.size() && static_cast<int>(j) < m_model.Devices(); ++j) {
        forEachChanged(j, [this](CTarnwick* d, int index, int k) { d->DefineComLink(index, m_model.GetPortNumber(k)); });
        // Runs for each device, changed or not, once its links are defined.
        devices[j]->ReadPortNames();
    }
}
