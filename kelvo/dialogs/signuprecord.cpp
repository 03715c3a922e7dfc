/*
 * Turns a sign-up record into text and back, and checks its entries. Fields are joined with
 * commas, so a comma inside a field is first masked as "@|@|" and unmasked when the field is read.
 * ToKept writes this form and FromKept reads it; ToWire starts from ToKept's result and swaps the
 * separating commas for "@@@@". Writer and reader share no field table, so a change in the order
 * of fields must be made in both together.
 */
#include "kelvo/dialogs/signuprecord.h"

#include <wx/datetime.h>

#include <cstdlib>

const char* const CSignUpRecord::RequiredMessage =
    "All \"*\" fields must have a value. Please correct your error and re-submit form";
const char* const CSignUpRecord::UserNameMessage =
    "Usernames must be 3 characters or longer and must not contain blanks.";
const char* const CSignUpRecord::PasswordLengthMessage =
    "Passwords must contain a mininum of 6 characters.";
const char* const CSignUpRecord::PasswordBlankMessage = "Passwords must not contain blanks.";
const char* const CSignUpRecord::SeparatorMessage =
    "A field must not contain \"@@@@\" and must not begin or end with \"@\". Please correct "
    "your error and re-submit form";

namespace {

const char kComma[] = "@|@|";
const char kWireSeparator[] = "@@@@";

wxString Protected(wxString text)
{
    CSignUpRecord::ProtectCommas(text);
    return text;
}

// The decimal number at the start of a field; 0 when there is none.
int LeadingNumber(const wxString& field)
{
    return static_cast<int>(std::strtol(field.utf8_str(), nullptr, 10));
}

// A field of 1 to 2 digits and nothing else; -1 otherwise.
int TwoDigits(const wxString& field)
{
    // "7" gives 7 and "12" gives 12, while "", "123" and "1a" give -1, which the range tests in
    // FromKept then reject.
    if (field.empty() || field.length() > 2)
        return -1;
    int value = 0;
    for (wxUniChar c : field) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + static_cast<int>(c.GetValue() - '0');
    }
    return value;
}

}  // namespace

wxString CSignUpRecord::NextField(wxString& record)
{
    wxString field;
    // Cuts at the first comma: "a@|@|b,c" yields "a,b" and leaves "c". The last field empties
    // record, and an empty record yields empty fields, so a record that is too short reads as
    // blanks.
    int comma = record.Find(',');
    if (comma == wxNOT_FOUND) {
        field = record;
        record.clear();
    } else {
        field = record.Left(comma);
        record.erase(0, comma + 1);
    }
    // Done only after the cut, or a restored comma would be taken for a separator.
    RestoreCommas(field);
    return field;
}

void CSignUpRecord::ProtectCommas(wxString& text)
{
    text.Replace(",", kComma);
}

void CSignUpRecord::RestoreCommas(wxString& text)
{
    text.Replace(kComma, ",");
}

wxString CSignUpRecord::ToKept(bool keepSecrets) const
{
    // The year shrinks to its last two digits, 2031 to 31; adding 100 before the second remainder
    // keeps a negative year from giving a minus sign. The date fills three fields, so the 17
    // values below make 19 fields.
    wxString expiry = wxString::Format("%02d,%02d,%02d", ((expiryYear % 100) + 100) % 100,
                                       expiryMonth, expiryDay);
    return wxString::Format("%d,%s,%s,%s,%s,%s,%d,%s,%s,%s,%s,%s,%s,%s,%s,%d,%d", prefix,
                            Protected(firstName), Protected(lastName), Protected(middleInitial),
                            Protected(suffix), Protected(billingAddress), cardType, expiry,
                            keepSecrets ? Protected(cardNumber) : wxString(),
                            Protected(primaryPhone), Protected(alternatePhone), Protected(email),
                            Protected(preferredUser), Protected(alternateUser),
                            keepSecrets ? Protected(password) : wxString(), subscriptionType,
                            term);
}

