/*
 * Asks for the connection method and acts on it when the page is left forward. Init sets the
 * defaults, Create makes the window and then the controls, and OnPageChanging reads the selection
 * and runs the follow-up dialogs before the wizard moves on. The previous and next pages are plain
 * pointers that have to be set through SetPrev and SetNext.
 */
#include "kelvo/dialogs/pagenetwork.h"

#include "kelvo/clients/register.h"
#include "kelvo/dialogs/regwiz.h"
#include "kelvo/dialogs/rundialprep.h"
#include "kelvo/settings/serversettingssheet.h"

#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CPageNetwork, wxWizardPage);

// clang-format off
wxBEGIN_EVENT_TABLE(CPageNetwork, wxWizardPage)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, CPageNetwork::OnPageChanging)
    EVT_RADIOBOX(CPageNetwork::ID_CONNECTION, CPageNetwork::OnConnectionMethod)
wxEND_EVENT_TABLE()
// clang-format on

CPageNetwork::CPageNetwork()
{
    Init();
}

CPageNetwork::CPageNetwork(CRegWiz* wizard)
{
    Init();
    Create(wizard);
}

CPageNetwork::~CPageNetwork() = default;

bool CPageNetwork::Create(CRegWiz* wizard)
{
    m_wizard = wizard;
    if (!wxWizardPage::Create(wizard, wxNullBitmap))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return true;
}

// Must run before Create: CreateControls takes its initial selection from m_connection, and a
// later call would clear the control and wizard pointers.
void CPageNetwork::Init()
{
    m_connectionBox = nullptr;
    m_note = nullptr;
    m_connection = NetworkConnection;
    m_prev = nullptr;
    m_next = nullptr;
    m_wizard = nullptr;
}

void CPageNetwork::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* text = new wxStaticText(
        this, 5105,
        _("\nHow do you connect to the Internet? \n\nYou must have a connection to the Internet "
          "to complete the registartion. Select a method below and hit Next to continue."));
    text->Wrap(300);
    column->Add(text, 0, wxGROW | wxALL, 5);

    // The order must match the enum in the class, because the selected index is compared with its
    // values: "Network Connection" is entry 2, as is NetworkConnection.
    const wxString connections[] = {_("&Satellite Phone"), _("&Pactor Modem"),
                                    _("&Network Connection"), _("&Already Configured"),
                                    _("To be Configured &Later")};
    m_connectionBox = new wxRadioBox(this, ID_CONNECTION, _("Connection Method"),
                                     wxDefaultPosition, wxDefaultSize, WXSIZEOF(connections),
                                     connections, 1, wxRA_SPECIFY_COLS);
    m_connectionBox->SetSelection(m_connection);
    // The validator keeps a pointer to m_connection and copies between it and the box when the
    // page's data is transferred, so it has to be a member and not a local.
    m_connectionBox->SetValidator(wxGenericValidator(&m_connection));
    column->Add(m_connectionBox, 0, wxGROW | wxALL, 5);

    // Starts out visible, which fits the default selection, NetworkConnection.
    m_note = new wxStaticText(this, 5105,
                              _("You must be connected to the Internet to complete the "
                                "registration process.  Make sure you have an active internet "
                                "connection before continuing."));
    m_note->Wrap(300);
    column->Add(m_note, 0, wxGROW | wxALL, 5);
}

wxBitmap CPageNetwork::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CPageNetwork::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

void CPageNetwork::OnConnectionMethod(wxCommandEvent& event)
{
    // The note's place stays reserved: the layout is not recomputed.
    m_note->Show(event.GetSelection() == NetworkConnection);
}

void CPageNetwork::OnPageChanging(wxWizardEvent& event)
{
    // The direction is false when going back, and then nothing is run.
    if (!event.GetDirection())
        return;
    // Read straight from the box, so the tests below do not depend on the validator having run.
    m_connection = m_connectionBox->GetSelection();
    if (m_connection == SatellitePhone || m_connection == PactorModem)
        RunDialPrep();

    // A page created without a wizard falls back to the account application.
    int method = m_wizard ? m_wizard->GetMethod() : CRegWiz::Apply;
    if (method == CRegWiz::Apply) {
        // Constructing the object is the whole call; it is destroyed again at the end of this
        // block.
        CRegister application(this);
    } else {
        CServerSettingsSheet sheet(this, 10046, _("Settings"), wxDefaultPosition, wxDefaultSize,
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        // The restriction is set before the access check and before the sheet is shown. If
        // CheckAccess returns false the sheet does not appear, and the page change is still not
        // vetoed.
        sheet.SetRestricted(true);
        if (sheet.CheckAccess())
            sheet.ShowModal();
    }
}
