// Entry records of the dial-up layer: their published layout, reading and writing them whole,
// the default entry, sizes by version profile, removal; installed modems as devices; and how a
// modem entry becomes pppd's command line and environment.
#include "platform/dialup/dialup.h"

#include "platform/dialup/modemlink.h"
#include "platform/dialup/modemstore.h"
#include "platform/dialup/phonebook.h"
#include "platform/dialup/pppdlink.h"
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using platform::dialup::DialRequest;
using platform::dialup::InstalledModem;
using platform::dialup::ModemLink;
using platform::dialup::ModemStore;
using platform::dialup::Phonebook;
using platform::dialup::PhonebookEntry;
using platform::dialup::PppdLink;

namespace {

// Callers pass these records as raw memory, so sizes and offsets are checked at compile time: a
// field that moves stops the build before it can misplace a caller's data.
static_assert(sizeof(RASENTRYA) == 2088, "Windows 2000 layout");
// 1768 is also the size the tests expect for the short record, so that layout is a plain prefix of
// the longer ones and one struct type serves them all.
static_assert(offsetof(RASENTRYA, dwSubEntries) == 1768, "NT 4 layout ends at dwReserved2");
// 1796 - 1768 = 28 bytes, the seven DWORDs from dwSubEntries up to dwType.
static_assert(offsetof(RASENTRYA, dwType) == 1796, "the 2000 fields follow the NT 4 SP fields");
// Four DWORDs take 16 bytes and the area code 11, giving 27. A char array needs no alignment, so
// the odd offset is right.
static_assert(offsetof(RASENTRYA, szLocalPhoneNumber) == 27, "packed text after the area code");
// The phone number's 129 bytes end at 27 + 129 = 156, already a multiple of four. One DWORD and
// the entry's own address follow, which puts the name server at 164.
static_assert(offsetof(RASENTRYA, ipaddrDns) == 164, "addresses");
static_assert(offsetof(RASENTRYA, szDeviceType) == 972, "device type");
// The texts end at 1754, and two padding bytes bring the DWORD to 1756. Packing the struct to one
// byte would break this.
static_assert(offsetof(RASENTRYA, dwChannels) == 1756, "aligned after the X.25 texts");
// 4 + 17 + 129 = 150 bytes, rounded up to the DWORD alignment.
static_assert(sizeof(RASDEVINFOA) == 152, "device record");
static_assert(sizeof(RASIPADDR) == 4, "address");

// A record of size bytes, every byte after dwSize different from its neighbours.
std::vector<BYTE> Pattern(DWORD size)
{
    std::vector<BYTE> bytes(size);
    // Neighbours differ by 7 (bytes 4 and 5 are 29 and 36), and since 7 is odd the sequence
    // repeats only after 256 bytes, so a field copied a few bytes off shows in a comparison.
    for (DWORD i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + 1);
    // Done after the loop, which also fills the first four bytes; size must be at least 4.
    std::memcpy(bytes.data(), &size, sizeof size);
    return bytes;
}

// The pointer views the vector's own storage and dies with it or when it is resized. With a short
// layout the vector is smaller than the struct, so only fields inside that layout may be touched.
RASENTRYA* AsEntry(std::vector<BYTE>& bytes)
{
    return reinterpret_cast<RASENTRYA*>(bytes.data());
}

TEST(RasEntry, AnEntryIsKeptWholeAndReadBackByteForByteInEitherLayout)
{
    for (DWORD size : {RASENTRYA_V500_SIZE, RASENTRYA_V401_SIZE, RASENTRYA_V400_SIZE}) {
        SCOPED_TRACE(size);
        // strcpy replaces the text and its terminator but leaves the pattern behind them, so the
        // comparison below also covers the unused tails of the text fields.
        std::vector<BYTE> written = Pattern(size);
        std::strcpy(AsEntry(written)->szDeviceType, "modem");
        std::strcpy(AsEntry(written)->szDeviceName, "QTK Iridium Direct Connect");
        std::strcpy(AsEntry(written)->szLocalPhoneNumber, "0088160000500");
        ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Sat", AsEntry(written), size, nullptr, 0));

        // Twice the largest record and zeroed, so a write past the requested layout lands in owned
        // memory and can be seen.
        std::vector<BYTE> read(2 * sizeof(RASENTRYA), 0);
        AsEntry(read)->dwSize = size;
        // Goes in as the buffer's 4176 bytes and comes back as the size of the record delivered,
        // which depends on dwSize and not on the room offered.
        DWORD room = static_cast<DWORD>(read.size());
        ASSERT_EQ(0u, RasGetEntryPropertiesA(nullptr, "Sat", AsEntry(read), &room, nullptr, nullptr));
        EXPECT_EQ(size, room);
        EXPECT_EQ(0, std::memcmp(written.data(), read.data(), size));
        EXPECT_EQ(0, read[size]) << "nothing past the caller's record";

        // The other readers of the phone book see a modem entry.
        PhonebookEntry e;
        ASSERT_TRUE(Phonebook::Find("Sat", e));
        EXPECT_EQ("modem", e.link);
        EXPECT_EQ("0088160000500", e.phoneNumber);
        EXPECT_EQ("QTK Iridium Direct Connect", e.deviceName);
    }
}

TEST(RasEntry, AShortBufferGetsTheSizeNeededAndUnknownNamesAndSizesAreRefused)
{
    RASENTRYA entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    // One byte short, 2087, is enough to be refused, and the variable then carries the size
    // needed.
    DWORD room = sizeof entry - 1;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL),
              RasGetEntryPropertiesA(nullptr, "", &entry, &room, nullptr, nullptr));
    EXPECT_EQ(2088u, room);
    // A null record with no room is the way to ask for the size.
    room = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL),
              RasGetEntryPropertiesA(nullptr, "", nullptr, &room, nullptr, nullptr));
    EXPECT_EQ(2088u, room);

    room = sizeof entry;
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY),
              RasGetEntryPropertiesA(nullptr, "nobody", &entry, &room, nullptr, nullptr));
    // 2000 matches none of the known layouts. The buffer is large enough, so it is dwSize itself
    // that reading and writing refuse.
    entry.dwSize = 2000;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SIZE),
              RasGetEntryPropertiesA(nullptr, "", &entry, &room, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SIZE),
              RasSetEntryPropertiesA(nullptr, "x", &entry, sizeof entry, nullptr, 0));
    // Here dwSize is valid again, but the length passed is 2084, less than the record claims to
    // hold.
    entry.dwSize = sizeof entry;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL),
              RasSetEntryPropertiesA(nullptr, "x", &entry, sizeof entry - 4, nullptr, 0));
    // Entry names become registry key names, where a backslash would separate two keys.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME),
              RasSetEntryPropertiesA(nullptr, "a\\b", &entry, sizeof entry, nullptr, 0));
    // 257 characters, one more than the longest entry name of 256.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME),
              RasSetEntryPropertiesA(nullptr, std::string(257, 'n').c_str(), &entry, sizeof entry,
                                     nullptr, 0));

    // NT 4 and 9x know only their own layout.
    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
    // dwSize is still 2088, which was accepted under the earlier profile, so the refusal comes
    // from the profile change alone.
    room = sizeof entry;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SIZE),
              RasGetEntryPropertiesA(nullptr, "", &entry, &room, nullptr, nullptr));
    entry.dwSize = RASENTRYA_V400_SIZE;
    EXPECT_EQ(0u, RasGetEntryPropertiesA(nullptr, "", &entry, &room, nullptr, nullptr));
    EXPECT_EQ(1768u, room);
    room = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL),
              RasGetEntryPropertiesA(nullptr, "", nullptr, &room, nullptr, nullptr));
    EXPECT_EQ(1768u, room);
}

