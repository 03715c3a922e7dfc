/*
 * Lets the user pick one entry from each of two lists and keeps the picked texts for the caller.
 * Create makes the empty lists, OnInitDialog fills them from the serial ports and the scripts
 * folder, and OnOK copies the selections into m_provider and m_serialPort. The dialog ends with
 * wxID_OK only when both texts are non-empty, so the getters are meant to be read after that.
 */
#include "kelvo/dialogs/linixdialprep.h"

#include "kelvo/clients/mozillabase.h"
#include "kelvo/core/comports.h"
#include "platform/gui/messagebox.h"

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CLinixDialPrep, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CLinixDialPrep, wxDialog)
    EVT_INIT_DIALOG(CLinixDialPrep::OnInitDialog)
    EVT_BUTTON(wxID_OK, CLinixDialPrep::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CLinixDialPrep::CLinixDialPrep()
{
    Init();
}

CLinixDialPrep::CLinixDialPrep(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CLinixDialPrep::~CLinixDialPrep() = default;

bool CLinixDialPrep::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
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

void CLinixDialPrep::Init()
{
    // Null means that CreateControls has not run yet; OnInitDialog and OnOK both test for it
    // before they use the lists.
    m_providerChoice = nullptr;
    m_serialPortChoice = nullptr;
    m_provider.clear();
    m_serialPort.clear();
}

void CLinixDialPrep::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    column->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Provider:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_providerChoice = new wxChoice(this, ID_PROVIDER);
    m_providerChoice->SetValidator(wxGenericValidator(&m_provider));
    grid->Add(m_providerChoice, 0, wxGROW | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Serial Port:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_serialPortChoice = new wxChoice(this, ID_SERIAL_PORT);
    m_serialPortChoice->SetValidator(wxGenericValidator(&m_serialPort));
    grid->Add(m_serialPortChoice, 0, wxGROW | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxString CLinixDialPrep::ScriptsFolder()
{
    wxFileName folder;
    // The program folder is read as UTF-8, and each AppendDir adds one level, so "/opt/kelvo"
    // gives "/opt/kelvo/spool/ppp/scripts", without a separator at the end.
    folder.AssignDir(wxString::FromUTF8(CMozillaBase::GetProgramFolder()));
    folder.AppendDir("spool");
    folder.AppendDir("ppp");
    folder.AppendDir("scripts");
    return folder.GetPath();
}

void CLinixDialPrep::OnInitDialog(wxInitDialogEvent&)
{
    if (!m_providerChoice || !m_serialPortChoice)  // made a window without its controls
        return;
    wxArrayString ports;
    EnumerateComPorts(ports);
    for (const wxString& port : ports)
        m_serialPortChoice->Append(port);

    wxString folder = ScriptsFolder();
    // A missing folder is skipped, since trying to list it would make wxWidgets report an error.
    // The provider list then stays empty and OnOK cannot succeed.
    if (wxDir::Exists(folder)) {
        wxArrayString files;
        wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        // GetAllFiles returns full paths, of which only the last part is shown, extension
        // included: "scripts/east/acme.chat" appears as "acme.chat".
        for (const wxString& file : files)
            m_providerChoice->Append(wxFileName(file).GetFullName());
    }
    // Nothing is selected, and the library's own handling (which would transfer the empty
    // members into the choices) is not run.
}

void CLinixDialPrep::OnOK(wxCommandEvent&)
{
    if (m_providerChoice && m_serialPortChoice) {
        // GetStringSelection gives an empty string when nothing is selected, which is what the
        // test below relies on. Without controls the members keep their earlier values, empty
        // after Init.
        m_provider = m_providerChoice->GetStringSelection();
        m_serialPort = m_serialPortChoice->GetStringSelection();
    }
    if (!m_provider.empty() && !m_serialPort.empty()) {
        EndModal(wxID_OK);
        return;
    }
    // The event is not skipped, so after the message the dialog stays open for another try.
    KelvoMessageBox(_("A provider and serial port must be selected."), "Message",
                    wxOK | wxCENTRE);
}
