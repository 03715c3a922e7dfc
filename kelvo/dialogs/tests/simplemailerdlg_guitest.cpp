// The simple mailer: the message text at a fixed clock in several time zones and the outbox
// file its opener writes from it, the address checks in their order, the proposed and
// remembered sender, line breaks in one-line fields, and Cancel.
#include "station.h"

#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/simplemailerdlg.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

using kelvo::test::Click;
using kelvo::test::GetText;
using kelvo::test::SetText;
using kelvo::test::ShowModalWith;
using namespace stationtest;

namespace {

struct Entry {
    const char* from;  // null: keep the proposed sender
    const char* to;
    const char* subject;
    const char* body;
};

class SimpleMailerTest : public StationTest {
protected:
    // Opens the mailer as the mailbox viewer does, fills it and presses button; boxes are the
    // messages Send shows. Returns the dialog's result; a mailer still open is cancelled.
    int Run(const Entry& entry, int button, const std::vector<const char*>& boxes = {},
            wxString* proposed = nullptr, wxString* message = nullptr)
    {
        CSimpleMailerDlg mailer(nullptr, 10236, "Simple Mailer", wxDefaultPosition,
                                wxSize(400, 300),
                                wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
        int rc = ShowModalWith(mailer, [&](wxDialog& d) {
            if (proposed)
                *proposed = GetText(d, CSimpleMailerDlg::ID_FROM);
            if (entry.from)
                SetText(d, CSimpleMailerDlg::ID_FROM, entry.from);
            SetText(d, CSimpleMailerDlg::ID_TO, entry.to);
            SetText(d, CSimpleMailerDlg::ID_SUBJECT, entry.subject);
            SetText(d, CSimpleMailerDlg::ID_BODY, entry.body);
            for (const char* box : boxes)
                MessageBoxScript::Expect(box, wxOK);
            Click(d, button);
            if (d.IsModal())
                Click(d, wxID_CANCEL);
        });
        if (rc == wxID_OK)
            CInit().CreateMailFile(ToLatin1(mailer.m_message), false);  // what the viewer does
        if (message)
            *message = mailer.m_message;
        return rc;
    }

    wxString StoredSender()
    {
        return CRegistryBase().ReadString("simplemailer", "eaddr", "(none)");
    }
};

TEST_F(SimpleMailerTest, MessageAndOutboxFileInEveryZone)
{
    const char* zones[] = {"UTC", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        SetZone(zone);
        for (const std::string& name : OutboxNames())
            std::remove((spool + "/OutBox/" + name).c_str());
        wxString message;
        ASSERT_EQ(wxID_OK, Run({"skipper@sat.example", "ops@shore.example", "Noon report",
                                "Line one\nLine two"},
                               wxID_OK, {}, nullptr, &message));
        EXPECT_EQ("To: ops@shore.example\n"
                  "From: skipper@sat.example\n"
                  "Date: Sun, 01 Jun 2008 14:05:09 -0000\n"
                  "Subject: Noon report\n"
                  "\n"
                  "Line one\nLine two\n",
                  message);
        std::vector<std::string> mails = OutboxMails();
        ASSERT_EQ(1u, mails.size());
        EXPECT_EQ("To: ops@shore.example\r\n"
                  "From: skipper@sat.example\r\n"
                  "Date: Sun, 01 Jun 2008 14:05:09 -0000\r\n"
                  "Subject: Noon report\r\n"
                  "\r\n"
                  "Line one\r\nLine two\r\n"
                  "\r\n",
                  mails[0]);
    }
}

// Days and months in English around a year's turn and a leap day, whatever the zone.
TEST_F(SimpleMailerTest, DateLineAtOtherTimes)
{
    SetZone("Australia/Lord_Howe");
    struct Case {
        int64_t seconds;
        const char* date;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 -0000"},
        {1230767999, "Wed, 31 Dec 2008 23:59:59 -0000"},
        {1330516800, "Wed, 29 Feb 2012 12:00:00 -0000"},
    };
    for (const Case& c : cases) {
        wxString text = CSimpleMailerDlg::BuildMessage("a@b", "c@d", "", "", c.seconds);
        EXPECT_EQ(wxString("To: a@b\nFrom: c@d\nDate: ") + c.date + "\nSubject: \n\n\n", text);
    }
}

TEST_F(SimpleMailerTest, AddressChecksInTheirOrder)
{
    struct Case {
        Entry entry;
        std::vector<const char*> boxes;
        int result;
    } cases[] = {
        {{"nobody", "nobody", "s", "b"}, {"Invalid TO email address."}, wxID_CANCEL},
        {{"nobody", "ops@shore", "s", "b"}, {"Invalid FROM email address"}, wxID_CANCEL},
        {{"me@x", "@", "", ""}, {}, wxID_OK},
        {{"me@x", "one, two@shore", "", ""}, {}, wxID_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.to);
        size_t before = OutboxMails().size();
        EXPECT_EQ(c.result, Run(c.entry, wxID_OK, c.boxes));
        EXPECT_EQ(before + (c.result == wxID_OK ? 1 : 0), OutboxMails().size());
    }
}

TEST_F(SimpleMailerTest, ProposedAndRememberedSender)
{
    wxString proposed;
    EXPECT_EQ(wxID_CANCEL, Run({nullptr, "a@b", "", ""}, wxID_CANCEL, {}, &proposed));
    EXPECT_EQ("skipper@sat.example", proposed);
    EXPECT_EQ("(none)", StoredSender()) << "Cancel stores nothing";
    EXPECT_TRUE(OutboxMails().empty()) << "Cancel writes nothing";

    EXPECT_EQ(wxID_OK, Run({"crew@boat.example", "a@b", "", ""}, wxID_OK));
    EXPECT_EQ(wxID_OK, Run({nullptr, "a@b", "", ""}, wxID_OK, {}, &proposed));
    EXPECT_EQ("crew@boat.example", proposed);
    EXPECT_EQ("crew@boat.example", StoredSender());
}

// A line break in a one-line field could add header lines or end the header early.
TEST_F(SimpleMailerTest, LineBreaksInOneLineFieldsBecomeBlanks)
{
    wxString text = CSimpleMailerDlg::BuildMessage("a@b\nBcc: x@y", "c@d\r\n", "Hi\n\nbody",
                                                   "kept\nas is", kSunday2008);
    EXPECT_EQ("To: a@b Bcc: x@y\nFrom: c@d  \nDate: Sun, 01 Jun 2008 14:05:09 -0000\n"
              "Subject: Hi  body\n\nkept\nas is\n",
              text);
}

}  // namespace
