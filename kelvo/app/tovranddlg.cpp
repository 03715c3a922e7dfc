/*
 * Fills a list with the held mails loaded by the mail bot and turns the selected rows into delete,
 * retrieve or drop requests when OK is pressed. Each row carries the address of its mail inside
 * the bot's array, and both sorting and OK read the mail through that address, so the array must
 * not change while the rows exist. Controls are built in Create, but mails, columns and stored
 * widths arrive later, in OnInitDialog. The sort direction is static and so outlives a single
 * dialog.
 */
#include "kelvo/app/tovranddlg.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/stringhashmap.h"
#include "kelvo/dialogs/mailfilterdlg.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

#include <cstdlib>
#include <cstring>


// Lets wxWidgets make the dialog by its class name, which uses the default constructor; Create
// must then be called separately.
wxIMPLEMENT_DYNAMIC_CLASS(CTovrandDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CTovrandDlg, wxDialog)
    EVT_INIT_DIALOG(CTovrandDlg::OnInitDialog)
    EVT_LIST_COL_CLICK(ID_TOVRAND_LIST, CTovrandDlg::OnColumnClick)
    EVT_LIST_COL_END_DRAG(ID_TOVRAND_LIST, CTovrandDlg::OnColumnEndDrag)
    EVT_BUTTON(ID_TOVRAND_SELECT_ALL, CTovrandDlg::OnSelectAll)
    EVT_BUTTON(ID_TOVRAND_UNSELECT_ALL, CTovrandDlg::OnUnselectAll)
    EVT_BUTTON(ID_TOVRAND_CONFIGURE, CTovrandDlg::OnConfigure)
    EVT_BUTTON(wxID_OK, CTovrandDlg::OnOK)
    EVT_WINDOW_DESTROY(CTovrandDlg::OnDestroy)
wxEND_EVENT_TABLE()

bool CTovrandDlg::s_ascending = false;

