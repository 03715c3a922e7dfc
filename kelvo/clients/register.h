// CRegister: the account sign-up flow of the wizard's network page. Constructing it runs the
// flow on the main thread: the registration notice, a confirmation box, the terms and
// conditions, the registration form, then the exchange with the gateway (CIPRegister) and the
// outcome. Cancel anywhere sends nothing. After a sign-up web browsing uses Firefox
// (Misc/lumointerface off).
//
// The three dialogs belong to the feature dialogs, which install them here (SetDialogs). Each
// is made on the stack with the parent, its id and caption below (through the translation
// lookup), the default position, the size 400 x 300 and the style caption, system menu, close
// box and resizable border, and shown modally; its function returns what ShowModal returned.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

class wxWindow;

class CRegister {
public:
    static constexpr int NoticeId = 10207;  // "Registration Notice"
    static constexpr int TermsId = 10209;   // "Terms and Conditions"
    static constexpr int FormId = 10212;    // "E-Mail Registration Form"

    struct Dialogs {
        std::function<int(wxWindow* parent)> notice;
        std::function<int(wxWindow* parent)> terms;
        // On OK, record receives the form's sign-up record.
        std::function<int(wxWindow* parent, std::string& record)> form;
    };
    // Installed once by the dialogs' owner; an empty set puts none back.
    static void SetDialogs(const Dialogs& dialogs);

    explicit CRegister(wxWindow* parent);
    virtual ~CRegister();

    static wxString NoticeText(const wxString& appName);
    static wxString SuccessText(const wxString& companyName);
    static const char* const FailureText;
};
