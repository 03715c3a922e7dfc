// Programs reach the driver through a real tarnser-host process: the adapter device and its
// control codes, the Windows errors, many clients at once, and a client that goes away.
#include "driver/frame/usbserialioctl.h"
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

using hosttest::HostProcess;

namespace {

// Share mode 0 asks for exclusive use, and OPEN_EXISTING because a device is never created by
// opening it. A failed open gives INVALID_HANDLE_VALUE, not null, and the caller closes a handle
// it gets.
HANDLE OpenDevice(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(DevicesTest, WithoutAHostTheAdapterDeviceIsNotFound)
{
    HANDLE h = OpenDevice("\\\\.\\USBSERIAL001");
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    std::string out;
    // Exit status 3 here is distinct from the 1 and 2 that the port tests expect when a running
    // host turns a command down.
    EXPECT_EQ(3, hosttest::HostCommand({"list"}, &out)) << out;
}

TEST(DevicesTest, AScanFindsTheAdapterDeviceWhichAnswersItsControlCodes)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2"})) << host.Log();

    // The utility's scan: \\.\USBSERIAL001 to 999, each opened and closed again.
    std::vector<int> found;
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        // The number is padded to three digits, so 1 gives USBSERIAL001; the longest name takes 17
        // bytes with its terminator.
        std::snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03d", n);
        HANDLE h = OpenDevice(name);
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << name;
            continue;
        }
        found.push_back(n);
        EXPECT_TRUE(CloseHandle(h));
    }
    // The adapter has two ports but one device. The braces make a list holding the value 1;
    // parentheses would make one element of value 0.
    EXPECT_EQ(std::vector<int>{1}, found);

    HANDLE h = OpenDevice("\\\\.\\USBSERIAL001");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    unsigned char descriptor[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, sizeof descriptor,
                                &got, nullptr))
        << GetLastError();
    // A USB device descriptor is 18 bytes long, so the count must come from the reply and not from
    // the 64-byte buffer.
    ASSERT_EQ(18u, got);
    // Vendor and product ids are stored low byte first: 0x29 at offset 8 and 0x3B at offset 9 give
    // 0x3B29.
    EXPECT_EQ(0x3B29, descriptor[8] | descriptor[9] << 8);
    EXPECT_EQ(0x0101, descriptor[10] | descriptor[11] << 8);

    // A code the device does not know, a handle that is no device's.
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0,
                                 nullptr, 0, &got, nullptr));
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_FALSE(DeviceIoControl(reinterpret_cast<HANDLE>(0x1234), IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR, nullptr, 0,
                                 descriptor, sizeof descriptor, &got, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

    EXPECT_TRUE(CloseHandle(h));
    // A second close must fail, which shows that the first one really retired the handle value.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(0, host.Stop());
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}
