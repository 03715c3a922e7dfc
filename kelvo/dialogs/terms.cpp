/*
 * Shows the licence text with a two-way choice and turns the answer into the modal result.
 * OnInitDialog reads the file into m_terms and pushes it, with the stored choice, into the
 * controls through their validators. OnOK pulls the choice back and closes with wxID_OK only for
 * agreement, so a caller needs nothing but the return value of ShowModal.
 */
#include "kelvo/dialogs/terms.h"

#include "kelvo/clients/mozillabase.h"
#include "platform/gui/textvalidator.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/textfile.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CTerms, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CTerms, wxDialog)
    EVT_INIT_DIALOG(CTerms::OnInitDialog)
    EVT_BUTTON(wxID_OK, CTerms::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CTerms::CTerms()
{
    Init();
}

CTerms::CTerms(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
               const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CTerms::~CTerms() = default;

bool CTerms::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                    const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CTerms::Init()
{
    m_terms.clear();
    // 0 is the index of the refusing choice, so the dialog starts out as not agreed.
    m_agreement = 0;
}

void CTerms::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* text = new wxTextCtrl(this, ID_TEXT, wxEmptyString, wxDefaultPosition, wxSize(400, 300),
                                wxTE_MULTILINE);
    text->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_terms));
    AfxShowScrollBars(text);
    column->Add(text, 1, wxGROW | wxALL, 5);

    // The order matters: the validator stores the index of the chosen entry in m_agreement, and
    // OnOK takes 1 as agreement.
    const wxString choices[] = {_("I do NOT agree to these terms and conditions"),
                                _("I have read and agree to these terms and conditions")};
    auto* agreement = new wxRadioBox(this, ID_AGREEMENT, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, WXSIZEOF(choices), choices, 1,
                                     wxRA_SPECIFY_COLS);
    agreement->SetSelection(0);
    agreement->SetValidator(wxGenericValidator(&m_agreement));
    column->Add(agreement, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap CTerms::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CTerms::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

wxString CTerms::TermsPath()
{
    wxFileName path;
    // AssignDir takes the whole string as a folder, with or without a closing separator, so its
    // last part is not mistaken for a file name.
    path.AssignDir(wxString::FromUTF8(CMozillaBase::GetProgramFolder()));
    path.SetFullName("license.txt");
    return path.GetFullPath();
}

// wxTextFile drops the line ends and the loop puts "\n" after each line, so "a\r\nb" comes back as
// "a\nb\n". An empty file gives an empty text, not the missing-file message.
wxString CTerms::LoadTerms(const wxString& path)
{
    wxTextFile file;
    // The existence test comes first because a failing Open would also report the error through
    // wxWidgets' log.
    if (!wxFileExists(path) || !file.Open(path))
        return "Missing License File.";
    wxString terms;
    for (size_t i = 0; i < file.GetLineCount(); ++i)
        terms << file.GetLine(i) << "\n";
    file.Close();
    return terms;
}

// The event is not skipped, so the library's own transfer does not run and the one here is needed
// to fill the controls.
void CTerms::OnInitDialog(wxInitDialogEvent&)
{
    m_terms = LoadTerms(TermsPath());
    TransferDataToWindow();
}

void CTerms::OnOK(wxCommandEvent&)
{
    TransferDataFromWindow();
    // EndModal closes the dialog directly, without the library's OK handling; it requires that the
    // dialog was opened with ShowModal.
    EndModal(m_agreement == 1 ? wxID_OK : wxID_CANCEL);
}
