/*
 * Builds the job editor's window and moves its values between members and controls. The caller
 * fills the members before showing the dialog; OnInitDialog pushes them into the controls through
 * validators, the handlers pull them back, and OnOK closes only when CFileTransferEditRules
 * reports nothing missing. Which fields are enabled depends on the live direction choice and on
 * m_archive, so m_archive must be refreshed before UpdateControls runs. The members change while
 * the user works, so they count as the result only after wxID_OK.
 */
#include "kelvo/dialogs/filetransfereditdlg.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/filetransfereditrules.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/prompt.h"
#include "platform/gui/textvalidator.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferEditDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFileTransferEditDlg, wxDialog)
    EVT_INIT_DIALOG(CFileTransferEditDlg::OnInitDialog)
    EVT_CHOICE(CFileTransferEditDlg::ID_DIRECTION, CFileTransferEditDlg::OnDirectionChanged)
    EVT_BUTTON(CFileTransferEditDlg::ID_BROWSE_FOLDER, CFileTransferEditDlg::OnBrowseFolder)
    EVT_BUTTON(wxID_OK, CFileTransferEditDlg::OnOK)
    EVT_CHECKBOX(CFileTransferEditDlg::ID_ARCHIVE, CFileTransferEditDlg::OnArchiveClicked)
    EVT_BUTTON(CFileTransferEditDlg::ID_BROWSE_ARCHIVE, CFileTransferEditDlg::OnBrowseArchiveFolder)
wxEND_EVENT_TABLE()
// clang-format on

CFileTransferEditDlg::CFileTransferEditDlg()
{
    Init();
}

