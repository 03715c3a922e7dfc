// A back end of the dial-up layer: it brings one connection's link up, reports the states it
// reaches, keeps the link until a hang-up is asked for or the link drops, and takes it down.
// Run is called on the connection's own thread and returns when the link has ended.
#pragma once

#include "platform/dialup/connection.h"

namespace platform::dialup {

class Link {
public:
    virtual ~Link() = default;
    virtual void Run(Connection& connection) = 0;
};

}  // namespace platform::dialup
