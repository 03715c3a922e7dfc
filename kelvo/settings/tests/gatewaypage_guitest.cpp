// The Gateway page as the user drives it: its checks as a table (the message, or what the save
// leaves in the settings, the local users and the mail clients' files), the access password
// stored whole whatever its scrambled bytes, and the access prompt: protection off, the right
// password, another case, Cancel, and passwords whose scrambled form holds a zero byte or "$".
#include "settingsfixture.h"

#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/passworddlg.h"
#include "platform/secrets/secrets.h"

#include <wx/combobox.h>
#include <wx/stattext.h>

using namespace settingstest;

namespace {

using Page = CGatewayPage;

// The scrambler's key: the scrambled form of zero bytes.
std::string Key()
{
    // Scrambling combines each byte with a key byte by XOR, and XOR with zero gives the key byte
    // itself. The 59 bytes more than cover the positions 0 to 8 that the callers' passwords use.
    return ScrambleText(std::string(59, '\0'));
}

// A password whose scrambled form has the byte wanted at position at (the other characters
// are letters); empty when no printable character gives it.
std::string PasswordScramblingTo(char wanted, size_t at)
{
    std::string key = Key();
    std::string password = "mbrellas";
    // XOR undoes itself, so the character is the key byte XOR the wanted one. With a key byte 0x41
    // and "$" (0x24) it is 0x65, "e", and 0x65 XOR 0x41 gives 0x24 again. For a wanted zero it is
    // the key byte.
    char c = static_cast<char>(key[at] ^ wanted);
    // Leaves out the blank, control characters and bytes from 0x80 up. Those are negative where
    // char is signed and above 0x7e where it is not, so one of the two tests catches them either
    // way.
    if (c < 0x21 || c > 0x7e)
        return std::string();
    // The position must not be past the 8 letters, or insert throws. The letters after it move up
    // by one, which leaves the wanted byte where it was asked for.
    password.insert(at, 1, c);
    return password;
}

class GatewayPageTest : public SettingsTest {
protected:
    Page* MakePage() { return new Page(frame); }

    // Must run before the page is made, as the page takes the stored values when built. The
    // password is given in plain text and scrambled here.
    void StoreAccess(bool on, const std::string& password)
    {
        CRegistry r;
        r.Gateway.is_password = on;
        // The scrambled bytes may have any value, so they go into the string one by one as
        // Latin-1. Reading back is the reverse: ToLatin1, then ScrambleText again.
        r.Gateway.set_password = FromLatin1(ScrambleText(password));
        r.SaveGateway();
    }
};

// A row has either a message or a storedUser. storedUser is read only when message is null and
// must then not be null itself; an empty one means saved without a user.
struct SaveCase {
    const char* what;
    const char* user;
    const char* fullName;
    const char* password;
    bool protect;
    const char* access;
    const char* verify;
    const char* message;      // the refusal, or nullptr when the save goes through
    const char* storedUser;   // after a save: the user the settings and the local users hold
};

const SaveCase kSaveCases[] = {
    {"mixed case with a domain", "Carol@Ship.Example", "Carol Deck", "newsecret", false, "", "",
     nullptr, "carol"},
    {"short password comes before short name", "ab", "A B", "12345", false, "", "",
     "Password must be 6 characters or longer.", nullptr},
    {"short name", "ab", "A B", "123456", false, "", "", "Username must be 3 characters or longer.",
     nullptr},
    {"name without full name, before any other check", "carol", "", "x", true, "a", "b",
     "Please enter a value for Real Name.", nullptr},
    {"protection with empty passwords", "carol", "Carol", "newsecret", true, "", "",
     "Access restriction passwords must not be blank", nullptr},
    {"protection with passwords differing in case", "carol", "Carol", "newsecret", true, "Key",
     "key", "Access restriction passwords do not match", nullptr},
    {"a blank in the name", "carol deck", "Carol", "newsecret", false, "", "",
     "The user name must not hold blanks, \"=\", \"/\", \"\\\" or \"..\".", nullptr},
    {"a name the passwords ini cannot hold", "car=ol", "Carol", "newsecret", false, "", "",
     "The user name must not hold blanks, \"=\", \"/\", \"\\\" or \"..\".", nullptr},
    {"a blank in the password", "carol", "Carol", "new secret", false, "", "",
     "The password must not hold blanks.", nullptr},
    {"a password with signs the name may not hold", "carol", "Carol", "new/se=cret..\\", false,
     "", "", nullptr, "carol"},
    {"empty name with any password, no full name", "", "", "x", false, "", "", nullptr, ""},
    {"protection on with matching passwords", "carol", "Carol", "newsecret", true, "Key", "Key",
     nullptr, "carol"},
};

}  // namespace

