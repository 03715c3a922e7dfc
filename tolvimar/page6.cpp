/*
 * Shows one result line per device and the summary, both built from the application's devices
 * whenever the page becomes active.
 */
#include "tolvimar/page6.h"

#include "platform/mfc/listbox.h"
#include "platform/mfc/propertysheet.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/resource.h"

CPage6::CPage6(COrrindaleApp* app) : CPropertyPage(IDD_RESULTS), m_app(app) {}

BOOL CPage6::OnSetActive()
{
    GetSheet()->SetWizardButtons(PSWIZB_FINISH);
    CListBox* list = static_cast<CListBox*>(GetDlgItem(IDC_RESULTS));
    // Emptied first, so that a second activation does not list the devices twice.
    list->ResetContent();
    std::vector<CFlashDevice*> devices = m_app->Devices();
    for (CFlashDevice* d : devices)
        list->AddString(DeviceResultLine(d).c_str());
    SetDlgItemText(IDC_STATUS, ResultSummary(devices).c_str());
    return CPropertyPage::OnSetActive();
}