wxString CSignUpRecord::ToWire() const
{
    wxString wire = ToKept(true);
    // The pair goes first so that it becomes one blank instead of two.
    wire.Replace("\r\n", " ");
    wire.Replace("\n", " ");
    wire.Replace("\r", " ");
    // The separators must change while commas inside fields are still masked: "0,A@|@|B" becomes
    // "0@@@@A@|@|B" and then "0@@@@A,B". The other order would split the name in two.
    wire.Replace(",", kWireSeparator);
    RestoreCommas(wire);
    return kWireSeparator + wire;
}

CSignUpRecord CSignUpRecord::FromKept(const wxString& kept)
{
    CSignUpRecord r;
    wxString rest = kept;
    r.prefix = LeadingNumber(NextField(rest));
    r.firstName = NextField(rest);
    r.lastName = NextField(rest);
    r.middleInitial = NextField(rest);
    r.suffix = NextField(rest);
    r.billingAddress = NextField(rest);
    r.cardType = LeadingNumber(NextField(rest));
    int year = TwoDigits(NextField(rest));
    int month = TwoDigits(NextField(rest));
    int day = TwoDigits(NextField(rest));
    r.cardNumber = NextField(rest);
    r.primaryPhone = NextField(rest);
    r.alternatePhone = NextField(rest);
    r.email = NextField(rest);
    r.preferredUser = NextField(rest);
    r.alternateUser = NextField(rest);
    r.password = NextField(rest);

    // LeadingNumber lets negative and large numbers through, so an index outside its list falls
    // back to the first entry.
    if (r.prefix < 0 || r.prefix >= Prefixes)
        r.prefix = 0;
    if (r.cardType < 0 || r.cardType >= CardTypes)
        r.cardType = 0;
    // The month is tested before it is used to look up the month's length. 31,02,29 fails, as
    // February 2031 has 28 days, and today's date is used instead.
    bool valid = year >= 0 && month >= 1 && month <= 12 && day >= 1 &&
                 day <= wxDateTime::GetNumberOfDays(
                            static_cast<wxDateTime::Month>(month - 1), 2000 + year);
    if (valid) {
        r.expiryYear = 2000 + year;
        r.expiryMonth = month;
        r.expiryDay = day;
    } else {
        wxDateTime today = wxDateTime::Today();
        r.expiryYear = today.GetYear();
        r.expiryMonth = static_cast<int>(today.GetMonth()) + 1;
        r.expiryDay = today.GetDay();
    }
    return r;
}

wxString CSignUpRecord::Check() const
{
    // The first broken rule decides the message. Middle initial, suffix and alternate phone may
    // stay empty.
    for (const wxString* required : {&firstName, &lastName, &billingAddress, &cardNumber,
                                     &primaryPhone, &email, &preferredUser, &alternateUser,
                                     &password})
        if (required->empty())
            return RequiredMessage;
    // "ab" and "a b c" fail, "abc" passes.
    for (const wxString* user : {&preferredUser, &alternateUser})
        if (user->length() < 3 || user->Find(' ') != wxNOT_FOUND)
            return UserNameMessage;
    if (password.length() < 6)
        return PasswordLengthMessage;
    if (password.Find(' ') != wxNOT_FOUND)
        return PasswordBlankMessage;
    // The gateway splits the wire record at "@@@@": a field holding it, or one whose "@" at
    // either end runs into a separator, would shift the fields after it.
    for (const wxString* text :
         {&firstName, &lastName, &middleInitial, &suffix, &billingAddress, &cardNumber,
          &primaryPhone, &alternatePhone, &email, &preferredUser, &alternateUser, &password})
        if (text->Find(kWireSeparator) != wxNOT_FOUND || text->StartsWith("@") ||
            text->EndsWith("@"))
            return SeparatorMessage;
    return wxString();
}
