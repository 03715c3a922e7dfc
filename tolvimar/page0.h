// The selection page: the HEX file, the COM ports (several may be selected) and the rate.
#pragma once

#include "platform/mfc/propertypage.h"

#include <string>

class COrrindaleApp;

class CPage0 : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    explicit CPage0(COrrindaleApp* app);

    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

    // The message for a choice that cannot be taken, or "" when it can: no port selected, no
    // path, a file that cannot be opened for reading.
    static std::string CheckChoice(int selectedPorts, const std::string& path);

protected:
    afx_msg void OnBrowse();

private:
    COrrindaleApp* m_app;
};
