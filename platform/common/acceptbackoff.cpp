/*
 * The pause goes 10, 20, 40 up to 640, then stays at 1000; other errors leave it alone.
 */
#include "platform/common/acceptbackoff.h"

#include <algorithm>
#include <cerrno>

namespace platform {

bool AcceptBackoff::Shortage(int err)
{
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM)
        return false;
    pauseMs_ = pauseMs_ == 0 ? kFirstMs : std::min(pauseMs_ * 2, kMostMs);
    return true;
}

}  // namespace platform
