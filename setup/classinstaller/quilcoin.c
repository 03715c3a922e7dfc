/* The class installer of the multiport serial adapters' setup class: every request goes back
 * to setup's default handling. */
#include "platform/setupapi/setupapi.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT DWORD OzvMpsClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA device)
{
    (void)function;
    (void)set;
    (void)device;
    return ERROR_DI_DO_DEFAULT;
}

EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
