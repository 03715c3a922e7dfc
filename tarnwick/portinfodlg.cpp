/*
 * Copies the texts of a unit's first device into the dialog's members and shows them through the
 * DDX exchange. The members must be filled before the base class initialises the dialog, because
 * that step moves them into the controls. Two values are derived on the way: the serial number may
 * lose its suffix, and the port count may be a sum over the unit's devices.
 */
#include "tarnwick/portinfodlg.h"

#include "platform/mfc/dataexchange.h"
#include "tarnwick/resource.h"

#include <cstdlib>
#include <cstring>

BEGIN_MESSAGE_MAP(CPortInfoDlg, CDialog)
END_MESSAGE_MAP()

CPortInfoDlg::CPortInfoDlg(CWnd* parent) : CDialog((TarnwickAddResources(), IDD_PORTINFO), parent) {}

void CPortInfoDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_INFO_MANUFACTURER, m_strManufacturer);
    DDX_Text(dx, IDC_INFO_DEVICENAME, m_strDeviceName);
    DDX_Text(dx, IDC_INFO_VENDORID, m_strVendorId);
    DDX_Text(dx, IDC_INFO_PRODUCTID, m_strProductId);
    DDX_Text(dx, IDC_INFO_SERIAL, m_strSerial);
    DDX_Text(dx, IDC_INFO_IDENTIFIER, m_strIdentifier);
    DDX_Text(dx, IDC_INFO_PARTNUMBER, m_strPartNumber);
    DDX_Text(dx, IDC_INFO_BOOTVERSION, m_strBootVersion);
    DDX_Text(dx, IDC_INFO_FIRMWAREVERSION, m_strFirmwareVersion);
    DDX_Text(dx, IDC_INFO_ROMSIZE, m_strRomSize);
    DDX_Text(dx, IDC_INFO_RAMSIZE, m_strRamSize);
    DDX_Text(dx, IDC_INFO_CPUREV, m_strCpuRevision);
    DDX_Text(dx, IDC_INFO_BOARDREV, m_strBoardRevision);
    DDX_Text(dx, IDC_INFO_PORTCOUNT, m_strPortCount);
    DDX_Text(dx, IDC_INFO_MFGDATE, m_strManufactureDate);
}

CString CPortInfoDlg::DisplaySerial(const CString& usbSerial)
{
    int n = usbSerial.GetLength();
    // The length test comes first, so both index accesses stay inside the text. "V1234-5" becomes
    // "V1234", while "X1234-5" and "V12345" stay whole.
    if (n > 2 && std::strchr("VWAIS", usbSerial[0]) && usbSerial[n - 2] == '-')
        return usbSerial.Left(n - 2);
    return usbSerial;
}

CString CPortInfoDlg::PortCountText(const CTarnwickUnit& unit)
{
    // Empty slots are passed over. A lone device keeps its text exactly as reported; two devices
    // with "8" and "8" give "16", and a unit without devices gives "0".
    int devices = 0, sum = 0;
    CTarnwick* only = nullptr;
    for (int i = 0; i < unit.GetSize(); ++i)
        if (CTarnwick* d = unit.GetAt(i)) {
            ++devices;
            only = d;
            sum += std::atoi(d->m_strPortCount);
        }
    if (devices == 1)
        return only->m_strPortCount;
    CString text;
    text.Format("%d", sum);
    return text;
}

void CPortInfoDlg::TakeValues()
{
    // Without a device the members keep their earlier contents. Past this check m_pUnit can be
    // dereferenced for the port count.
    CTarnwick* d = CTarnwickList::FirstDevice(m_pUnit);
    if (!d)
        return;
    m_strManufacturer = d->m_strManufacturer;
    m_strDeviceName = d->m_strDeviceName;
    m_strVendorId = d->m_strVendorId;
    m_strProductId = d->m_strProductId;
    m_strSerial = DisplaySerial(d->m_strUsbSerial);
    m_strIdentifier = d->m_strDisplayName;
    m_strPartNumber = d->m_strIdString4;
    m_strBootVersion = d->m_strBootVersion;
    m_strFirmwareVersion = d->m_strFirmwareVersion;
    m_strRomSize = d->m_strRomSize;
    m_strRamSize = d->m_strRamSize;
    m_strCpuRevision = d->m_strCpuRevision;
    m_strBoardRevision = d->m_strBoardRevision;
    m_strPortCount = PortCountText(*m_pUnit);
    m_strManufactureDate = d->m_strIdString6;
}

BOOL CPortInfoDlg::OnInitDialog()
{
    if (!CTarnwickList::FirstDevice(m_pUnit))
        return TRUE;  // the template shows unchanged
    TakeValues();
    m_ToolTip.CreateWithWidth(this, 300);
    m_ToolTip.AddWindowTool(GetDlgItem(IDOK), "Close this window");
    // Runs after TakeValues, since the base class calls DoDataExchange here; values taken later
    // would not reach the controls.
    CDialog::OnInitDialog();
    return TRUE;
}

void CPortInfoDlg::OnOK()
{
    CDialog::OnOK();
}
