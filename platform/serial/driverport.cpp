/*
 * Translates the Win32 serial structures into the serial driver's request structures and back.
 * Each operation fills or reads local request structures and passes them through Send or Get,
 * which issue one control request each on the stored handle. The object keeps nothing but that
 * handle and never closes it, so a short-lived instance per call is enough. Reading or writing the
 * line state takes four requests in sequence, and the first failure ends the sequence with its
 * error code.
 */
#include "platform/serial/driverport.h"

#include "platform/devices/serialcontrol.h"

#include <cstring>

namespace platform {

// Carries requests that expect no answer. The defaulted arguments let codes without a payload,
// such as the DTR and RTS ones, go out with a null buffer of length 0.
LONG DriverPort::Send(DWORD code, const void* in, DWORD inLength)
{
    DWORD done = 0;
    return devices::Control(handle_, code, in, inLength, nullptr, 0, done);
}

LONG DriverPort::Get(DWORD code, void* out, DWORD outLength)
{
    DWORD done = 0;
    LONG rc = devices::Control(handle_, code, nullptr, 0, out, outLength, done);
    // A driver may report success yet return fewer bytes than the structure holds. That counts as
    // a failure, since the rest would be the caller's initial zeros posing as driver data.
    if (rc == ERROR_SUCCESS && done < outLength)
        return ERROR_GEN_FAILURE;
    return rc;
}

// Collects all four replies in locals before it writes to dcb, so the caller's structure is
// unchanged when any request fails.
LONG DriverPort::GetState(DCB& dcb)
{
    SERIAL_BAUD_RATE rate{};
    SERIAL_LINE_CONTROL line{};
    SERIAL_CHARS chars{};
    SERIAL_HANDFLOW flow{};
    LONG rc = Get(IOCTL_SERIAL_GET_BAUD_RATE, &rate, sizeof rate);
    if (rc == ERROR_SUCCESS)
        rc = Get(IOCTL_SERIAL_GET_LINE_CONTROL, &line, sizeof line);
    if (rc == ERROR_SUCCESS)
        rc = Get(IOCTL_SERIAL_GET_CHARS, &chars, sizeof chars);
    if (rc == ERROR_SUCCESS)
        rc = Get(IOCTL_SERIAL_GET_HANDFLOW, &flow, sizeof flow);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Clearing first gives the reserved fields and unused bits a defined value, as nothing below
    // assigns them.
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = rate.BaudRate;
    dcb.fBinary = 1;
    // Derived from the parity kind, as the line control reply has no separate flag for it.
    // SetState does not read fParity back: dcb.Parity alone decides there.
    dcb.fParity = line.Parity != NOPARITY;
    dcb.ByteSize = line.WordLength;
    dcb.Parity = line.Parity;
    dcb.StopBits = line.StopBits;
    ULONG hs = flow.ControlHandShake, fr = flow.FlowReplace;
    dcb.fOutxCtsFlow = (hs & SERIAL_CTS_HANDSHAKE) != 0;
    dcb.fOutxDsrFlow = (hs & SERIAL_DSR_HANDSHAKE) != 0;
    dcb.fDsrSensitivity = (hs & SERIAL_DSR_SENSITIVITY) != 0;
    dcb.fAbortOnError = (hs & SERIAL_ERROR_ABORT) != 0;
    // The handshake bit is tested first, so it wins if the driver reports both DTR bits.
    dcb.fDtrControl = (hs & SERIAL_DTR_HANDSHAKE) ? DTR_CONTROL_HANDSHAKE
                      : (hs & SERIAL_DTR_CONTROL) ? DTR_CONTROL_ENABLE
                                                  : DTR_CONTROL_DISABLE;
    // SERIAL_TRANSMIT_TOGGLE is the control and handshake bits together, so it serves both as the
    // mask for the two-bit RTS mode and as one of its values. Testing the bits one at a time would
    // mistake toggle for one of the other modes.
    switch (fr & SERIAL_TRANSMIT_TOGGLE) {
    case SERIAL_RTS_CONTROL: dcb.fRtsControl = RTS_CONTROL_ENABLE; break;
    case SERIAL_RTS_HANDSHAKE: dcb.fRtsControl = RTS_CONTROL_HANDSHAKE; break;
    case SERIAL_TRANSMIT_TOGGLE: dcb.fRtsControl = RTS_CONTROL_TOGGLE; break;
    default: dcb.fRtsControl = RTS_CONTROL_DISABLE; break;
    }
    dcb.fOutX = (fr & SERIAL_AUTO_TRANSMIT) != 0;
    dcb.fInX = (fr & SERIAL_AUTO_RECEIVE) != 0;
    dcb.fErrorChar = (fr & SERIAL_ERROR_CHAR) != 0;
    dcb.fNull = (fr & SERIAL_NULL_STRIPPING) != 0;
    dcb.fTXContinueOnXoff = (fr & SERIAL_XOFF_CONTINUE) != 0;
    // The DCB holds the limits as 16-bit words, so only the low 16 bits survive: a driver limit of
    // 70000 would read back as 4464.
    dcb.XonLim = static_cast<WORD>(flow.XonLimit);
    dcb.XoffLim = static_cast<WORD>(flow.XoffLimit);
    dcb.XonChar = static_cast<char>(chars.XonChar);
    dcb.XoffChar = static_cast<char>(chars.XoffChar);
    dcb.ErrorChar = static_cast<char>(chars.ErrorChar);
    dcb.EofChar = static_cast<char>(chars.EofChar);
    dcb.EvtChar = static_cast<char>(chars.EventChar);
    return ERROR_SUCCESS;
}

// Builds all the request structures first, then sends them. The requests are separate: if a later
// one fails, nothing here takes back those already accepted, so a caller that needs the old state
// must have saved it.
LONG DriverPort::SetState(const DCB& dcb)
{
    SERIAL_BAUD_RATE rate{dcb.BaudRate};
    // The initializer follows the driver's member order of stop bits, parity and word length, the
    // reverse of the DCB's. For 8 data bits, no parity and one stop bit it is {0, 0, 8}.
    SERIAL_LINE_CONTROL line{dcb.StopBits, dcb.Parity, dcb.ByteSize};
    SERIAL_CHARS chars{};
    chars.EofChar = static_cast<BYTE>(dcb.EofChar);
    chars.ErrorChar = static_cast<BYTE>(dcb.ErrorChar);
    chars.EventChar = static_cast<BYTE>(dcb.EvtChar);
    chars.XonChar = static_cast<BYTE>(dcb.XonChar);
    chars.XoffChar = static_cast<BYTE>(dcb.XoffChar);
    SERIAL_HANDFLOW flow{};
    // DTR_CONTROL_DISABLE sets neither bit, which is how the driver is told to keep DTR low.
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE)
        flow.ControlHandShake |= SERIAL_DTR_CONTROL;
    else if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        flow.ControlHandShake |= SERIAL_DTR_HANDSHAKE;
    if (dcb.fOutxCtsFlow)
        flow.ControlHandShake |= SERIAL_CTS_HANDSHAKE;
    if (dcb.fOutxDsrFlow)
        flow.ControlHandShake |= SERIAL_DSR_HANDSHAKE;
    if (dcb.fDsrSensitivity)
        flow.ControlHandShake |= SERIAL_DSR_SENSITIVITY;
    if (dcb.fAbortOnError)
        flow.ControlHandShake |= SERIAL_ERROR_ABORT;
    // Indexed by the RTS_CONTROL_* value, so the entries must stay in the order disable, enable,
    // handshake, toggle: RTS_CONTROL_HANDSHAKE is 2 and picks the third. The mask with 3 keeps the
    // index within the four entries.
    static const ULONG rts[4] = {0, SERIAL_RTS_CONTROL, SERIAL_RTS_HANDSHAKE, SERIAL_TRANSMIT_TOGGLE};
    // This is a plain assignment and must come before the flags below, which are added to it.
    flow.FlowReplace = rts[dcb.fRtsControl & 3];
    if (dcb.fOutX)
        flow.FlowReplace |= SERIAL_AUTO_TRANSMIT;
    if (dcb.fInX)
        flow.FlowReplace |= SERIAL_AUTO_RECEIVE;
    if (dcb.fErrorChar)
        flow.FlowReplace |= SERIAL_ERROR_CHAR;
    if (dcb.fNull)
        flow.FlowReplace |= SERIAL_NULL_STRIPPING;
    if (dcb.fTXContinueOnXoff)
        flow.FlowReplace |= SERIAL_XOFF_CONTINUE;
    flow.XonLimit = dcb.XonLim;
    flow.XoffLimit = dcb.XoffLim;
    LONG rc = Send(IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate);
    if (rc == ERROR_SUCCESS)
        rc = Send(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line);
    if (rc == ERROR_SUCCESS)
        rc = Send(IOCTL_SERIAL_SET_CHARS, &chars, sizeof chars);
    if (rc == ERROR_SUCCESS)
        rc = Send(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow);
    return rc;
}

