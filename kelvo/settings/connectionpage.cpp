/*
 * Shows the dial-up and connection settings on a panel and writes them back to the registry.
 * Values pass through the members: LoadSettings fills them from CRegistry, validators carry them
 * to and from the controls, and SaveSettings stores them. The controls must exist before
 * LoadSettings runs, because the connection list is found by its window id. RulesFor alone decides
 * what is enabled, and the event handlers refresh the members from the controls before asking it.
 */
#include "kelvo/settings/connectionpage.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/dialup/dialup.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <cstdlib>
#include <cstring>

wxIMPLEMENT_DYNAMIC_CLASS(CConnectionPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CConnectionPage, wxPanel)
    EVT_CHECKBOX(CConnectionPage::ID_DIAL_OVERRIDE, CConnectionPage::OnDialOverride)
    EVT_CHOICE(CConnectionPage::ID_CONNECTION, CConnectionPage::OnConnectionChanged)
    EVT_CHOICE(CConnectionPage::ID_TYPE, CConnectionPage::OnConnectionChanged)
    EVT_CHECKBOX(CConnectionPage::ID_PERSIST, CConnectionPage::OnPersist)
wxEND_EVENT_TABLE()
// clang-format on

const char* const CConnectionPage::kNetworkConnection = "Network Connection";

// The position in this table is the number stored as the connection type, so inserting or
// reordering entries would change the meaning of saved settings and of kLastAccountType. The size
// is fixed at 24; fewer strings would still compile and leave null pointers at the end.
const char* const CConnectionPage::kTypes[24] = {
    "Network Connection",
    "Globalstar",
    "Iridium",
    "INMARSAT",
    "Other Satellite",
    "HF Pactor",
    "ISDN",
    "Dialup",
    "Cell Phone Dialup",
    "HF Pactor Vosk",
    "StratosNet (Inmarsat, Iridium, MSAT)",
    "Verizon Packet Network (cell phone)",
    "Async Globalstar #1",
    "Async Globalstar #2",
    "Async Iridium #1",
    "Async Iridium #2",
    "Async MSAT USA #1",
    "Async MSAT USA #2",
    "Async Inmarsat #1",
    "Async Inmarsat #2",
    "Async Generic #1 (USA)",
    "Async Generic #2 (USA)",
    "Async MSAT CAN #1",
    "Async MSAT CAN #2",
};

namespace {

// The phone book is asked first with room for this many names.
const DWORD kFirstEntries = 40;
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8
#endif

// The highest type whose link takes the dial-up account.
const int kLastAccountType = 8;

}  // namespace

// For two-step creation: the members get their defaults here, and the window and its controls
// exist only after Create is called.
CConnectionPage::CConnectionPage()
{
    Init();
}

CConnectionPage::CConnectionPage(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style)
{
    Init();
    Create(parent, id, pos, size, style);
}

// Returns false before any control is made if the panel itself cannot be created. Otherwise a true
// result does not tell whether the phone book could be read.
bool CConnectionPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    LoadSettings();
    return true;
}

// The null pointers matter as well as the defaults: OnPersist skips the labels and fields that do
// not exist yet.
void CConnectionPage::Init()
{
    m_userName.clear();
    m_password.clear();
    m_dialOverride = false;
    m_phoneNumber.clear();
    m_connection = 0;
    m_type = 0;
    m_leaveOpen = false;
    m_useIfOpen = false;
    m_persist = false;
    m_attempts = 1;
    m_seconds = 30;
    m_attemptsLabel = nullptr;
    m_secondsLabel = nullptr;
    m_attemptsField = nullptr;
    m_secondsField = nullptr;
}

