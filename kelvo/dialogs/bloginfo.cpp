/*
 * Shows the blog notice and stores whether it should appear again. The constructor with a parent
 * runs Init and Create, while the default one leaves Create to the caller. The check box is tied
 * to m_doNotDisplay by a validator, and OnOK writes the opposite of that value to the settings.
 * The help button calls a handler shared by all dialogs, which a lock guards.
 */
#include "kelvo/dialogs/bloginfo.h"

#include "kelvo/Icons/Icon32x32/help32x32.xpm"
#include "kelvo/core/registry.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include <mutex>
#include <utility>

wxIMPLEMENT_DYNAMIC_CLASS(BlogInfo, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(BlogInfo, wxDialog)
    EVT_BUTTON(BlogInfo::ID_HELP_BUTTON, BlogInfo::OnHelp)
    EVT_BUTTON(wxID_OK, BlogInfo::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

const char* const BlogInfo::kText =
    "Keelwrite allows users to post text, pictures, and google mapped\n"
    "position reports to their personalized blog web sites. \n"
    "\n"
    "Your account must be activated to use this feature and \n"
    "additional charges may apply.\n"
    "\n"
    "Click on the lifesaver button to the right  to learn more about\n"
    "blogging and maintaining a personalized web log of your travels.\n";

namespace {

// A static inside a function is built on first use, so a handler can be installed even while other
// globals are still being initialised.
std::mutex& HelpLock()
{
    static std::mutex lock;
    return lock;
}

// Use the returned reference only while HelpLock is held.
BlogInfo::HelpHandler& Help()
{
    static BlogInfo::HelpHandler handler;
    return handler;
}

}  // namespace

BlogInfo::BlogInfo()
{
    Init();
}

BlogInfo::BlogInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

BlogInfo::~BlogInfo() = default;

bool BlogInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events that the dialog does not handle from travelling on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void BlogInfo::Init()
{
    m_doNotDisplay = false;
}

void BlogInfo::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBoxSizer* box = new wxStaticBoxSizer(wxHORIZONTAL, this, wxEmptyString);
    top->Add(box, 0, wxGROW | wxALL, 5);
    box->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(kText)), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    box->Add(new wxBitmapButton(this, ID_HELP_BUTTON,
                                GetBitmapResource("Icons/Icon32x32/help32x32.xpm")),
             0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxCheckBox* off = new wxCheckBox(this, ID_DO_NOT_DISPLAY,
                                     _("Do not display this dialog when creating blogs."));
    // The control keeps a copy of the validator, but the copy still points to m_doNotDisplay, so
    // the member must be set before the dialog is shown.
    off->SetValidator(wxGenericValidator(&m_doNotDisplay));
    top->Add(off, 0, wxALIGN_LEFT | wxALL, 5);

    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap BlogInfo::GetBitmapResource(const wxString& name)
{
    if (name == "Icons/Icon32x32/help32x32.xpm")
        return wxBitmap(help32x32_xpm);
    return wxNullBitmap;
}

wxIcon BlogInfo::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

void BlogInfo::SetHelpHandler(HelpHandler handler)
{
    std::lock_guard<std::mutex> hold(HelpLock());
    Help() = std::move(handler);
}

void BlogInfo::OnHelp(wxCommandEvent&)
{
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetHelpHandler without a deadlock.
    HelpHandler handler;
    {
        std::lock_guard<std::mutex> hold(HelpLock());
        handler = Help();
    }
    if (handler)
        handler("keelwrite.htm");
    else
        wxLogMessage("%s", _("The help file kelvo.chm is not installed."));
}

void BlogInfo::OnOK(wxCommandEvent&)
{
    // The event is not skipped, so wxDialog's own OK handling does not run: the box must be read
    // and the dialog closed here. A ticked box gives InfoDlg = false.
    TransferDataFromWindow();
    CRegistry settings;
    settings.Keelwrite.InfoDlg = !m_doNotDisplay;
    settings.SaveBlogInfo();
    EndModal(wxID_OK);
}
