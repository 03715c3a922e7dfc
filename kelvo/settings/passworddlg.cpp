/*
 * Builds the password prompt in code and holds what was typed until the caller reads it. The
 * constructors run Init first, as Create then fills m_code and ties the password field to
 * m_password. A caller turns the stored value into hexadecimal with RecoveryCode and shows it with
 * SetCode; until then the row reads "Code". GetPassword has the typed text once OK has moved it
 * from the field into m_password.
 */
#include "kelvo/settings/passworddlg.h"

#include "kelvo/settings/textroom.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

wxIMPLEMENT_DYNAMIC_CLASS(CPasswordDLG, wxDialog);

wxBEGIN_EVENT_TABLE(CPasswordDLG, wxDialog)
wxEND_EVENT_TABLE()

CPasswordDLG::CPasswordDLG()
{
    Init();
}

CPasswordDLG::CPasswordDLG(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CPasswordDLG::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos, const wxSize& size, long style)
{
    // Command events from the controls stop at the dialog instead of travelling on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style, "dialog"))
        return false;
    CreateControls();
    // Fits the window to its contents and makes that the smallest size, so centring has to come
    // after it.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void CPasswordDLG::Init()
{
    m_code = nullptr;
    m_password.clear();
}

void CPasswordDLG::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticText* prompt = new wxStaticText(this, wxID_STATIC,
                              _("Please enter a password to modify the program settings. \nContact "
                                "your provider with the given code if you have forgotton your "
                                "password.\n"),
                              wxDefaultPosition, wxSize(250, -1), 0);
    CTextRoom::FitWrapped(prompt, 250);  // as high as its wrapped lines
    top->Add(prompt, 0, wxALIGN_LEFT | wxALL, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Code: ")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_code = new wxStaticText(this, ID_CODE, _("Code"));
    grid->Add(m_code, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* password = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition,
                                          wxSize(250, -1), wxTE_PASSWORD);
    // The control keeps a clone of this temporary; the clone still points at m_password, which
    // must live as long as the field.
    password->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_password));
    grid->Add(password, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap CPasswordDLG::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CPasswordDLG::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

wxString CPasswordDLG::RecoveryCode(const std::string& stored)
{
    std::string code;
    for (char byte : stored) {
        // Eight digits and the closing null are the longest piece, so 16 bytes suffice. The bytes
        // 0x41 0xE9 give "41" and "ffffffe9"; a zero byte gives "00" and does not end the code.
        char piece[16];
        // A signed byte widens to an int: from 0x80 up it shows with its sign bits.
        std::snprintf(piece, sizeof piece, "%02x",
                      static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(byte))));
        code += piece;
    }
    return wxString::FromAscii(code.c_str());
}

void CPasswordDLG::SetCode(const wxString& code)
{
    // Before Create has succeeded there is no label, and the code is dropped.
    if (m_code)
        m_code->SetLabel(code);
}
