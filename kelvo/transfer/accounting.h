// The accounting files of the spool folder. Airtime is paid by the minute or the byte, so the
// transfer keeps "usage.csv", one row for every mail sent or delivered, and "connection.csv",
// one row for every transfer attempt with its start, end and duration. Both only grow by
// appending; each is cut back to its newer half once it passes 10 MB.
//
// usage.csv:      "dd-mm-YYYY","HH:MM:SS","Recv"|"Send","first","second","size","subject" CR LF
// connection.csv: "dd-mm-YYYY","HH:MM:SS","HH:MM:SS","HH:MM:SS" LF (start, end, duration)
//
// Each file has its own process-wide lock, taken for every append and every trim. Failures are
// silent: a file that does not open loses its row. Every row is written out before its append
// returns; "usage.csv" stays open from row to row until the next trim, each row checking that
// the path still names that file. A trim writes the kept rows to a temporary
// file and renames it over the old one, so a crash leaves the old file or the trimmed one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// One row of "usage.csv".
struct CUsageRow {
    bool received = false;
    // Received: the recipient the mail was delivered to; sent: the mail's From header.
    std::string first;
    // Received: the From header; sent: the To header.
    std::string second;
    // The mailbox file's or the outbox file's length in bytes.
    int32_t size = 0;
    std::string subject;
};

class CAccounting {
public:
    // A file longer than this is trimmed; the trim drops its first KeepAfter bytes of line text.
    static constexpr long TrimAbove = 10485760;
    static constexpr long KeepAfter = 5242880;

    // The spool folder's "usage.csv" and "connection.csv".
    static std::string UsagePath();
    static std::string ConnectionPath();

    // Appends one row, stamped with the clock's local time.
    static void AppendUsage(const CUsageRow& row);
    // Appends the row of an attempt that started at start (seconds since 1970) and ends now.
    static void AppendConnection(time_t start);

    // Cut a grown file back (nothing while it is at most TrimAbove bytes long). The usage
    // log's trim also closes the file its rows were kept open in.
    static void TrimUsageLog();
    static void TrimConnectionLog();

    // The rows as written, line end included.
    static std::string UsageLine(const CUsageRow& row, time_t when);
    static std::string ConnectionLine(time_t start, time_t end);

    // The clock of the rows; tests fix it. Null restores the system clock.
    static void SetClock(time_t (*clock)());
    static time_t Now();
};
