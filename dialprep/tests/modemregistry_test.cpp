// Modem lookups through the registry: where the name and the port come from, which instances
// count, the baud rate of "DCB", the init text; the key search and the bounded reads of the
// registry access.
#include "dialprep/modemregistry.h"
#include "dialprep/registryex.h"

#include "dialpreptest.h"
#include "platform/dialup/modemstore.h"
#include "platform/system/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Writes modem keys below HKEY_LOCAL_MACHINE and checks what CModemRegistry and the CRegistryEx
// object read back from them. MakeModem fills one numbered instance key through MakeKey, and Dcb
// builds the binary value that holds the baud rate. A lookup goes from a modem name to its
// instance number and from there to the port, rate or init text; a miss comes back as -1, 0, false
// or an empty string. The last tests go below the modem layer, to the key search, the size limit
// of a read and the error box, which the base fixture records in boxes and captions.
class ModemRegistryTest : public DialprepTest {
protected:
    // Makes a key below HKEY_LOCAL_MACHINE with REG_SZ values (and "DCB" bytes when given).
    static void MakeKey(const std::string& path, const std::map<std::string, std::string>& values,
                        const std::string& dcb = "")
    {
        // RegCreateKeyExA also makes the missing parent keys, so a deep path such as
        // Enum\Root\MODEM\0000 takes one call. A failed ASSERT returns from this helper alone, and
        // the calling test goes on.
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // The extra byte is the terminating NUL, which a REG_SZ value normally carries in its
        // stored size.
        for (const auto& v : values)
            ASSERT_EQ(ERROR_SUCCESS,
                      RegSetValueExA(key, v.first.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(v.second.c_str()),
                                     static_cast<DWORD>(v.second.size() + 1)));
        // An empty dcb writes no value at all, so it stands for a modem without "DCB", not for one
        // of zero length.
        if (!dcb.empty()) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "DCB", 0, REG_BINARY,
                                                    reinterpret_cast<const BYTE*>(dcb.data()),
                                                    static_cast<DWORD>(dcb.size())));
        }
        RegCloseKey(key);
    }

    static void MakeModem(int n, const std::map<std::string, std::string>& values,
                          const std::string& dcb = "")
    {
        MakeKey(platform::dialup::ModemStore::InstanceKey(n), values, dcb);
    }

    // A DCB of size bytes with the rate in its second word.
    static std::string Dcb(uint32_t rate, size_t size = 28)
    {
        // The length word says 28 whatever size is asked for, so a shortened block still claims to
        // be complete and its stored size alone gives it away.
        std::string bytes(size, '\0');
        uint32_t length = 28;
        // The copies are cut to the string's size. With size 7 three bytes of the rate fit: 19200
        // is 0x4B00, so on a little-endian machine they are 00 4B 00 and already hold the whole
        // number. A reader that ignored the missing byte could still arrive at 19200, which makes
        // 7 a sharper case than 2.
        std::memcpy(&bytes[0], &length, std::min<size_t>(4, size));
        if (size >= 8)
            std::memcpy(&bytes[4], &rate, 4);
        else if (size > 4)
            std::memcpy(&bytes[4], &rate, size - 4);
        return bytes;
    }
};

