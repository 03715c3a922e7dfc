/*
 * Holds short command-and-reply conversations with a modem: each command is sent, waited on and
 * then read back through Exchange. IdentifyPhone opens and closes the port itself, whereas
 * SetPactorSerialSpeed leaves it open on success, which SendInitToModem relies on because it opens
 * nothing. The cancel flag can change during a wait, so the conversations test it again between
 * steps.
 */
#include "dialprep/modemport.h"

#include "dialprep/modemregistry.h"
#include "dialprep/timedwait.h"
#include "platform/mfc/messagebox.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

const std::vector<std::string>& CModemPort::StandardQueries()
{
    static const std::vector<std::string> q = {"ATI4", "ATI1", "ATI", "ATZ"};
    return q;
}

const std::vector<std::string>& CModemPort::MatysQueries()
{
    static const std::vector<std::string> q = {"\r\n\r\n*l64"};
    return q;
}

void CModemPort::SendModemCommand(const std::string& command)
{
    if (m_cancelled)
        return;
    m_comm.Output(command + "\r\n");
    // The object exists only for its wait. The modem needs this time to answer, since
    // ReadModemReply gives up at the first empty take.
    CTimedWait wait(1, &m_cancelled);
}

std::string CModemPort::ReadModemReply()
{
    std::string reply;
    for (;;) {
        std::string take = m_comm.Input();
        reply += take;
        // The reply is cut to exactly kMaxReply, even when the last take went past it.
        if (reply.size() >= kMaxReply) {
            reply.resize(kMaxReply);
            break;
        }
        if (take.empty() || Has(reply, "OK"))
            break;
    }
    return reply;
}

std::string CModemPort::Exchange(const std::string& command)
{
    SendModemCommand(command);
    // After a cancel the port is not read, and the caller gets an empty reply.
    return m_cancelled ? std::string() : ReadModemReply();
}

std::string CModemPort::IdentifyPhone(int port, const std::string& settings,
                                      const std::vector<std::string>& queries)
{
    std::string result = "NONE";
    if (m_cancelled)
        return result;
    try {
        // Whatever port the control still holds is closed before the port number changes.
        m_comm.SetPortOpen(false);
        m_comm.SetCommPort(port);
        m_comm.SetPortOpen(true);
        m_comm.SetSettings(settings);
        m_comm.SetHandshaking(platform::CommControl::HandshakeRtsCts);
    } catch (const platform::CommControl::Error&) {
        m_comm.SetPortOpen(false);
        return result;
    }
    try {
        // These replies are thrown away. The bare line end and "AT" get the modem's attention, and
        // "ATE0" turns its command echo off; with echo on, a reply would carry the query too and
        // could not equal the bare OK tested below.
        Exchange("");
        Exchange("AT");
        Exchange("ATE0");
        for (const std::string& query : queries) {
            if (m_cancelled)
                break;
            // Upper case makes the word tests independent of the modem's spelling; the returned
            // identification therefore carries the reply in upper case as well.
            std::string reply = Upper(Exchange(query));
            if (Has(reply, "PTC") || Has(reply, "IRIDIUM") || Has(reply, "MATYS")) {
                result = reply;
                break;
            }
            if (Has(reply, "GSP")) {
                result = "Globalstar " + reply;
                break;
            }
            if (Has(reply, "DT550/600")) {
                result = "Telit " + reply;
                break;
            }
            if (Has(reply, "ROBOTICS") || Has(reply, "THURAYA")) {
                result = reply;
                break;
            }
            // Only a reply of nothing but OK counts as a generic modem, and it ends the search.
            // Any other unknown reply, such as "\r\nERROR\r\n", moves on to the next query.
            if (reply == "\r\nOK\r\n") {
                result = "Generic Hayes compatible modem";
                break;
            }
        }
        // Resets the modem, after a cancel not at all. If the port fails here, a result found
        // above is still returned.
        SendModemCommand("ATZ");
    } catch (const platform::CommControl::Error&) {
        // A port that fails under way has told what it could.
    }
    m_comm.SetPortOpen(false);
    return result;
}

bool CModemPort::SetPactorSerialSpeed(const std::string& modemName)
{
    // A modem that is not found gives port 0, which then goes the same way as a port that fails to
    // open.
    const int port = CModemRegistry::GetComPort(modemName);
    if (m_cancelled)
        return false;
    try {
        m_comm.SetPortOpen(false);
        m_comm.SetCommPort(port);
        m_comm.SetPortOpen(true);
        m_comm.SetSettings("57600,N,8,1");
        m_comm.SetHandshaking(platform::CommControl::HandshakeRtsCts);
        Exchange("AT&Q");
        Exchange("SERB 57600");
        Exchange("AT");
        if (m_cancelled) {
            m_comm.SetPortOpen(false);
            return false;
        }
    } catch (const platform::CommControl::Error& e) {
        m_comm.SetPortOpen(false);
        AfxMessageBox(("Could not set up the Pactor modem on COM" + std::to_string(port) + ": " +
                       e.what())
                          .c_str(),
                      MB_ICONSTOP);
        return false;
    }
    return true;
}

void CModemPort::SendInitToModem(const std::string& init)
{
    std::string text = Upper(init);
    // "s0=0" is sent as "ATS0=0", and an empty init as plain "AT".
    if (text.compare(0, 2, "AT") != 0)
        text = "AT" + text;
    try {
        Exchange(text);
    } catch (const platform::CommControl::Error&) {
    }
}
