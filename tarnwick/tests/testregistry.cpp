/*
 * Writes registry values for the tests and builds the paths they go to. The typed setters pass
 * their bytes to SetRegValue, which creates the key if needed.
 */
#include "tarnwick/tests/testregistry.h"

#include "platform/registry/registry.h"

#include <gtest/gtest.h>

void SetRegValue(const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    // A failed ASSERT returns here, before the unset key handle is used; the caller carries on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

void SetRegText(const std::string& path, const char* name, const std::string& text)
{
    // REG_SZ data includes the terminating null: "abc" is stored as 4 bytes.
    SetRegValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void SetRegDword(const std::string& path, const char* name, DWORD value)
{
    SetRegValue(path, name, REG_DWORD, &value, sizeof value);
}

std::string AdapterParamsPath(const std::string& adapterKey)
{
    return "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\" + adapterKey;
}

std::string PortParamsPath(const std::string& adapterKey, int port)
{
    return "System\\CurrentControlSet\\Enum\\TarnSer\\" + adapterKey + "\\PORT_" + std::to_string(port) +
           "\\Device Parameters";
}
