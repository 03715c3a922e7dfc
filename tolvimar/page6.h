// The results page: one line per device ("COM5 : Update successful") and the summary.
#pragma once

#include "platform/mfc/propertypage.h"

class COrrindaleApp;

class CPage6 : public CPropertyPage {
public:
    explicit CPage6(COrrindaleApp* app);

    BOOL OnSetActive() override;

private:
    COrrindaleApp* m_app;
};
