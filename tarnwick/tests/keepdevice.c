/* A class installer for the uninstaller's tests: it answers every request, DIF_REMOVE included,
 * with success and does nothing, so a removed device stays in its list. */
#include <stdint.h>

typedef uint32_t DWORD;

__attribute__((visibility("default"))) DWORD KeepDevice(unsigned function, void *set, void *device)
{
    (void)function;
    (void)set;
    (void)device;
    return 0; /* NO_ERROR */
}
