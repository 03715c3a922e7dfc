/*
 * Builds the wizard's sheet: sets the help and header flags of its pages, then adds seven of them
 * in the order Next walks through.
 */
#include "dialprep/nokwendlg.h"

IMPLEMENT_DYNAMIC(CNokwenDlg, CPropertySheet)

CNokwenDlg::CNokwenDlg(LPCTSTR caption) : CPropertySheet(caption)
{
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{
             &m_welcome, &m_license, &m_probe, &m_floppy, &m_install, &m_dun, &m_finish,
             &m_hardware}) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
        page->m_psp.dwFlags |= PSP_HIDEHEADER;
    }
    m_psh.dwFlags &= ~PSH_HASHELP;
    m_psh.dwFlags |= PSH_WIZARD97;
    SetWizardMode();
    AddPage(&m_welcome);
    AddPage(&m_license);
    AddPage(&m_hardware);
    AddPage(&m_probe);
    AddPage(&m_install);
    AddPage(&m_dun);
    AddPage(&m_finish);
    // Both pointers are to members, so they last as long as the sheet.
    m_probe.SetFollowingPages(&m_install, &m_dun);
}
