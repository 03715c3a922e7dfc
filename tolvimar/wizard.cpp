#include "tolvimar/wizard.h"

#include "tolvimar/orrindaleapp.h"

BEGIN_MESSAGE_MAP(CWizard, CPropertySheet)
    ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

CWizard::CWizard(COrrindaleApp* app)
    : CPropertySheet("Orrindale"), m_page0(app), m_page4(app), m_page6(app), m_app(app)
{
    SetWizardMode();
    // As the start decided: the devices came from the command line, or the user picks them.
    if (!app->m_cmdInfo.HasPortRun())
        AddPage(&m_page0);
    AddPage(&m_page4);
    AddPage(&m_page6);
}

void CWizard::HideCancel()
{
    if (CWnd* cancel = FindDlgItem(IDCANCEL))
        cancel->ShowWindow(SW_HIDE);
    m_programmingStarted = true;
}

void CWizard::OnCancelCommand()
{
    if (m_programmingStarted)
        return;
    m_app->m_exitCode = 1;
    CPropertySheet::OnCancel();
}
