// The sign-up record: its kept and wire forms, the reading back of a kept record, the field
// splitter, and the form's checks in their order.
#include "kelvo/dialogs/registeruserdlg.h"
#include "kelvo/dialogs/signuprecord.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include <functional>

namespace {

// A complete record that passes the checks; tests change single fields of it. Address and password
// contain commas, month and day have one digit to show the zero padding, and subscription and term
// are not 0, so their reset on reading is visible.
CSignUpRecord Applicant()
{
    CSignUpRecord r;
    r.prefix = 3;
    r.firstName = "Ann";
    r.lastName = "Lee";
    r.billingAddress = "1 Dock Rd, Apt 2\nPort Town";
    r.cardType = 1;
    r.expiryYear = 2029;
    r.expiryMonth = 4;
    r.expiryDay = 7;
    r.cardNumber = "4111 1111";
    r.primaryPhone = "555-0100";
    r.email = "ann@example.org";
    r.preferredUser = "annlee";
    r.alternateUser = "alee";
    r.password = "s3cret,x";
    r.subscriptionType = 1;
    r.term = 2;
    return r;
}

}  // namespace

TEST(SignUpRecord, KeptAndWireForms)
{
    CSignUpRecord r = Applicant();
    // Commas inside texts are protected, the line end stays, empty fields give two separators.
    EXPECT_EQ("3,Ann,Lee,,,1 Dock Rd@|@| Apt 2\nPort Town,1,29,04,07,4111 1111,555-0100,,"
              "ann@example.org,annlee,alee,s3cret@|@|x,1,2",
              r.ToKept(true));
    // Card number and password are emptied, but their separators stay: "07,,555-0100" still has a
    // place for the card. Later fields are found by position, so dropping a field would shift them
    // all.
    EXPECT_EQ("3,Ann,Lee,,,1 Dock Rd@|@| Apt 2\nPort Town,1,29,04,07,,555-0100,,"
              "ann@example.org,annlee,alee,,1,2",
              r.ToKept(false))
        << "the kept copy leaves out the card number and the password";
    // It begins with a separator because the agent code in front is empty here. Commas travel as
    // they are, and the line end in the address becomes a blank.
    EXPECT_EQ("@@@@3@@@@Ann@@@@Lee@@@@@@@@@@@@1 Dock Rd, Apt 2 Port Town@@@@1@@@@29@@@@04@@@@07"
              "@@@@4111 1111@@@@555-0100@@@@@@@@ann@example.org@@@@annlee@@@@alee@@@@s3cret,x"
              "@@@@1@@@@2",
              r.ToWire());
    // A typed "@|@|" cannot be told from a protected comma: it travels and reads back as ",".
    r.suffix = "@|@|";
    EXPECT_NE(wxNOT_FOUND, r.ToWire().Find("@@@@Lee@@@@@@@@,@@@@1 Dock"));
    EXPECT_EQ(",", CSignUpRecord::FromKept(r.ToKept(false)).suffix);
}

TEST(SignUpRecord, KeptRecordReadsBack)
{
    CSignUpRecord back = CSignUpRecord::FromKept(Applicant().ToKept(false));
    EXPECT_EQ(3, back.prefix);
    EXPECT_EQ("Ann", back.firstName);
    EXPECT_EQ("1 Dock Rd, Apt 2\nPort Town", back.billingAddress) << "comma and line end back";
    EXPECT_EQ(1, back.cardType);
    EXPECT_EQ(2029, back.expiryYear) << "a 2-digit year is this century's";
    EXPECT_EQ(4, back.expiryMonth);
    EXPECT_EQ(7, back.expiryDay);
    // Empty because ToKept(false) left it out; FromKept itself does read these fields when they
    // are filled, as the password "pw" in the next test shows.
    EXPECT_EQ("", back.cardNumber);
    EXPECT_EQ("", back.password);
    EXPECT_EQ("ann@example.org", back.email);
    EXPECT_EQ("alee", back.alternateUser);
    EXPECT_EQ(0, back.subscriptionType) << "subscription and term open at their first entries";
    EXPECT_EQ(0, back.term);
}

TEST(SignUpRecord, ShortLongAndDamagedKeptRecords)
{
    wxDateTime today = wxDateTime::Today();
    struct Case {
        const char* kept;
        int prefix;
        const char* lastName;
        const char* password;
        int year, month, day;  // 0: today
    };
    // A record that ends early leaves the remaining fields at their defaults, and fields past the
    // last are ignored. A prefix that is no number or out of range, such as 9, becomes 0. The date
    // stands or falls as a whole: month 13 or year "2a" gives today's date, not a mix of good and
    // bad parts.
    const Case cases[] = {
        {"", 0, "", "", 0, 0, 0},
        {"2,Bo", 2, "", "", 0, 0, 0},
        {"x,Bo,Ray,,,Addr,1,31,12,31", 0, "Ray", "", 2031, 12, 31},
        {"1,Bo,Ray,,,Addr,0,99,02,29", 1, "Ray", "", 0, 0, 0},  // no 29 February in 2099
        {"1,Bo,Ray,,,Addr,0,2a,02,01", 1, "Ray", "", 0, 0, 0},
        {"1,Bo,Ray,,,Addr,0,00,13,01", 1, "Ray", "", 0, 0, 0},
        {"9,Bo,Ray,,,A,0,30,01,02,c,p,q,e,u,v,pw,1,2,extra,more", 0, "Ray", "pw", 2030, 1, 2},
    };
    for (const Case& c : cases) {
        CSignUpRecord r = CSignUpRecord::FromKept(c.kept);
        EXPECT_EQ(c.prefix, r.prefix) << c.kept;
        EXPECT_EQ(c.lastName, r.lastName) << c.kept;
        EXPECT_EQ(c.password, r.password) << c.kept;
        EXPECT_EQ(0, r.subscriptionType) << c.kept;
        EXPECT_EQ(c.year ? c.year : today.GetYear(), r.expiryYear) << c.kept;
        // wxDateTime counts months from 0, the record from 1.
        EXPECT_EQ(c.month ? c.month : today.GetMonth() + 1, r.expiryMonth) << c.kept;
        EXPECT_EQ(c.day ? c.day : today.GetDay(), r.expiryDay) << c.kept;
    }
}

