/*
 * Keeps a slow serial write pending, and a read beside it when asked, until the parent lets the
 * process go. The calls block on detached threads while the main thread waits on go; whichever
 * side finishes first ends the whole process through _exit, and the code tells which.
 */
#include "testkit/usb/usbfs/tests/writingprogram.h"

#include "platform/devices/devices.h"
#include "platform/devices/serialcontrol.h"

#include <string>
#include <thread>
#include <unistd.h>

namespace usbfstest {

void RunWritingProgram(const std::string& written, const std::string& readFrom, int ready, int go)
{
    auto open = [](const std::string& name) {
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE com = open(written);
    ULONG baud = 300;
    DWORD n = 0;
    if (com == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(com, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0, &n, nullptr))
        _exit(2);
    if (!readFrom.empty()) {
        HANDLE other = open(readFrom);
        if (other == INVALID_HANDLE_VALUE)
            _exit(2);
        std::thread([other] {
            char b[64];
            DWORD got = 0;
            ReadFile(other, b, sizeof b, &got, nullptr);
            _exit(3);
        }).detach();
    }
    std::thread([com] {
        std::string data(4096, '\0');
        // Only the low byte of i * 7 is kept: i = 37 gives 259, stored as 3.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = char(i * 7);
        DWORD written = 0;
        WriteFile(com, data.data(), DWORD(data.size()), &written, nullptr);
        _exit(3);
    }).detach();
    char c = 1;
    // End of file on go makes read return 0, which ends with code 4.
    if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1)
        _exit(4);
    _exit(0);
}

}  // namespace usbfstest