TEST_F(ModemRegistryTest, ModemsAreFoundByNameWithAPort)
{
    // The 9x family keeps its device tree in Enum directly below HKEY_LOCAL_MACHINE, which is
    // where the port keys of this test go.
    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
    MakeModem(0, {{"FriendlyName", "QTK Iridium Direct Connect"}, {"AttachedTo", "COM7"}});
    MakeModem(1, {{"LoggingPath", "C:\\WINDOWS\\Globalstar GSP-1600 Modem.log"}, {"AttachedTo", "COM10"}});
    MakeModem(2, {{"LoggingPath", "C:\\WINDOWS\\Thuraya.txt"}, {"Model", "Thuraya"}, {"AttachedTo", "COM2"}});
    // The text after the last backslash has no ".log", though the path as a whole does.
    MakeModem(3, {{"LoggingPath", "C:\\logs.log\\Matys"}, {"AttachedTo", "COM2"}});
    MakeModem(4, {{"Model", "SCS Pactor Modem"}});  // the port in the Enum tree
    MakeModem(5, {{"FriendlyName", "No Port Modem"}});
    MakeModem(6, {{"FriendlyName", "Short Port"}, {"AttachedTo", "CO"}});
    MakeModem(7, {{"FriendlyName", "Word Port"}, {"AttachedTo", "COMX"}});
    // This one has a complete name and port, so nothing but its number can keep it out.
    MakeModem(10, {{"FriendlyName", "Instance Ten"}, {"AttachedTo", "COM5"}});
    // A decoy: it has a PORTNAME, but its Driver names no modem. The next key's Driver,
    // "modem\0004", is what ties COM4 to instance 4.
    MakeKey("Enum\\Root\\Ports\\0000", {{"Driver", "Ports\\0000"}, {"PORTNAME", "COM1"}});
    MakeKey("Enum\\Root\\MODEM\\0000", {{"Driver", "modem\\0004"}, {"PORTNAME", "COM4"}});
    MakeKey("Enum\\Root\\MODEM\\0001", {{"Driver", "Modem\\0005"}});  // no PORTNAME

    const struct {
        const char* name;
        int instance;
        int port;
    } cases[] = {
        {"QTK Iridium Direct Connect", 0, 7},
        {"QTK IRIDIUM DIRECT CONNECT", 0, 7},  // case does not matter
        {"Globalstar GSP-1600 Modem", 1, 10},  // the file name of the log, a two-digit port
        {"Thuraya", -1, 0},                    // a log path without ".log" names nothing
        {"", -1, 0},
        {"SCS Pactor Modem", 4, 4},            // "Model", and the port through the Enum tree
        {"No Port Modem", -1, 0},              // neither "AttachedTo" nor an Enum port
        {"Short Port", -1, 0},
        {"Word Port", -1, 0},
        {"Instance Ten", -1, 0},               // only the first ten instances count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One row fixes three answers: an instance of -1 goes with "not installed" and port 0.
        EXPECT_EQ(c.instance, CModemRegistry::FindModem(c.name));
        EXPECT_EQ(c.instance >= 0, CModemRegistry::IsModemInstalled(c.name));
        EXPECT_EQ(c.port, CModemRegistry::GetComPort(c.name));
    }
    // Instance 2 also has a "Model", yet its name is empty: a log path that yields no name is not
    // made good by the model.
    EXPECT_EQ("", CModemRegistry::GetFriendlyName(2));
    EXPECT_EQ("", CModemRegistry::GetFriendlyName(3)) << "\".log\" before the last backslash";

    std::string name;
    // The reverse lookup has to follow the Enum tree too, since instance 4 has no "AttachedTo".
    EXPECT_TRUE(CModemRegistry::FindModemOnPort(4, name));
    EXPECT_EQ("SCS Pactor Modem", name);
    EXPECT_FALSE(CModemRegistry::FindModemOnPort(5, name)) << "instance 10 is never looked at";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ModemRegistryTest, PortTexts)
{
    // The number starts at the fourth character and the first three are not compared: "LPT1" gives
    // 1, while "CO1" has nothing left and gives 0. A sign or a number far too large gives 0 as
    // well.
    const struct {
        const char* text;
        int port;
    } cases[] = {{"COM3", 3}, {"COM10", 10}, {"com255", 255}, {"LPT1", 1}, {"COM", 0},
                 {"CO1", 0},  {"COMX", 0},   {"COM-1", 0},    {"", 0},     {"COM99999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.port, CModemRegistry::PortNumber(c.text)) << c.text;
}

TEST_F(ModemRegistryTest, TheBaudRateIsADcbRateOfTheList)
{
    // 14400 is stored in a well-formed block and still gives 0, because the rate must be one of a
    // fixed list.
    const struct {
        std::string dcb;
        unsigned rate;
    } cases[] = {
        {Dcb(19200), 19200}, {Dcb(230400), 230400}, {Dcb(14400), 0},
        {Dcb(19200, 8), 19200},  // the length and the rate are all it needs
        {Dcb(19200, 7), 0}, {Dcb(19200, 2), 0},
        {std::string(300, '\x01'), 0},  // longer than the 255 bytes read
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dcb.size());
        // MakeKey adds or overwrites values but removes none. Without this delete the last row,
        // which writes no "DCB", would run on the 300 bytes of the row before.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, platform::dialup::ModemStore::InstanceKey(0).c_str());
        MakeModem(0, {{"FriendlyName", "QTK Iridium Direct Connect"}, {"AttachedTo", "COM7"}}, c.dcb);
        EXPECT_EQ(c.rate, CModemRegistry::GetBaudRate("QTK Iridium Direct Connect"));
    }
    EXPECT_EQ(0u, CModemRegistry::GetBaudRate("Not Installed"));
}

TEST_F(ModemRegistryTest, TheInitTextIsReadAndWrittenOnlyForAnInstalledModem)
{
    // Instance 0 is asserted here because the init text written by name below is read back by that
    // number.
    ASSERT_EQ(0, InstallModem("QTK Iridium Direct Connect", "COM7", 19200));
    EXPECT_EQ("", CModemRegistry::GetUserInitByName("QTK Iridium Direct Connect"));
    EXPECT_TRUE(CModemRegistry::SetUserInitByName("qtk iridium direct connect", "AT&F"));
    EXPECT_EQ("AT&F", CModemRegistry::GetUserInit(0));

    EXPECT_FALSE(CModemRegistry::SetUserInitByName("Not Installed", "AT"));
    EXPECT_FALSE(CModemRegistry::SetUserInit(-1, "AT"));
    EXPECT_EQ("", CModemRegistry::GetUserInit(-1));
    // The key is never made by a write.
    EXPECT_FALSE(CModemRegistry::SetUserInit(3, "AT"));
    HKEY key;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                           platform::dialup::ModemStore::InstanceKey(3).c_str(), 0,
                                           KEY_READ, &key));
    EXPECT_EQ("dflt", CModemRegistry::ReadString(HKEY_LOCAL_MACHINE, "No\\Such\\Key", "V", "dflt"));
}

