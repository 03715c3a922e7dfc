// What the main window and the application ask of the program's other components: the
// transfer thread, the dial-up link, the mail programs, and the dialogs that the menus open.
// Each call reports whether that component is part of this build; a caller whose component is
// missing says so in the log.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

class CMailThread;
class wxWindow;

// The transfer: a new transfer thread for the owner window (it runs at once and posts
// kelvo_event::TransferEnded when it ends). Cancelling a thread that has ended is harmless.
CMailThread* StartTransferThread(wxWindow* owner);
void CancelTransferThread(CMailThread* thread);

// The dial-up link.
void HangUpUnlessKeptOpen();
void HangUpEveryDialup();
// The main window's check whether one of its link threads holds the link.
void SetLinkHeldCheck(std::function<bool()> check);

// Mail programs: kind below 0 starts the one the settings name; command is the mail program
// of the settings.
void LaunchMailByKind(int kind, const std::string& command = std::string());
// Closes the running mail clients and writes the account (firstRun only), the identity and the
// launcher path into them.
void SetUpMailClients(const std::string& launcher, const std::string& user,
                      const std::string& password, const std::string& fullName,
                      const std::string& appName, bool firstRun);

// Restart files of the batch protocol (asks first).
void PurgeRestartFiles(wxWindow* owner);

// Dialogs, shown modally and destroyed.
enum class KelvoDialog {
    About,
    PrimaryUsers,
    SubAccounts,
    FileTransfer,
    TrackingReport,
    Keelwrite,
    ViewMail,
    MailFilter,
    Tovrand,
};
bool ShowKelvoDialog(KelvoDialog dialog, wxWindow* parent);
// The settings sheet, after its access check; restricted: only the gateway and connection
// pages.
void ShowSettingsSheet(wxWindow* parent, bool restricted);
void RunRegistrationWizard(wxWindow* parent);
