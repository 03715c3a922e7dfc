// The blog dialog through its controls: the outbox mail it queues (read by Python's email
// package), the settings it keeps and reads back, the size label, the notice before it, an
// empty text, a picture that cannot be read, and Cancel.
#include "station.h"

#include "kelvo/dialogs/bloginfo.h"
#include "kelvo/dialogs/keelwrite.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::DialogScript;
using kelvo::test::GetText;
using kelvo::test::SetText;
using kelvo::test::TempPath;
using namespace stationtest;

namespace {

using Step = std::function<void(wxDialog&)>;

// SetValue changes the box without sending an event, so the event is sent by hand; without it the
// dialog's handlers would not run and the position fields would not follow their box. A failed
// ASSERT leaves only this helper, not the step that called it.
void Tick(wxDialog& d, int id, bool on)
{
    wxCheckBox* box = Control<wxCheckBox>(d, id);
    ASSERT_NE(nullptr, box);
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

// Sets the path and then sends the change event a user's choice would cause, with the same path in
// it, so that the dialog updates its size label. An empty path takes the picture away again.
void ChoosePicture(wxDialog& d, const std::string& path)
{
    wxFilePickerCtrl* picker = Control<wxFilePickerCtrl>(d, CKeelwrite::ID_PICTURE);
    ASSERT_NE(nullptr, picker);
    picker->SetPath(path);
    wxFileDirPickerEvent event(wxEVT_FILEPICKER_CHANGED, picker, CKeelwrite::ID_PICTURE, path);
    picker->GetEventHandler()->ProcessEvent(event);
}

// The value's own control has no known id here, so it is found by its place: the child created
// right after the caption. A control added between the two would be read instead. Without the
// caption the result is "?", which matches no size.
wxString SizeLabel(wxDialog& d)
{
    // The size label is the text after "Size (kb):".
    bool next = false;
    for (wxWindow* child : d.GetChildren()) {
        if (next)
            return child->GetLabel();
        next = dynamic_cast<wxStaticText*>(child) && child->GetLabel() == "Size (kb):";
    }
    return "?";
}

// The texts are what a user types. The hemispheres are selections of the choice controls: 0 is
// north or east, 1 is south or west. The tests fill it by position, so the order of the fields
// matters.
struct Blog {
    const char* title;
    const char* location;
    const char* author;
    const char* latDegrees;
    const char* latMinutes;
    int latHemisphere;
    const char* lonDegrees;
    const char* lonMinutes;
    int lonHemisphere;
    bool includePosition;
    bool bypass;
    const char* body;
};

// The position box is set before the degrees and minutes, so with the box off those fields are
// already disabled when their texts go in. They take the texts all the same, and SettingsComeBack
// expects them to be stored.
void Fill(wxDialog& d, const Blog& b)
{
    SetText(d, CKeelwrite::ID_TITLE, b.title);
    SetText(d, CKeelwrite::ID_LOCATION, b.location);
    SetText(d, CKeelwrite::ID_AUTHOR, b.author);
    Tick(d, CKeelwrite::ID_INCLUDE_POSITION, b.includePosition);
    SetText(d, CKeelwrite::ID_LAT_DEGREES, b.latDegrees);
    SetText(d, CKeelwrite::ID_LAT_MINUTES, b.latMinutes);
    Control<wxChoice>(d, CKeelwrite::ID_LAT_HEMISPHERE)->SetSelection(b.latHemisphere);
    SetText(d, CKeelwrite::ID_LON_DEGREES, b.lonDegrees);
    SetText(d, CKeelwrite::ID_LON_MINUTES, b.lonMinutes);
    Control<wxChoice>(d, CKeelwrite::ID_LON_HEMISPHERE)->SetSelection(b.lonHemisphere);
    Tick(d, CKeelwrite::ID_BYPASS, b.bypass);
    SetText(d, CKeelwrite::ID_BODY, b.body);
}

class KeelwriteTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // With the notice off, an opening meets the blog dialog alone; a test that wants the
        // notice turns it on and passes a step for it.
        SetNotice(false);
    }

    // A new CRegistry starts with the stored values, so saving after changing one field leaves the
    // other blog settings as they were.
    static void SetNotice(bool on)
    {
        CRegistry settings;
        settings.Keelwrite.InfoDlg = on;
        settings.SaveBlogInfo();
    }

