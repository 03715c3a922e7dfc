/*
 * Lists COM ports either by walking the system's block of device names and parsing each number, or
 * by trying to open each port in turn. The caller's vector is emptied first, so a failed name
 * query leaves it empty.
 */
#include "dialprep/comports.h"

#include "platform/serial/serial.h"
#include "platform/system/version.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

// The name must have at least three characters, which are skipped unchecked. The limit is tested
// after every digit, so 214748364 is the largest result.
int ComPortNumber(const char* name)
{
    const char* p = name + 3;
    if (!*p)
        return 0;
    long n = 0;
    for (; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 0;
        n = n * 10 + (*p - '0');
        if (n > 0x7FFFFFFF / 10)
            return 0;
    }
    return static_cast<int>(n);
}

void EnumComPorts(std::vector<int>& ports)
{
    ports.clear();
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        std::string buffer(65535, '\0');
        DWORD n = QueryDosDeviceA(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        // With "COM3", "LPT1" and the closing empty name, at goes 0, 5, 10 and stops there; only 3
        // is added.
        for (size_t at = 0; at < n && buffer[at];) {
            const char* name = buffer.c_str() + at;
            size_t length = std::strlen(name);
            if (length > 3 && strncasecmp(name, "COM", 3) == 0)
                ports.push_back(ComPortNumber(name));
            at += length + 1;
        }
        return;
    }
    for (int i = 1; i <= 255; ++i) {
        std::string name = "\\\\.\\COM" + std::to_string(i);
        // Share mode 0 asks for exclusive use.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE && h) {
            CloseHandle(h);
            ports.push_back(i);
        } else {
            DWORD e = GetLastError();
            if (e == ERROR_ACCESS_DENIED || e == ERROR_GEN_FAILURE)
                ports.push_back(i);
        }
    }
}
