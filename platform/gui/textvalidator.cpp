/*
 * Applies one character rule at two moments: the base class filters keys through the style chosen
 * at construction, and Validate checks the field's whole value when the dialog asks. Both the
 * message and the verdict come from Refusal, where an empty string means the text passes. Validate
 * shows a refusal through KelvoMessageBox.
 */
#include "platform/gui/textvalidator.h"

#include "platform/gui/messagebox.h"

#include <wx/intl.h>
#include <wx/textentry.h>
#include <wx/window.h>

namespace {

const char kAsciiAlphanumerics[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

long StyleOf(KelvoTextValidator::Kind kind)
{
    switch (kind) {
    case KelvoTextValidator::kAscii:
        return wxFILTER_ASCII;
    case KelvoTextValidator::kAsciiAlphanumeric:
        return wxFILTER_INCLUDE_CHAR_LIST;
    default:
        return wxFILTER_NONE;
    }
}

}  // namespace

KelvoTextValidator::KelvoTextValidator(Kind kind, wxString* value)
    : wxTextValidator(StyleOf(kind), value), m_kind(kind)
{
    // The include-list style needs its list. Copies get it from the base copy constructor, so only
    // m_kind is added there.
    if (kind == kAsciiAlphanumeric)
        SetCharIncludes(kAsciiAlphanumerics);
}

KelvoTextValidator::KelvoTextValidator(const KelvoTextValidator& other)
    : wxTextValidator(other), m_kind(other.m_kind)
{
}

wxString KelvoTextValidator::Refusal(Kind kind, const wxString& text)
{
    for (wxUniChar c : text) {
        if (kind == kAscii && !c.IsAscii())
            return wxString::Format(_("'%s' should only contain ASCII characters."), text);
        // Being ASCII is not enough: in "a.b" the dot passes the first test but is missing from
        // the list. The first offending character ends the loop, and the message quotes the whole
        // text.
        if (kind == kAsciiAlphanumeric &&
            (!c.IsAscii() || !wxString(kAsciiAlphanumerics).Contains(wxString(c))))
            return wxString::Format(_("'%s' should only contain alphabetic or numeric characters."),
                                    text);
    }
    return wxString();
}

wxString KelvoTextValidator::IsValid(const wxString& text) const
{
    return Refusal(m_kind, text);
}

bool KelvoTextValidator::Validate(wxWindow* parent)
{
    if (!m_validatorWindow || !m_validatorWindow->IsEnabled())
        return true;
    wxTextEntry* entry = GetTextEntry();
    if (!entry)
        return false;
    wxString refusal = IsValid(entry->GetValue());
    if (refusal.empty())
        return true;
    m_validatorWindow->SetFocus();
    KelvoMessageBox(refusal, _("Validation conflict"), wxOK | wxICON_EXCLAMATION, parent);
    return false;
}