// An empty name addresses the default entry, which can be read before anything has been stored.
TEST(RasEntry, TheDefaultEntryIsAPppModemEntryUntilOneIsSet)
{
    RASENTRYA entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    DWORD room = sizeof entry;
    ASSERT_EQ(0u, RasGetEntryPropertiesA(nullptr, "", &entry, &room, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(RASFP_Ppp), entry.dwFramingProtocol);
    EXPECT_EQ(static_cast<DWORD>(RASNP_Ip), entry.dwfNetProtocols);
    EXPECT_STREQ("modem", entry.szDeviceType);

    entry.dwfOptions = 0x12345678;
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "", &entry, sizeof entry, nullptr, 0));
    RASENTRYA again;
    std::memset(&again, 0, sizeof again);
    // Stored in the long layout and read back in the short one. The struct has its full size, so
    // dwType at 1796 lies beyond the 1768 bytes asked for and must keep its zero.
    again.dwSize = RASENTRYA_V400_SIZE;
    room = sizeof again;
    ASSERT_EQ(0u, RasGetEntryPropertiesA(nullptr, "", &again, &room, nullptr, nullptr));
    EXPECT_EQ(0x12345678u, again.dwfOptions);
    EXPECT_EQ(RASENTRYA_V400_SIZE, again.dwSize);
    EXPECT_EQ(0u, again.dwType) << "the short layout gets none of the longer one's fields";
    // The default entry is no entry of the list.
    ASSERT_TRUE(Phonebook::SetPeersFolder(kelvo::test::TempDir()));
    DWORD cb = 0, count = 0;
    // The return code is not looked at; the count alone answers the question.
    RasEnumEntriesA(nullptr, nullptr, nullptr, &cb, &count);
    EXPECT_EQ(0u, count);
}

