#include "dialprep/installpage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/installerend.h"
#include "dialprep/resource.h"
#include "dialprep/systemtools.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/propertysheet.h"

CInstallPage::CInstallPage() : CPropertyPage((DialprepAddResources(), IDD_INSTALL)) {}

void CInstallPage::SetButtons(DWORD flags)
{
    m_buttons = flags;
    if (GetSheet())
        GetSheet()->SetWizardButtons(flags);
}

void CInstallPage::EnableBegin(bool enable)
{
    m_beginEnabled = enable;
    if (GetSafeHwnd())
        GetDlgItem(IDC_INSTALL_BEGIN)->EnableWindow(enable);
}

BOOL CInstallPage::OnSetActive()
{
    // Coming back offers the control panel again, so that the way on is never closed.
    EnableBegin(true);
    SetButtons(PSWIZB_BACK);
    // Without its window (the page driven directly) there are no controls to fill.
    return GetSafeHwnd() ? CPropertyPage::OnSetActive() : TRUE;
}

void CInstallPage::OnOK()
{
    if (!StartControlPanel({"modem.cpl"}, true)) {
        AfxMessageBox(kNoControlPanel, MB_ICONSTOP);
        EndInstaller();
    }
    EnableBegin(false);
    SetButtons(PSWIZB_NEXT);
}