TEST_F(ModemRegistryTest, TheKeySearchGoesDepthFirstAndComparesWithoutCase)
{
    // Enum\B matches too and lies nearer the root, so a search level by level would return it
    // before Deeper.
    MakeKey("Enum\\A", {{"Driver", "Ports\\0001"}});
    MakeKey("Enum\\A\\Deep", {{"Driver", "Modem\\00011"}});  // longer: no match
    MakeKey("Enum\\A\\Deep\\Deeper", {{"Driver", "MODEM\\0001"}});
    MakeKey("Enum\\B", {{"Driver", "modem\\0001"}});
    CRegistryEx registry(HKEY_LOCAL_MACHINE);
    EXPECT_EQ("Enum\\A\\Deep\\Deeper", registry.FindKeyByValue("Enum", "Driver", "Modem\\0001"));
    // The starting key itself is tested as well as the keys below it.
    EXPECT_EQ("Enum\\B", registry.FindKeyByValue("Enum\\B", "Driver", "Modem\\0001"));
    EXPECT_EQ("", registry.FindKeyByValue("Enum", "Driver", "Modem\\0002"));
    EXPECT_EQ("", registry.FindKeyByValue("Nowhere", "Driver", "Modem\\0001"));

    // Direct children alone are listed: Deep and Deeper do not appear.
    std::vector<std::string> children;
    EXPECT_TRUE(registry.EnumSubKeys("Enum", children));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), children);
    EXPECT_FALSE(registry.EnumSubKeys("Nowhere", children));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, registry.m_lastError);
}

TEST_F(ModemRegistryTest, ReadsStopAtTheBytesTheRegistryReturned)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Test", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // A string stored without its NUL, one of 200 bytes with it, and one too long to read.
    RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM7xxxx"), 4);
    // With the NUL these take 200 and 201 bytes, one on each side of the read limit.
    std::string fits(199, 'f'), tooLong(200, 'l');
    RegSetValueExA(key, "Fits", 0, REG_SZ, reinterpret_cast<const BYTE*>(fits.c_str()), 200);
    RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()), 201);
    RegCloseKey(key);

    CRegistryEx registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.Open(HKEY_LOCAL_MACHINE, "Test"));
    std::string text;
    EXPECT_TRUE(registry.ReadString("Bare", text));
    EXPECT_EQ("COM7", text);
    // The size is the count the registry returned, four here, with no NUL added to it.
    EXPECT_EQ(4u, registry.m_dwSize);
    EXPECT_TRUE(registry.ReadString("Fits", text));
    EXPECT_EQ(fits, text);
    EXPECT_FALSE(registry.ReadString("Long", text));
    EXPECT_EQ(ERROR_MORE_DATA, registry.m_lastError);
    EXPECT_EQ("COM7", CModemRegistry::ReadString(HKEY_LOCAL_MACHINE, "Test", "Bare", ""));
}

TEST_F(ModemRegistryTest, ARegistryErrorShowsTheSystemsTextAsCaption)
{
    // ERROR_FILE_NOT_FOUND is 2, the number that opens the box text; the system's wording for it
    // goes to the caption.
    ShowRegistryError(ERROR_FILE_NOT_FOUND, "RegEnumKeyEx", "RegistryEx", 42);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("2 RegEnumKeyEx\nRegistryEx 42", boxes[0]);
    EXPECT_EQ("The system cannot find the file specified.", captions[0]);
}

}  // namespace
