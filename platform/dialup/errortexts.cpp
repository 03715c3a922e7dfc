/*
 * Turns dial-up error codes into English sentences through one constant table. Find scans it for a
 * single code, while Codes walks the same rows to list the codes that have a text, so a row added
 * to the table shows up in both without further changes. Nothing here is modified at run time, so
 * calls from several threads need no lock.
 */
#include "platform/dialup/errortexts.h"

#include "platform/dialup/dialup.h"

namespace platform::dialup {

namespace {

// Win32 codes come first, then the Remote Access codes in ascending order. That order only helps
// the reader, since lookups compare row by row. Keep one row per code: with a duplicate, Find
// would answer the first text and Codes would list the code twice.
const struct {
    DWORD code;
    const char* text;
} kTexts[] = {
    {ERROR_ACCESS_DENIED, "The link program may only be run by the system administrator."},
    {ERROR_INVALID_HANDLE, "The dial-up connection does not exist."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for the dial-up connection."},
    {ERROR_INVALID_PARAMETER, "A dial-up request was made with an invalid parameter."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given for the dial-up request is too small."},
    {PENDING, "The dial-up operation is still pending."},
    {ERROR_PORT_ALREADY_OPEN, "The port is already in use by another program."},
    {ERROR_BUFFER_TOO_SMALL, "The buffer is too small for the list."},
    {ERROR_WRONG_INFO_SPECIFIED, "Wrong information was given for the dial-up request."},
    {ERROR_PORT_NOT_CONNECTED, "The port is not connected."},
    {ERROR_DEVICE_DOES_NOT_EXIST, "The link program (pppd) could not be started."},
    {ERROR_DEVICETYPE_DOES_NOT_EXIST, "The system has no support for PPP links."},
    {ERROR_BUFFER_INVALID, "The buffer given for the dial-up request is not valid."},
    {ERROR_PORT_DISCONNECTED, "The modem hung up: the port was disconnected."},
    {ERROR_CANNOT_OPEN_PHONEBOOK, "The dial-up phone book could not be opened."},
    {ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "The dial-up entry does not exist."},
    {ERROR_CORRUPT_PHONEBOOK, "The dial-up entry holds settings the link program does not accept."},
    {ERROR_DISCONNECTION, "The connection was closed (idle or connect time limit)."},
    {ERROR_REMOTE_DISCONNECTION, "The connection was closed by the remote computer."},
    {ERROR_HARDWARE_FAILURE, "The connection was closed because of a hardware failure."},
    {ERROR_USER_DISCONNECTION, "The connection was hung up."},
    {ERROR_INVALID_SIZE, "A dial-up structure has the wrong size."},
    {ERROR_PORT_NOT_AVAILABLE, "The port could not be opened."},
    {ERROR_UNKNOWN, "The link failed with an error the dial-up layer does not know."},
    {ERROR_REQUEST_TIMEOUT, "The dial-up request timed out."},
    {ERROR_AUTH_INTERNAL, "The remote computer did not authenticate itself."},
    {ERROR_FROM_DEVICE, "The modem reported an error while it was set up."},
    {ERROR_LINE_BUSY, "The line is busy."},
    {ERROR_NO_ANSWER, "The remote computer did not answer the call."},
    {ERROR_NO_CARRIER, "There is no carrier."},
    {ERROR_NO_DIALTONE, "There is no dial tone."},
    {ERROR_AUTHENTICATION_FAILURE, "The user name or password was not accepted by the remote computer."},
    {ERROR_PPP_TIMEOUT, "The remote computer stopped answering."},
    {ERROR_PPP_LCP_TERMINATED, "The PPP negotiation with the remote computer failed."},
    {ERROR_PPP_LOOPBACK_DETECTED, "The line is looped back: the modem talks to itself."},
    {ERROR_PPP_NO_ADDRESS_ASSIGNED, "The remote computer assigned no network address."},
};

}  // namespace

// For example, 676 (ERROR_LINE_BUSY) gives "The line is busy.", while 601 matches no row and gives
// nullptr, which the caller must test before using the text. The result points at a string
// literal: it stays valid for the whole run and must not be freed.
const char* ErrorTexts::Find(DWORD code)
{
    for (const auto& t : kTexts)
        if (t.code == code)
            return t.text;
    return nullptr;
}

// Builds a new vector on each call, in table order, which the caller may sort or change freely.
std::vector<DWORD> ErrorTexts::Codes()
{
    std::vector<DWORD> codes;
    for (const auto& t : kTexts)
        codes.push_back(t.code);
    return codes;
}

}  // namespace platform::dialup
