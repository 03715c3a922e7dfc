/*
 * Runs one firmware update as a dialog, from choosing the file to the final result. The
 * constructor calls TarnwickAddToolResources in a comma expression, so that call finishes before
 * CDialog receives the template id. OnInitDialog copies the adapter's data, asks for a file and
 * has SensorFirmwareUpdate check it; OnUpdate then runs that same object, kept in m_pUpdate. The
 * dialog ends with IDOK after a successful update and with 0 when there is no device, no chosen
 * file, a rejected file or a failed update.
 */
#include "tarnwick/updatefwdlg.h"

#include "platform/mfc/filedialog.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/progressctrl.h"
#include "platform/mfc/waitcursor.h"
#include "tarnwick/romimage.h"
#include "tarnwick/toolsresource.h"

namespace {

const int kUpdate = 1223, kStatus = 1217, kInstructions = 1218, kProgress = 1219, kAdapterVersion = 1221,
          kFileVersion = 1220;

}  // namespace

BEGIN_MESSAGE_MAP(CUpdateFwDlg, CDialog)
    ON_BN_CLICKED(1223, OnUpdate)
END_MESSAGE_MAP()

CUpdateFwDlg::CUpdateFwDlg(CWnd* parent) : CDialog((TarnwickAddToolResources(), IDD_UPDATEFW), parent) {}

CUpdateFwDlg::~CUpdateFwDlg() = default;

// This and the next two methods only forward to RomImage, so a change to the record parsing
// belongs there.
long CUpdateFwDlg::FindRomRecord(const uint8_t* image, size_t size, uint8_t type)
{
    return RomImage::FindRomRecord(image, size, type);
}

long CUpdateFwDlg::FindRecordItem(const uint8_t* image, size_t size, long record, int index)
{
    return RomImage::FindRecordItem(image, size, record, index);
}

std::string CUpdateFwDlg::DescriptorText(const uint8_t* image, size_t size, long item)
{
    return RomImage::DescriptorText(image, size, item);
}

void CUpdateFwDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
}

// When the tooltip window can't be created, the dialog carries on without tips.
void CUpdateFwDlg::SetToolTips()
{
    if (!m_ToolTip.CreateWithWidth(this, 500))
        return;
    m_ToolTip.AddWindowTool(GetDlgItem(kUpdate), "Update the Lookhaven's firmware");
    m_ToolTip.AddWindowTool(GetDlgItem(IDCANCEL), "Exit without updating firmware");
    m_ToolTip.AddWindowTool(GetDlgItem(kProgress), "Firmware update progress");
}

void CUpdateFwDlg::End(int result)
{
    EndDialog(result);
}

// The early exits call End while the dialog is still initialising, so Windows closes it without
// showing it; they must still return, or the code below would go on.
BOOL CUpdateFwDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetToolTips();
    CTarnwick* d = CTarnwickList::FirstDevice(m_pUnit);
    if (!d) {
        AfxShowMessageBox("Unable to communicate with your Lookhaven!\n\nUnable to update firmware at this time.",
                          "Firmware Update", MB_OK | MB_ICONERROR, this);
        GetDlgItem(kUpdate)->EnableWindow(FALSE);
        End(0);
        return TRUE;
    }
    SensorFirmwareUpdate::Adapter a;
    a.deviceNumber = d->m_nDeviceNumber;
    a.cpuRevision = d->m_nCpuRevision;
    a.modelCode = d->m_nModelCode;
    a.firmwareNumber = d->m_nFirmwareNumber;
    a.firmwareVersion = d->m_strFirmwareVersion.str();
    a.productName = d->m_strDeviceName.str();
    // Borrows the buffer of m_strDeviceName, so the name must not change before Format has used
    // the pointer three times.
    const char* product = d->m_strDeviceName.GetString();
    SetDlgItemText(kAdapterVersion, "Your " + d->m_strDeviceName + " currently contains firmware version: " +
                                        d->m_strFirmwareVersion);
    CString text;
    text.Format("Please do not disconnect the %s from the USB cable once the update process has begun. Only after "
                "the '%s firmware has been successfully updated' message box appears will it be safe to disconnect "
                "your %s from the USB cable.\n\nClick the Update button to the right to begin the firmware update "
                "process.\nClick the Cancel button to exit from this update wizard.",
                product, product, product);
    SetDlgItemText(kInstructions, text);

    CFileDialog file(TRUE, "rom", nullptr, OFN_HIDEREADONLY | OFN_EXPLORER,
                     "Lookhaven Firmware (.rom)|*.rom|All Files (*.*)|*.*||", this);
    if (file.DoModal() != IDOK) {
        End(0);
        return TRUE;
    }
    m_strPathName = file.GetPathName();
    m_strFileName = file.GetFileName();
    // Created before the check, so a non-null m_pUpdate alone doesn't mean that the file was
    // accepted.
    m_pUpdate = std::make_unique<SensorFirmwareUpdate>(a);
    if (!m_pUpdate->CheckFile(m_strPathName.str(), m_strFileName.str())) {
        End(0);
        return TRUE;
    }
    m_strFileVersion = m_pUpdate->FileVersionText().c_str();
    m_nFileVersion = m_pUpdate->FileVersionNumber();
    SetDlgItemText(kFileVersion, "You have selected the file '" + m_strFileName +
                                     "' which contains firmware version: " + m_strFileVersion);
    return TRUE;
}

void CUpdateFwDlg::OnUpdate()
{
    if (!m_pUpdate)
        return;
    // Both buttons stay disabled while Update runs, so a click can neither start a second update
    // nor cancel this one.
    GetDlgItem(kUpdate)->EnableWindow(FALSE);
    GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
    auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(kProgress));
    // Matches the percent callback: a report of 50 puts the bar halfway.
    progress->SetRange32(0, 100);
    bool done;
    {
        // The inner block ends the wait cursor before the dialog closes; done is declared outside
        // to outlive it.
        CWaitCursor wait;
        done = m_pUpdate->Update([this](const std::string& line) { SetDlgItemText(kStatus, line.c_str()); },
                                 [progress](int percent) { progress->SetPos(percent); });
    }
    if (!done) {
        End(0);
        return;
    }
    GetDlgItem(kUpdate)->EnableWindow(TRUE);
    GetDlgItem(IDCANCEL)->EnableWindow(TRUE);
    End(IDOK);
}