// The password goes to the gateway as one word of its login line, as the user name does: the
// check refuses a blank or a tab in it wherever it stands, and nothing else the name's check
// refuses; the name's refusal comes first.
TEST(GatewayPageCheck, APasswordMustBeOneWordAsTheUserName)
{
    const char* const kPassword = "The password must not hold blanks.";
    // The rows place the blank inside, before and after the word, and use a tab as well. Six
    // blanks would be long enough, so they show that the length alone does not let a password
    // through.
    const struct {
        const char* user;
        const char* password;
        const char* refusal;  // "" passes
    } cases[] = {
        {"carol", "new secret", kPassword},
        {"carol", " newsecret", kPassword},
        {"carol", "newsecret ", kPassword},
        {"carol", "new\tsecret", kPassword},
        {"carol", "      ", kPassword},
        {"", "new secret", kPassword},
        {"carol deck", "new secret", "The user name must not hold blanks, \"=\", \"/\", \"\\\" or \"..\"."},
        {"carol", "new=se/cr\\et..", ""},
        {"carol", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / [" + c.password + "]");
        // Called without a page or stored settings. The full name, the protection flag and the
        // port are valid in each row, so a refusal can come only from the name or the password.
        EXPECT_EQ(c.refusal, CGatewayPage::CheckValues(c.user, "Carol", c.password, false, "", "", 2323));
    }
}

TEST_F(GatewayPageTest, ShowsTheStoredValuesWithTheHostsListed)
{
    {
        CRegistry r;
        r.Gateway.gateway = "elsewhere.example";  // not in the list: shown as typed
        r.SaveGateway();
    }
    // StoreAccess loads its own copy of the settings, so the gateway above is saved first and
    // neither save undoes the other.
    StoreAccess(false, "Stored1");
    Page* page = MakePage();
    // The name, the full name, the port and the two hosts are not set in this test; they come from
    // the fixture's account.
    EXPECT_EQ("skipper", kelvo::test::GetText(*page, Page::ID_USER_NAME));
    EXPECT_EQ("Jo Skipper", kelvo::test::GetText(*page, Page::ID_FULL_NAME));
    EXPECT_EQ("2323", kelvo::test::GetText(*page, Page::ID_PORT));
    wxComboBox* hosts = kelvo::test::Control<wxComboBox>(*page, Page::ID_GATEWAY);
    ASSERT_NE(nullptr, hosts);
    ASSERT_EQ(2u, hosts->GetCount());
    EXPECT_EQ("Main", hosts->GetString(0));
    EXPECT_EQ("Backup", hosts->GetString(1));
    // A stored host that is not in the list is shown without being added to it: the count above is
    // still 2.
    EXPECT_EQ("elsewhere.example", hosts->GetValue());
    // The access password fields follow the protect flag; every password field is masked.
    EXPECT_EQ("Stored1", kelvo::test::GetText(*page, Page::ID_ACCESS_PASSWORD));
    // Greyed is not empty: the stored password is already unscrambled in the field, and ticking
    // the switch only opens it.
    EXPECT_FALSE(page->FindWindow(Page::ID_ACCESS_PASSWORD)->IsEnabled());
    EXPECT_FALSE(page->FindWindow(Page::ID_VERIFY_PASSWORD)->IsEnabled());
    Tick(*page, Page::ID_PROTECT, true);
    EXPECT_TRUE(page->FindWindow(Page::ID_ACCESS_PASSWORD)->IsEnabled());
    EXPECT_TRUE(page->FindWindow(Page::ID_VERIFY_PASSWORD)->IsEnabled());
    for (int id : {Page::ID_PASSWORD, Page::ID_ACCESS_PASSWORD, Page::ID_VERIFY_PASSWORD})
        EXPECT_TRUE(page->FindWindow(id)->HasFlag(wxTE_PASSWORD)) << id;
    // The counter-check: a field that is not a password lacks the flag, so the loop above is not
    // passing for every text field.
    EXPECT_FALSE(page->FindWindow(Page::ID_USER_NAME)->HasFlag(wxTE_PASSWORD));
}

TEST_F(GatewayPageTest, SaveChecksAsATable)
{
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.what);
        StoreAccount();  // every row starts from skipper's account
        Page* page = MakePage();
        Type(*page, Page::ID_USER_NAME, c.user);
        Type(*page, Page::ID_FULL_NAME, c.fullName);
        Type(*page, Page::ID_PASSWORD, c.password);
        Tick(*page, Page::ID_PROTECT, c.protect);
        Type(*page, Page::ID_ACCESS_PASSWORD, c.access);
        Type(*page, Page::ID_VERIFY_PASSWORD, c.verify);
        // Taken once the fields are filled, just before the save, so it can be compared with what
        // a refused save leaves behind.
        auto before = Stored();
        // Emptied so that the search for passwords at the end of the row covers this save and not
        // the setting up of the account.
        log.text.clear();

        if (c.message) {
            // Queued before the save, because the message box opens inside SaveSettings.
            MessageBoxScript::Expect(c.message, wxOK);
            EXPECT_FALSE(page->SaveSettings());
            EXPECT_EQ(before, Stored()) << "a refusal writes nothing";
            EXPECT_EQ("oldsecret", Password("skipper"));
        } else {
            EXPECT_TRUE(page->SaveSettings());
            CRegistry r;
            EXPECT_EQ(c.storedUser, r.Gateway.username);
            EXPECT_EQ(c.password, r.Gateway.password);
            EXPECT_EQ(c.protect, r.Gateway.is_password);
            // Scrambling the stored text a second time gives the plain password back, which is
            // compared with what was typed.
            EXPECT_EQ(c.access, ScrambleText(ToLatin1(r.Gateway.set_password)));
            EXPECT_EQ(c.storedUser, kelvo::test::GetText(*page, Page::ID_USER_NAME));
            EXPECT_EQ("(none)", Password("skipper")) << "the previous local user is gone";
            std::string users = ReadFile(spool + "/users.ini");
            EXPECT_EQ(std::string::npos, users.find("skipper")) << users;
            // The row without a name takes the other branch: a search for empty text succeeds in
            // any file and would prove nothing, so that row checks that no local user is left.
            if (*c.storedUser) {
                EXPECT_EQ(c.password, Password(c.storedUser));
                EXPECT_NE(std::string::npos, ReadFile(spool + "/scribe.ini").find(c.storedUser));
                EXPECT_NE(std::string::npos,
                          ReadFile(spool + "/profile.Tarpo/prefs.js").find(c.storedUser));
            } else {
                EXPECT_TRUE(CInit().GetPasswordUsers().empty());
            }
        }
        MessageBoxScript::CheckDone();
        // No typed password in the log, saved or refused.
        for (const char* secret : {"newsecret", "oldsecret", "Key"})
            EXPECT_EQ(std::string::npos, log.text.find(secret)) << secret << " in\n" << log.text;
        page->Destroy();
    }
}

