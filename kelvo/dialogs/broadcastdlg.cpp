/*
 * Builds a resizable form with a subject line and a message body. Validators connect the two
 * fields to m_subject and m_body: wxDialog fills the fields from the members when it opens and
 * copies the text back on OK. There is no button handler here, so Cancel leaves the members as
 * they were.
 */
#include "kelvo/dialogs/broadcastdlg.h"

#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CBroadcastDlg, wxDialog);

CBroadcastDlg::CBroadcastDlg()
{
    Init();
}

CBroadcastDlg::CBroadcastDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CBroadcastDlg::~CBroadcastDlg() = default;

bool CBroadcastDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CBroadcastDlg::Init()
{
    // Runs before Create, so the fields start out empty.
    m_body.clear();
    m_subject.clear();
}

void CBroadcastDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* subjectRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(subjectRow, 0, wxGROW | wxALL, 5);
    subjectRow->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The validator holds the address of m_subject, and wxFILTER_NONE accepts any text, including
    // none.
    wxTextCtrl* subject = new wxTextCtrl(this, ID_BROADCAST_SUBJECT, wxEmptyString,
                                         wxDefaultPosition, wxDefaultSize, 0,
                                         wxTextValidator(wxFILTER_NONE, &m_subject));
    subjectRow->Add(subject, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Message Body:")), 0,
             wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 5);
    wxTextCtrl* body = new wxTextCtrl(this, ID_BROADCAST_BODY, wxEmptyString, wxDefaultPosition,
                                      wxSize(500, 300), wxTE_MULTILINE,
                                      wxTextValidator(wxFILTER_NONE, &m_body));
    AfxShowScrollBars(body);
    // Proportion 1 gives the body all the extra height when the dialog is enlarged; the other rows
    // keep theirs.
    top->Add(body, 1, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    // Must follow the AddButton calls: it puts the buttons into the sizer in the order usual on
    // the platform.
    buttons->Realize();
}

bool CBroadcastDlg::ShowToolTips()
{
    return true;
}

wxBitmap CBroadcastDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CBroadcastDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
