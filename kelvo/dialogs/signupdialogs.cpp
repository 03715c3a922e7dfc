/*
 * Hands CRegister three functions that each build a dialog on the stack, run it modally and return
 * its ShowModal result. They capture nothing, so they stay usable after InstallSignUpDialogs has
 * returned.
 */
#include "kelvo/dialogs/signupdialogs.h"

#include "kelvo/clients/register.h"
#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/registeruserdlg.h"
#include "kelvo/dialogs/regnotice.h"
#include "kelvo/dialogs/terms.h"

#include <wx/intl.h>

namespace {

const long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

}  // namespace

void InstallSignUpDialogs()
{
    CRegister::Dialogs dialogs;
    dialogs.notice = [](wxWindow* parent) {
        CRegNotice notice(parent, CRegister::NoticeId, wxGetTranslation("Registration Notice"),
                          wxDefaultPosition, wxSize(400, 300), kStyle);
        return notice.ShowModal();
    };
    dialogs.terms = [](wxWindow* parent) {
        CTerms terms(parent, CRegister::TermsId, wxGetTranslation("Terms and Conditions"),
                     wxDefaultPosition, wxSize(400, 300), kStyle);
        return terms.ShowModal();
    };
    dialogs.form = [](wxWindow* parent, std::string& record) {
        CRegisterUserDlg form(parent, CRegister::FormId,
                              wxGetTranslation("E-Mail Registration Form"), wxDefaultPosition,
                              wxSize(400, 300), kStyle);
        int result = form.ShowModal();
        // The caller's record stays untouched on Cancel. The wire text has to be copied out here
        // because form is destroyed when the function returns.
        if (result != wxID_CANCEL)
            record = ToLatin1(form.GetRecord());
        return result;
    };
    CRegister::SetDialogs(dialogs);
}
