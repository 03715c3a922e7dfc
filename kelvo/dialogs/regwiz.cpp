/*
 * Sets up a modal wizard of three pages in a fixed line: welcome, network, finish. Create opens
 * the window, CreateControls builds and links the pages, and Run starts the wizard. The welcome
 * page leaves the chosen method with the wizard, where GetMethod offers it to later steps.
 */
#include "kelvo/dialogs/regwiz.h"

#include "kelvo/Icons/dudazove.xpm"
#include "kelvo/dialogs/pagefinish.h"
#include "kelvo/dialogs/pagenetwork.h"
#include "kelvo/dialogs/pagewelcome.h"
#include "kelvo/dialogs/signupdialogs.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(CRegWiz, wxWizard);

wxBEGIN_EVENT_TABLE(CRegWiz, wxWizard)
wxEND_EVENT_TABLE()

CRegWiz::CRegWiz()
{
    Init();
}

CRegWiz::CRegWiz(wxWindow* parent, wxWindowID id, const wxPoint& pos)
{
    Init();
    Create(parent, id, pos);
}

CRegWiz::~CRegWiz() = default;

bool CRegWiz::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos)
{
    // The account application's dialogs must be in place before the network page can run it.
    InstallSignUpDialogs();
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxBitmap image = GetBitmapResource("Icons/dudazove.xpm");
    if (!wxWizard::Create(parent, id, _("Registration Wizard"), image, pos,
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER))
        return false;
    CreateControls();
    return true;
}

void CRegWiz::Init()
{
    m_welcome = nullptr;
    m_network = nullptr;
    m_finish = nullptr;
}

void CRegWiz::CreateControls()
{
    // Creation order matters: Run starts at the first page among the children, which is the one
    // made here. Adding the pages to the page area sizer lets the wizard size itself to hold the
    // largest of them.
    m_welcome = new CPageWelcome(this);
    GetPageAreaSizer()->Add(m_welcome);
    m_network = new CPageNetwork(this);
    GetPageAreaSizer()->Add(m_network);
    m_finish = new CPageFinish(this);
    GetPageAreaSizer()->Add(m_finish);

    m_welcome->SetNext(m_network);
    m_network->SetPrev(m_welcome);
    m_network->SetNext(m_finish);
    m_finish->SetPrev(m_network);
}

wxBitmap CRegWiz::GetBitmapResource(const wxString& name)
{
    if (name == "Icons/dudazove.xpm")
        return wxBitmap(dudazove_xpm);
    return wxNullBitmap;
}

wxIcon CRegWiz::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

bool CRegWiz::Run()
{
    // Children that are not pages, such as the wizard's buttons, are passed over. With no page at
    // all the result is false, the same as for a cancelled wizard.
    for (wxWindow* child : GetChildren()) {
        if (auto* page = dynamic_cast<wxWizardPage*>(child))
            return RunWizard(page);
    }
    return false;
}
