// The port test's work without its window: each selected port gets a worker thread that opens
// and sets the port, switches the driver's internal loopback on when asked, and sends and reads
// back a 500-byte pattern 40 times; the caller watches the records' progress until every
// worker has its result. Workers are joined once their record has its result.
#pragma once

#include "tarnwick/porttestrecord.h"

#include <cstdint>
#include <functional>
#include <string>

class PortTester {
public:
    static const int kBlocks = 40;
    static const int kBlockSize = 500;
    static const uint32_t kBauds[8];

    int baudIndex = 1;    // 115200
    int flowIndex = 0;    // 0 XON/XOFF, 1 RTS/CTS, 2 DTR/DSR
    bool loopback = true;
    bool ntFamily = true;

    // The pattern: byte k = k mod 256, with XON and XOFF replaced by "*".
    static std::string Pattern();
    static const char* ResultText(int32_t result);

    // Tests the records (the first count of them): selected ones in workers started 150 ms
    // apart, the others marked not selected; progress gets the largest progress of all
    // records every 100 ms (at least once). True when every record passed.
    bool RunTest(PortTestRecord* records, int count, const std::function<void(int)>& progress = nullptr);
    // One port (a worker's work).
    void TestPort(PortTestRecord& record);

    // Tests: the next count worker starts fail as when the system cannot start a thread.
    static void FailThreadStarts(int count);
};
