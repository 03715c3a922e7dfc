// CSignUpRecord: the applicant's details of the sign-up form and the two forms of its record.
//
// The record has 19 fields: prefix, first name, last name, middle initial, suffix, billing
// address, card type, expiry year (2 digits), month, day, card number, primary and alternate
// contact phone, e-mail address, preferred and alternate user name, password, subscription
// type and term. The kept form (Misc/info) joins them with ",", each "," inside a text written
// as "@|@|"; the wire form, which follows the gateway's "register" command, is "@@@@" before
// every field, commas as typed and blanks in place of line ends.
#pragma once

#include <wx/string.h>

class CSignUpRecord {
public:
    enum { Prefixes = 5, CardTypes = 2, SubscriptionTypes = 2, Terms = 3 };

    int prefix = 0;
    wxString firstName;
    wxString lastName;
    wxString middleInitial;
    wxString suffix;
    wxString billingAddress;
    int cardType = 0;
    int expiryYear = 0;  // full year
    int expiryMonth = 1;
    int expiryDay = 1;
    wxString cardNumber;
    wxString primaryPhone;
    wxString alternatePhone;
    wxString email;
    wxString preferredUser;
    wxString alternateUser;
    wxString password;
    int subscriptionType = 0;
    int term = 0;

    // The kept form; with keepSecrets false the card number and the password are left empty
    // (the copy that the settings keep).
    wxString ToKept(bool keepSecrets) const;
    // The wire form of the whole record.
    wxString ToWire() const;
    // Reads a kept record: fields missing at its end stay empty (indexes 0), fields after the
    // password are not read; subscription type and term stay at their first entries. An expiry
    // that is missing or cannot be read is today; a 2-digit year is read as 20yy.
    static CSignUpRecord FromKept(const wxString& kept);

    // The first refusal of the form's checks, in their order, or "" when the record may go.
    wxString Check() const;

    // Takes the first field off a kept record (up to the first ",", or all of it), with every
    // "@|@|" in it turned into ",".
    static wxString NextField(wxString& record);
    static void ProtectCommas(wxString& text);
    static void RestoreCommas(wxString& text);

    static const char* const RequiredMessage;
    static const char* const UserNameMessage;
    static const char* const PasswordLengthMessage;
    static const char* const PasswordBlankMessage;
    static const char* const SeparatorMessage;
};
