// The progress page: starts one worker per device and follows them once a second (timer 1),
// showing the progress of the device furthest behind; Next once every device has its result.
#pragma once

#include "platform/mfc/propertypage.h"

class COrrindaleApp;

class CPage4 : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    explicit CPage4(COrrindaleApp* app);

    BOOL OnSetActive() override;
    // A cancel that reaches the page all the same stops every update and waits for the results.
    void OnCancel() override;

    int m_lowest = 100;
    static const UINT_PTR kTimer = 1;

protected:
    afx_msg void OnTimer(UINT_PTR id);

private:
    COrrindaleApp* m_app;
    bool m_started = false;
};
