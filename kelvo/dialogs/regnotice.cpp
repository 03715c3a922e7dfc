/*
 * Shows a read-only text that is put together from the settings when the dialog opens. Create
 * builds an empty text control whose validator points at m_notice; OnInitDialog then has
 * NoticeText fill in the product and company details and transfers the result to the control. The
 * buttons have no handlers here, so wxDialog's own handling ends the dialog with wxID_OK or
 * wxID_CANCEL, and that result tells the caller which was pressed.
 */
#include "kelvo/dialogs/regnotice.h"

#include "kelvo/core/registry.h"
#include "platform/gui/textvalidator.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(CRegNotice, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CRegNotice, wxDialog)
    EVT_INIT_DIALOG(CRegNotice::OnInitDialog)
wxEND_EVENT_TABLE()
// clang-format on

CRegNotice::CRegNotice()
{
    Init();
}

CRegNotice::CRegNotice(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CRegNotice::~CRegNotice() = default;

bool CRegNotice::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Fits the dialog around the 400 by 350 text control and the buttons and makes that its
    // minimum size, in place of the size passed in.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CRegNotice::Init()
{
    m_notice.clear();
}

void CRegNotice::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* text = new wxTextCtrl(this, ID_TEXT, wxEmptyString, wxDefaultPosition, wxSize(400, 350),
                                wxTE_MULTILINE | wxTE_READONLY);
    // The validator works on m_notice by address, so the text can be set after the control exists.
    text->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_notice));
    AfxShowScrollBars(text);
    // Proportion 1 gives the text the extra height when the dialog is enlarged; the button row
    // below has 0 and keeps its own.
    column->Add(text, 1, wxGROW | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap CRegNotice::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CRegNotice::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Uses nothing but its arguments, so it can be called without a dialog. An empty argument just
// leaves a gap: with no regTel the third way ends at "By phone at ".
wxString CRegNotice::NoticeText(const wxString& appName, const wxString& companyName,
                                const wxString& regUrl, const wxString& regTel)
{
    wxString text;
    text << "Thank you for choosing " << appName << "(tm).  " << appName
         << " provides the fastest, most reliable, on-demand access to wireless e-mail "
            "information in the world.\n\n"
         << "All E-Mail content downloads are charged on a monthly basis.\n\n"
         << "You must be a registered user with " << companyName
         << " to use this E-Mail service."
         << "\n\n"
         << "If you have already registered with " << companyName << " for E-Mail service "
         << "and received a user "
         << "logon id and password from them then hit CANCEL and enter this information in the "
            "Account "
         << "Information dialog under the E-Mail Gateway tab accessed through the "
         << "Options/Settings menu selection."
         << "\n\n"
         << "You can register this product through one of the following methods:"
         << "\n\n"
         << "1. Configure your Connection Information under the Connection tab accessed "
            "through "
         << "the Options/Settings menu, then select \"Registration Wizard\" from the Program "
            "menu."
         << "\n\n"
         << "2. On line at " << regUrl << "\n\n"
         << "3. By phone at " << regTel << "\n\n"
         << "Thank you for choosing " << appName << ".";
    return text;
}

void CRegNotice::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_notice = NoticeText(settings.GetAppName(), settings.Agent.CompanyName,
                          settings.Agent.RegUrl, settings.Agent.RegTel);
    // The event is not skipped, so the base class does not make this transfer; without the call
    // the control would stay empty.
    TransferDataToWindow();
}
