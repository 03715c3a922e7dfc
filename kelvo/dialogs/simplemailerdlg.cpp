/*
 * Lays out the mail form in code and turns what the user typed into one message string. Text moves
 * between the controls and the string members through validators: OnInitDialog sets the members
 * before the library copies them into the controls, and OnSend copies them back before it reads
 * them. BuildMessage and OneLine use no member state, so the text depends on their arguments
 * alone. The result stays in m_message for the code that opened the dialog.
 */
#include "kelvo/dialogs/simplemailerdlg.h"

#include "kelvo/core/maildate.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSimpleMailerDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSimpleMailerDlg, wxDialog)
    EVT_INIT_DIALOG(CSimpleMailerDlg::OnInitDialog)
    EVT_BUTTON(wxID_OK, CSimpleMailerDlg::OnSend)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

const char kSection[] = "simplemailer";
const char kSenderKey[] = "eaddr";

}  // namespace

// Leaves the window uncreated: whoever uses this constructor has to call Create before the dialog
// can be shown.
CSimpleMailerDlg::CSimpleMailerDlg()
{
    Init();
}

CSimpleMailerDlg::CSimpleMailerDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                   const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CSimpleMailerDlg::~CSimpleMailerDlg() = default;

bool CSimpleMailerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                              const wxPoint& pos, const wxSize& size, long style)
{
    // The extra style keeps command events of the controls from travelling on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // The sizer's minimum becomes the smallest size of the dialog, so this has to follow
    // CreateControls, and centring has to follow the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CSimpleMailerDlg::Init()
{
    m_body.clear();
    m_from.clear();
    m_subject.clear();
    m_to.clear();
    m_message.clear();
}

void CSimpleMailerDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxGROW | wxALL, 5);
    wxFlexGridSizer* grid = new wxFlexGridSizer(3, 2, 0, 0);
    row->Add(grid, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    struct Field {
        const char* label;
        int id;
        wxString* member;
    } fields[] = {
        {"From:", ID_FROM, &m_from},
        {"To:", ID_TO, &m_to},
        {"Subject:", ID_SUBJECT, &m_subject},
    };
    for (const Field& f : fields) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(f.label)), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        wxTextCtrl* text = new wxTextCtrl(this, f.id, wxEmptyString, wxDefaultPosition,
                                          wxSize(350, -1));
        // SetValidator keeps a clone of the temporary, but the clone still points at the dialog's
        // own string, so that member must live as long as the control.
        text->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, f.member));
        grid->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }
    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxButton* send = new wxButton(this, wxID_OK, _("Send"));
    send->SetDefault();
    buttons->Add(send, 0, wxGROW | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, wxGROW | wxALL, 5);

    wxTextCtrl* body = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition,
                                      wxSize(500, 300), wxTE_MULTILINE);
    body->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_body));
    AfxShowScrollBars(body);
    // Proportion 1 gives the body all the extra height when the dialog grows, since the row above
    // was added with 0.
    top->Add(body, 1, wxGROW | wxALL, 5);
}

wxBitmap CSimpleMailerDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CSimpleMailerDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

wxString CSimpleMailerDlg::OneLine(const wxString& text)
{
    wxString line = text;
    // Each character is replaced by itself, so a CR LF pair leaves two blanks: "a\r\nb" becomes
    // "a", two blanks, "b".
    line.Replace("\r", " ");
    line.Replace("\n", " ");
    return line;
}

wxString CSimpleMailerDlg::BuildMessage(const wxString& to, const wxString& from,
                                        const wxString& subject, const wxString& body,
                                        int64_t seconds)
{
    // The body goes in as typed, without OneLine, because its line breaks come after the empty
    // line that ends the headers.
    return "To: " + OneLine(to) + "\n" + "From: " + OneLine(from) + "\n" + "Date: " +
           wxString::FromAscii(FormatMailDate(seconds).c_str()) + "\n" + "Subject: " +
           OneLine(subject) + "\n" + "\n" + body + "\n";
}

void CSimpleMailerDlg::OnInitDialog(wxInitDialogEvent& event)
{
    CRegistry settings;
    m_from = m_settings.ReadString(kSection, kSenderKey,
                                   settings.GetGatewayUser() + "@" + settings.GetDomain());
    m_to.clear();
    m_subject.clear();
    m_body.clear();
    event.Skip();  // the library's handling moves the members into the controls
}

void CSimpleMailerDlg::OnSend(wxCommandEvent&)
{
    // This handler stands in for the library's own OK handling, so it has to validate and copy the
    // controls into the members itself; a return before EndModal leaves the dialog open with the
    // text in place.
    if (!Validate() || !TransferDataFromWindow())
        return;
    if (!m_to.Contains("@")) {
        KelvoMessageBox(_("Invalid TO email address."), _("Message"), wxOK | wxCENTRE, this);
        return;
    }
    if (!m_from.Contains("@")) {
        KelvoMessageBox(_("Invalid FROM email address"), _("Message"), wxOK | wxCENTRE, this);
        return;
    }
    // Reached only when both addresses passed, so a refused sender does not replace the remembered
    // one.
    m_settings.WriteString(kSection, kSenderKey, OneLine(m_from));
    m_message = BuildMessage(m_to, m_from, m_subject, m_body, CMailBot::Now() / 1000);
    EndModal(wxID_OK);
}