TEST(RasEntry, AnEntryReplacesOneOfAnyKindAndDeletingRemovesIt)
{
    // Starts from an entry of another kind, whose FailError value a modem entry has no use for.
    PhonebookEntry simulated;
    simulated.name = "Sat";
    simulated.failError = 42;
    ASSERT_TRUE(Phonebook::Write(simulated));

    RASENTRYA entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    std::strcpy(entry.szDeviceType, "modem");
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Sat", &entry, sizeof entry, nullptr, 0));
    HKEY key;
    // Reads the registry directly, since a value left behind might not show through the phone
    // book. The key must open, so the missing value cannot be mistaken for a missing entry.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                           (std::string(Phonebook::kEntriesKey) + "\\Sat").c_str(),
                                           0, KEY_READ, &key));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "FailError", nullptr, nullptr, nullptr, nullptr))
        << "nothing of the old entry is left";
    RegCloseKey(key);

    EXPECT_EQ(0u, RasDeleteEntryA(nullptr, "Sat"));
    // The second deletion must report an unknown entry, which proves that the first one removed
    // it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY), RasDeleteEntryA(nullptr, "Sat"));
    PhonebookEntry gone;
    EXPECT_FALSE(Phonebook::Find("Sat", gone));
}

TEST(ModemStore, InstalledModemsAreTheDevicesUnderTheirFamilysClassKey)
{
    for (const char* profile : {"xp", "98"}) {
        SCOPED_TRACE(profile);
        ASSERT_TRUE(platform::system::SetVersionProfile(profile));
        InstalledModem iridium;
        iridium.friendlyName = "QTK Iridium Direct Connect";
        iridium.attachedTo = "COM7";
        iridium.rate = 19200;
        iridium.userInit = "AT&D2";
        InstalledModem pactor;
        pactor.friendlyName = "SCS Pactor Modem";
        pactor.attachedTo = "COM3";
        pactor.rate = 57600;
        // Install returns the instance number, which becomes the four-digit key name: 1 gives
        // 0001.
        ASSERT_EQ(0, ModemStore::Install(iridium));
        ASSERT_EQ(1, ModemStore::Install(pactor));
        EXPECT_NE(std::string::npos,
                  ModemStore::InstanceKey(1).find(std::string(profile) == "98"
                                                      ? "Services\\Class\\Modem\\0001"
                                                      : "{4D36E96D-E325-11CE-BFC1-08002BE10318}\\0001"));

        InstalledModem found;
        // Lower case on purpose: friendly names are matched without regard to case.
        ASSERT_TRUE(ModemStore::Find("qtk iridium direct connect", found));
        EXPECT_EQ("COM7", found.attachedTo);
        EXPECT_EQ(19200u, found.rate);
        EXPECT_EQ("AT&D2", found.userInit);

        DWORD cb = 0, count = 0;
        // The first call has no buffer and learns the size, 2 * 152 = 304 bytes; the second one
        // fills the records.
        EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL), RasEnumDevicesA(nullptr, &cb, &count));
        EXPECT_EQ(2u, count);
        EXPECT_EQ(2 * sizeof(RASDEVINFOA), cb);
        std::vector<RASDEVINFOA> devices(2);
        // The first record's dwSize tells the call which structure the caller uses; the others
        // need no preparation.
        devices[0].dwSize = sizeof(RASDEVINFOA);
        ASSERT_EQ(0u, RasEnumDevicesA(devices.data(), &cb, &count));
        EXPECT_STREQ("modem", devices[0].szDeviceType);
        EXPECT_STREQ("QTK Iridium Direct Connect", devices[0].szDeviceName);
        EXPECT_STREQ("SCS Pactor Modem", devices[1].szDeviceName);

        // A removed instance is free for the next install.
        EXPECT_TRUE(ModemStore::Remove("QTK Iridium Direct Connect"));
        EXPECT_FALSE(ModemStore::Find("QTK Iridium Direct Connect", found));
        // The lowest free number is taken: with 0 removed and 1 still in use the result is 0, not
        // 2.
        EXPECT_EQ(0, ModemStore::Install(iridium));
        // Both modems go at the end of the pass, so the next profile starts with none installed.
        EXPECT_TRUE(ModemStore::Remove("QTK Iridium Direct Connect"));
        EXPECT_TRUE(ModemStore::Remove("SCS Pactor Modem"));
    }
}

