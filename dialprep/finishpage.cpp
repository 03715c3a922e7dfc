#include "dialprep/finishpage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/resource.h"
#include "platform/mfc/propertysheet.h"

CFinishPage::CFinishPage() : CPropertyPage((DialprepAddResources(), IDD_FINISH)) {}

BOOL CFinishPage::OnSetActive()
{
    if (GetSheet())
        GetSheet()->SetWizardButtons(PSWIZB_FINISH);
    // Without its window (the page driven directly) there are no controls to fill.
    return GetSafeHwnd() ? CPropertyPage::OnSetActive() : TRUE;
}