// The caller's structure is assigned only on success. Both structures are filled by position, so
// the five members must keep the same order here and in SetTimeouts.
LONG DriverPort::GetTimeouts(COMMTIMEOUTS& t)
{
    SERIAL_TIMEOUTS s{};
    LONG rc = Get(IOCTL_SERIAL_GET_TIMEOUTS, &s, sizeof s);
    if (rc == ERROR_SUCCESS)
        t = {s.ReadIntervalTimeout, s.ReadTotalTimeoutMultiplier, s.ReadTotalTimeoutConstant,
             s.WriteTotalTimeoutMultiplier, s.WriteTotalTimeoutConstant};
    return rc;
}

LONG DriverPort::SetTimeouts(const COMMTIMEOUTS& t)
{
    SERIAL_TIMEOUTS s{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                      t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
    return Send(IOCTL_SERIAL_SET_TIMEOUTS, &s, sizeof s);
}

// The sizes go to the driver as given; whether they are acceptable is its decision.
LONG DriverPort::Setup(DWORD inQueue, DWORD outQueue)
{
    SERIAL_QUEUE_SIZE q{inQueue, outQueue};
    return Send(IOCTL_SERIAL_SET_QUEUE_SIZE, &q, sizeof q);
}

LONG DriverPort::SetMask(DWORD mask)
{
    ULONG m = mask;
    return Send(IOCTL_SERIAL_SET_WAIT_MASK, &m, sizeof m);
}

// Unlike GetTimeouts, this writes the output on failure too, with 0 unless the request put
// something in the local. ModemStatus does the same.
LONG DriverPort::GetMask(DWORD& mask)
{
    ULONG m = 0;
    LONG rc = Get(IOCTL_SERIAL_GET_WAIT_MASK, &m, sizeof m);
    mask = m;
    return rc;
}

// The PURGE_* flags are passed on without translation, so the driver sees the caller's bits
// unchanged.
LONG DriverPort::Purge(DWORD flags)
{
    ULONG f = flags;
    return Send(IOCTL_SERIAL_PURGE, &f, sizeof f);
}

// Reads one status record and splits it into the error word and the optional COMSTAT. If the
// request fails, neither output is touched.
LONG DriverPort::ClearError(DWORD& errors, COMSTAT* stat)
{
    SERIAL_STATUS s{};
    LONG rc = Get(IOCTL_SERIAL_GET_COMMSTATUS, &s, sizeof s);
    if (rc != ERROR_SUCCESS)
        return rc;
    errors = 0;
    // The driver numbers its error bits differently from the CE_* word, so each is mapped on its
    // own. A queue overrun together with a break gives CE_RXOVER | CE_BREAK, which is 0x0011.
    if (s.Errors & SERIAL_ERROR_QUEUEOVERRUN)
        errors |= CE_RXOVER;
    if (s.Errors & SERIAL_ERROR_OVERRUN)
        errors |= CE_OVERRUN;
    if (s.Errors & SERIAL_ERROR_PARITY)
        errors |= CE_RXPARITY;
    if (s.Errors & SERIAL_ERROR_FRAMING)
        errors |= CE_FRAME;
    if (s.Errors & SERIAL_ERROR_BREAK)
        errors |= CE_BREAK;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        stat->fCtsHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_CTS) != 0;
        stat->fDsrHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_DSR) != 0;
        stat->fRlsdHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_DCD) != 0;
        stat->fXoffHold = (s.HoldReasons & SERIAL_TX_WAITING_FOR_XON) != 0;
        stat->fXoffSent = (s.HoldReasons & SERIAL_TX_WAITING_XOFF_SENT) != 0;
        stat->fEof = s.EofReceived != 0;
        stat->fTxim = s.WaitForImmediate != 0;
        stat->cbInQue = s.AmountInInQueue;
        stat->cbOutQue = s.AmountInOutQueue;
    }
    return ERROR_SUCCESS;
}

