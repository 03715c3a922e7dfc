// The simulated modem link: goes through the states of a real dial (port, device, all devices,
// authentication, connected), pausing StepDelayMs before each, and fails, refuses or drops as
// its phone-book entry says (phonebook.h).
#pragma once

#include "platform/dialup/link.h"

namespace platform::dialup {

class SimulatedLink : public Link {
public:
    void Run(Connection& connection) override;
};

}  // namespace platform::dialup
