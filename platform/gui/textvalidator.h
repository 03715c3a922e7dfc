// A text validator whose refusal goes through the suite's message-box hook (the library's own
// shows its box directly), with the character classes the dialogs need. Typed characters
// outside the class are refused with a beep as the library does; a value that still breaks the
// rule (pasted text) fails the dialog's validation with the library's wording. A disabled
// field is not examined.
#pragma once

#include <wx/valtext.h>

class KelvoTextValidator : public wxTextValidator {
public:
    enum Kind {
        kAnyText,            // no rule
        kAscii,              // characters 0 to 127
        kAsciiAlphanumeric,  // A to Z, a to z, 0 to 9 only
    };

    KelvoTextValidator(Kind kind, wxString* value);
    KelvoTextValidator(const KelvoTextValidator& other);

    wxObject* Clone() const override { return new KelvoTextValidator(*this); }
    bool Validate(wxWindow* parent) override;
    wxString IsValid(const wxString& text) const override;

    // The refusal that Validate shows for text; empty when the text passes.
    static wxString Refusal(Kind kind, const wxString& text);

private:
    Kind m_kind;
};
