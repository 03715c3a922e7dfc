// Registry calls of the kernel over the platform registry: what a driver writes a program reads,
// the buffer-size rules of the information classes, the Rtl helpers and the IRQL check.
#include "platform/kernel/host.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs each test against a freshly started kernel layer on the virtual clock and fails it if the
// layer reports leaks at teardown. The tests write through kernel calls and read back through the
// Win32 registry functions, or the other way round, so both sides have to see one store. Open and
// Set wrap the kernel side and ProgramReads the program side. A handle that Open returns belongs
// to the test, which closes it before teardown.
class ZwRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { KtStart(KtClockVirtual); }
    void TearDown() override
    {
        // The report is taken before KtStop, while the layer is still running. Its text becomes
        // the failure message when the count is not zero.
        char report[512];
        EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
        KtStop();
    }

    // Failure becomes a null handle and the status is dropped, so a test that needs the exact
    // status has to call the Zw function itself. Creating asks for KEY_ALL_ACCESS, plain opening
    // for KEY_READ.
    static HANDLE Open(const char16_t* path, bool create)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES oa;
        // The attributes hold a pointer to name, and name points at the caller's path. Nothing is
        // copied here, so both have to outlive the Zw call below.
        InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
        HANDLE h = nullptr;
        NTSTATUS s = create ? ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, NULL, 0, NULL)
                            : ZwOpenKey(&h, KEY_READ, &oa);
        return NT_SUCCESS(s) ? h : nullptr;
    }

    // The size is in bytes and, for text, includes the terminating zero: u"COM5" is passed as 10.
    static NTSTATUS Set(HANDLE h, const char16_t* name, ULONG type, const void* data, ULONG size)
    {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        return ZwSetValueKey(h, &n, 0, type, const_cast<void*>(data), size);
    }

    // Returns the raw bytes of the value, terminator included, so text is compared with an
    // explicit length. A missing key and a missing value give different marker strings. Data over
    // 256 bytes also ends as "<no value>", and type stays unset when the key can't be opened.
    static std::string ProgramReads(const char* path, const char* value, DWORD* type = nullptr)
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char data[256];
        DWORD size = sizeof data, t = 0;
        LONG e = RegQueryValueExA(key, value, nullptr, &t, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (type)
            *type = t;
        return e == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
    }
};

const char16_t* const kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Toy";

TEST_F(ZwRegistryTest, DriverWritesWhatProgramsReadAndBack)
{
    HANDLE h = Open(kService, true);
    ASSERT_NE(nullptr, h);
    ULONG dword = 0x1234;
    const char16_t text[] = u"COM5";
    UCHAR binary[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(STATUS_SUCCESS, Set(h, u"ControlSize", REG_DWORD, &dword, sizeof dword));
    EXPECT_EQ(STATUS_SUCCESS, Set(h, u"PortName", REG_SZ, text, sizeof text));
    EXPECT_EQ(STATUS_SUCCESS, Set(h, u"PortFlags", REG_BINARY, binary, sizeof binary));
    ZwClose(h);

    DWORD type;
    // The ten UTF-16 bytes written by the driver reach an ANSI reader as five. Without the length
    // 5 the expected string would stop before the zero.
    EXPECT_EQ(std::string("COM5\0", 5), ProgramReads("System\\CurrentControlSet\\Services\\Toy", "PortName", &type));
    EXPECT_EQ(DWORD(REG_SZ), type);
    // 0x1234 is stored little-endian, hence 34 12 00 00.
    EXPECT_EQ(std::string("\x34\x12\0\0", 4), ProgramReads("System\\CurrentControlSet\\Services\\Toy", "ControlSize"));

    // A program's text comes back as UTF-16 with its terminating zero.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Toy", 0, KEY_ALL_ACCESS, &key));
    // Three bytes, 'A', 'b' and the zero, which the kernel side must see as six.
    RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("Ab"), 3);
    RegCloseKey(key);
    h = Open(kService, false);
    ASSERT_NE(nullptr, h);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Name");
    UCHAR buffer[64];
    ULONG result = 0;
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryValueKey(h, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result));
    auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(ULONG(REG_SZ), partial->Type);
    ASSERT_EQ(6u, partial->DataLength);
    EXPECT_EQ(0, memcmp(partial->Data, u"Ab", 6));
    // The result length counts the fixed part up to Data plus the 6 data bytes, not the size of
    // the buffer passed in.
    EXPECT_EQ(ULONG(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + 6), result);

    // The full form carries the name and the data at DataOffset.
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryValueKey(h, &name, KeyValueFullInformation, buffer, sizeof buffer, &result));
    auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
    // Name lengths are in bytes and leave out any terminator: four characters make 8.
    EXPECT_EQ(8u, full->NameLength);
    EXPECT_EQ(0, memcmp(full->Name, u"Name", 8));
    // DataOffset counts from the start of the structure, not from the end of the name.
    EXPECT_EQ(0, memcmp(buffer + full->DataOffset, u"Ab", 6));
    ZwClose(h);
}

