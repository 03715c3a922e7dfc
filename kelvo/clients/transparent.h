// CTransparent: transparent mode. When the settings ask for it, an e-mail client's POP3 login
// (Mail/transread), or a message it hands to the SMTP server (Mail/transread and
// Mail/transwrite), starts a transfer with the gateway, and the client's connection waits
// until no transfer runs any more, so the client sends and receives through the gateway in one
// step. Unless Mail/transsilent is set the main window is shown as the transfer starts.
//
// The servers run the triggers on their connection threads (InstallTriggers). The wait
// begins once the main window has handled the Start request, so a quick first look cannot
// miss the transfer; without a main window the triggers return at once, and on the main
// thread RunTransfer only asks for the transfer.
#pragma once

class CTransferWindow;

class CTransparent {
public:
    CTransparent();
    virtual ~CTransparent();

    // Called by the POP3 server after it has accepted a login.
    void OnPop3Login();
    // Called by the SMTP server after each stored and delivered message.
    void OnSmtpMail();
    // Asks for a transfer and waits until none runs. silent: the main window stays as it is.
    void RunTransfer(bool silent);

    // The main window that starts transfers (null: none). Clearing it waits until no trigger
    // is looking at the old one, and wakes every waiting trigger up.
    static void SetMainWindow(CTransferWindow* window);
    // Installs the two triggers into the local servers' hooks; RemoveTriggers takes them out.
    static void InstallTriggers();
    static void RemoveTriggers();
};
