// The pppd back end: a link is a "pppd call PEER nodetach logfd 1 ..." process (see dialup.h).
// pppd is the one on PATH, else /usr/sbin/pppd (an ordinary user's PATH often lacks /usr/sbin).
//
// A dial with a user name or password gives them to pppd in an options file, "file PATH" at
// the end of the command line: made for the dial readable by the user alone (in
// XDG_RUNTIME_DIR, else TMPDIR, else /tmp), removed once pppd has read its options (the
// serial connection is up) or has ended. Debian's pppd is setuid root and reads such a file
// with the user's rights; it refuses plugins from an ordinary user, and a password on the
// command line would be there for ps to show.
//
// Its log lines move the dial's states on and are kept (Connection::LogLines); its exit code
// becomes the error code:
//
//   exit  meaning (pppd)                      error code
//   0     ended at the peer's request         ERROR_REMOTE_DISCONNECTION
//   1     fatal error                         ERROR_UNKNOWN
//   2     error in the options (the peer)     ERROR_CORRUPT_PHONEBOOK
//   3     not run by root                     ERROR_ACCESS_DENIED
//   4     no PPP in the kernel                ERROR_DEVICETYPE_DOES_NOT_EXIST
//   5     ended by a signal (our hang-up)     ERROR_USER_DISCONNECTION
//   6     serial port already locked          ERROR_PORT_ALREADY_OPEN
//   7     serial port would not open          ERROR_PORT_NOT_AVAILABLE
//   8     connect script failed               ERROR_NO_ANSWER
//   9     pty command failed                  ERROR_HARDWARE_FAILURE
//   10    negotiation failed                  ERROR_PPP_LCP_TERMINATED
//   11    the peer did not authenticate       ERROR_AUTH_INTERNAL
//   12    idle time-out                       ERROR_DISCONNECTION
//   13    connect time limit                  ERROR_DISCONNECTION
//   15    the peer stopped answering          ERROR_PPP_TIMEOUT
//   16    the modem hung up                   ERROR_PORT_DISCONNECTED
//   17    loopback detected                   ERROR_PPP_LOOPBACK_DETECTED
//   18    init script failed                  ERROR_FROM_DEVICE
//   19    we failed to authenticate           ERROR_AUTHENTICATION_FAILURE
//   other (and 14, callback)                  ERROR_UNKNOWN
// A pppd that cannot be started gives ERROR_DEVICE_DOES_NOT_EXIST. When the connect script
// failed (8) after chat's log said "Failed (<answer>)", the modem's answer gives the code: "BUSY"
// ERROR_LINE_BUSY, "NO CARRIER" ERROR_NO_CARRIER, "NO DIALTONE" or "NO DIAL TONE"
// ERROR_NO_DIALTONE, "NO ANSWER" ERROR_NO_ANSWER. A dial in which pppd said "PAP (or CHAP,
// MS-CHAP) authentication failed" fails with ERROR_AUTHENTICATION_FAILURE, whatever pppd's
// exit code (the peer hanging up after refusing us makes it 16).
//
// pppd leads a process group of its own, which the connect script and the other programs it
// starts are in. Hanging up sends the group SIGTERM: a connect script never goes on dialling
// on its own. Once pppd has ended, what is left of its group is sent SIGTERM too.
//
// A connected link is down as soon as pppd says so ("Modem hangup" ERROR_PORT_DISCONNECTED,
// "LCP terminated by peer" ERROR_REMOTE_DISCONNECTION, "No response to N echo-requests" or
// "Serial link appears to be disconnected" ERROR_PPP_TIMEOUT, "Connect time expired" or
// "Terminating connection due to lack of activity" ERROR_DISCONNECTION, "Terminating on
// signal" ERROR_USER_DISCONNECTION, else "Connection terminated" ERROR_REMOTE_DISCONNECTION)
// or its interface ("Using interface NAME") is removed: the connection turns
// RASCS_Disconnected with that code at once, not when pppd has ended. A link that is hung up
// (connected or still dialling) ends at once: pppd's own shut-down (dropping DTR for a second,
// the peer's answer, its ip-down scripts) goes on in the background (pppdshutdowns.h), and the
// next dial starts pppd only once it is over.
#pragma once

#include "platform/dialup/link.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::dialup {

class PppdLink : public Link {
public:
    void Run(Connection& connection) override;

    // The command line for a dial, without the credentials' "file PATH".
    static std::vector<std::string> Arguments(const PhonebookEntry& entry, const DialRequest& r);
    // The options file that gives pppd the user name and password ("" when both are empty).
    static std::string CredentialOptions(const std::string& user, const std::string& password);
    // A word as pppd reads it back from an options file: in double quotes, with a backslash
    // and three octal figures for a quote, a backslash and every byte that is not printable
    // ASCII.
    static std::string Quoted(const std::string& word);
    // The error code of a pppd exit code (table above).
    static DWORD ExitError(int exitCode);
    // The error code of the modem's answer in chat's "Failed (...)" line (0 for another line).
    static DWORD ModemAnswerError(const std::string& line);
    // Once connected: the error code of a line with which pppd says the link is going down
    // (0 for another line).
    static DWORD LinkDownError(const std::string& line);
    // The line says the peer refused our user name or password.
    static bool IsAuthenticationFailure(const std::string& line);

    // How long a new dial waits for the pppd of an earlier link to finish shutting down.
    static constexpr long kEarlierShutdownMs = 60000;

protected:
    // Runs pppd with args (args[0] is "pppd") and the request's credentials file, and the
    // environment with the given variables put in (replacing variables of the same name);
    // reports the states until pppd has ended.
    static void RunPppd(Connection& connection, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& variables);
};

}  // namespace platform::dialup
