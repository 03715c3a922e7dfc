/*
 * Lays out a dialog with an icon, a version line and a legal notice above an OK button. Both
 * constructors run Init; the full one goes on to Create, which builds the controls and fits the
 * window to them. A validator ties the version line to m_version, so the real text appears once
 * OnInitDialog fills that member and transfers it.
 */
#include "kelvo/app/about.h"

#include "kelvo/app/iconresources.h"
#include "kelvo/engine/gatewayprotocol.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CAbout, wxDialog);

wxBEGIN_EVENT_TABLE(CAbout, wxDialog)
    EVT_INIT_DIALOG(CAbout::OnInitDialog)
wxEND_EVENT_TABLE()

namespace {

const char kIcon[] = "Icons/qtk32x32.xpm";

}  // namespace

CAbout::CAbout()
{
    Init();
}

CAbout::CAbout(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
               const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CAbout::~CAbout() = default;

bool CAbout::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                    const wxSize& size, long style)
{
    // Command events from the controls stop at the dialog instead of propagating to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    // SetSizeHints fits the window to the sizer's minimum, replacing the size passed in, so
    // centring has to come after it.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CAbout::Init()
{
    m_version.clear();
}

void CAbout::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(kIcon), wxDefaultPosition,
                                wxSize(32, 32), 0),
             0, wxALIGN_TOP | wxALL, 5);

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxStaticText* version = new wxStaticText(this, ID_ABOUT_VERSION, _("Kelvo version 1.0"));
    // The dialog keeps a clone of the validator, but the clone still points at m_version, so the
    // text must live in a member and not in a local.
    version->SetValidator(wxGenericValidator(&m_version));
    column->Add(version, 0, wxGROW | wxALL, 5);
    column->Add(new wxStaticText(this, wxID_STATIC,
                                 _("Kelvo store-and-forward mail for slow links.\n"
                                   "This program is provided as is, without any warranty.\n"
                                   "All rights reserved by its maker."),
                                 wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE),
                0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    top->Add(new wxButton(this, wxID_OK, _("&OK")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxString CAbout::VersionText()
{
    return wxString::Format("Kelvo Version %s", CGatewayProtocol::ClientVersion);
}

void CAbout::OnInitDialog(wxInitDialogEvent&)
{
    // The event is not skipped, so wxWindow's own handler, which would transfer the data, does not
    // run and the transfer is made here. m_version must be set first.
    m_version = VersionText();
    TransferDataToWindow();
}

bool CAbout::ShowToolTips()
{
    return true;
}

wxBitmap CAbout::GetBitmapResource(const wxString& name)
{
    if (name == kIcon)
        return KelvoBitmapResource(name);
    return wxNullBitmap;
}

wxIcon CAbout::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
