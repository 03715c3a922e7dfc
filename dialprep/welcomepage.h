// CWelcomePage: the wizard's first page, with the installer's title and version. Next copies
// the driver files that ship beside the installer (CopyDriverFiles) before going on.
#pragma once

#include "platform/mfc/propertypage.h"

class CWelcomePage : public CPropertyPage {
public:
    static const char* const kVersion;  // "2.3"

    CWelcomePage();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

    CString m_title;
};
