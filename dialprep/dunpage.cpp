/*
 * Collects a provider, a modem and, for Pactor, a call sign and radio, then makes the entry.
 * OnSetActive refills the lists on each visit, and OnSelchangeProvider derives the provider type
 * that the later checks rely on. Next and the begin button meet in Install, which validates, locks
 * the page and calls MakeEntry. Cancel can arrive while that runs, so the port's cancelled state
 * is checked again after the work returns.
 */
#include "dialprep/dunpage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/dunentrynt4.h"
#include "dialprep/duntable.h"
#include "dialprep/dunentrynt5.h"
#include "dialprep/installerend.h"
#include "dialprep/modemregistry.h"
#include "dialprep/resource.h"
#include "platform/dialup/dialup.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/propertysheet.h"
#include "platform/mfc/winapp.h"
#include "platform/system/version.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CDUNPage, CPropertyPage)
    ON_CBN_SELCHANGE(IDC_DUN_PROVIDER, OnSelchangeProvider)
END_MESSAGE_MAP()

namespace {

// Returns 0 when the version cannot be read, which MakeEntry treats like version 4.
int MajorVersion()
{
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v))
        return 0;
    return static_cast<int>(v.dwMajorVersion);
}

}  // namespace

// The comma expression registers the templates before the base constructor receives the template's
// id; a call in the body would come too late.
CDUNPage::CDUNPage() : CPropertyPage((DialprepAddResources(), IDD_DUN)) {}

void CDUNPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_DUN_CALLSIGN, m_callSign);
    // MFC expects a DDV call directly after the DDX call of the same control, so that a failed
    // check puts the focus back there.
    DDV_MaxChars(dx, m_callSign, kMaxCallSign);
    DDX_CBIndex(dx, IDC_DUN_MODEM, m_modemIndex);
    DDX_CBIndex(dx, IDC_DUN_PROVIDER, m_providerIndex);
    DDX_CBIndex(dx, IDC_DUN_RADIO, m_radioIndex);
}

BOOL CDUNPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    static_cast<CEdit*>(GetDlgItem(IDC_DUN_CALLSIGN))->LimitText(kMaxCallSign);
    if (CWinApp* app = AfxGetApp())
        m_callSign = app->GetProfileString("nokwen", "call", "");
    // The base class has already filled the controls, before the stored call sign was loaded, so
    // they are filled again.
    UpdateData(FALSE);
    return TRUE;
}

bool CDUNPage::ListModems(std::vector<std::string>& names)
{
    names.clear();
    DWORD size = 0, count = 0;
    // The first call passes no buffer and only asks for the size, so "too small" is the expected
    // answer. Size 0 means no devices, which counts as success with an empty list.
    DWORD rc = RasEnumDevicesA(nullptr, &size, &count);
    if (rc != 0 && rc != ERROR_BUFFER_TOO_SMALL)
        return false;
    if (size == 0)
        return true;
    // The extra element covers a size that is no whole multiple: two and a half records give three
    // elements. It also ensures that devices[0] exists.
    std::vector<RASDEVINFOA> devices(size / sizeof(RASDEVINFOA) + 1);
    std::memset(devices.data(), 0, devices.size() * sizeof(RASDEVINFOA));
    // RAS reads the structure version from the first element only.
    devices[0].dwSize = sizeof(RASDEVINFOA);
    size = static_cast<DWORD>(devices.size() * sizeof(RASDEVINFOA));
    if (RasEnumDevicesA(devices.data(), &size, &count) != 0)
        return false;
    for (DWORD i = 0; i < count && i < devices.size(); ++i)
        if (std::strcmp(devices[i].szDeviceType, RASDT_Modem) == 0)
            names.push_back(devices[i].szDeviceName);
    return true;
}

BOOL CDUNPage::OnSetActive()
{
    GetSheet()->SetWizardButtons(PSWIZB_NEXT);
    m_radioIndex = 0;
    m_providerIndex = -1;
    m_modemIndex = -1;

    CComboBox* providers = static_cast<CComboBox*>(GetDlgItem(IDC_DUN_PROVIDER));
    providers->ResetContent();
    for (int i = 0; i < m_providers.GetProviderCount(); ++i)
        providers->AddString(m_providers.GetProvider(i).name.c_str());
    // Restores the earlier choice, or -1 when the name is not listed. The position also indexes
    // m_providers, so the box must keep the order in which names were added.
    m_providerIndex =
        providers->FindStringExact(-1, CDunTable::GetChosenEntryName().c_str());

    CComboBox* radios = static_cast<CComboBox*>(GetDlgItem(IDC_DUN_RADIO));
    radios->ResetContent();
    for (int i = 0; i < m_providers.GetRadioCount(); ++i)
        radios->AddString(m_providers.GetRadio(i).name.c_str());

    std::vector<std::string> modems;
    // An empty list does not end the installer here: the index stays -1 and CheckChoice keeps the
    // page.
    if (!ListModems(modems)) {
        AfxMessageBox("No Modems found! Start Over", MB_ICONSTOP);
        EndInstaller();
    }
    CComboBox* modemList = static_cast<CComboBox*>(GetDlgItem(IDC_DUN_MODEM));
    modemList->ResetContent();
    for (const std::string& m : modems)
        modemList->AddString(m.c_str());
    m_modemIndex = modemList->FindStringExact(-1, CDunTable::GetChosenModemName().c_str());

    // Must come before OnSelchangeProvider, which reads the controls back and would otherwise
    // overwrite the indexes just found.
    UpdateData(FALSE);
    OnSelchangeProvider();
    return CPropertyPage::OnSetActive();
}

