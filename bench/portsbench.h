// The run both COM-port benches share: the driver loaded on the kernel layer under a virtual
// clock, a simulated adapter plugged in, its ports opened as COM5 on, then every port sending
// and receiving the same amount at once with two writes outstanding. Reported: the virtual time
// the transfer took against the line time (it should stay within 3 %), and the processor time
// per megabyte moved (both ways on all ports).
#pragma once

#include "driver/frame/usbserial.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace portsbench {

// The simulated adapter of one bench and the far side of its lines.
class Peer {
public:
    virtual ~Peer() = default;
    // Makes the adapter and plugs it in.
    virtual void Plug() = 0;
    virtual void Unplug() = 0;
    // The line's far side sends Bytes to the port.
    virtual void Send(int port, const std::string& bytes) = 0;
    // Once a round, after every port had its turn.
    virtual void Round() {}
    // The port's line still has to carry part of Total bytes.
    virtual bool LineBusy(int port, size_t total) { return (void)port, (void)total, false; }
    // What the port sent on its line.
    virtual std::string Line(int port) = 0;
    virtual bool Faultless() = 0;
    // The time Bytes take on a line, in milliseconds.
    virtual double LineMs(size_t bytes) = 0;
};

struct Setup {
    const char* usbId;     // the adapter's hardware id
    const char* portId;    // the hardware id of its ports
    int ports;
    ULONG baud;
    bool fastReads;        // set the fast-reads port flag on every port
};

void RunFullDuplex(benchmark::State& state, const Setup& setup, Peer& peer);

}  // namespace portsbench
