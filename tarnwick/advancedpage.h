// CAdvancedPage: the sheet's "Advanced" page. It shows its caption only; the uninstall and the
// driver options come with the removal work.
#pragma once

#include "platform/mfc/propertypage.h"

class CAdvancedPage : public CPropertyPage {
    DECLARE_DYNCREATE(CAdvancedPage)
public:
    CAdvancedPage();
};