void CDUNPage::OnSelchangeProvider()
{
    UpdateData(TRUE);
    // With no provider selected, the type and the visibility of the Pactor controls stay as they
    // were.
    if (m_providerIndex < 0 || m_providerIndex >= m_providers.GetProviderCount())
        return;
    m_providerType = m_providers.GetProvider(m_providerIndex).type;
    if (m_providerType == PROVIDER_PTC)
        ShowPactorControls();
    else
        HidePactorControls();
    Invalidate();
}

void CDUNPage::ShowPactorControls()
{
    for (int id : {IDC_DUN_CALLSIGN, IDC_DUN_RADIO, IDC_DUN_CALLSIGN_LABEL, IDC_DUN_RADIO_LABEL})
        GetDlgItem(id)->ShowWindow(SW_SHOW);
}

void CDUNPage::HidePactorControls()
{
    for (int id : {IDC_DUN_CALLSIGN, IDC_DUN_RADIO, IDC_DUN_CALLSIGN_LABEL, IDC_DUN_RADIO_LABEL})
        GetDlgItem(id)->ShowWindow(SW_HIDE);
}

// The call sign counts only for Pactor, where "AB" is refused and "ABC" passes; other providers
// may leave it empty.
const char* CDUNPage::CheckChoice(int modemIndex, int providerIndex, int providerType,
                                  const std::string& callSign)
{
    if (modemIndex < 0 || providerIndex < 0)
        return "A provider and modem must be selected before continuing";
    if (providerType == PROVIDER_PTC && callSign.size() < 3)
        return "Your call sign must be 3 letters of more.";
    return nullptr;
}

void CDUNPage::MakeEntry(CModemPort& port, const std::string& modemName,
                         const std::string& providerName, const std::string& callSign,
                         int radioIndex, int providerType)
{
    // The temporaries exist only for their constructors' work. Major version 4 covers NT 4 and the
    // 9x family, 5 and up the later systems.
    if (MajorVersion() <= 4)
        CDunEntryNT4(modemName, providerName, callSign, radioIndex);
    else
        CDunEntryNT5(modemName, providerName, callSign, radioIndex);
    if (providerType != PROVIDER_PTC)
        return;
    // A controller whose port cannot be used has been reported; the entry stays and the call
    // sign is kept, but there is nothing to send the init to.
    const bool portReady = port.SetPactorSerialSpeed(modemName);
    // Tested apart from portReady: a port that merely failed still gets the call sign saved, a
    // cancelled one does not.
    if (port.Cancelled())
        return;
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileString("nokwen", "call", callSign.c_str());
    // Reads back the text that the builder stored for this modem, so the entry must be made first.
    std::string init = CModemRegistry::GetUserInitByName(modemName);
    if (portReady && !init.empty())
        port.SendInitToModem(init);
}

bool CDUNPage::Install()
{
    // Messages are handled during the controller's waits, so a click can re-enter here while the
    // outer call is still running.
    if (m_busy)
        return false;
    // Fails when the call sign breaks the length check; MFC has then already told the user.
    if (!UpdateData(TRUE))
        return false;
    if (const char* message = CheckChoice(m_modemIndex, m_providerIndex, m_providerType,
                                          m_callSign.GetString())) {
        AfxMessageBox(message);
        return false;
    }
    // Disabled only after the checks, so a refused choice leaves the button usable.
    GetDlgItem(IDC_DUN_BEGIN)->EnableWindow(FALSE);
    CString provider, modem;
    static_cast<CComboBox*>(GetDlgItem(IDC_DUN_PROVIDER))->GetLBText(m_providerIndex, provider);
    static_cast<CComboBox*>(GetDlgItem(IDC_DUN_MODEM))->GetLBText(m_modemIndex, modem);
    // The sheet's buttons are held while the entry is made and the controller prepared: its
    // one-second waits handle clicks, and a second Next must not start all this again.
    m_busy = true;
    GetSheet()->SetWizardButtons(0);
    try {
        MakeEntry(m_port, modem.GetString(), provider.GetString(), m_callSign.GetString(),
                  m_radioIndex, m_providerType);
    } catch (...) {
        // Without this an exception would leave the page refusing every later attempt.
        m_busy = false;
        GetSheet()->SetWizardButtons(PSWIZB_NEXT);
        throw;
    }
    m_busy = false;
    // After a cancel the sheet's buttons stay held and the page reports no success.
    if (m_port.Cancelled())
        return false;
    GetSheet()->SetWizardButtons(PSWIZB_NEXT);
    return true;
}

// -1 tells the sheet to stay on this page.
LRESULT CDUNPage::OnWizardNext()
{
    if (!Install())
        return -1;
    return CPropertyPage::OnWizardNext();
}

void CDUNPage::OnOK()
{
    Install();
    if (!m_port.Cancelled())
        GetSheet()->SetWizardButtons(PSWIZB_NEXT);
}

void CDUNPage::OnCancel()
{
    // This can run inside Install's own call, so the port is cancelled first; MakeEntry and
    // Install then see it when their work returns.
    m_port.Cancel();
    CPropertyPage::OnCancel();
}
