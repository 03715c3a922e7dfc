#include "tarnwick/advancedpage.h"

#include "tarnwick/resource.h"

IMPLEMENT_DYNCREATE(CAdvancedPage, CPropertyPage)

CAdvancedPage::CAdvancedPage() : CPropertyPage((TarnwickAddResources(), IDD_ADVANCED))
{
    m_psp.dwFlags &= ~PSP_HASHELP;
}
