#include "tarnwick/infopage.h"

#include "tarnwick/resource.h"

IMPLEMENT_DYNCREATE(CInfoPage, CPropertyPage)

CInfoPage::CInfoPage() : CPropertyPage((TarnwickAddResources(), IDD_VERSION))
{
    m_psp.dwFlags &= ~PSP_HASHELP;
}