TEST_F(ZwRegistryTest, QueryBufferRules)
{
    HANDLE h = Open(kService, true);
    ULONG dword = 7;
    Set(h, u"InterruptInterval", REG_DWORD, &dword, sizeof dword);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"InterruptInterval");
    UCHAR buffer[64];
    ULONG result = 0;
    // The rows step over both limits for a 4-byte value: too short for the fixed part, one data
    // byte missing, and an exact fit.
    struct {
        ULONG length;
        NTSTATUS status;
    } table[] = {
        {4, STATUS_BUFFER_TOO_SMALL},                                                  // below the fixed part
        {ULONG(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data)) + 3, STATUS_BUFFER_OVERFLOW},  // data cut
        {ULONG(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data)) + 4, STATUS_SUCCESS},
    };
    for (auto& row : table) {
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(row.status, ZwQueryValueKey(h, &name, KeyValuePartialInformation, buffer, row.length, &result))
            << row.length;
        // The full size is expected in every row, including the failing ones, so a caller can size
        // its buffer from a failed first call.
        EXPECT_EQ(ULONG(FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data)) + 4, result);
    }
    RtlInitUnicodeString(&name, u"Missing");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ZwQueryValueKey(h, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ZwDeleteValueKey(h, &name));
    ZwClose(h);
    EXPECT_EQ(nullptr, Open(u"\\Registry\\Machine\\System\\NoSuchKey", false));
    // This is a second close of h. The failed open just above produced no handle, so the value
    // can't have been given out again.
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(h));
}

TEST_F(ZwRegistryTest, KeyNamesAndEnumeration)
{
    HANDLE h = Open(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e978}\\0012", true);
    ASSERT_NE(nullptr, h);
    ULONG one = 1;
    Set(h, u"A", REG_DWORD, &one, 4);
    Set(h, u"B", REG_DWORD, &one, 4);
    UCHAR buffer[512];
    ULONG result;
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryKey(h, KeyNodeInformation, buffer, sizeof buffer, &result));
    auto* node = reinterpret_cast<PKEY_NODE_INFORMATION>(buffer);
    // The node form gives just the last path component, while the name form below gives the whole
    // path. NameLength is in bytes, hence the division by two.
    EXPECT_EQ(std::u16string(u"0012"), std::u16string(reinterpret_cast<char16_t*>(node->Name), node->NameLength / 2));
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryKey(h, KeyNameInformation, buffer, sizeof buffer, &result));
    auto* full = reinterpret_cast<PKEY_NAME_INFORMATION>(buffer);
    // The root prefix comes back in capitals although the key was opened as \Registry\Machine; the
    // remainder keeps the case it was created with.
    EXPECT_EQ(std::u16string(u"\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\{4d36e978}\\0012"),
              std::u16string(reinterpret_cast<char16_t*>(full->Name), full->NameLength / 2));
    ASSERT_EQ(STATUS_SUCCESS, ZwQueryKey(h, KeyFullInformation, buffer, sizeof buffer, &result));
    EXPECT_EQ(2u, reinterpret_cast<PKEY_FULL_INFORMATION>(buffer)->Values);

    std::vector<std::u16string> names;
    // Indexes 0 and 1 give A and B, and index 2 ends the loop. Another status fails the assertion
    // and leaves the test instead of looping on.
    for (ULONG i = 0;; i++) {
        NTSTATUS s = ZwEnumerateValueKey(h, i, KeyValueBasicInformation, buffer, sizeof buffer, &result);
        if (s == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(STATUS_SUCCESS, s);
        auto* b = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(buffer);
        names.emplace_back(reinterpret_cast<char16_t*>(b->Name), b->NameLength / 2);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"A", u"B"}), names);
    // Deleting the key does not release the handle, so the close is still needed.
    EXPECT_EQ(STATUS_SUCCESS, ZwDeleteKey(h));
    ZwClose(h);
    HANDLE parent = Open(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class", false);
    ASSERT_NE(nullptr, parent);
    // Only the 0012 key was deleted. Its parent {4d36e978} remains and is the first subkey found
    // here.
    ASSERT_EQ(STATUS_SUCCESS, ZwEnumerateKey(parent, 0, KeyBasicInformation, buffer, sizeof buffer, &result));
    auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    EXPECT_EQ(std::u16string(u"{4d36e978}"), std::u16string(reinterpret_cast<char16_t*>(basic->Name), basic->NameLength / 2));
    EXPECT_EQ(NTSTATUS(0xC0000121), ZwDeleteKey(parent));  // it has subkeys
    ZwClose(parent);
}