CFileTransferEditDlg::CFileTransferEditDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style)
{
    // Init has to run before Create: CreateControls fills the control pointers, and a later Init
    // would null them and reset the values.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CFileTransferEditDlg::~CFileTransferEditDlg() = default;

bool CFileTransferEditDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                                  const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events of the dialog's controls from travelling up to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Fits the dialog to its contents and makes that its minimum size, so the size passed in does
    // not last; Centre follows because it needs the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

// A job the caller does not fill in starts as an incoming transfer with the mask "*.*" and both
// boxes clear.
void CFileTransferEditDlg::Init()
{
    m_immediate = false;
    m_direction = 0;
    m_archive = false;
    m_folder.clear();
    m_accountName.clear();
    m_remoteEmail.clear();
    m_subject.clear();
    m_mask = "*.*";
    m_archivePath.clear();
    m_userLabel = nullptr;
    m_directionChoice = nullptr;
    m_immediateBox = nullptr;
    m_domainLabel = nullptr;
    m_maskText = nullptr;
    m_remoteEmailText = nullptr;
    m_subjectText = nullptr;
    m_archiveBox = nullptr;
    m_archiveText = nullptr;
    m_archiveButton = nullptr;
}

void CFileTransferEditDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    // The grid fills from left to right, so each of the eight rows must add exactly four cells,
    // with spacers for the unused ones; one cell too few would shift every later label and field.
    // Column 1 takes the extra width when the dialog grows.
    wxFlexGridSizer* grid = new wxFlexGridSizer(8, 4, 0, 0);
    grid->AddGrowableCol(1);
    top->Add(grid, 1, wxGROW | wxALL, 5);
    const int border = wxALL;

    // Row 0: the job's own address.
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Local EMail Address:")), 0,
              wxALIGN_CENTER_VERTICAL | border, 5);
    wxBoxSizer* address = new wxBoxSizer(wxHORIZONTAL);
    m_userLabel = new wxStaticText(this, ID_USER_LABEL, "main_identity");
    if (ShowToolTips())
        m_userLabel->SetToolTip(_("Primary email account bound to transfer"));
    m_userLabel->SetHelpText(_("Primary email account bound to transfer"));
    address->Add(m_userLabel, 0, wxALIGN_CENTER_VERTICAL | border, 5);
    address->Add(new wxStaticText(this, wxID_STATIC, "+"), 0, wxALIGN_CENTER_VERTICAL | border, 5);
    wxTextCtrl* name = new wxTextCtrl(this, ID_ACCOUNT_NAME, wxEmptyString);
    if (ShowToolTips())
        name->SetToolTip(_("unit subaccount name which identifies transfer"));
    name->SetHelpText(_("unit subaccount name which identifies transfer"));
    address->Add(name, 1, wxALIGN_CENTER_VERTICAL | border, 5);
    grid->Add(address, 0, wxGROW | border, 5);
    m_domainLabel = new wxStaticText(this, ID_DOMAIN_LABEL, "@mail.example");
    grid->Add(m_domainLabel, 0, wxALIGN_CENTER_VERTICAL | border, 5);
    grid->AddSpacer(0);

    // Row 1: direction and the immediate box.
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Direction:")), 0,
              wxALIGN_CENTER_VERTICAL | border, 5);
    wxBoxSizer* direction = new wxBoxSizer(wxHORIZONTAL);
    // The index in this list is the value of m_direction: 0 is to the client, 1 to the server.
    // UpdateControls and OnOK test for 1, so a reorder would swap the meaning of a job's
    // direction.
    wxArrayString directions;
    directions.Add(_("Mail Server to PC Client"));
    directions.Add(_("PC Client to Mail Server"));
    m_directionChoice = new wxChoice(this, ID_DIRECTION, wxDefaultPosition, wxDefaultSize, directions);
    direction->Add(m_directionChoice, 0, wxALIGN_CENTER_VERTICAL | border, 5);
    m_immediateBox = new wxCheckBox(this, ID_IMMEDIATE, _("Start transfer when files appear in folder"));
    m_immediateBox->SetValue(false);
    direction->Add(m_immediateBox, 0, wxALIGN_CENTER_VERTICAL | border, 5);
    grid->Add(direction, 0, wxGROW | border, 5);
    grid->AddSpacer(0);
    grid->AddSpacer(0);

    // Row 2: the folder.
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Folder:")), 0, wxALIGN_CENTER_VERTICAL | border, 5);
    wxTextCtrl* folder = new wxTextCtrl(this, ID_FOLDER, wxEmptyString);
    if (ShowToolTips())
        folder->SetToolTip(_("Folder to monitor for files to transfer"));
    folder->SetHelpText(_("Folder to monitor for files to transfer"));
    // Its "..." button beside it.
    auto withButton = [&](wxTextCtrl* field, wxWindow* button) {
        // Shares one grid cell between field and button, then pads the row to four cells; the
        // label must already have been added.
        wxBoxSizer* pair = new wxBoxSizer(wxHORIZONTAL);
        pair->Add(field, 1, wxALIGN_CENTER_VERTICAL);
        pair->Add(CTextRoom::FitButton(button), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
        grid->Add(pair, 0, wxGROW | border, 5);
        grid->AddSpacer(0);
        grid->AddSpacer(0);
    };
    withButton(folder, new wxButton(this, ID_BROWSE_FOLDER, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));

    // Rows 3 to 5: mask, remote address, subject.
    struct Row {
        const char* label;
        int id;
        wxTextCtrl** control;
    } rows[] = {
        {"File Mask:", ID_MASK, &m_maskText},
        {"Remote EMail Address:", ID_REMOTE_EMAIL, &m_remoteEmailText},
        {"Subject:", ID_SUBJECT, &m_subjectText},
    };
    for (const Row& row : rows) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(row.label)), 0,
                  wxALIGN_CENTER_VERTICAL | border, 5);
        *row.control = new wxTextCtrl(this, row.id, wxEmptyString);
        grid->Add(*row.control, 0, wxGROW | border, 5);
        grid->AddSpacer(0);
        grid->AddSpacer(0);
    }

    // Row 6: the archive.
    m_archiveBox = new wxCheckBox(this, ID_ARCHIVE, _("Archive to Folder:"));
    m_archiveBox->SetValue(false);
    grid->Add(m_archiveBox, 0, wxALIGN_CENTER_VERTICAL | border, 5);
    m_archiveText = new wxTextCtrl(this, ID_ARCHIVE_FOLDER, wxEmptyString);
    m_archiveButton = new wxButton(this, ID_BROWSE_ARCHIVE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    withButton(m_archiveText, m_archiveButton);

    // Row 7: OK and Cancel.
    grid->AddSpacer(0);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    grid->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | border, 5);
    grid->AddSpacer(0);
    grid->AddSpacer(0);

    // Each validator holds the address of a member: TransferDataToWindow copies the member to the
    // control and TransferDataFromWindow copies it back. A control without one is skipped by both.
    // For the choice, the int is the selected index.
    folder->SetValidator(KelvoTextValidator(KelvoTextValidator::kAscii, &m_folder));
    name->SetValidator(KelvoTextValidator(KelvoTextValidator::kAsciiAlphanumeric, &m_accountName));
    m_remoteEmailText->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_remoteEmail));
    m_subjectText->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_subject));
    m_immediateBox->SetValidator(wxGenericValidator(&m_immediate));
    m_directionChoice->SetValidator(wxGenericValidator(&m_direction));
    m_maskText->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_mask));
    m_archiveBox->SetValidator(wxGenericValidator(&m_archive));
    m_archiveText->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_archivePath));
}