TEST(ModemLink, TheEntrysOptionsBecomePppdsAndTheInitLineGetsItsAt)
{
    InstalledModem modem;
    modem.rate = 19200;
    DialRequest request;
    const struct {
        DWORD options;
        BYTE dns;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 0, {"nodefaultroute", "noccp", "novj", "usepeerdns"}},
        {RASEO_RemoteDefaultGateway | RASEO_SwCompression | RASEO_IpHeaderCompression, 0,
         {"defaultroute", "usepeerdns"}},
        // Named servers: only with the flag and an address.
        {RASEO_RemoteDefaultGateway | RASEO_SpecificNameServers, 10,
         {"defaultroute", "noccp", "novj"}},
        {RASEO_RemoteDefaultGateway | RASEO_SpecificNameServers, 0,
         {"defaultroute", "noccp", "novj", "usepeerdns"}},
        {RASEO_RemoteDefaultGateway, 10, {"defaultroute", "noccp", "novj", "usepeerdns"}},
    };
    // The compression flags work by absence: without RASEO_SwCompression pppd gets noccp, without
    // RASEO_IpHeaderCompression novj, and a set flag adds nothing. One non-zero byte is enough for
    // the name server to count as given.
    for (const auto& c : cases) {
        RASENTRYA r;
        std::memset(&r, 0, sizeof r);
        r.dwfOptions = c.options;
        r.ipaddrDns.a = c.dns;
        // The order matters because whole vectors are compared: peer, device and rate first, then
        // the options from the entry, then the fixed tail. The request is empty, so no credentials
        // play a part.
        std::vector<std::string> expected = {"pppd", "call", "kelvo-modem", "/dev/pts/9", "19200",
                                             "crtscts"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        for (const char* a : {"nodetach", "logfd", "1"})
            expected.push_back(a);
        EXPECT_EQ(expected, ModemLink::Arguments(r, modem, "/dev/pts/9", request)) << c.options;
    }

    // AT is added unless the text already begins with both letters, in upper or lower case. A lone
    // A is therefore not a prefix and becomes ATA, and an empty text still gives a valid command.
    const struct {
        const char* userInit;
        const char* line;
    } inits[] = {{"", "AT"}, {"&F&D2", "AT&F&D2"}, {"AT&F", "AT&F"}, {"at&f", "at&f"}, {"A", "ATA"}};
    for (const auto& i : inits)
        EXPECT_EQ(i.line, ModemLink::InitLine(i.userInit)) << i.userInit;
}

TEST(ModemLink, OnlyChatsFailedLineNamesTheModemsAnswer)
{
    const struct {
        const char* line;
        DWORD error;
    } cases[] = {
        {"Failed (BUSY)", ERROR_LINE_BUSY},
        {"Failed (NO CARRIER)", ERROR_NO_CARRIER},
        {"Failed (NO DIALTONE)", ERROR_NO_DIALTONE},
        {"Failed (NO ANSWER)", ERROR_NO_ANSWER},
        {"abort on (BUSY)", 0},  // chat's list of what it aborts on
        {"BUSY", 0},
        {"Failed (OK)", 0},
        {"Failed (BUSY", 0},
    };
    // 0 means that the line names no failure. The word Failed, both parentheses and a known answer
    // are all needed, so an unknown answer such as OK also gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(c.error, PppdLink::ModemAnswerError(c.line)) << c.line;
}

// A dial of a modem entry fails before pppd when the modem or its port is missing.
DWORD DialOnce(const char* entryName)
{
    RASDIALPARAMSA p;
    std::memset(&p, 0, sizeof p);
    p.dwSize = sizeof p;
    std::strcpy(p.szEntryName, entryName);
    HRASCONN conn = nullptr;
    // Without a notifier RasDialA works synchronously, so rc is the outcome of the whole dial.
    DWORD rc = RasDialA(nullptr, nullptr, &p, 0, nullptr, &conn);
    // A failed dial can still hand out a connection handle, which must be hung up before the same
    // entry is dialled again.
    if (conn)
        RasHangUpA(conn);
    return rc;
}

// Each dial gets one check further or is stopped by another: first no such modem is installed,
// then the modem exists but its port COM7 is not available.
TEST(ModemLink, AMissingModemOrPortFailsTheDialWithItsCode)
{
    RASENTRYA entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    std::strcpy(entry.szDeviceType, "modem");
    std::strcpy(entry.szDeviceName, "QTK Iridium Direct Connect");
    std::strcpy(entry.szLocalPhoneNumber, "123");
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Sat", &entry, sizeof entry, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEVICE_DOES_NOT_EXIST), DialOnce("Sat"));

    InstalledModem modem;
    modem.friendlyName = "QTK Iridium Direct Connect";
    modem.attachedTo = "COM7";
    ASSERT_EQ(0, ModemStore::Install(modem));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PORT_NOT_AVAILABLE), DialOnce("Sat"));

    // Modem and port are as in the dial before, yet the code differs, so the device type is judged
    // before the port.
    std::strcpy(entry.szDeviceType, "isdn");
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Sat", &entry, sizeof entry, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEVICETYPE_DOES_NOT_EXIST), DialOnce("Sat"));
}

}  // namespace
