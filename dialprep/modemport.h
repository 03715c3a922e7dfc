// CModemPort: the installer's conversation with a modem over its serial control: a command is
// written with CR LF and followed by a one-second timed wait (the window keeps handling its
// events meanwhile); a reply is whatever the port holds, taken until it contains "OK" or a
// take brings nothing. The probe page identifies phones through it and the dial-up page
// prepares Pactor controllers.
#pragma once

#include "platform/serial/commcontrol.h"

#include <string>
#include <vector>

class CModemPort {
public:
    // A reply stops growing at this size, so a port that never stops sending cannot hold the
    // installer.
    static constexpr size_t kMaxReply = 64 * 1024;

    static const std::vector<std::string>& StandardQueries();  // "ATI4", "ATI1", "ATI", "ATZ"
    static const std::vector<std::string>& MatysQueries();     // "\r\n\r\n*l64"

    platform::CommControl& Control() { return m_comm; }

    // The wizard was cancelled: the wait under way ends at once, no further command is sent,
    // and the conversation closes its port. Final for this object.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

    void SendModemCommand(const std::string& command);
    std::string ReadModemReply();

    // The identification of what answers on a port at a settings text ("57600,N,8,1"), asking
    // the queries in order: "NONE" when nothing known answers or the port does not open. The
    // port is closed afterwards.
    std::string IdentifyPhone(int port, const std::string& settings,
                              const std::vector<std::string>& queries);

    // Opens the named modem's port at 57600 with RTS/CTS and switches the controller to that
    // speed ("AT&Q", "SERB 57600", "AT"). The port stays open. A modem without a port, or a
    // port that does not open, is reported in a stop box naming the port: false. Cancelled on
    // the way, the port is closed and nothing is reported: false.
    bool SetPactorSerialSpeed(const std::string& modemName);
    // The init text in upper case, "AT" in front unless it starts so, sent and its reply read.
    void SendInitToModem(const std::string& init);

private:
    std::string Exchange(const std::string& command);

    platform::CommControl m_comm;
    bool m_cancelled = false;
};
