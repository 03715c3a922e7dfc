/*
 * Fills the selection page whenever it becomes active and turns its controls into the
 * application's settings on Next. Port lines carry their device pointer and rate lines their
 * number as item data, so OnWizardNext gets the values back without parsing text. The choice is
 * checked before anything in the application changes; then the boot flag is stored and
 * KeepSelected cuts the device list down.
 */
#include "tolvimar/page0.h"

#include "platform/mfc/button.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/filedialog.h"
#include "platform/mfc/listbox.h"
#include "platform/mfc/messagebox.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/resource.h"
#include "tolvimar/wizard.h"

#include <cstdio>
#include <vector>

#include <sys/stat.h>

BEGIN_MESSAGE_MAP(CPage0, CPropertyPage)
    ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
END_MESSAGE_MAP()

CPage0::CPage0(COrrindaleApp* app) : CPropertyPage(IDD_SELECT), m_app(app) {}

BOOL CPage0::OnSetActive()
{
    GetSheet()->SetWizardButtons(PSWIZB_NEXT);
    CComboBox* rates = static_cast<CComboBox*>(GetDlgItem(IDC_RATE));
    rates->ResetContent();
    static const unsigned kRates[] = {9600, 19200, 38400, 57600, 115200};
    for (unsigned r : kRates) {
        int line = rates->AddString(std::to_string(r).c_str());
        rates->SetItemData(line, r);
    }
    // The search from -1 starts at the top and matches beginnings; no other rate begins with
    // 115200.
    rates->SelectString(-1, "115200");
    CListBox* ports = static_cast<CListBox*>(GetDlgItem(IDC_PORTS));
    ports->ResetContent();
    for (CFlashDevice* d : m_app->Devices()) {
        int line = ports->AddString(d->ShortName().c_str());
        // The pointer is borrowed from the application, and refilling the list on activation drops
        // those of devices removed since.
        ports->SetItemData(line, reinterpret_cast<DWORD_PTR>(d));
    }
    return CPropertyPage::OnSetActive();
}

std::string CPage0::CheckChoice(int selectedPorts, const std::string& path)
{
    if (selectedPorts <= 0)
        return "ERROR: You must select at least one communications port.";
    if (path.empty())
        return "ERROR: You must specify a .hex file.";
    // Only opened to see that it can be read; a folder cannot be.
    FILE* f = std::fopen(path.c_str(), "r");
    // On Linux fopen can open a folder for reading, so fstat has to tell a folder from a file.
    struct stat st;
    bool readable = f && fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
    if (f)
        std::fclose(f);
    if (!readable)
        return "ERROR: Unable to open " + path + ".\n\tPlease specify again.";
    return "";
}

LRESULT CPage0::OnWizardNext()
{
    CListBox* ports = static_cast<CListBox*>(GetDlgItem(IDC_PORTS));
    CString path;
    GetDlgItemText(IDC_HEXFILE, path);
    int count = ports->GetSelCount();
    std::string problem = CheckChoice(count, path.str());
    if (!problem.empty()) {
        AfxMessageBox(problem.c_str());
        // -1 keeps the wizard on this page.
        return -1;
    }
    m_app->m_cmdInfo.m_bootCode = IsDlgButtonChecked(IDC_BOOTCODE) ? 1 : 0;
    CComboBox* rates = static_cast<CComboBox*>(GetDlgItem(IDC_RATE));
    int rateLine = rates->GetCurSel();
    // GetCurSel gives a negative index when nothing is selected; the rate is then 115200.
    unsigned rate = rateLine >= 0 ? static_cast<unsigned>(rates->GetItemData(rateLine)) : 115200;

    std::vector<int> lines(count);
    ports->GetSelItems(count, lines.data());  // in list order
    std::vector<CFlashDevice*> chosen;
    for (int line : lines)
        chosen.push_back(reinterpret_cast<CFlashDevice*>(ports->GetItemData(line)));
    // Devices not chosen are destroyed here, so the item data of their lines must not be used
    // afterwards.
    m_app->KeepSelected(chosen, rate, path.str());
    if (!m_app->m_devices.empty())
        return 0;
    m_app->m_exitCode = 101;
    AfxMessageBox("INTERNAL ERROR: No devices selected.");
    static_cast<CWizard*>(GetSheet())->HideCancel();
    GetSheet()->SetWizardButtons(PSWIZB_FINISH);
    return -1;
}

void CPage0::OnBrowse()
{
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "hex files(*.hex)|*.hex|All Files (*.*)|*.*||", this);
    // A cancelled dialog leaves the path already typed as it was.
    if (dialog.DoModal() == IDOK)
        SetDlgItemText(IDC_HEXFILE, dialog.GetPathName());
}
