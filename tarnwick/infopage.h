// CInfoPage: the sheet's "Version" page. It shows its caption only; the list of the package's
// installed files comes with the version page's own work.
#pragma once

#include "platform/mfc/propertypage.h"

class CInfoPage : public CPropertyPage {
    DECLARE_DYNCREATE(CInfoPage)
public:
    CInfoPage();
};
