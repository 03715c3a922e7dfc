/*
 * Loads the licence while the page is being constructed and derives the wizard's buttons from the
 * radio choice. OnSetActive pushes a cleared choice out to the controls, and a click pulls the new
 * choice back in through DoDataExchange before the buttons are set.
 */
#include "dialprep/licensepage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/installerend.h"
#include "dialprep/resource.h"
#include "platform/common/root.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/propertysheet.h"

BEGIN_MESSAGE_MAP(CLicensePage, CPropertyPage)
    ON_BN_CLICKED(IDC_LICENSE_ACCEPT, OnChoiceClicked)
    ON_BN_CLICKED(IDC_LICENSE_DECLINE, OnChoiceClicked)
END_MESSAGE_MAP()

CLicensePage::CLicensePage() : CPropertyPage((DialprepAddResources(), IDD_LICENSE))
{
    std::string bytes;
    if (!platform::ReadFile("license.txt", bytes)) {
        AfxMessageBox("Fatal Error: Could not open license file.", MB_ICONSTOP);
        EndInstaller();
    }
    m_text = LicenseText(bytes).c_str();
}

std::string CLicensePage::LicenseText(const std::string& bytes)
{
    std::string text;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // A line runs up to the LF, or to the end of the bytes when no LF is left. "a\nb" becomes
        // "a\r\nb\r\n", while a file ending in LF gains no extra empty line, because the loop
        // stops once at reaches the size.
        std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line + "\r\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return text;
}

void CLicensePage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_LICENSE_TEXT, m_text);
    // The radio value is the index within the group that starts at the accept button, which is why
    // the Choice values are 0, 1 and -1 for none.
    DDX_Radio(dx, IDC_LICENSE_ACCEPT, m_choice);
}

void CLicensePage::SetButtons(DWORD flags)
{
    m_buttons = flags;
    if (GetSheet())
        GetSheet()->SetWizardButtons(flags);
}

BOOL CLicensePage::OnSetActive()
{
    // The choice is cleared before UpdateData(FALSE) so that the controls show it cleared as well.
    m_choice = ChoiceNone;
    if (GetSafeHwnd())
        UpdateData(FALSE);
    SetButtons(PSWIZB_BACK);
    // Without its window (the page driven directly) there are no controls to fill.
    return GetSafeHwnd() ? CPropertyPage::OnSetActive() : TRUE;
}

void CLicensePage::OnChoiceClicked()
{
    // Without a window, m_choice counts as it stands.
    if (GetSafeHwnd())
        UpdateData(TRUE);
    // Declining after accepting takes Next away again: only an accepted licence goes on.
    SetButtons(m_choice == ChoiceAccept ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
}
