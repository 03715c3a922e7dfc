/*
 * Supplies the default behaviour of a page, which its sheet drives through virtual hooks. Becoming
 * active and being left move data between controls and members. Unless overridden, the remaining
 * hooks agree to whatever the sheet asks.
 */
#include "platform/mfc/propertypage.h"

#include "platform/mfc/propertysheet.h"
#include "platform/mfc/resources.h"

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage()
{
    m_psp.dwSize = sizeof m_psp;
}

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId)
    : CDialog(templateId), m_captionId(captionId)
{
    m_psp.dwSize = sizeof m_psp;
}

CPropertyPage::~CPropertyPage()
{
    // Detaches the page first, so a page destroyed before its sheet leaves no dangling pointer
    // there.
    if (m_pSheet)
        m_pSheet->RemovePage(this);
}

CString CPropertyPage::GetCaption() const
{
    if (m_captionId)
        if (const char* s = AfxFindString(m_captionId))
            return CString(s);
    // Reached when there is no caption id or its string is not registered.
    return CString(Template().caption);
}

BOOL CPropertyPage::OnSetActive()
{
    if (m_firstActive)
        m_firstActive = false;
    else
        UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive()
{
    return UpdateData(TRUE);
}

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::OnQueryCancel()
{
    return TRUE;
}

BOOL CPropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

LRESULT CPropertyPage::OnWizardBack()
{
    return 0;
}

LRESULT CPropertyPage::OnWizardNext()
{
    return 0;
}

BOOL CPropertyPage::OnWizardFinish()
{
    return TRUE;
}

void CPropertyPage::SetModified(BOOL changed)
{
    // Does nothing before the sheet has a window or when it has no Apply button.
    if (m_pSheet && m_pSheet->m_hWnd)
        if (CWnd* apply = m_pSheet->FindDlgItem(ID_APPLY_NOW))
            apply->EnableWindow(changed);
}