TEST_F(GatewayPageTest, NumbersAreReadFromTheirStartAndAPortOutsideItsRangeIsRefusedOnOk)
{
    const char* const kPortRefusal = "The gateway port must be a number from 1 to 65535.";
    // 0 can mark a refusal because it is no valid port itself. The refused rows must stay ahead of
    // the accepted ones: an accepted row leaves "typed.example" stored, only the port is set back
    // for each row, and a refused row checks that this host is not stored.
    struct Case {
        const char* typed;
        int stored;  // 0: refused
    } cases[] = {
        {"70000", 0}, {"65536", 0}, {"0", 0}, {"-23", 0}, {"abc", 0},
        {"1", 1}, {"65535", 65535}, {"2323 ", 2323},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        {
            CRegistry r;
            // Set back for each row, so that a refused one can check that 2323 is still there.
            r.Gateway.xport = 2323;
            r.SaveGateway();
        }
        Page* page = MakePage();
        Type(*page, Page::ID_PORT, c.typed);
        // The timeout takes the digits at the start, so "45s" is stored as 45. A port of "abc" has
        // no digits to start with and is refused.
        Type(*page, Page::ID_CONNECTION_TIMEOUT, "45s");
        kelvo::test::Control<wxComboBox>(*page, Page::ID_GATEWAY)->SetValue("typed.example");
        if (c.stored == 0) {
            MessageBoxScript::Expect(kPortRefusal, wxOK);
            EXPECT_FALSE(page->SaveSettings());
            MessageBoxScript::CheckDone();
            CRegistry r;
            EXPECT_EQ(2323, r.Gateway.xport);
            EXPECT_NE("typed.example", r.Gateway.gateway) << "a refusal writes nothing";
        } else {
            ASSERT_TRUE(page->SaveSettings());
            CRegistry r;
            EXPECT_EQ(c.stored, r.Gateway.xport);
            EXPECT_EQ(45, r.Gateway.connection_timeout);
            EXPECT_EQ("typed.example", r.Gateway.gateway);
        }
        page->Destroy();
    }
}

