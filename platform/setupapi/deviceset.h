// The device information sets behind HDEVINFO, shared by the files of the setup API.
#pragma once

#include "platform/setupapi/setupapi.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::setupapi {

struct DeviceElement {
    DWORD id = 0;
    std::string instanceId;
    GUID classGuid{};
    SP_DEVINSTALL_PARAMS_A params{};
};

struct DeviceSet {
    std::mutex lock;
    bool hasClass = false;
    GUID classGuid{};
    SP_DEVINSTALL_PARAMS_A params{};
    DWORD nextId = 1;
    std::vector<std::shared_ptr<DeviceElement>> elements;
};

extern const char* const kEnumPath;   // System\CurrentControlSet\Enum
extern const char* const kClassPath;  // System\CurrentControlSet\Control\Class

// The set behind a handle (null, with ERROR_INVALID_HANDLE set, for an unknown one).
DeviceSet* FindSet(HDEVINFO handle);
// A copy of the element that data names (null, with the error set, when there is none).
std::shared_ptr<DeviceElement> FindElement(HDEVINFO handle, PSP_DEVINFO_DATA data);
// Takes the element out of its set.
void DropElement(HDEVINFO handle, DWORD id);

std::string GuidText(const GUID& guid);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool ParseGuid(const std::string& text, GUID& guid);

// A string value of a key (REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ), whole; false when missing.
bool ReadRaw(HKEY key, const char* name, std::string& data, DWORD* type = nullptr);
// The strings of a REG_SZ or REG_MULTI_SZ value, in order.
std::vector<std::string> ReadStrings(HKEY top, const std::string& path, const char* name);

// The node's software key path below HKLM ("" when it has no Driver value).
std::string SoftwareKeyPath(const std::string& instanceId);
// Makes the node's software key when missing (a new Class\<guid>\nnnn entry named by Driver).
std::string MakeSoftwareKey(const std::string& instanceId, const GUID& classGuid);

}  // namespace platform::setupapi
