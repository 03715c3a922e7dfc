// The firmware wizard's sheet, "Orrindale" in wizard mode: the selection page (only when the
// command line gave no ports to update), the progress page and the results page. Cancel before
// programming ends the program with 1; once programming has started the sheet has no Cancel and
// ignores the command, so the window cannot be closed while devices are being updated.
#pragma once

#include "platform/mfc/propertysheet.h"
#include "tolvimar/page0.h"
#include "tolvimar/page4.h"
#include "tolvimar/page6.h"

class COrrindaleApp;

class CWizard : public CPropertySheet {
    DECLARE_MESSAGE_MAP()
public:
    explicit CWizard(COrrindaleApp* app);

    // Hides Cancel and notes that programming has started.
    void HideCancel();
    bool ProgrammingStarted() const { return m_programmingStarted; }
    COrrindaleApp* App() const { return m_app; }

    CPage0 m_page0;
    CPage4 m_page4;
    CPage6 m_page6;

protected:
    afx_msg void OnCancelCommand();

private:
    COrrindaleApp* m_app;
    bool m_programmingStarted = false;
};
