// One port of a port test: where it is reached, whether it takes part, and what its worker
// reports (the block under way and the result, read by the dialog while the worker runs).
#pragma once

#include <atomic>
#include <cstdint>

// Results of a port test.
#define PORTTEST_RUNNING 0
#define PORTTEST_PASSED 1
#define PORTTEST_NOT_SELECTED 2
#define PORTTEST_OPEN_FAILED (-1)
#define PORTTEST_SETUP_FAILED (-2)
#define PORTTEST_WRITE_FAILED (-3)
#define PORTTEST_READ_FAILED (-4)
#define PORTTEST_COMPARE_FAILED (-5)
#define PORTTEST_NOT_STARTED (-6)

struct PortTestRecord {
    int32_t adapter = 0;     // n of "\\.\USBSERIAL%03u"
    int32_t port = 0;        // NT family: the COM number; else the port index on its adapter
    std::atomic<int32_t> progress{0};
    std::atomic<int32_t> result{PORTTEST_RUNNING};
    int32_t selected = 0;
    int32_t comNumber = 0;
};
