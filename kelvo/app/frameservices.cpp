/*
 * Forwards requests of the main window and the application to the transfer, dial-up, mail and
 * dialog classes, so that callers need only this small set of functions and not those classes'
 * headers. Most functions make a short-lived object or call a static method and keep nothing
 * themselves. Dialogs go through one template that builds the dialog on the stack and shows it
 * modally, so such a call returns only when the user has closed it.
 */
#include "kelvo/app/frameservices.h"

#include "kelvo/app/about.h"
#include "kelvo/app/accounts.h"
#include "kelvo/app/connectstatdlg.h"
#include "kelvo/app/kelvoapp.h"
#include "kelvo/app/tovranddlg.h"
#include "kelvo/app/trackingreportdlg.h"
#include "kelvo/app/viewmaildlg.h"
#include "kelvo/app/wxobsdlg.h"
#include "kelvo/clients/launchmail.h"
#include "kelvo/clients/mailclientinit.h"
#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/dialogs/bloginfo.h"
#include "kelvo/dialogs/filetransfercontroldlg.h"
#include "kelvo/dialogs/keelwrite.h"
#include "kelvo/dialogs/linixdialprep.h"
#include "kelvo/dialogs/mailfilterdlg.h"
#include "kelvo/dialogs/regwiz.h"
#include "kelvo/dialogs/subaccountsdlg.h"
#include "kelvo/settings/serversettingssheet.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/mailpro.h"
#include "kelvo/transfer/mailthread.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/window.h>

#include <utility>

// The dialogs that nothing opens are made by their class name: their class information must be
// part of the program (an object with external linkage keeps their files in the link).
extern const wxClassInfo* const kKelvoDialogsMadeByName[];
// A const array is private to its file unless it was first declared extern, which is why the
// declaration stands directly above. A further dialog made only by its class name needs a row
// here.
const wxClassInfo* const kKelvoDialogsMadeByName[] = {
    wxCLASSINFO(CWxObsDlg),
    wxCLASSINFO(CConnectStatDlg),
    wxCLASSINFO(CLinixDialPrep),
};

namespace {

const long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

// Opens a dialog as every window of the program is opened: the caption through the
// translation lookup, default position, shown modally, destroyed afterwards.
template <typename Dialog>
bool ShowModalDialog(wxWindow* parent, int id, const char* caption,
                     const wxSize& size = wxSize(400, 300), long style = kDialogStyle)
{
    // The dialog lives on the stack and is gone when the function returns. The result says that it
    // was shown, not which button closed it.
    Dialog dialog(parent, id, wxGetTranslation(caption), wxDefaultPosition, size, style);
    dialog.ShowModal();
    return true;
}

}  // namespace

CMailThread* StartTransferThread(wxWindow* owner)
{
    return new CMailThread(owner);
}

void CancelTransferThread(CMailThread* thread)
{
    // The thread may have ended and deleted itself: only its pointer is passed on.
    CMailThread::CancelTransfer(thread);
}

void HangUpUnlessKeptOpen()
{
    HangUpUnlessLeaveOpen();
}

void HangUpEveryDialup()
{
    // The exception is thrown as a pointer, so the handler owns it and must delete it. A failed
    // hang-up is dropped here and does not reach the caller; exceptions of other types still pass
    // through.
    try {
        HangUpAllDialups();
    } catch (CBlockingSocketException* e) {
        delete e;
    }
}

void SetLinkHeldCheck(std::function<bool()> check)
{
    // An empty function takes the check away again; the application passes one when it stops its
    // services, before the window that the check asks is gone.
    CDialupLink::SetLinkHeldCheck(std::move(check));
}

void LaunchMailByKind(int kind, const std::string& command)
{
    // The constructor does the launching; the object itself is not needed afterwards and ends with
    // this function.
    CLaunchMail launch(kind, command);
}

void SetUpMailClients(const std::string& launcher, const std::string& user,
                      const std::string& password, const std::string& fullName,
                      const std::string& appName, bool firstRun)
{
    CMailClientInit clients;
    // The clients are closed before anything is written for them. The account goes in on the first
    // run only, while identity and launcher path are written at every call.
    clients.CloseMailClients();
    if (firstRun)
        clients.SetAccount(user, password);
    clients.SetIdentityAndLauncher(launcher, user, fullName, appName);
}

void PurgeRestartFiles(wxWindow* owner)
{
    (void)owner;
    CMailPro::PurgeRestartFiles();
}

bool ShowKelvoDialog(KelvoDialog dialog, wxWindow* parent)
{
    (void)parent;
    switch (dialog) {
    case KelvoDialog::About:
        return ShowModalDialog<CAbout>(parent, 5014, "About Kelvo");
    case KelvoDialog::PrimaryUsers:
        return ShowModalDialog<CAccounts>(parent, 10114, "Primary User Account Management");
    case KelvoDialog::SubAccounts:
        return ShowModalDialog<CSubAccountsDlg>(parent, 10129, "Sub Account Management");
    case KelvoDialog::FileTransfer:
        return ShowModalDialog<CFileTransferControlDlg>(parent, 10262, "File Transfer Control");
    case KelvoDialog::TrackingReport:
        return ShowModalDialog<CTrackingReportDlg>(parent, 10170, "Tracking Report");
    // The handler is set again at each opening and captures nothing, so it may outlive this call.
    // Without a KelvoApp as the running application the cast gives null and the help button does
    // nothing.
    case KelvoDialog::Keelwrite:
        // The notice's help button shows a page of the application's help file.
        BlogInfo::SetHelpHandler([](const wxString& page) {
            if (KelvoApp* app = dynamic_cast<KelvoApp*>(wxTheApp))
                app->DisplayHelpSection(page);
        });
        return ShowModalDialog<CKeelwrite>(parent, 10280, "Post a Blog Entry");
    case KelvoDialog::ViewMail:
        return ShowModalDialog<CViewMailDlg>(parent, 10230, "View Mail Box", wxSize(400, 300),
                                             kDialogStyle | wxMAXIMIZE_BOX);
    case KelvoDialog::MailFilter:
        return ShowModalDialog<CMailFilterDlg>(parent, 10147, "Server Side Mail Filtering");
    case KelvoDialog::Tovrand:
        return ShowModalDialog<CTovrandDlg>(
            parent, 10162, "Tovrand - All requests will be processed after the next e-mail session");
    }
    // Reached only for a value outside the enumeration, as each named dialog returns from its own
    // case.
    return false;
}

void ShowSettingsSheet(wxWindow* parent, bool restricted)
{
    CServerSettingsSheet sheet(parent, 10046, _("Settings"), wxDefaultPosition, wxDefaultSize,
                               kDialogStyle);
    // The restriction is set before the access check and before the sheet is shown. When the check
    // fails, the sheet is destroyed without having appeared.
    sheet.SetRestricted(restricted);
    if (sheet.CheckAccess())
        sheet.ShowModal();
}

void RunRegistrationWizard(wxWindow* parent)
{
    CRegWiz wizard(parent, 10252, wxDefaultPosition);
    wizard.Run();
}
