// CFinishPage: the last page; Finish ends the wizard, after which the installer hands the
// connection to the programs that use it.
#pragma once

#include "platform/mfc/propertypage.h"

class CFinishPage : public CPropertyPage {
public:
    CFinishPage();
    BOOL OnSetActive() override;
};
