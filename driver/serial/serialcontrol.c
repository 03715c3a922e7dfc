/* Standard serial control codes as both adapter families handle them: reading and checking the
 * inputs of the setters, and the codes answered from the port's state alone. */
#include "driver/frame/usbserialioctl.h"
#include "driver/include/tarnportflags.h"
#include "driver/serial/serialport.h"

#define RATE_MIN 40u

/* Input and output share the one Buffer, so the handlers copy their input to a local first. A null
   Buffer fails the check whatever length the request claims. */
BOOLEAN SerialInputHolds(const SERIAL_CONTROL *C, ULONG Size)
{
    return C->Buffer && C->In >= Size;
}

BOOLEAN SerialOutputHolds(const SERIAL_CONTROL *C, ULONG Size)
{
    return C->Buffer && C->Out >= Size;
}

NTSTATUS SerialAnswer(PSERIAL_CONTROL C, const void *Data, ULONG Size)
{
    if (!SerialOutputHolds(C, Size))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(C->Buffer, Data, Size);
    /* Set only once the data is in place; a refused request leaves Bytes as it was. */
    C->Bytes = Size;
    return STATUS_SUCCESS;
}

NTSTATUS SerialTakeBaudRate(PSERIAL_CONTROL C, ULONG MaxRate, ULONG RemappedRate, ULONG (*Runs)(ULONG Rate),
                            BOOLEAN *Changed)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG rate;
    *Changed = FALSE;
    if (!SerialInputHolds(C, sizeof rate))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&rate, C->Buffer, sizeof rate);
    if (rate == 0)
        return STATUS_SUCCESS;
    if (rate < RATE_MIN || rate > MaxRate)
        return STATUS_INVALID_PARAMETER;
    /* From here on the rate is the remapped one: the divisor check and the comparison with the
       port's rate both use it, so a second request for 1200 counts as no change. */
    if ((c->RunFlags & TARN_PORTFLAG_REMAP_BAUD) && rate == 1200)
        rate = RemappedRate;
    if (Runs) {
        /* 0: no divisor at all, which the family's own setting refuses. */
        ULONG runs = Runs(rate);
        /* Taking the smaller from the larger keeps the unsigned difference from wrapping. */
        ULONG off = runs > rate ? runs - rate : rate - runs;
        /* The product exceeds the rate when the error is above 2 %. At 1000, a divisor that gives
           1020 passes (20 * 50 = 1000) and one that gives 1021 is refused. The 64-bit product
           keeps high rates from overflowing. */
        if (runs && (ULONGLONG)off * 50 > rate)
            return STATUS_INVALID_PARAMETER;
    }
    if (rate == c->BaudRate)
        return STATUS_SUCCESS;
    c->BaudRate = rate;
    *Changed = TRUE;
    return STATUS_SUCCESS;
}

NTSTATUS SerialReadLineControl(PSERIAL_CONTROL C, PSERIAL_LINE_CONTROL Output)
{
    SERIAL_LINE_CONTROL lc;
    if (!SerialInputHolds(C, sizeof lc))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&lc, C->Buffer, sizeof lc);
    /* One and a half stop bits go with a word of exactly 5 bits, two with a word of 6 to 8. The
       fields are unsigned, so parity and stop bits need only an upper limit. The port is not
       touched here; applying the result is up to the caller. */
    if (lc.WordLength < 5 || lc.WordLength > 8 || lc.Parity > SPACE_PARITY || lc.StopBits > STOP_BITS_2 ||
        (lc.StopBits == STOP_BITS_1_5 && lc.WordLength != 5) || (lc.StopBits == STOP_BITS_2 && lc.WordLength == 5))
        return STATUS_INVALID_PARAMETER;
    *Output = lc;
    return STATUS_SUCCESS;
}

