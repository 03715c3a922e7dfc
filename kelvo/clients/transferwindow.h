// CTransferWindow: what the mail engine's triggers need of the main window, which starts and
// guards the transfers. The main window implements it; transparent mode reaches it through
// CTransparent::SetMainWindow.
#pragma once

#include <cstdint>

class CTransferWindow {
public:
    virtual ~CTransferWindow() = default;

    // Queues a Start request (kelvo_event::StartTransfer) to the main window; any thread.
    virtual void RequestTransfer() = 0;
    // Whether a transfer runs (read under the window's transfer lock); any thread.
    virtual bool IsTransferRunning() = 0;
    // The number of Start requests the window has handled so far (started or refused); any
    // thread.
    virtual uint64_t TransferRequestsHandled() = 0;
};
