/*
 * Builds a wizard page with a two-way choice and hands the chosen index to the wizard when the
 * user moves forward. Create stores the wizard, creates the window and then fills it.
 * OnPageChanging later reads the radio box and calls SetMethod, so that later steps can ask the
 * wizard for the method.
 */
#include "kelvo/dialogs/pagewelcome.h"

#include "kelvo/dialogs/regwiz.h"

#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CPageWelcome, wxWizardPage);

// clang-format off
wxBEGIN_EVENT_TABLE(CPageWelcome, wxWizardPage)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, CPageWelcome::OnPageChanging)
wxEND_EVENT_TABLE()
// clang-format on

CPageWelcome::CPageWelcome()
{
    Init();
}

CPageWelcome::CPageWelcome(CRegWiz* wizard)
{
    // Init must run before Create, as it clears m_wizard and m_methodBox, which Create sets.
    Init();
    Create(wizard);
}

CPageWelcome::~CPageWelcome() = default;

bool CPageWelcome::Create(CRegWiz* wizard)
{
    m_wizard = wizard;
    if (!wxWizardPage::Create(wizard, wxNullBitmap))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return true;
}

void CPageWelcome::Init()
{
    m_methodBox = nullptr;
    m_method = 0;
    m_next = nullptr;
    m_wizard = nullptr;
}

void CPageWelcome::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* text = new wxStaticText(
        this, 5105,
        _("\nWelcome to the registration wizard.\n\nYou must be a registered user to use this "
          "service.  Select one of the menthods below and then hit Next to continue.\n"));
    text->Wrap(300);
    column->Add(text, 0, wxGROW | wxALL, 5);

    // The order carries the meaning: index 0 matches CRegWiz::Apply and index 1
    // CRegWiz::EnterAssigned, so a new entry must not shift these two.
    const wxString methods[] = {_("&Create a New Account"),
                                _("&Enter a Preassigned Username and Password")};
    m_methodBox = new wxRadioBox(this, ID_METHOD, _("Registration Method"), wxDefaultPosition,
                                 wxDefaultSize, WXSIZEOF(methods), methods, 1, wxRA_SPECIFY_COLS);
    m_methodBox->SetSelection(0);
    m_methodBox->SetValidator(wxGenericValidator(&m_method));
    column->Add(m_methodBox, 0, wxGROW | wxALL, 5);
}

wxBitmap CPageWelcome::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CPageWelcome::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

void CPageWelcome::OnPageChanging(wxWizardEvent& event)
{
    // The direction is true for forward; a backward move would leave the wizard's method as it
    // was.
    if (!event.GetDirection())
        return;
    m_method = m_methodBox->GetSelection();
    if (m_wizard)
        m_wizard->SetMethod(m_method);
}