    // Opens the blog dialog as the main window does, with notice (when given) met first.
    static int Open(const Step& step, const Step& notice = nullptr)
    {
        // The dialog is built before the scripts are set, so the notice has to come from ShowModal
        // and not from the constructor.
        CKeelwrite dialog(nullptr, 10280, "Post a Blog Entry", wxDefaultPosition,
                          wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
        DialogScript::Expect("CKeelwrite", [&](wxDialog& d) {
            step(d);
            // A step that leaves the dialog open, because a post was refused or an ASSERT ended
            // the step early, would otherwise keep ShowModal from returning. The cancel then also
            // shows in the result, where a test expecting wxID_OK fails. The step is held by
            // reference, which is enough because ShowModal ends before Open does.
            if (d.IsModal())
                Click(d, wxID_CANCEL);
        });
        if (notice)
            DialogScript::Expect("BlogInfo", notice);
        return dialog.ShowModal();
    }

    // Runs a Python script over the outbox mail; what it prints.
    std::string Python(const std::string& mail, const std::string& script)
    {
        // The script gets the mail's path as its argument and leaves its own files beside it:
        // mail.eml.text for the text and mail.eml.picture for the picture.
        kelvo::test::WriteFile(TempPath("mail.eml"), mail);
        kelvo::test::WriteFile(TempPath("read.py"), script);
        std::string out;
        // Error output is joined to the normal output, so a Python traceback appears in the text
        // the caller compares.
        EXPECT_EQ(0, kelvo::test::RunCommand("python3 " + TempPath("read.py") + " " +
                                                 TempPath("mail.eml") + " 2>&1",
                                             &out));
        return out;
    }
};

// Walks the mail and keeps the parts that hold content, so a mail without a picture counts one
// part and a mail with one counts two. Decoding undoes the transfer encoding, and CRLF becomes LF
// in the text only; the picture's bytes are written as they are. The doubled backslashes reach
// Python as single ones.
const char kReadMail[] =
    "import email, sys\n"
    "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
    "print('To: ' + m['To'])\n"
    "print('Subject: ' + m['Subject'])\n"
    "parts = [p for p in m.walk() if not p.is_multipart()]\n"
    "print('parts %d' % len(parts))\n"
    "text = parts[0].get_payload(decode=True).replace(b'\\r\\n', b'\\n')\n"
    "open(sys.argv[1] + '.text', 'wb').write(text)\n"
    "if len(parts) > 1:\n"
    "    print('picture ' + parts[1].get_filename())\n"
    "    open(sys.argv[1] + '.picture', 'wb').write(parts[1].get_payload(decode=True))\n";

TEST_F(KeelwriteTest, QueuesThePostingAndPicture)
{
    // The step of 7 is odd, so every run of 256 bytes holds all byte values, among them zero,
    // carriage return and line feed (i = 1 gives 10). A transfer that treated the picture as text
    // would change it.
    std::string picture(2500, '\0');
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i * 7 + 3);
    kelvo::test::WriteFile(TempPath("harbour.png"), picture);