// Each function has a control code of its own and no payload. A number outside the list, such as
// 7, is refused without a request to the driver.
LONG DriverPort::Escape(DWORD function)
{
    switch (function) {
    case SETXOFF: return Send(IOCTL_SERIAL_SET_XOFF);
    case SETXON: return Send(IOCTL_SERIAL_SET_XON);
    case SETRTS: return Send(IOCTL_SERIAL_SET_RTS);
    case CLRRTS: return Send(IOCTL_SERIAL_CLR_RTS);
    case SETDTR: return Send(IOCTL_SERIAL_SET_DTR);
    case CLRDTR: return Send(IOCTL_SERIAL_CLR_DTR);
    case SETBREAK: return Send(IOCTL_SERIAL_SET_BREAK_ON);
    case CLRBREAK: return Send(IOCTL_SERIAL_SET_BREAK_OFF);
    default: return ERROR_INVALID_PARAMETER;
    }
}

LONG DriverPort::ModemStatus(DWORD& status)
{
    ULONG msr = 0;
    LONG rc = Get(IOCTL_SERIAL_GET_MODEMSTATUS, &msr, sizeof msr);
    // The modem status register also carries change flags in its low bits. The mask leaves just
    // the four line levels, so 0x31 becomes 0x30, CTS and DSR.
    status = msr & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return rc;
}

}  // namespace platform
