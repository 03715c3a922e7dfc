/*
 * Builds a wizard page holding one wrapped text in a vertical sizer; its event table is empty. The
 * default constructor makes no window, so Create must follow it, while the constructor taking a
 * wizard does both.
 */
#include "kelvo/dialogs/pagefinish.h"

#include "kelvo/dialogs/regwiz.h"

#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CPageFinish, wxWizardPageSimple);

wxBEGIN_EVENT_TABLE(CPageFinish, wxWizardPageSimple)
wxEND_EVENT_TABLE()

CPageFinish::CPageFinish()
{
    Init();
}

CPageFinish::CPageFinish(CRegWiz* wizard)
{
    Init();
    Create(wizard);
}

CPageFinish::~CPageFinish() = default;

bool CPageFinish::Create(CRegWiz* wizard)
{
    // The text needs an existing parent window, so a failure leaves before any control is made. No
    // neighbouring pages are passed, so the page must be chained to the others separately.
    if (!wxWizardPageSimple::Create(wizard))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return true;
}

void CPageFinish::Init() {}

void CPageFinish::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    // The page owns the sizer from here on, and the text as its child window, so neither is
    // deleted by hand.
    SetSizer(column);
    auto* text = new wxStaticText(
        this, 5105,
        _("\nRegistration complete.\n\nYour account should be active if you selected to enter a "
          "preassigned username and password, and an error did not occur during the "
          "registartion process.\n\nOtherwise, you will receive an email shortly with "
          "registration instructions if you selected to create a new account.\n\nThank you for "
          "registering your product.\n"));
    text->Wrap(300);
    column->Add(text, 0, wxGROW | wxALL, 5);
}

wxBitmap CPageFinish::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CPageFinish::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
