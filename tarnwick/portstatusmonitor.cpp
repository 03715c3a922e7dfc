/*
 * Turns raw port status records into displayable values and, while a log is open, into one text
 * line per record. Poll fetches a record and hands it to Take, which computes rates against the
 * totals kept from the previous record and then replaces them. The interval set by SetInterval is
 * the divisor of those rates, and its original text goes into the log header. An open descriptor
 * in m_log is what marks logging as on.
 */
#include "tarnwick/portstatusmonitor.h"

#include "tarnwick/devicelink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const uint32_t kDeviceNotConnected = 1167;

// Characters per second over the interval: the low 32 bits of the previous total minus those
// of the current one, as a signed number, divided by the interval, made positive.
long Cps(uint64_t previous, uint64_t current, int interval)
{
    // Unsigned subtraction survives a wrap of the low 32 bits: from 4294967000 to 4294967596 the
    // difference is -596, which over 2 seconds gives 298. The interval is at least 1, so the
    // division is defined.
    int32_t difference = int32_t(uint32_t(previous) - uint32_t(current));
    long cps = long(difference / interval);
    return cps < 0 ? -cps : cps;
}

}  // namespace

PortStatusMonitor::PortStatusMonitor() = default;

PortStatusMonitor::~PortStatusMonitor()
{
    StopLog();
}

bool PortStatusMonitor::SetInterval(const std::string& text)
{
    if (text.empty() || text.size() > 63)
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Checked after every digit, so a long text cannot overflow the value.
        if (value > 86400)
            return false;
    }
    if (value < 1)
        return false;
    // Both members change together, after all checks. "007" is accepted as 7 but keeps its
    // spelling for the log header.
    m_intervalText = text;
    m_interval = int(value);
    return true;
}

bool PortStatusMonitor::Poll(DeviceLink& adapter, uint32_t portIndex, View& view)
{
    USBSERIAL_PORT_STATUS record;
    memset(&record, 0, sizeof record);
    record.PortIndex = portIndex;
    uint32_t bytes = 0;
    if (!adapter.Control(IOCTL_USBSERIAL_GET_PORT_STATUS, &record, sizeof record, &record, sizeof record, &bytes)) {
        if (adapter.LastError() == kDeviceNotConnected)
            return false;
        // Clears the port index and anything partly filled in, so Take sees a closed port with
        // zero counts and polling goes on.
        memset(&record, 0, sizeof record);
    }
    view = Take(record);
    return true;
}

PortStatusMonitor::View PortStatusMonitor::Take(const USBSERIAL_PORT_STATUS& record)
{
    View v;
    v.open = record.Open == 1;
    // The bits follow the UART modem registers; a ModemStatus of 0xB0 means CTS, DSR and CD are
    // on.
    v.rts = (record.ModemControl & 0x02) != 0;
    v.dtr = (record.ModemControl & 0x01) != 0;
    v.cts = (record.ModemStatus & 0x10) != 0;
    v.dsr = (record.ModemStatus & 0x20) != 0;
    v.cd = (record.ModemStatus & 0x80) != 0;
    v.ri = (record.ModemStatus & 0x40) != 0;
    v.sent = record.BytesSent;
    v.received = record.BytesReceived;
    if (v.open) {
        v.txCps = Cps(m_prevSent, record.BytesSent, m_interval);
        v.rxCps = Cps(m_prevReceived, record.BytesReceived, m_interval);
    }
    // Must follow the rate computation. It also runs for a closed port, so bytes counted before a
    // reopening do not enter the next rate.
    m_prevSent = record.BytesSent;
    m_prevReceived = record.BytesReceived;
    v.breaks = record.BreakCount;
    v.overruns = record.OverrunCount;
    v.parity = record.ParityCount;
    v.framing = record.FramingCount;
    if (Logging())
        WriteLog(LogLine(v));
    return v;
}

std::string PortStatusMonitor::LogLine(const View& v)
{
    char line[256];
    // The field order must match the column titles in Header; the flags print as 0 or 1.
    snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d,%llu,%llu,%ld,%ld,%lu,%lu,%lu,%lu\r\n", v.rts, v.cts, v.dtr, v.dsr,
             v.cd, v.ri, (unsigned long long)v.sent, (unsigned long long)v.received, v.txCps, v.rxCps,
             (unsigned long)v.breaks, (unsigned long)v.overruns, (unsigned long)v.parity, (unsigned long)v.framing);
    return line;
}

std::string PortStatusMonitor::Header(int comNumber, const std::string& intervalText, const std::tm& now)
{
    char text[512];
    // The rule of 82 dashes is as long as the title line above it.
    snprintf(text, sizeof text,
             "Date: %d/%d/%d\r\nTime: %02d:%02d:%02d\r\nPort: COM%d\r\nInterval: %s seconds\r\n\r\n"
             "RTS,CTS,DTR,DSR,CD,RI,TX Total,RX Total,TX CPS,RX CPS,Break,Overrun,Parity,Framing\r\n"
             "%s\r\n\r\n",
             now.tm_mon + 1, now.tm_mday, now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec, comNumber,
             intervalText.c_str(), std::string(82, '-').c_str());
    return text;
}

bool PortStatusMonitor::StartLog(const std::string& path, int comNumber, const std::tm& now)
{
    // Closes any earlier log first, so its descriptor is not lost; if the open then fails, logging
    // is off.
    StopLog();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    m_log = fd;
    WriteLog(Header(comNumber, m_intervalText, now));
    return true;
}

void PortStatusMonitor::StopLog()
{
    if (m_log >= 0)
        close(m_log);
    // The -1 keeps a second call from closing the descriptor again.
    m_log = -1;
}

// Written at once, no buffering of its own.
void PortStatusMonitor::WriteLog(const std::string& text)
{
    if (m_log < 0)
        return;
    size_t done = 0;
    // A short write continues where it stopped and an interrupted one is retried. Any other
    // failure drops the rest of this text but leaves logging on.
    while (done < text.size()) {
        ssize_t n = write(m_log, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
}