NTSTATUS SerialTakeChars(PSERIAL_CONTROL C, PSERIAL_CHARS Output)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_CHARS chars;
    if (!SerialInputHolds(C, sizeof chars))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&chars, C->Buffer, sizeof chars);
    /* An escape character of 0 means insertion is off and cannot clash. IOCTL_SERIAL_LSRMST_INSERT
       makes the same test from the other side, so the two requests may come in either order. */
    if (c->EscapeChar && (c->EscapeChar == chars.XonChar || c->EscapeChar == chars.XoffChar))
        return STATUS_INVALID_PARAMETER;
    c->Chars = chars;
    *Output = chars;
    return STATUS_SUCCESS;
}

NTSTATUS SerialReadHandflow(PSERIAL_CONTROL C, PSERIAL_HANDFLOW Output)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_HANDFLOW h;
    if (!SerialInputHolds(C, sizeof h))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&h, C->Buffer, sizeof h);
    /* Refuses bits outside the accepted sets, DTR control and DTR handshake both at once, and
       limits outside 0 to the ring's size, which itself still passes. SetQueueSize only grows the
       ring, so limits accepted here fit after it too. Error-character replacement and LSRMST
       insertion exclude each other. */
    if ((h.ControlHandShake & 0x7FFFFF84u) || (h.FlowReplace & 0x7FFFFF20u) ||
        (h.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK || h.XonLimit < 0 || h.XoffLimit < 0 ||
        (ULONG)h.XonLimit > c->Ring.Size || (ULONG)h.XoffLimit > c->Ring.Size ||
        ((h.FlowReplace & SERIAL_ERROR_CHAR) && c->EscapeChar))
        return STATUS_INVALID_PARAMETER;
    *Output = h;
    return STATUS_SUCCESS;
}

static NTSTATUS GetCommStatus(PSERIAL_CONTROL C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_STATUS st;
    KIRQL irql;
    /* This check comes first because reading the errors clears them: a request with too small a
       buffer must not use them up. */
    if (!SerialOutputHolds(C, sizeof st))
        return STATUS_BUFFER_TOO_SMALL;
    /* The whole record is copied out, padding included, so all of it is cleared. EofReceived is
       not set below and stays FALSE. */
    RtlZeroMemory(&st, sizeof st);
    IoAcquireCancelSpinLock(&irql);
    st.Errors = c->ErrorBits;
    c->ErrorBits = 0;
    ULONG control = c->HandFlow.ControlHandShake;
    /* A hold is reported when a handshake is on and its line is low. With SERIAL_CTS_HANDSHAKE set
       and a ModemStatus of 0x20 (DSR alone), HoldReasons gets 0x1. */
    if ((control & SERIAL_CTS_HANDSHAKE) && !(ReadUCharAcquire(&c->ModemStatus) & SERIAL_MSR_CTS))
        st.HoldReasons |= 0x1;
    if ((control & SERIAL_DSR_HANDSHAKE) && !(ReadUCharAcquire(&c->ModemStatus) & SERIAL_MSR_DSR))
        st.HoldReasons |= 0x2;
    if ((control & SERIAL_DCD_HANDSHAKE) && !(ReadUCharAcquire(&c->ModemStatus) & SERIAL_MSR_DCD))
        st.HoldReasons |= 0x4;
    st.AmountInInQueue = c->Ring.Count;
    /* The count is signed; a negative one would turn into a huge unsigned length, so it is
       answered as 0. */
    st.AmountInOutQueue = c->WriteQueueCount > 0 ? (ULONG)c->WriteQueueCount : 0;
    st.WaitForImmediate = c->ImmediateIrp != NULL;
    IoReleaseCancelSpinLock(irql);
    return SerialAnswer(C, &st, sizeof st);
}

