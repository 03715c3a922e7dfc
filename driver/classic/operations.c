/* The classic family's table of port operations. */
#include "driver/classic/classic.h"

/* The entries are positional, so each must stay in the slot that PORT_OPERATIONS gives it; the
   last slot is left empty. */
const PORT_OPERATIONS ClassicPortOperations = {
    ClassicGetIdString,
    ClassicGetProductInfo,
    ClassicStartInterruptPolling,
    ClassicSelectConfiguration,
    ClassicOpenPort,
    ClassicClosePort,
    ClassicFreePort,
    ClassicDeviceControl,
    ClassicInternalDeviceControl,
    ClassicRead,
    ClassicWrite,
    ClassicFlush,
    ClassicCleanup,
    ClassicRestorePort,
    ClassicResetTxCredits,
    NULL,
};
