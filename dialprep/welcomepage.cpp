/*
 * Sets up the wizard's opening page: the constructor composes the title text, data exchange
 * carries it to the control, and leaving with Next copies the driver files before the base class
 * handles the move.
 */
#include "dialprep/welcomepage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/driverfiles.h"
#include "dialprep/resource.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/propertysheet.h"

#include <cstdio>

const char* const CWelcomePage::kVersion = "2.3";

// The comma operator runs DialprepAddResources before the base constructor receives the dialog id,
// so the resources are registered first.
CWelcomePage::CWelcomePage() : CPropertyPage((DialprepAddResources(), IDD_WELCOME))
{
    char title[256];
    std::snprintf(title, sizeof title,
                  "Welcome to the Brenmoor (QTK), LLC Satellite Modem and DUN Installer\r\n"
                  "version %s",
                  kVersion);
    m_title = title;
}

void CWelcomePage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_WELCOME_TITLE, m_title);
}

BOOL CWelcomePage::OnSetActive()
{
    if (GetSheet())
        GetSheet()->SetWizardButtons(PSWIZB_NEXT);
    // Without its window (the page driven directly) there are no controls to fill.
    return GetSafeHwnd() ? CPropertyPage::OnSetActive() : TRUE;
}

LRESULT CWelcomePage::OnWizardNext()
{
    CopyDriverFiles();
    return CPropertyPage::OnWizardNext();
}
