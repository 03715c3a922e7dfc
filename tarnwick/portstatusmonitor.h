// The port status dialog's work without its window: the poll of a port's status record through
// the adapter device, what the dialog shows of it (six lines, totals, characters per second
// over the last interval, four error counts), the poll interval, and the log file of one
// comma-separated line per poll.
#pragma once

#include "driver/frame/usbserialioctl.h"

#include <cstdint>
#include <ctime>
#include <string>

class DeviceLink;

class PortStatusMonitor {
public:
    struct View {
        bool open = false;
        bool rts = false, cts = false, dtr = false, dsr = false, cd = false, ri = false;
        uint64_t sent = 0, received = 0;
        long txCps = 0, rxCps = 0;
        uint32_t breaks = 0, overruns = 0, parity = 0, framing = 0;
    };

    PortStatusMonitor();
    ~PortStatusMonitor();
    PortStatusMonitor(const PortStatusMonitor&) = delete;
    PortStatusMonitor& operator=(const PortStatusMonitor&) = delete;

    // The poll interval, "1" at first. A text that is empty, 0 or not a number is not taken:
    // the interval and its period stay as they were (false).
    bool SetInterval(const std::string& text);
    const std::string& IntervalText() const { return m_intervalText; }
    int Interval() const { return m_interval; }
    int64_t PeriodMs() const { return int64_t(m_interval) * 1000; }

    // One poll: the record of port index through the adapter device. False when the adapter is
    // gone (ERROR_DEVICE_NOT_CONNECTED); another failure shows the cleared record.
    bool Poll(DeviceLink& adapter, uint32_t portIndex, View& view);
    // What the dialog shows of a record; the totals become the previous ones. When logging,
    // the poll's line is written.
    View Take(const USBSERIAL_PORT_STATUS& record);

    // Logging: the file is created (an existing one replaced) and the header written; false
    // when it cannot be created.
    bool StartLog(const std::string& path, int comNumber, const std::tm& now);
    void StopLog();
    bool Logging() const { return m_log >= 0; }
    static std::string Header(int comNumber, const std::string& intervalText, const std::tm& now);
    static std::string LogLine(const View& view);

private:
    void WriteLog(const std::string& text);

    std::string m_intervalText = "1";
    int m_interval = 1;
    uint64_t m_prevSent = 0, m_prevReceived = 0;
    int m_log = -1;
};
