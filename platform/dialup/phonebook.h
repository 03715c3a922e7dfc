// The dial-up phone book (see dialup.h): pppd peer files in the peers folder, and entries in
// the registry under HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\Dialup\Phonebook\<entry>.
//
// Values of a registry entry (all optional):
//   Link            REG_SZ     "pppd", "modem" or "simulated" (default "simulated")
//   Peer            REG_SZ     pppd: the peer to call (default: the entry name)
//   PhoneNumber     REG_SZ     the entry's own number
//   DeviceType      REG_SZ     default "modem"
//   DeviceName      REG_SZ     default "pppd" or "Simulated modem"
// Entries written through RasSetEntryPropertiesA (Link "modem"):
//   RasEntry        REG_BINARY the entry record as written (its dwSize bytes); PhoneNumber,
//                              DeviceType and DeviceName repeat its fields
// The default entry (name "") is the value "DefaultEntry" (REG_BINARY) of the Dialup key.
// Simulated links only (a test and demonstration peer; its expectations are plain text):
//   StepDelayMs     REG_DWORD  pause before each state (default 20)
//   RefuseError     REG_DWORD  RasDialA refuses at once with this code (default 0: it does not)
//   FailAtState     REG_DWORD  the state at which the dial fails (absent: it does not fail)
//   FailError       REG_DWORD  the error code of that failure (default ERROR_NO_ANSWER)
//   ExpectUser      REG_SZ     when present, a dial with another user name fails at
//   ExpectPassword  REG_SZ     RASCS_Authenticate with ERROR_AUTHENTICATION_FAILURE, and one to
//   ExpectPhone     REG_SZ     another number (the entry's own when none is given) fails at
//                              RASCS_ConnectDevice with ERROR_NO_ANSWER
//   DropAfterMs     REG_DWORD  a connected link drops after this long (ERROR_REMOTE_DISCONNECTION);
//                              default 0: it stays up
//   HangUpDelayMs   REG_DWORD  how long the link takes to go after a hang-up (default 0)
#pragma once

#include "platform/common/wintypes.h"

#include <string>
#include <vector>

namespace platform::dialup {

struct PhonebookEntry {
    std::string name;
    std::string link = "simulated";
    std::string peer;
    std::string phoneNumber;
    std::string deviceType = "modem";
    std::string deviceName;
    std::string rasEntry;  // the record of a "modem" entry

    DWORD stepDelayMs = 20;
    DWORD refuseError = 0;
    bool fails = false;
    DWORD failAtState = 0;
    DWORD failError = 678;  // ERROR_NO_ANSWER
    bool expectUser = false, expectPassword = false, expectPhone = false;
    std::string expectedUser, expectedPassword, expectedPhone;
    DWORD dropAfterMs = 0;
    DWORD hangUpDelayMs = 0;
};

class Phonebook {
public:
    static const char* const kKey;         // the Dialup key
    static const char* const kEntriesKey;  // its Phonebook subkey

    // The folder whose files are pppd peers.
    static std::string PeersFolder();
    static bool SetPeersFolder(const std::string& folder);

    // Every entry name, sorted, without repeats.
    static std::vector<std::string> Names();
    // The entry of that name; false when there is none.
    static bool Find(const std::string& name, PhonebookEntry& entry);

    // Writes a registry entry (every value of it); false when the registry refuses.
    static bool Write(const PhonebookEntry& entry);
    static bool Remove(const std::string& name);

    // The record of an entry written by WriteRasEntry (name "": the default entry); false when
    // there is none.
    static bool ReadRasEntry(const std::string& name, std::string& record);
    // Replaces the entry of that name (any kind) by a "modem" entry holding record, whose
    // phone number, device type and name are given for the other readers.
    static bool WriteRasEntry(const std::string& name, const std::string& record,
                              const std::string& phoneNumber, const std::string& deviceType,
                              const std::string& deviceName);
};

}  // namespace platform::dialup