TEST_F(GatewayPageTest, AccessPasswordsWithZeroOrDollarInTheirScrambledFormComeBackWhole)
{
    // With a zero as the first byte, code that treated the scrambled form as a C string would see
    // an empty password; with one at position 5 it would lose the end.
    std::string zeroFirst = PasswordScramblingTo('\0', 0);
    std::string zeroInside = PasswordScramblingTo('\0', 5);
    std::string dollar;
    // Tries the positions 0 to 7 and stops at the first where a printable character gives "$",
    // since this depends on the key byte there.
    for (size_t at = 0; at < 8 && dollar.empty(); ++at)
        dollar = PasswordScramblingTo('$', at);
    for (const std::string& access : {zeroFirst, zeroInside, dollar}) {
        if (access.empty())
            continue;  // no printable character gives that byte with this key
        SCOPED_TRACE(access);
        Page* page = MakePage();
        Tick(*page, Page::ID_PROTECT, true);
        Type(*page, Page::ID_ACCESS_PASSWORD, access);
        Type(*page, Page::ID_VERIFY_PASSWORD, access);
        ASSERT_TRUE(page->SaveSettings());
        page->Destroy();

        // A new page has to load the password from the settings; the old one would only show what
        // was typed into it.
        page = MakePage();
        EXPECT_EQ(access, ToLatin1(kelvo::test::GetText(*page, Page::ID_ACCESS_PASSWORD)));
        // The right password opens, an empty one does not.
        for (const std::string& typed : {access, std::string()}) {
            // The dialog is scripted before the prompt opens. The lambda refers to typed, which is
            // still alive because the prompt runs inside this pass of the loop.
            kelvo::test::DialogScript::Expect("CPasswordDLG", [&](wxDialog& d) {
                kelvo::test::SetText(d, CPasswordDLG::ID_PASSWORD, FromLatin1(typed));
                kelvo::test::Click(d, wxID_OK);
            });
            EXPECT_EQ(typed == access, page->PromptSettingsPassword()) << "typed " << typed;
        }
        page->Destroy();
    }
    // The loop skips empty passwords, so without this check the test could pass having tried none.
    // It holds as long as the first key byte is a printable character.
    EXPECT_FALSE(zeroFirst.empty());
}

struct PromptCase {
    const char* what;
    bool protect;
    const char* stored;
    const char* typed;  // nullptr: Cancel
    bool allowed;
};

TEST_F(GatewayPageTest, AccessPromptAsATable)
{
    // In the first row typed is not used, because no dialog may open. The other rows store the
    // same password and differ in the entry alone, so case, an empty entry and Cancel are each
    // judged separately.
    const PromptCase cases[] = {
        {"protection off: no prompt", false, "Secret", nullptr, true},
        {"the right password", true, "Secret", "Secret", true},
        {"the same letters in another case", true, "Secret", "secret", false},
        {"an empty entry", true, "Secret", "", false},
        {"Cancel", true, "Secret", nullptr, false},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        StoreAccess(c.protect, c.stored);
        Page* page = MakePage();
        // Compared after the prompt, because asking for the password must change nothing in the
        // settings, whether it is accepted, refused or cancelled.
        auto before = Stored();
        // With protection off no dialog is scripted, so the call has to return true without
        // opening one.
        if (c.protect) {
            kelvo::test::DialogScript::Expect("CPasswordDLG", [&](wxDialog& d) {
                EXPECT_EQ("Enter Password", d.GetTitle());
                EXPECT_TRUE(d.FindWindow(CPasswordDLG::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
                // The code shown is worked out from the scrambled password, so it can be compared
                // before anything is typed.
                EXPECT_EQ(CPasswordDLG::RecoveryCode(ScrambleText(c.stored)),
                          kelvo::test::GetText(d, CPasswordDLG::ID_CODE));
                if (c.typed) {
                    kelvo::test::SetText(d, CPasswordDLG::ID_PASSWORD, c.typed);
                    kelvo::test::Click(d, wxID_OK);
                } else {
                    kelvo::test::Click(d, wxID_CANCEL);
                }
            });
        }
        EXPECT_EQ(c.allowed, page->PromptSettingsPassword());
        EXPECT_EQ(before, Stored());
        kelvo::test::DialogScript::CheckDone();
        page->Destroy();
    }
    // The log is not emptied between the rows, so one search covers them all.
    EXPECT_EQ(std::string::npos, log.text.find("Secret"));
}

TEST(RecoveryCode, BytesBelowAndAbove0x80)
{
    EXPECT_EQ("", CPasswordDLG::RecoveryCode(""));
    // Bytes below 0x80 give two lower-case hex digits each: 0, "A" (0x41) and 0x7f become 00, 41
    // and 7f. The length 3 keeps the leading zero byte in the string.
    EXPECT_EQ("00417f", CPasswordDLG::RecoveryCode(std::string("\0A\x7f", 3)));
    // From 0x80 up a byte is widened with its sign to 32 bits and gives eight digits: 0x80 becomes
    // ffffff80 and 0xff becomes ffffffff. Codes can therefore differ in length for passwords of
    // equal length.
    EXPECT_EQ("ffffff80ffffffff", CPasswordDLG::RecoveryCode("\x80\xff"));
    // A password of characters below 0x80 gives two characters per password character.
    EXPECT_EQ(2u * 8, CPasswordDLG::RecoveryCode(ScrambleText("password")).length());
}