NTSTATUS SerialStandardControl(PSERIAL_CONTROL C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG value;
    switch (Code) {
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        SERIAL_TIMEOUTS t;
        if (!SerialInputHolds(C, sizeof t))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&t, C->Buffer, sizeof t);
        /* Only all three at MAXULONG together are refused. A smaller constant beside the other two
           is a valid setting, which ComputeReadTimeouts turns into a read that waits for one byte. */
        if (t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG &&
            t.ReadTotalTimeoutConstant == MAXULONG)
            return STATUS_INVALID_PARAMETER;
        c->Timeouts = t;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        return SerialAnswer(C, &c->Timeouts, sizeof c->Timeouts);
    case IOCTL_SERIAL_RESET_DEVICE:
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_SET_XON:
    case IOCTL_SERIAL_CLEAR_STATS:
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_GET_WAIT_MASK:
        return SerialAnswer(C, &c->WaitMask, sizeof c->WaitMask);
    case IOCTL_SERIAL_GET_BAUD_RATE:
        return SerialAnswer(C, &c->BaudRate, sizeof c->BaudRate);
    case IOCTL_SERIAL_GET_CHARS:
        return SerialAnswer(C, &c->Chars, sizeof c->Chars);
    case IOCTL_SERIAL_GET_HANDFLOW:
        return SerialAnswer(C, &c->HandFlow, sizeof c->HandFlow);
    case IOCTL_SERIAL_GET_MODEMSTATUS:
        /* The register is one byte but the answer is a ULONG, so it is widened first: 0x30 goes
           out as 0x00000030. */
        value = ReadUCharAcquire(&c->ModemStatus);
        return SerialAnswer(C, &value, sizeof value);
    case IOCTL_SERIAL_GET_COMMSTATUS:
        return GetCommStatus(C);
    case IOCTL_SERIAL_LSRMST_INSERT: {
        if (!SerialInputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        UCHAR escape = *(PUCHAR)C->Buffer;
        if (escape && (escape == c->Chars.XonChar || escape == c->Chars.XoffChar ||
                       (c->HandFlow.FlowReplace & SERIAL_ERROR_CHAR)))
            return STATUS_INVALID_PARAMETER;
        /* Zero gets here without the clash checks and turns insertion off. */
        c->EscapeChar = escape;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_CONFIG_SIZE:
        value = 0;
        return SerialAnswer(C, &value, sizeof value);
    /* The answer is zeros whatever the port has counted, which is why IOCTL_SERIAL_CLEAR_STATS can
       succeed without doing anything. */
    case IOCTL_SERIAL_GET_STATS: {
        UCHAR zero[24] = {0};
        return SerialAnswer(C, zero, sizeof zero);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

/* Each text loses its 2 descriptor bytes and gains a 2-byte terminator, so it takes exactly
   Lengths[i] bytes. Descriptors of 6 and 2 bytes give 2 + 6 + 2 = 10, with the texts at offsets 2
   and 8. On success the caller owns the block; on failure Block and Length are not written. */
NTSTATUS PackIdStrings(const UCHAR *const *Strings, const ULONG *Lengths, ULONG Count, PVOID *Block, PULONG Length)
{
    ULONG total = 2;
    for (ULONG i = 0; i < Count; i++)
        total += Lengths[i];
    PUCHAR block = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, total, TARN_POOL_TAG);
    if (!block)
        return STATUS_NO_MEMORY;
    USHORT count = (USHORT)Count;
    ULONG pos = 2;
    memcpy(block, &count, sizeof count);
    for (ULONG i = 0; i < Count; i++) {
        /* The subtraction is unsigned, hence the minimum length of 2. At exactly 2 nothing is
           copied and Strings[i] is not read, so it may be null. */
        ULONG chars = Lengths[i] - 2;
        if (chars)
            RtlCopyMemory(block + pos, Strings[i] + 2, chars);
        block[pos + chars] = 0;
        block[pos + chars + 1] = 0;
        pos += Lengths[i];
    }
    *Block = block;
    *Length = total;
    return STATUS_SUCCESS;
}

/* Settings->LineControl keeps its old value, so the caller has to set it separately. */
void StoreLineSettings(const PORT_OPEN_CONTEXT *Context, PSAVED_LINE_SETTINGS Settings)
{
    Settings->BaudRate = Context->BaudRate;
    Settings->Chars = Context->Chars;
    Settings->HandFlow = Context->HandFlow;
    Settings->StopBits = Context->StopBits;
    Settings->Parity = Context->Parity;
    Settings->WordLength = Context->WordLength;
}