TEST_F(ZwRegistryTest, RtlHelpersWorkRelativeToTheirRoots)
{
    const char16_t value[] = u"COM7";
    // The path is relative to the device map root, while the value name holds backslashes of its
    // own that must not be taken as a path.
    EXPECT_EQ(STATUS_SUCCESS, RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\TarnSer3",
                                                    REG_SZ, const_cast<char16_t*>(value), sizeof value));
    EXPECT_EQ(std::string("COM7\0", 5), ProgramReads("Hardware\\DeviceMap\\SERIALCOMM", "\\Device\\TarnSer3"));
    EXPECT_EQ(STATUS_SUCCESS, RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\TarnSer3"));
    // "<no value>" rather than "<no key>" shows that deleting the value left its key in place.
    EXPECT_EQ("<no value>", ProgramReads("Hardware\\DeviceMap\\SERIALCOMM", "\\Device\\TarnSer3"));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<char16_t*>(u"Nothing")));

    ULONG interval = 99, missing = 99, required = 99;
    ULONG two = 2, sixtyFour = 64;
    ULONG stored = 5;
    RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Toy", u"InterruptInterval", REG_DWORD, &stored, sizeof stored);
    // The third, zeroed entry ends the table. The direct flag has each value stored straight into
    // EntryContext without a query routine.
    RTL_QUERY_REGISTRY_TABLE table[3] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<char16_t*>(u"InterruptInterval");
    table[0].EntryContext = &interval;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &two;
    table[0].DefaultLength = 4;
    table[1].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[1].Name = const_cast<char16_t*>(u"ControlSize");
    table[1].EntryContext = &missing;
    table[1].DefaultType = REG_DWORD;
    table[1].DefaultData = &sixtyFour;
    table[1].DefaultLength = 4;
    EXPECT_EQ(STATUS_SUCCESS, RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Toy", table, NULL, NULL));
    EXPECT_EQ(5u, interval);
    // ControlSize was not written in this test, so the default 64 is used. The first test writes
    // that value to the same key, so registry contents must not carry over between tests.
    EXPECT_EQ(64u, missing);
    RTL_QUERY_REGISTRY_TABLE strict[2] = {};
    strict[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    strict[0].Name = const_cast<char16_t*>(u"Absent");
    strict[0].EntryContext = &required;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Toy", strict, NULL, NULL));
    // A required value that is missing fails the query and leaves the target alone, so the
    // starting 99 survives.
    EXPECT_EQ(99u, required);
}

using ZwRegistryDeathTest = ZwRegistryTest;

TEST_F(ZwRegistryDeathTest, RegistryCallAtRaisedIrqlStopsTheTest)
{
    // The threadsafe style runs the test again in a new process instead of continuing in a plain
    // fork. The raised IRQL stays in that child, so nothing has to lower it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            Open(kService, true);
        },
        "ZwCreateKey called at IRQL 2");
}

}  // namespace
