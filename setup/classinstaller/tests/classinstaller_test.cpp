// The class installer module: every request goes back to setup's default handling.
#include "platform/registry/registry.h"
#include "platform/setupapi/setupapi.h"
#include "setup/package/packageinstall.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// Without the variable the path is relative to the working directory, and the load in the test
// then fails with dlerror's text.
std::string ModulePath()
{
    const char* build = std::getenv("KELVO_BINARY_DIR");
    return std::string(build ? build : ".") + "/setup/modules/quilcoin64.so";
}

TEST(ClassInstaller, AnswersDoDefaultForEveryCode)
{
    // RTLD_LOCAL keeps the module's DllMain out of the global symbols, so dlsym on this handle is
    // the way to reach it.
    void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto install = reinterpret_cast<CLASS_INSTALL_PROC>(dlsym(module, "OzvMpsClassInstaller"));
    auto main = reinterpret_cast<DLLMAIN_PROC>(dlsym(module, "DllMain"));
    ASSERT_NE(nullptr, install);
    ASSERT_NE(nullptr, main);
    // Process attach, thread attach, thread detach and process detach, then 9, which is no defined
    // reason.
    for (DWORD reason : {1u, 2u, 3u, 0u, 9u})
        EXPECT_EQ(TRUE, main(static_cast<HINSTANCE>(module), reason, nullptr)) << reason;

    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    // Beside the named requests come bare numbers and both ends of the range, as the answer must
    // not depend on the code.
    const DI_FUNCTION codes[] = {DIF_SELECTDEVICE, DIF_INSTALLDEVICE, DIF_REMOVE, DIF_PROPERTYCHANGE,
                                 DIF_REGISTER_COINSTALLERS, 0x27, 0x28, 0, 0xFFFFFFFF};
    for (DI_FUNCTION code : codes) {
        // The set is null throughout, and the element is given once and left out once: the
        // installer must answer without either.
        EXPECT_EQ(static_cast<DWORD>(ERROR_DI_DO_DEFAULT), install(code, nullptr, &element)) << code;
        EXPECT_EQ(static_cast<DWORD>(ERROR_DI_DO_DEFAULT), install(code, nullptr, nullptr)) << code;
    }
    dlclose(module);
}

// Makes a device by hand in the registry and removes it through its class. The installer only
// answers "do default", so the key can vanish only if setup then does the removal itself.
TEST(ClassInstaller, RemovalThroughTheClassRunsTheDefault)
{
    const char* build = std::getenv("KELVO_BINARY_DIR");
    ASSERT_NE(nullptr, build);
    std::string error;
    ASSERT_TRUE(setup::InstallSetupPackage(std::string(build) + "/setup/modules", error)) << error;
    const char* node = "System\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0247\\K12345678-0";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, node, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // Must name the same class as the GUID structure below, or the enumeration finds no device.
    // Its size includes the final zero, as REG_SZ data should.
    const char guid[] = "{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}";
    RegSetValueExA(key, "ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(guid), sizeof guid);
    RegCloseKey(key);

    GUID multiPort{0x6E2B91C4, 0x3F7A, 0x4D58, {0xA1, 0xE6, 0x0B, 0x9C, 0x72, 0xD4, 0xF8, 0x15}};
    HDEVINFO set = SetupDiGetClassDevsA(&multiPort, nullptr, nullptr, DIGCF_PROFILE);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &element));
    // The property change must leave the device in place, since the removal after it works on the
    // same element.
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &element));
    EXPECT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &element));
    // The device was the only one in the set, so index 0 is now past the end.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &element));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, node, 0, KEY_READ, &key));
}

}  // namespace