// Each control is a child of the panel, which destroys it, and the nested sizers belong to the top
// one. The controls start without stored values; LoadSettings supplies those afterwards.
void CConnectionPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto label = [&](wxSizer* sizer, const wxString& text) {
        wxStaticText* label = new wxStaticText(this, wxID_STATIC, text);
        sizer->Add(label, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return label;
    };
    auto text = [&](int id, long style, wxString* value) {
        wxTextCtrl* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, style);
        // The validator holds the address of a member, so the transfer calls read and write that
        // member directly and it must live as long as the field.
        field->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, value));
        return field;
    };
    auto check = [&](int id, const wxString& caption, bool* value) {
        wxCheckBox* box = new wxCheckBox(this, id, caption);
        box->SetValidator(wxGenericValidator(value));
        return box;
    };
    auto add = [](wxSizer* sizer, wxWindow* w) {
        sizer->Add(w, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };

    wxStaticBoxSizer* isp = new wxStaticBoxSizer(wxVERTICAL, this, _("ISP Account Information"));
    top->Add(isp, 0, wxGROW | wxALL, 5);
    wxFlexGridSizer* ispGrid = new wxFlexGridSizer(0, 2, 0, 0);
    isp->Add(ispGrid, 0, wxALIGN_LEFT | wxALL, 5);
    label(ispGrid, _("User Name:"));
    add(ispGrid, text(ID_USER_NAME, 0, &m_userName));
    label(ispGrid, _("Password:"));
    add(ispGrid, text(ID_PASSWORD, wxTE_PASSWORD, &m_password));
    add(ispGrid, check(ID_DIAL_OVERRIDE, _("Dial Overide:"), &m_dialOverride));
    add(ispGrid, text(ID_PHONE_NUMBER, 0, &m_phoneNumber));

    wxStaticBoxSizer* info = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection Information"));
    top->Add(info, 0, wxGROW | wxALL, 5);
    wxFlexGridSizer* infoGrid = new wxFlexGridSizer(0, 2, 0, 0);
    info->Add(infoGrid, 0, wxALIGN_LEFT | wxALL, 5);
    label(infoGrid, _("Default Connection:"));
    wxChoice* connection = new wxChoice(this, ID_CONNECTION);
    // For a choice the bound integer is the selected index, so m_connection is 0 for the network
    // connection and 1 or more for a phone book entry.
    connection->SetValidator(wxGenericValidator(&m_connection));
    add(infoGrid, connection);
    label(infoGrid, _("Type:"));
    wxArrayString types;
    // Translation affects only the display, since the type is saved by index.
    for (const char* type : kTypes)
        types.Add(wxGetTranslation(type));
    wxChoice* type = new wxChoice(this, ID_TYPE, wxDefaultPosition, wxDefaultSize, types);
    type->SetValidator(wxGenericValidator(&m_type));
    add(infoGrid, type);

    wxStaticBoxSizer* params = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection Parameters"));
    top->Add(params, 0, wxGROW | wxALL, 5);
    // A braced list is evaluated left to right, so the boxes are created, and reached with the Tab
    // key, in the order shown.
    for (wxCheckBox* box :
         {check(ID_LEAVE_OPEN, _("Leave network connection active when done"), &m_leaveOpen),
          check(ID_USE_IF_OPEN, _("Use another connection if already open"), &m_useIfOpen),
          check(ID_PERSIST, _("Persist with connections until transfer completes or num times"),
                &m_persist)})
        params->Add(box, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* indent = new wxBoxSizer(wxHORIZONTAL);
    params->Add(indent, 0, wxALIGN_LEFT | wxALL, 0);
    indent->AddSpacer(15);
    wxFlexGridSizer* retries = new wxFlexGridSizer(0, 2, 0, 0);
    indent->Add(retries, 0, wxALIGN_LEFT | wxALL, 0);
    // The two labels are kept in members because all labels share wxID_STATIC and could not be
    // told apart by id when OnPersist enables or disables them.
    m_attemptsLabel = label(retries, _("Number of times to attempt connection:"));
    m_attemptsField = new wxTextCtrl(this, ID_ATTEMPTS);
    // The generic validator converts between the integer and the field's text.
    m_attemptsField->SetValidator(wxGenericValidator(&m_attempts));
    add(retries, m_attemptsField);
    m_secondsLabel = label(retries, _("Seconds to wait between connections:"));
    m_secondsField = new wxTextCtrl(this, ID_SECONDS);
    m_secondsField->SetValidator(wxGenericValidator(&m_seconds));
    add(retries, m_secondsField);
}

wxBitmap CConnectionPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CConnectionPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

bool CConnectionPage::LoadSettings()
{
    CRegistry settings;
    m_userName = settings.Connection.username;
    m_password = settings.Connection.password;
    m_persist = settings.Connection.persist;
    m_seconds = settings.Connection.secs;
    m_type = settings.Connection.type;
    // A stored number that names no type shows the first one.
    if (m_type < 0 || m_type >= static_cast<int>(sizeof kTypes / sizeof kTypes[0]))
        m_type = 0;
    m_leaveOpen = settings.Connection.leaveopen;
    m_attempts = settings.Connection.attempts;
    m_useIfOpen = settings.Connection.useifopen;
    m_dialOverride = settings.Connection.dialoveride;
    m_phoneNumber = settings.Connection.phonenum;
    // Comes after the other members are loaded, because on success it transfers all of them to the
    // window, not just the connection it selects.
    FillConnectionList(settings.Connection.connection);
    // Needed for the early returns of FillConnectionList, which leave the controls unfilled.
    TransferDataToWindow();
    // Must follow the transfer to the window: UpdateControls starts by reading the controls back,
    // and unfilled ones would overwrite the loaded members.
    UpdateControls();
    return true;
}

// Rebuilds the list from the system phone book and selects the entry named by stored. If the phone
// book cannot be read, the list keeps just the network connection and m_connection is left as it
// was.
bool CConnectionPage::FillConnectionList(const wxString& stored)
{
    wxChoice* list = wxDynamicCast(FindWindow(ID_CONNECTION), wxChoice);
    if (!list)
        return false;
    list->Clear();
    // Goes in first so that index 0 means no dial-up, which RulesFor relies on. It is added
    // untranslated because SaveSettings stores the shown text.
    list->Append(kNetworkConnection);

    DWORD bytes = kFirstEntries * sizeof(RASENTRYNAMEA);
    RASENTRYNAMEA* names = static_cast<RASENTRYNAMEA*>(std::calloc(1, bytes));
    if (!names)
        return false;
    // RAS requires the structure size in the first element before the call; it uses it to tell the
    // structure's version.
    names[0].dwSize = sizeof(RASENTRYNAMEA);
    DWORD count = 0;
    DWORD rc = RasEnumEntriesA(nullptr, nullptr, names, &bytes, &count);
    // The failed call has put the needed size in bytes, so a phone book of, say, 60 entries gets a
    // buffer that fits on the second try.
    if (rc == ERROR_BUFFER_TOO_SMALL) {
        std::free(names);
        names = static_cast<RASENTRYNAMEA*>(std::calloc(1, bytes));
        if (names) {
            names[0].dwSize = sizeof(RASENTRYNAMEA);
            rc = RasEnumEntriesA(nullptr, nullptr, names, &bytes, &count);
        } else {
            // Sends a failed allocation down the same error path as a failed call; freeing the
            // null pointer there does nothing.
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (rc != 0) {
        char text[256] = "";
        // A nonzero result means RAS has no text for this code, so a fixed text is shown instead.
        if (RasGetErrorStringA(rc, text, sizeof text) != 0)
            std::strcpy(text, "Undefined Error Code");
        KelvoMessageBox(FromLatin1(text), "Message", wxOK | wxCENTRE);
        std::free(names);
        return false;
    }

    bool matched = false;
    for (DWORD i = 0; i < count; ++i) {
        // strnlen stops at the end of the array, so a name without a terminating null is not read
        // past its field.
        wxString name = FromLatin1(std::string(names[i].szEntryName,
                                               strnlen(names[i].szEntryName,
                                                       sizeof names[i].szEntryName)));
        list->Append(name);
        if (!matched && name == stored) {
            // One is added for the network connection at index 0: the third entry, with i = 2, is
            // selected as 3. The first match wins, and the comparison is case-sensitive.
            m_connection = static_cast<int>(i) + 1;
            matched = true;
        }
    }
    std::free(names);
    // A stored name that is absent from the phone book, or is the network connection itself,
    // selects index 0.
    if (!matched)
        m_connection = 0;
    list->SetSelection(m_connection);
    TransferDataToWindow();
    return true;
}

// Works from its arguments alone. With connection 2 and the override on, type 8 enables the
// account fields and the phone number, while type 9 disables both but keeps the link options.
// Connection 0 disables all three whatever the type. The retry fields follow persist only.
CConnectionPage::EnableState CConnectionPage::RulesFor(int connection, int type, bool dialOverride,
                                                       bool persist)
{
    EnableState state;
    bool dialup = connection > 0;
    state.account = dialup && type <= kLastAccountType;
    state.phoneNumber = state.account && dialOverride;
    state.linkOptions = dialup;
    state.retries = persist;
    return state;
}

void CConnectionPage::UpdateControls()
{
    // The members must match the controls before the rules are worked out, since a choice event
    // does not update them.
    TransferDataFromWindow();
    EnableState state = RulesFor(m_connection, m_type, m_dialOverride, m_persist);
    for (int id : {ID_USER_NAME, ID_PASSWORD, ID_DIAL_OVERRIDE})
        if (wxWindow* w = FindWindow(id))
            w->Enable(state.account);
    for (int id : {ID_LEAVE_OPEN, ID_USE_IF_OPEN, ID_PERSIST})
        if (wxWindow* w = FindWindow(id))
            w->Enable(state.linkOptions);
    // The handlers ignore their event, so an empty one is enough to have them set the phone number
    // and retry fields.
    wxCommandEvent none;
    OnDialOverride(none);
    OnPersist(none);
}

// Serves both choices, as the account fields depend on the connection and the type together.
void CConnectionPage::OnConnectionChanged(wxCommandEvent&)
{
    UpdateControls();
}

// Also run by UpdateControls, so the phone number stays disabled when the account is, even with
// the override ticked.
void CConnectionPage::OnDialOverride(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (wxWindow* w = FindWindow(ID_PHONE_NUMBER))
        w->Enable(RulesFor(m_connection, m_type, m_dialOverride, m_persist).phoneNumber);
}

void CConnectionPage::OnPersist(wxCommandEvent&)
{
    TransferDataFromWindow();
    bool on = RulesFor(m_connection, m_type, m_dialOverride, m_persist).retries;
    // The casts give the pointers one common type, which the braced list needs.
    for (wxWindow* w : {static_cast<wxWindow*>(m_attemptsLabel), static_cast<wxWindow*>(m_secondsLabel),
                        static_cast<wxWindow*>(m_attemptsField), static_cast<wxWindow*>(m_secondsField)})
        if (w)
            w->Enable(on);
}

// Stores every member without asking RulesFor, so what was entered in fields now disabled is kept
// for a later change of connection.
bool CConnectionPage::SaveSettings()
{
    TransferDataFromWindow();
    CRegistry settings;
    wxChoice* list = wxDynamicCast(FindWindow(ID_CONNECTION), wxChoice);
    int selected = list ? list->GetSelection() : wxNOT_FOUND;
    // The connection is saved by name, not by index, so FillConnectionList can find it again after
    // entries are added to or removed from the phone book. No selection is saved as the network
    // connection.
    settings.Connection.connection =
        selected == wxNOT_FOUND ? wxString(kNetworkConnection) : list->GetString(selected);
    settings.Connection.username = m_userName;
    settings.Connection.password = m_password;
    settings.Connection.persist = m_persist;
    settings.Connection.secs = m_seconds;
    settings.Connection.type = m_type;
    settings.Connection.attempts = m_attempts;
    settings.Connection.leaveopen = m_leaveOpen;
    settings.Connection.useifopen = m_useIfOpen;
    settings.Connection.dialoveride = m_dialOverride;
    settings.Connection.phonenum = m_phoneNumber;
    settings.SaveConnection();
    return true;
}