    struct Case {
        const char* name;
        bool bypass;
        bool withPicture;
        const char* to;
    } cases[] = {
        {"bypass, picture", true, true, "mailbot+tovrand@sat.example"},
        {"filtered, no picture", false, false, "mailbot@sat.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one outbox, so the mail of the case before is removed; the count of one
        // below then belongs to this case.
        for (const std::string& name : OutboxNames())
            std::remove((spool + "/OutBox/" + name).c_str());
        EXPECT_EQ(wxID_OK, Open([&](wxDialog& d) {
                      Fill(d, {"Arrival", "Horta", "Crew", "38", "32.1", 1, "028", "37.5", 1, true,
                               c.bypass, "Tied up.\nAll well."});
                      if (c.withPicture)
                          ChoosePicture(d, TempPath("harbour.png"));
                      Click(d, wxID_OK);
                  }));
        std::vector<std::string> mails = OutboxMails();
        // This has to stop the test, since mails[0] does not exist when nothing was queued.
        ASSERT_EQ(1u, mails.size());
        std::string out = Python(mails[0], kReadMail);
        // The bypass box shows in the recipient alone, as "+tovrand" after the mailbox name; the
        // subject is fixed and does not carry the title of the posting.
        EXPECT_EQ(std::string("To: ") + c.to + "\nSubject: Keelwrite\n" +
                      (c.withPicture ? "parts 2\npicture harbour.png\n" : "parts 1\n"),
                  out);
        // The text part is the posting (its last line feed goes with the boundary).
        EXPECT_EQ("[s]\n[c1]p:38 32.1'S:028 37.5'W\n[d]2008-06-01 14:05Z\n[t]Arrival\n"
                  "[l]38 32.1'S:028 37.5'W, Horta\n[a]Crew\n[b]\nTied up.\nAll well.\n###\n",
                  ReadFile(TempPath("mail.eml.text")));
        // The file from the first case is still on disk in the second, so it is read only when
        // this case sent a picture.
        if (c.withPicture) {
            EXPECT_EQ(picture, ReadFile(TempPath("mail.eml.picture")));
        }
    }
}

// The settings OK keeps come back into the fields next time; position off still keeps the
// disabled position fields; a stored lower-case hemisphere word reads as north or east.
TEST_F(KeelwriteTest, SettingsComeBack)
{
    EXPECT_EQ(wxID_OK, Open([](wxDialog& d) {
                  Fill(d, {"Arrival", "Horta", "Crew", "38", "32.1", 1, "028", "37.5", 1, false,
                           true, "x"});
                  EXPECT_FALSE(d.FindWindow(CKeelwrite::ID_LAT_DEGREES)->IsEnabled());
                  Click(d, wxID_OK);
              }));
    CRegistry stored;
    // The three controls are stored as one text: degrees "38", minutes "32.1" and selection 1 give
    // "38 32.1'S". The leading zero of "028" is kept, because the fields are handled as text and
    // not as numbers.
    EXPECT_EQ("38 32.1'S", stored.Keelwrite.Lat);
    EXPECT_EQ("028 37.5'W", stored.Keelwrite.Lon);
    EXPECT_FALSE(stored.Keelwrite.bPos);
    EXPECT_TRUE(stored.Keelwrite.bBypassTovrand);

    Open([](wxDialog& d) {
        EXPECT_EQ("Arrival", GetText(d, CKeelwrite::ID_TITLE));
        EXPECT_EQ("Horta", GetText(d, CKeelwrite::ID_LOCATION));
        EXPECT_EQ("Crew", GetText(d, CKeelwrite::ID_AUTHOR));
        EXPECT_EQ("38", GetText(d, CKeelwrite::ID_LAT_DEGREES));
        EXPECT_EQ("32.1", GetText(d, CKeelwrite::ID_LAT_MINUTES));
        EXPECT_EQ(1, Control<wxChoice>(d, CKeelwrite::ID_LAT_HEMISPHERE)->GetSelection());
        EXPECT_EQ("028", GetText(d, CKeelwrite::ID_LON_DEGREES));
        EXPECT_EQ(1, Control<wxChoice>(d, CKeelwrite::ID_LON_HEMISPHERE)->GetSelection());
        EXPECT_FALSE(Control<wxCheckBox>(d, CKeelwrite::ID_INCLUDE_POSITION)->GetValue());
        EXPECT_TRUE(Control<wxCheckBox>(d, CKeelwrite::ID_BYPASS)->GetValue());
        EXPECT_FALSE(d.FindWindow(CKeelwrite::ID_LON_MINUTES)->IsEnabled());
        // The body is not among the settings: "x" was posted at the first opening and the field
        // starts empty here.
        EXPECT_TRUE(Control<wxTextCtrl>(d, CKeelwrite::ID_BODY)->GetValue().empty());
        Tick(d, CKeelwrite::ID_INCLUDE_POSITION, true);
        EXPECT_TRUE(d.FindWindow(CKeelwrite::ID_LON_MINUTES)->IsEnabled());
        // Cancel keeps what was stored.
        SetText(d, CKeelwrite::ID_TITLE, "Changed");
        Click(d, wxID_CANCEL);
    });
    // A new CRegistry reads the store again, so this sees what Cancel left there and not a copy
    // made earlier.
    EXPECT_EQ("Arrival", CRegistry().Keelwrite.Title);

    {
        CRegistry settings;
        // The text splits into "10", "5" and "s". The small letter does not match the capital S,
        // so the choice falls back to selection 0, while the minutes are still read as "5".
        settings.Keelwrite.Lat = "10 5's";
        settings.Keelwrite.Lon = "20 6'w";
        settings.SaveBlogInfo();
    }
    Open([](wxDialog& d) {
        EXPECT_EQ(0, Control<wxChoice>(d, CKeelwrite::ID_LAT_HEMISPHERE)->GetSelection());
        EXPECT_EQ(0, Control<wxChoice>(d, CKeelwrite::ID_LON_HEMISPHERE)->GetSelection());
        EXPECT_EQ("5", GetText(d, CKeelwrite::ID_LAT_MINUTES));
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(1u, OutboxMails().size()) << "only the first opening posted";
}

TEST_F(KeelwriteTest, SizeLabelInWholeKilobytes)
{
    // 2500 / 1024 is 2.4 and shows as 2, so the size is not rounded up. 1023 bytes show as 0, so a
    // kilobyte is 1024 bytes here; with 1000 the label would be 1.
    kelvo::test::WriteFile(TempPath("a.png"), std::string(2500, 'x'));
    kelvo::test::WriteFile(TempPath("b.png"), std::string(1023, 'x'));
    Open([&](wxDialog& d) {
        EXPECT_EQ("0", SizeLabel(d));
        ChoosePicture(d, TempPath("a.png"));
        EXPECT_EQ("2", SizeLabel(d));
        ChoosePicture(d, TempPath("b.png"));
        EXPECT_EQ("0", SizeLabel(d));
        Click(d, wxID_CANCEL);
    });
}

// An empty text and a picture that cannot be read both keep the dialog open with everything
// as entered; nothing is queued until the post can go.
TEST_F(KeelwriteTest, RefusedPostsKeepTheDialogOpen)
{
    EXPECT_EQ(wxID_OK, Open([&](wxDialog& d) {
                  Fill(d, {"Title", "Here", "Me", "1", "2", 0, "3", "4", 0, true, false, ""});
                  // The expected message is set before the click, because the box opens and closes
                  // inside it.
                  MessageBoxScript::Expect("Posting contains no body", wxOK);
                  Click(d, wxID_OK);
                  ASSERT_TRUE(d.IsModal());
                  // The body is checked before anything is stored, so the settings still have no
                  // title.
                  EXPECT_EQ("", CRegistry().Keelwrite.Title) << "nothing saved";

                  SetText(d, CKeelwrite::ID_BODY, "Text");
                  // This file is never written, so opening it fails when OK builds the mail.
                  ChoosePicture(d, TempPath("missing.png"));
                  MessageBoxScript::Expect("Keelwrite: could not open attachment", wxOK);
                  Click(d, wxID_OK);
                  ASSERT_TRUE(d.IsModal());
                  EXPECT_TRUE(OutboxMails().empty());
                  EXPECT_EQ("Title", GetText(d, CKeelwrite::ID_TITLE));
                  EXPECT_EQ("Text", GetText(d, CKeelwrite::ID_BODY));

                  // Removing the picture is enough to make the same entries acceptable; the third
                  // OK queues the one mail counted below.
                  ChoosePicture(d, "");
                  Click(d, wxID_OK);
              }));
    EXPECT_EQ(1u, OutboxMails().size());
}

// The notice opens before the dialog while InfoDlg is on: its close box changes nothing, OK
// with the box ticked turns it off; its help button asks for the blog page.
TEST_F(KeelwriteTest, NoticeBeforeTheDialog)
{
    SetNotice(true);
    std::vector<wxString> pages;
    // The handler takes the place of the real help and is shared by all notices. It refers to the
    // local vector, so it must be cleared before this test ends.
    BlogInfo::SetHelpHandler([&](const wxString& page) { pages.push_back(page); });
    Open([](wxDialog& d) { Click(d, wxID_CANCEL); },
         [](wxDialog& d) {
             EXPECT_EQ("Blog Info", d.GetTitle());
             Click(d, BlogInfo::ID_HELP_BUTTON);
             EXPECT_TRUE(d.IsModal()) << "help leaves the notice open";
             d.EndModal(wxID_CANCEL);  // the close box
         });
    EXPECT_EQ(std::vector<wxString>{"keelwrite.htm"}, pages);
    EXPECT_TRUE(CRegistry().Keelwrite.InfoDlg);

    Open([](wxDialog& d) { Click(d, wxID_CANCEL); }, [](wxDialog& d) { Click(d, wxID_OK); });
    EXPECT_TRUE(CRegistry().Keelwrite.InfoDlg) << "OK without the box keeps the notice";

    Open([](wxDialog& d) { Click(d, wxID_CANCEL); },
         [](wxDialog& d) {
             // Only the value is set and no event is sent: the notice has to read the box when OK
             // is clicked.
             Control<wxCheckBox>(d, BlogInfo::ID_DO_NOT_DISPLAY)->SetValue(true);
             Click(d, wxID_OK);
         });
    EXPECT_FALSE(CRegistry().Keelwrite.InfoDlg);
    // No step is given for the notice, so this opening relies on the setting just turned off.
    Open([](wxDialog& d) { Click(d, wxID_CANCEL); });  // no notice any more
    BlogInfo::SetHelpHandler(nullptr);
}

}  // namespace
