/*
 * Collects a blog entry in a dialog, remembers most of its fields in the settings and hands the
 * finished posting text to the mail robot. Create builds the controls, whose validators are tied
 * to member variables; OnInitDialog fills those members from CRegistry and shows them. OnOK goes
 * the other way: controls to members, members to a Post and the settings, then BuildPosting and
 * CMailBot::PostBlog. The picture picker has no validator, so its path is read straight from the
 * control. FormatPosition writes the position text that ParsePosition splits again on the next
 * opening.
 */
#include "kelvo/dialogs/keelwrite.h"

#include "kelvo/Icons/Icon32x32/keelwrite40x40.xpm"
#include "kelvo/core/latin1.h"
#include "kelvo/core/maildate.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/bloginfo.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/valgen.h>

#include <sys/stat.h>

wxIMPLEMENT_DYNAMIC_CLASS(CKeelwrite, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CKeelwrite, wxDialog)
    EVT_INIT_DIALOG(CKeelwrite::OnInitDialog)
    EVT_FILEPICKER_CHANGED(CKeelwrite::ID_PICTURE, CKeelwrite::OnPictureChanged)
    EVT_CHECKBOX(CKeelwrite::ID_INCLUDE_POSITION, CKeelwrite::OnIncludePosition)
    EVT_BUTTON(wxID_OK, CKeelwrite::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CKeelwrite::CKeelwrite()
{
    Init();
}

CKeelwrite::CKeelwrite(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    // Init must come first: CreateControls stores its pointers in members that Init sets to null,
    // so the reverse order would lose them. Create's result is not passed on; a caller who has to
    // know about a failure uses the default constructor and then Create.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CKeelwrite::~CKeelwrite() = default;

bool CKeelwrite::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Fits the window to its contents and makes that its smallest size, so the size passed in does
    // not last. Centre follows because it needs the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CKeelwrite::Init()
{
    m_body.clear();
    m_latHemisphere = 0;
    m_lonHemisphere = 0;
    m_includePosition = false;
    m_bypass = false;
    m_latDegreesCtrl = nullptr;
    m_latMinutesCtrl = nullptr;
    m_latHemisphereCtrl = nullptr;
    m_lonDegreesCtrl = nullptr;
    m_lonMinutesCtrl = nullptr;
    m_lonHemisphereCtrl = nullptr;
    m_picturePicker = nullptr;
    m_sizeLabel = nullptr;
    m_bodyCtrl = nullptr;
}

void CKeelwrite::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxGROW | wxALL, 5);
    // Cells fill in the order of the Add calls, so each label must be followed by exactly one
    // field or sizer; an extra item would push the later labels into the field column. Column 1,
    // the fields, takes the spare width.
    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->AddGrowableCol(1);
    row->Add(grid, 1, wxGROW | wxALL, 5);

    auto label = [&](const char* text) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(text)), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    // The validator is given the member's address, so TransferDataToWindow and
    // TransferDataFromWindow move the text between control and member.
    auto textField = [&](int id, wxString* member, int width) {
        wxTextCtrl* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition,
                                          wxSize(width, -1));
        text->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, member));
        return text;
    };
    label("Title:");
    grid->Add(textField(ID_TITLE, &m_title, 400), 0, wxGROW | wxALL, 5);
    label("Location:");
    grid->Add(textField(ID_LOCATION, &m_location, -1), 0, wxGROW | wxALL, 5);
    label("Author:");
    grid->Add(textField(ID_AUTHOR, &m_author, -1), 0, wxGROW | wxALL, 5);

    label("Position:");
    wxBoxSizer* position = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(position, 0, wxALIGN_LEFT | wxALL, 0);
    // Wide enough for the longest number the field takes: three-digit degrees, minutes with
    // their decimals.
    auto numberField = [&](int id, wxString* member, int width, const char* widest) {
        wxTextCtrl* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition,
                                          wxSize(width, -1));
        CTextRoom::Fit(text, wxArrayString(1, &widest));
        text->SetValidator(wxTextValidator(wxFILTER_NUMERIC, member));
        position->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return text;
    };
    // Given an int, the generic validator transfers the selected index: 0 for the first letter, 1
    // for the second. This order must agree with the "NS" and "EW" strings in OnOK and with the
    // tests in OnInitDialog, even when the shown letters are translated.
    auto hemisphereChoice = [&](int id, int* member, const char* first, const char* second) {
        wxArrayString letters;
        letters.Add(wxGetTranslation(first));
        letters.Add(wxGetTranslation(second));
        wxChoice* choice = new wxChoice(this, id, wxDefaultPosition, wxSize(50, -1), letters);
        CTextRoom::Fit(choice);
        choice->SetValidator(wxGenericValidator(member));
        position->Add(choice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return choice;
    };
    m_latDegreesCtrl = numberField(ID_LAT_DEGREES, &m_latDegrees, 30, "180");
    m_latMinutesCtrl = numberField(ID_LAT_MINUTES, &m_latMinutes, 40, "59.999");
    m_latHemisphereCtrl = hemisphereChoice(ID_LAT_HEMISPHERE, &m_latHemisphere, "N", "S");
    position->AddSpacer(5);
    m_lonDegreesCtrl = numberField(ID_LON_DEGREES, &m_lonDegrees, 30, "180");
    m_lonMinutesCtrl = numberField(ID_LON_MINUTES, &m_lonMinutes, 40, "59.999");
    m_lonHemisphereCtrl = hemisphereChoice(ID_LON_HEMISPHERE, &m_lonHemisphere, "E", "W");

    label("Picture:");
    m_picturePicker = new wxFilePickerCtrl(
        this, ID_PICTURE, wxEmptyString, _("Browse for PNG, JPG, or GIF image to attach to blog"),
        _("Image Files (*.png;*.gif;*jpg)|*.png;*.gif;*.jpg|PNG Files (*.png)|*.png|GIF Files "
          "(*.gif)|*.gif|JPG Files (*.jpg)|*.jpg"),
        wxDefaultPosition, wxDefaultSize, wxFLP_USE_TEXTCTRL | wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
    grid->Add(m_picturePicker, 1, wxGROW | wxALL, 5);

    wxBoxSizer* side = new wxBoxSizer(wxVERTICAL);
    row->Add(side, 0, wxALIGN_TOP | wxALL, 5);
    side->Add(new wxStaticBitmap(this, wxID_STATIC,
                                 GetBitmapResource("Icons/Icon32x32/keelwrite40x40.xpm")),
              0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    side->AddSpacer(5);
    wxCheckBox* include = new wxCheckBox(this, ID_INCLUDE_POSITION, _("Include Position"));
    include->SetValidator(wxGenericValidator(&m_includePosition));
    side->Add(include, 0, wxALIGN_LEFT | wxALL, 5);
    wxCheckBox* bypass = new wxCheckBox(this, ID_BYPASS, _("Bypass Mail Filter"));
    bypass->SetValidator(wxGenericValidator(&m_bypass));
    side->Add(bypass, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    side->Add(sizeRow, 0, wxALIGN_LEFT | wxALL, 0);
    sizeRow->Add(new wxStaticText(this, wxID_STATIC, _("Size (kb):")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_sizeLabel = new wxStaticText(this, wxID_STATIC, _("0"), wxDefaultPosition, wxSize(50, -1));
    sizeRow->Add(m_sizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticText(this, wxID_STATIC,
                              _("Type or paste blog text into space provided below")),
             0, wxALIGN_LEFT | wxALL, 5);
    m_bodyCtrl = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 200),
                                wxTE_MULTILINE);
    m_bodyCtrl->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_body));
    AfxShowScrollBars(m_bodyCtrl);
    top->Add(m_bodyCtrl, 1, wxGROW | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
}

// The name is matched against the one picture compiled in from the XPM include; any other name
// gives the null bitmap.
wxBitmap CKeelwrite::GetBitmapResource(const wxString& name)
{
    if (name == "Icons/Icon32x32/keelwrite40x40.xpm")
        return wxBitmap(keelwrite40x40_xpm);
    return wxNullBitmap;
}

wxIcon CKeelwrite::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Disabling leaves the fields' values alone. The null test covers an object whose controls have
// not been created.
void CKeelwrite::EnablePositionControls(bool enable)
{
    for (wxWindow* control :
         {static_cast<wxWindow*>(m_latDegreesCtrl), static_cast<wxWindow*>(m_latMinutesCtrl),
          static_cast<wxWindow*>(m_latHemisphereCtrl), static_cast<wxWindow*>(m_lonDegreesCtrl),
          static_cast<wxWindow*>(m_lonMinutesCtrl), static_cast<wxWindow*>(m_lonHemisphereCtrl)}) {
        if (control)
            control->Enable(enable);
    }
}

wxString CKeelwrite::OneLine(const wxString& text)
{
    wxString line = text;
    // Each character is replaced on its own, so a carriage return and line feed pair becomes two
    // blanks.
    line.Replace("\r", " ");
    line.Replace("\n", " ");
    return line;
}

wxString CKeelwrite::FormatPosition(const wxString& degrees, const wxString& minutes,
                                    int hemisphere, const char* letters)
{
    // Only the value 1 picks the second letter; 0 and the -1 of a choice with no selection both
    // pick the first, so the index stays inside the two-letter string. For example "41", "23.5", 0
    // and "NS" give "41 23.5'N".
    return degrees + " " + minutes + "'" + wxString(letters[hemisphere == 1 ? 1 : 0]);
}

void CKeelwrite::ParsePosition(const wxString& text, wxString& degrees, wxString& minutes,
                               wxString& hemisphere)
{
    wxString words = text;
    // The blank separates the minutes from the letter: "41 23.5'N" becomes "41 23.5 N" and yields
    // "41", "23.5" and "N". With wxTOKEN_STRTOK a run of blanks counts as one separator, so no
    // empty words come out.
    words.Replace("'", " ");
    wxStringTokenizer tokens(words, " \t\r\n\v\f", wxTOKEN_STRTOK);
    // All three outputs are overwritten on each call, so nothing is left from an earlier one;
    // words after the third are ignored.
    wxString* out[] = {&degrees, &minutes, &hemisphere};
    for (wxString* word : out)
        *word = tokens.HasMoreTokens() ? tokens.GetNextToken() : wxString();
}

wxString CKeelwrite::BuildPosting(const Post& post, int64_t seconds)
{
    // The one-line rule is applied here and not left to the caller, so it holds for any Post
    // passed in.
    wxString latitude = OneLine(post.latitude);
    wxString longitude = OneLine(post.longitude);
    wxString text = "[s]\n";
    if (post.includePosition)
        text += "[c1]p:" + latitude + ":" + longitude + "\n";
    text += "[d]" + wxString::FromAscii(FormatPostingDate(seconds).c_str()) + "\n";
    text += "[t]" + OneLine(post.title) + "\n";
    // The position appears a second time here, in front of the place: "41 23.5'N", "71 19'W" and
    // "Newport" give "[l]41 23.5'N:71 19'W, Newport".
    text += "[l]";
    if (post.includePosition)
        text += latitude + ":" + longitude + ", ";
    text += OneLine(post.location) + "\n";
    text += "[a]" + OneLine(post.author) + "\n";
    text += "[b]\n";
    // The body goes in unchanged, line breaks included, so it has to come after all the tagged
    // lines.
    text += post.body;
    text += "\n###\n\n";
    return text;
}

void CKeelwrite::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    wxString hemisphere;
    ParsePosition(settings.Keelwrite.Lat, m_latDegrees, m_latMinutes, hemisphere);
    // Any word that does not start with a capital "S", an empty one included, selects index 0,
    // north; the longitude treats "W" the same way. The variable can be used twice because
    // ParsePosition overwrites it.
    m_latHemisphere = hemisphere.StartsWith("S") ? 1 : 0;
    ParsePosition(settings.Keelwrite.Lon, m_lonDegrees, m_lonMinutes, hemisphere);
    m_lonHemisphere = hemisphere.StartsWith("W") ? 1 : 0;
    m_title = settings.Keelwrite.Title;
    m_author = settings.Keelwrite.Author;
    m_location = settings.Keelwrite.Location;
    m_includePosition = settings.Keelwrite.bPos;
    m_bypass = settings.Keelwrite.bBypassTovrand;
    EnablePositionControls(m_includePosition);
    // The members must be set before this call, since the validators copy them as they are now.
    // The event is not skipped, so the dialog's default handling does not run and this transfer is
    // the one that fills the fields.
    TransferDataToWindow();
    if (settings.Keelwrite.InfoDlg) {
        BlogInfo notice(this, BlogInfo::ID_BLOGINFO, _("Blog Info"), wxDefaultPosition,
                        wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
        notice.ShowModal();
    }
}

void CKeelwrite::OnIncludePosition(wxCommandEvent& event)
{
    EnablePositionControls(event.IsChecked());
}

void CKeelwrite::OnPictureChanged(wxFileDirPickerEvent&)
{
    struct stat st {};
    long kilobytes = 0;
    // When stat fails, as for an empty path or a missing file, the size shows as 0. Kilobytes are
    // rounded down: 2560 bytes show as 2, and 1023 bytes as 0.
    if (stat(ToLatin1(m_picturePicker->GetPath()).c_str(), &st) == 0)
        kilobytes = static_cast<long>(st.st_size / 1024);
    m_sizeLabel->SetLabel(wxString::Format("%ld", kilobytes));
}

void CKeelwrite::OnOK(wxCommandEvent&)
{
    TransferDataFromWindow();
    wxString picture = m_picturePicker->GetPath();
    // An empty body ends the method before anything is stored or queued, and the dialog stays open
    // because EndModal is not reached. Blanks alone count as a body.
    if (m_body.empty()) {
        KelvoMessageBox(_("Posting contains no body"), _("Message"), wxOK | wxCENTRE, this);
        return;
    }

    Post post;
    post.title = m_title;
    post.location = m_location;
    post.author = m_author;
    // Both texts are built even when the position is not to be posted, because the settings below
    // keep them; includePosition alone decides whether BuildPosting uses them.
    post.latitude = FormatPosition(m_latDegrees, m_latMinutes, m_latHemisphere, "NS");
    post.longitude = FormatPosition(m_lonDegrees, m_lonMinutes, m_lonHemisphere, "EW");
    post.includePosition = m_includePosition;
    post.body = m_body;

    // The settings are saved before the post is tried, so the remembered fields stay stored even
    // if PostBlog fails.
    CRegistry settings;
    settings.Keelwrite.Lat = OneLine(post.latitude);
    settings.Keelwrite.Lon = OneLine(post.longitude);
    settings.Keelwrite.Title = OneLine(m_title);
    settings.Keelwrite.Author = OneLine(m_author);
    settings.Keelwrite.Location = OneLine(m_location);
    settings.Keelwrite.bPos = m_includePosition;
    settings.Keelwrite.bBypassTovrand = m_bypass;
    settings.SaveBlogInfo();

    // BuildPosting takes whole seconds, hence the division by 1000.
    wxString posting = BuildPosting(post, CMailBot::Now() / 1000);
    CMailBot bot;
    // A picture that cannot be read, or memory running out, has been shown by the robot: the
    // dialog stays open with everything as entered, so the post is not lost.
    if (!bot.PostBlog(ToLatin1(posting), ToLatin1(picture), m_bypass))
        return;
    EndModal(wxID_OK);
}
