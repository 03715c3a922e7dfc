/*
 * Runs the whole sign-up inside a constructor, so its caller gets no result: the early returns
 * also leave a complete object. The dialogs come from one process-wide set, guarded by a lock and
 * copied out before use, so the lock is not held while a modal dialog is open. The form's record
 * is what goes to the exchange, and the browsing setting is saved only once that exchange has come
 * back without an exception.
 */
#include "kelvo/clients/register.h"

#include "kelvo/clients/ipregister.h"
#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"

#include <wx/defs.h>
#include <wx/log.h>

#include <mutex>

namespace {

std::mutex g_dialogsLock;
CRegister::Dialogs g_dialogs;

CRegister::Dialogs InstalledDialogs()
{
    std::lock_guard<std::mutex> g(g_dialogsLock);
    return g_dialogs;
}

}  // namespace

const char* const CRegister::FailureText =
    "Connection to the registration server failed.\nPlease read the help file for possible "
    "problems.";

void CRegister::SetDialogs(const Dialogs& dialogs)
{
    std::lock_guard<std::mutex> g(g_dialogsLock);
    g_dialogs = dialogs;
}

wxString CRegister::NoticeText(const wxString& appName)
{
    return "Important NOTE: To use this feature you must have successfully configured \n" +
           appName +
           " for use with your wireless device or have a direct internet connection.\nPlease "
           "refer to " +
           appName +
           " help for information on configuring your connection settings.\nPush CANCEL and "
           "then select the Settings menu if you have not yet configured your device.\nPush OK "
           "to continue with the registration.";
}

wxString CRegister::SuccessText(const wxString& companyName)
{
    return "Registration has succeeded. You will receive an e-mail with instructions as soon "
           "\nas your application is processed. Thank you for choosing " +
           companyName + ".";
}

CRegister::CRegister(wxWindow* parent)
{
    Dialogs dialogs = InstalledDialogs();
    // One missing function stops the flow before the first dialog; calling an empty std::function
    // would throw out of this constructor.
    if (!dialogs.notice || !dialogs.terms || !dialogs.form) {
        wxLogError("The registration dialogs are not part of this version.");
        return;
    }
    if (dialogs.notice(parent) == wxID_CANCEL)
        return;
    CRegistry settings;
    if (KelvoMessageBox(NoticeText(settings.Agent.AppName), "Registration Notice",
                        wxOK | wxCANCEL | wxCENTRE) != wxOK)
        return;
    if (dialogs.terms(parent) == wxID_CANCEL)
        return;
    std::string record;
    if (dialogs.form(parent, record) == wxID_CANCEL)
        return;

    bool sent = false;
    try {
        // The exchange happens in this object's constructor, so the flag is reached only when
        // nothing was thrown. The socket exception arrives as a pointer and is deleted here.
        CIPRegister exchange(record);
        sent = true;
    } catch (CBlockingSocketException* e) {
        delete e;
    } catch (...) {
    }
    if (!sent) {
        KelvoMessageBox(FailureText, "Message", wxOK | wxCENTRE);
        return;
    }
    KelvoMessageBox(SuccessText(settings.Agent.CompanyName), "Message", wxOK | wxCENTRE);

    // Made anew after the exchange, so that SaveMisc does not write from the object made before
    // the terms and the form were shown.
    CRegistry fresh;
    fresh.Misc.lumointerface = false;
    fresh.SaveMisc();
}

CRegister::~CRegister() = default;