namespace {

const char kWidthSection[] = "ColumnSize";
const char kWidthKey[] = "TovrandCol%d";

// Reads the leading decimal digits of a text. Text without a number gives 0, and a value too large
// for the type is clamped by strtoll, so sorting copes with either.
long long Number(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Needs only operator<, so it serves both numbers and strings. It compares instead of subtracting,
// which could overflow for large numbers.
template <typename T>
int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

CTovrandDlg::CTovrandDlg()
{
    Init();
}

CTovrandDlg::CTovrandDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    // Init must come before Create: it clears m_list, which Create fills, and sets the m_action
    // that the radio box is bound to.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CTovrandDlg::~CTovrandDlg() = default;

bool CTovrandDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events, such as button clicks, from travelling on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    // Fits the window to its controls and makes that its minimum size, so the size passed in gives
    // way to the layout. Centring comes afterwards because it depends on the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CTovrandDlg::Init()
{
    m_list = nullptr;
    m_action = Retrieve;
    m_columns = 0;
    m_mailBot = std::make_unique<CMailBot>();
}

void CTovrandDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Without wxLC_SINGLE_SEL a report list allows several selected rows, which OnOK relies on.
    // The proportion of 1 below gives the list the extra height when the dialog grows.
    m_list = new wxListCtrl(this, ID_TOVRAND_LIST, wxDefaultPosition, wxSize(100, 300),
                            wxLC_REPORT);
    top->Add(m_list, 1, wxGROW | wxALL, 5);

    wxStaticBox* box = new wxStaticBox(
        this, wxID_ANY,
        _("Hold [SHIFT] or [CTRL] key down while clicking with mouse to select multiple items "
          "at once"));
    wxStaticBoxSizer* boxSizer = new wxStaticBoxSizer(box, wxHORIZONTAL);
    top->Add(boxSizer, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    wxButton* selectAll = new wxButton(this, ID_TOVRAND_SELECT_ALL, _("Select All"));
    if (ShowToolTips())
        selectAll->SetToolTip(_("Select all items in the list"));
    boxSizer->Add(selectAll, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxButton* unselectAll = new wxButton(this, ID_TOVRAND_UNSELECT_ALL, _("Un-Select All"));
    if (ShowToolTips())
        unselectAll->SetToolTip(_("Un-check all items in the list"));
    boxSizer->Add(unselectAll, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    boxSizer->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // The order must match the Action enum, because the validator copies the index of the chosen
    // button straight into m_action: 0 deletes, 1 drops, 2 retrieves.
    wxString choices[] = {_("&Server Delete"), _("&Drop From List"), _("&Retrieve")};
    wxRadioBox* action =
        new wxRadioBox(this, ID_TOVRAND_ACTION, _("Action"), wxDefaultPosition, wxDefaultSize, 3,
                       choices, 1, wxRA_SPECIFY_ROWS, wxGenericValidator(&m_action));
    wxString actionTip = _("Delete/Retreive mail in the Tovrand folder on  the server or Drop "
                           "items from the local list without affecting files on the server");
    action->SetHelpText(actionTip);
    if (ShowToolTips())
        action->SetToolTip(actionTip);
    boxSizer->Add(action, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    boxSizer->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxButton* configure = new wxButton(this, ID_TOVRAND_CONFIGURE, _("Configure..."));
    configure->SetHelpText(_("Configure mail filters"));
    if (ShowToolTips())
        configure->SetToolTip(_("Configure mail filters"));
    boxSizer->Add(configure, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetHelpText(_("Generate request to be executed on next connection"));
    if (ShowToolTips())
        ok->SetToolTip(_("Generate request to be executed on next connection"));
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
}

// The event is not skipped, so the default handler doesn't run and this method has to call
// TransferDataToWindow itself.
void CTovrandDlg::OnInitDialog(wxInitDialogEvent&)
{
    // The lock covers only the loading. From then on the dialog works with its own copy of the
    // state, which may fall behind what is stored.
    CMailBot::LockState();
    m_mailBot->LoadState();
    CMailBot::UnlockState();

    const struct {
        const char* heading;
        int width;
    } columns[ColumnCount] = {
        {"Size", 60}, {"To", 60}, {"From", 200}, {"Date", 200}, {"Subject", 200},
    };
    // Removes columns as well as rows, so running the initialisation again doesn't double them.
    m_list->ClearAll();
    for (int i = 0; i < ColumnCount; ++i)
        m_list->InsertColumn(i, columns[i].heading, wxLIST_FORMAT_LEFT, columns[i].width);

    // A reference is essential: the rows keep addresses of these elements, and those of a local
    // copy would dangle once this method returns.
    CTovrandMailArray& held = m_mailBot->GetHeldMails();
    for (size_t i = 0; i < held.size(); ++i) {
        const CTovrandMail& mail = held[i];
        long row = m_list->InsertItem(long(i), FromLatin1(mail.size));
        m_list->SetItem(row, 1, FromLatin1(mail.to));
        m_list->SetItem(row, 2, FromLatin1(mail.from));
        m_list->SetItem(row, 3, FromLatin1(mail.date));
        m_list->SetItem(row, 4, FromLatin1(mail.subject));
        // The address moves with its row when the list is sorted, so a row still leads to its own
        // mail after its index has changed.
        m_list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&held[i]));
    }

    m_columns = m_list->GetColumnCount();
    // A stored width replaces the one set above; with no stored value the current width is the
    // default and the column stays as it is. The keys run from TovrandCol0 to TovrandCol4.
    for (int i = 0; i < m_columns; ++i)
        m_list->SetColumnWidth(
            i, m_settings.ReadInt(kWidthSection, wxString::Format(kWidthKey, i),
                                  m_list->GetColumnWidth(i)));

    m_action = Retrieve;
    TransferDataToWindow();
    Refresh();
}

// Size is compared as a number: 900 against 1200 gives -1, whereas as text "900" would come after
// "1200". With s_ascending false the sign is turned to 1, so 1200 is listed first. An unknown
// column leaves all rows equal.
int CTovrandDlg::CompareItems(const CTovrandMail& a, const CTovrandMail& b, int column)
{
    int order = 0;
    switch (column) {
    case 0:
        order = Order(Number(a.size), Number(b.size));
        break;
    case 1:
        order = Order(a.to, b.to);
        break;
    case 2:
        order = Order(a.from, b.from);
        break;
    case 3:
        // The date column is ordered by the number in idMiddle, not by the date text it displays.
        order = Order(Number(a.idMiddle), Number(b.idMiddle));
        break;
    case 4:
        order = Order(a.subject, b.subject);
        break;
    default:
        break;
    }
    return s_ascending ? order : -order;
}

// The list passes the item data of two rows, not their indexes, so both values are the addresses
// stored by OnInitDialog.
int wxCALLBACK CTovrandDlg::SortCallback(wxIntPtr first, wxIntPtr second, wxIntPtr column)
{
    return CompareItems(*reinterpret_cast<const CTovrandMail*>(first),
                        *reinterpret_cast<const CTovrandMail*>(second), int(column));
}

void CTovrandDlg::OnColumnClick(wxListEvent& event)
{
    m_list->SortItems(SortCallback, event.GetColumn());
    // Flipped only after the sort, since CompareItems reads it while sorting. The direction is
    // shared by all columns: a first click on Size sorts descending, and a click on To after that
    // sorts ascending.
    s_ascending = !s_ascending;
}

void CTovrandDlg::OnColumnEndDrag(wxListEvent& event)
{
    event.Skip();
}

void CTovrandDlg::SetAllSelected(bool selected)
{
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        m_list->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    m_list->SetFocus();
}

void CTovrandDlg::OnSelectAll(wxCommandEvent&)
{
    SetAllSelected(true);
}

void CTovrandDlg::OnUnselectAll(wxCommandEvent&)
{
    SetAllSelected(false);
}

void CTovrandDlg::OnConfigure(wxCommandEvent&)
{
    CMailFilterDlg filter(this, 10147, _("Server Side Mail Filtering"), wxDefaultPosition,
                          wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Accepting the filter dialog closes this one too. EndModal is called directly, so OnOK
    // doesn't run: no request is made for the selected rows and no widths are stored.
    if (filter.ShowModal() == wxID_OK)
        EndModal(wxID_OK);
}

void CTovrandDlg::OnOK(wxCommandEvent& event)
{
    // Brings the radio choice into m_action; before this it still holds Retrieve from the
    // initialisation.
    TransferDataFromWindow();

    // Maps the id of each selected mail to its recipient. Rows with the same id share one entry,
    // and with no selection the map stays empty, though the calls below are still made.
    CStringHashMap mails;
    // The search starts at -1, before the first row, and each step continues after the row just
    // found until -1 reports the end.
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CTovrandMail* mail = reinterpret_cast<const CTovrandMail*>(m_list->GetItemData(row));
        mails[FromLatin1(mail->id)] = FromLatin1(mail->to);
    }
    if (m_action == ServerDelete)
        m_mailBot->DeleteMails(mails);
    else if (m_action == Retrieve)
        m_mailBot->RetrieveMails(mails);
    // Dropped from the list as it is on disk now, not from the copy the rows refer to.
    CMailBot().DropMails(mails);

    // Widths are stored here alone, so Cancel loses any that were dragged.
    for (int i = 0; i < m_columns; ++i)
        m_settings.WriteInt(kWidthSection, wxString::Format(kWidthKey, i),
                            m_list->GetColumnWidth(i));
    // Passes the event on to wxDialog, whose own OK handling closes the dialog.
    event.Skip();
}

void CTovrandDlg::OnDestroy(wxWindowDestroyEvent& event)
{
    event.Skip();
}

bool CTovrandDlg::ShowToolTips()
{
    return true;
}

wxBitmap CTovrandDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CTovrandDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
