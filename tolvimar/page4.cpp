/*
 * Starts the update of the application's devices when the page first becomes active, then copies a
 * progress snapshot to the bar and the status line on each timer tick until the devices have
 * finished. m_started keeps a second activation from starting the workers again and tells OnCancel
 * whether there is anything to stop.
 */
#include "tolvimar/page4.h"

#include "platform/mfc/progressctrl.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/resource.h"
#include "tolvimar/wizard.h"

BEGIN_MESSAGE_MAP(CPage4, CPropertyPage)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CPage4::CPage4(COrrindaleApp* app) : CPropertyPage(IDD_PROGRESS), m_app(app) {}

BOOL CPage4::OnSetActive()
{
    CWizard* wizard = static_cast<CWizard*>(GetSheet());
    wizard->SetWizardButtons(PSWIZB_DISABLEDFINISH);
    wizard->HideCancel();
    SetTimer(kTimer, 1000);
    m_lowest = 100;
    CProgressCtrl* bar = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS));
    bar->SetRange(0, 100);
    bar->SetPos(0);
    SetDlgItemText(IDC_STATUS, "Handshaking");
    if (!m_started) {
        m_started = true;
        std::string hex = m_app->HexFile();
        bool boot = m_app->m_cmdInfo.m_bootCode != 0;
        for (CFlashDevice* d : m_app->Devices())
            StartDeviceUpdate(d, hex, boot);
    }
    return CPropertyPage::OnSetActive();
}

void CPage4::OnTimer(UINT_PTR id)
{
    if (id != kTimer)
        return;
    ProgressSnapshot snap = TakeProgressSnapshot(m_app->Devices());
    m_lowest = snap.lowest;
    CProgressCtrl* bar = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS));
    SetDlgItemText(IDC_STATUS, snap.text.c_str());
    bar->SetPos(snap.lowest);
    if (snap.allFinished) {
        // Without this a later tick would write the snapshot's text over the final one.
        KillTimer(kTimer);
        SetDlgItemText(IDC_STATUS, "Programming Complete");
        bar->SetPos(100);
        GetSheet()->SetWizardButtons(m_app->m_cmdInfo.m_results ? PSWIZB_NEXT : PSWIZB_FINISH);
    }
}

void CPage4::OnCancel()
{
    // The workers are waited for before the base class handles the cancel.
    if (m_started)
        AbortAndWait(m_app->Devices());
    CPropertyPage::OnCancel();
}