TEST(SignUpRecord, NextFieldAndCommas)
{
    // NextField cuts the field and its comma off the front of the record it is given. The first
    // call takes "a@|@|b" up to the first bare comma, turns the protected one back and leaves
    // ",c". An exhausted record gives the same empty text as an empty field, so a caller must know
    // how many fields to expect.
    wxString record = "a@|@|b,,c";
    EXPECT_EQ("a,b", CRegisterUserDlg::NextField(record));
    EXPECT_EQ(",c", record);
    EXPECT_EQ("", CRegisterUserDlg::NextField(record));
    EXPECT_EQ("c", CRegisterUserDlg::NextField(record));
    EXPECT_EQ("", record);
    EXPECT_EQ("", CRegisterUserDlg::NextField(record));

    wxString text = "x,,y";
    CRegisterUserDlg::ProtectCommas(text);
    // Each comma is replaced on its own, so two in a row give the mark twice and come back as two.
    EXPECT_EQ("x@|@|@|@|y", text);
    CRegisterUserDlg::RestoreCommas(text);
    EXPECT_EQ("x,,y", text);
}

TEST(SignUpRecord, ChecksInTheirOrder)
{
    struct Case {
        const char* what;
        std::function<void(CSignUpRecord&)> change;
        const char* refusal;
    };
    // The table fixes the order of the checks: required fields, user names, then password length.
    // The limits are tested on both sides: 2 and 3 characters for a user name, 5 and 6 for a
    // password. An @ at a field's edge is refused because it would run into the separator: "555@"
    // followed by "@@@@" could be split after "555", giving the next field a stray @.
    const Case cases[] = {
        {"complete", [](CSignUpRecord&) {}, ""},
        {"optional fields empty",
         [](CSignUpRecord& r) { r.middleInitial = r.suffix = r.alternatePhone = ""; }, ""},
        {"blank counts as content", [](CSignUpRecord& r) { r.lastName = " "; }, ""},
        {"no e-mail and a short password comes first as a missing field",
         [](CSignUpRecord& r) {
             // Either change alone would be refused; together they show which message wins.
             r.email = "";
             r.password = "ab";
         },
         CSignUpRecord::RequiredMessage},
        {"no alternate user name", [](CSignUpRecord& r) { r.alternateUser = ""; },
         CSignUpRecord::RequiredMessage},
        {"user name of 2", [](CSignUpRecord& r) { r.alternateUser = "ab"; },
         CSignUpRecord::UserNameMessage},
        {"user name of 3", [](CSignUpRecord& r) { r.alternateUser = "abc"; }, ""},
        {"blank in preferred user name", [](CSignUpRecord& r) { r.preferredUser = "ann lee"; },
         CSignUpRecord::UserNameMessage},
        {"blank in alternate user name", [](CSignUpRecord& r) { r.alternateUser = "a lee"; },
         CSignUpRecord::UserNameMessage},
        {"bad user name before short password",
         [](CSignUpRecord& r) {
             r.preferredUser = "a b";
             r.password = "abc";
         },
         CSignUpRecord::UserNameMessage},
        {"password of 5", [](CSignUpRecord& r) { r.password = "abcde"; },
         CSignUpRecord::PasswordLengthMessage},
        {"password of 6", [](CSignUpRecord& r) { r.password = "abcdef"; }, ""},
        {"blank in password", [](CSignUpRecord& r) { r.password = "abc def"; },
         CSignUpRecord::PasswordBlankMessage},
        {"separator inside", [](CSignUpRecord& r) { r.billingAddress = "1 Rd@@@@Town"; },
         CSignUpRecord::SeparatorMessage},
        {"leading @", [](CSignUpRecord& r) { r.suffix = "@Jr"; },
         CSignUpRecord::SeparatorMessage},
        {"trailing @", [](CSignUpRecord& r) { r.alternatePhone = "555@"; },
         CSignUpRecord::SeparatorMessage},
        {"@ inside is fine", [](CSignUpRecord& r) { r.email = "a@b@c"; }, ""},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that one case's change does not carry over into the next.
        CSignUpRecord r = Applicant();
        c.change(r);
        // An empty refusal means that the record was accepted.
        EXPECT_EQ(c.refusal, r.Check()) << c.what;
    }
}