wxBitmap CFileTransferEditDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CFileTransferEditDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// This handler does not call Skip, so the base dialog's own transfer does not run and the explicit
// TransferDataToWindow is what shows the job.
void CFileTransferEditDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_userLabel->SetLabel(settings.GetGatewayUser());
    m_domainLabel->SetLabel("@" + settings.GetDomain());
    m_directionChoice->SetSelection(0);
    // Comes after the selection of 0, which it replaces with m_direction, and before
    // UpdateControls, which reads the choice; a job with m_direction 1 would otherwise open with
    // its outgoing fields disabled.
    TransferDataToWindow();
    UpdateControls();
    CTextRoom::Refit(this);  // the user and domain shown may need more room than the placeholders
}

void CFileTransferEditDlg::UpdateControls()
{
    if (!m_directionChoice)
        return;
    // Read from the control, not from m_direction, which still holds the old value when the
    // direction has just changed.
    const bool outgoing = m_directionChoice->GetSelection() == 1;
    using Rules = CFileTransferEditRules;
    struct {
        wxWindow* window;
        Rules::Field field;
    } fields[] = {
        {m_remoteEmailText, Rules::kRemoteAddress}, {m_subjectText, Rules::kSubject},
        {m_immediateBox, Rules::kImmediate},        {m_maskText, Rules::kMask},
        {m_archiveBox, Rules::kArchiveBox},         {m_archiveText, Rules::kArchiveFolder},
        {m_archiveButton, Rules::kArchiveButton},
    };
    // Outgoing with m_archive false leaves only the archive folder and its button disabled;
    // incoming disables all seven. Name, direction and folder are not in the table and stay
    // editable.
    for (const auto& f : fields)
        f.window->Enable(Rules::IsEnabled(f.field, outgoing, m_archive));
}

void CFileTransferEditDlg::OnDirectionChanged(wxCommandEvent&)
{
    UpdateControls();
}

void CFileTransferEditDlg::OnArchiveClicked(wxCommandEvent&)
{
    // UpdateControls uses m_archive, so the new tick must reach the member first; without this the
    // folder field would follow the previous state of the box.
    TransferDataFromWindow();
    UpdateControls();
}

void CFileTransferEditDlg::ChooseFolder(wxString& member)
{
    // Pulls in text typed since the last transfer: the picker then receives the current path, and
    // the TransferDataToWindow below, which rewrites every bound field, does not undo other edits.
    TransferDataFromWindow();
    wxString chosen;
    if (KelvoChooseFolder(this, _("Choose a directory"), member, chosen,
                          wxDD_DEFAULT_STYLE | wxRESIZE_BORDER)) {
        // Runs only when the picker reports success; otherwise the typed path stays in both member
        // and field.
        member = chosen;
        TransferDataToWindow();
    }
}

void CFileTransferEditDlg::OnBrowseFolder(wxCommandEvent&)
{
    ChooseFolder(m_folder);
}

void CFileTransferEditDlg::OnBrowseArchiveFolder(wxCommandEvent&)
{
    ChooseFolder(m_archivePath);
}

void CFileTransferEditDlg::OnOK(wxCommandEvent&)
{
    // Validate runs first so that rejected input leaves the dialog open; only after the transfer
    // do the members tested below hold what the user sees.
    if (!Validate() || !TransferDataFromWindow())
        return;
    std::string missing = CFileTransferEditRules::MissingFields(
        ToLatin1(m_accountName), ToLatin1(m_folder), m_directionChoice->GetSelection() == 1,
        ToLatin1(m_remoteEmail), ToLatin1(m_subject));
    if (!missing.empty()) {
        KelvoMessageBox(wxGetTranslation(FromLatin1(missing)), "Message", wxOK | wxCENTRE, this);
        return;
    }
    EndDialog(wxID_OK);
}
