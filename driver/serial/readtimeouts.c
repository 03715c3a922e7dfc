/* The read time-outs of a port and the port's properties. */
#include "driver/serial/serialport.h"

/* Turns a port's time-out settings and the length of a read into mode flags and waits in 100-ns
   units, which it leaves in the port's context. Separately, it fills in the properties the port
   reports, which depend on the product only in the provider subtype. */
#define MIN_TIMEOUT_MS 20u
/* The longest time-out kept: products beyond it wait as good as forever. */
#define MAX_TIMEOUT_MS 0xFFFFFFFEull

/* Milliseconds as 100-ns units, at least the minimum. */
static LONGLONG Hundreds(ULONGLONG Milliseconds)
{
    /* Zero is raised as well: 0 or 5 ms becomes 20 ms, or 200000 units. The upper bound keeps the
       multiplication by 10000 far inside 64 bits. */
    if (Milliseconds < MIN_TIMEOUT_MS)
        Milliseconds = MIN_TIMEOUT_MS;
    if (Milliseconds > MAX_TIMEOUT_MS)
        Milliseconds = MAX_TIMEOUT_MS;
    return (LONGLONG)Milliseconds * 10000;
}

void ComputeReadTimeouts(PPORT_OPEN_CONTEXT Context, ULONG Length)
{
    ULONG i = Context->Timeouts.ReadIntervalTimeout;
    ULONG m = Context->Timeouts.ReadTotalTimeoutMultiplier;
    ULONG c = Context->Timeouts.ReadTotalTimeoutConstant;
    ULONG mode;
    if (i == MAXULONG) {
        if (m == 0 && c == 0)
            mode = READ_RETURN_AT_ONCE;
        else if (c == MAXULONG)
            mode = 0;
        else if (m == MAXULONG) {
            /* Here c alone bounds the wait, so m is cleared to drop out of the product below: c =
               500 gives 500 ms at any length. */
            mode = READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY | READ_WAIT_FOR_ONE;
            m = 0;
        } else
            mode = READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY;
    } else if (m == 0 && c == 0) {
        mode = i ? READ_INTERVAL_TIMEOUT : 0;
    } else {
        /* With m = 2, c = 50 and a read of 100 bytes the total is 250 ms, or 2500000 units; i = 0
           adds no interval limit. */
        mode = READ_TOTAL_TIMEOUT | (i ? READ_INTERVAL_TIMEOUT : 0);
    }
    Context->ReadMode = mode;
    /* In 64 bits: a 32-bit product wraps into a short time-out. */
    Context->ReadTotalRemaining = (mode & READ_TOTAL_TIMEOUT) ? Hundreds((ULONGLONG)m * Length + c) : 0;
    Context->ReadIntervalReload = (mode & READ_INTERVAL_TIMEOUT) ? Hundreds(i) : 0;
}

void FillCommProperties(PPORT_OPEN_CONTEXT Context, const USBSERIAL_PRODUCT_INFO *Info, PSERIAL_COMMPROP Output)
{
    RtlZeroMemory(Output, SERIAL_COMMPROP_SIZE);
    Output->PacketLength = SERIAL_COMMPROP_SIZE;
    Output->PacketVersion = 2;
    Output->ServiceMask = 1;
    Output->MaxBaud = 0x10000000;
    Output->ProvCapabilities = 0xFF;
    Output->SettableParams = 0x7F;
    Output->SettableBaud = 0x1007FFFF;
    Output->SettableData = 0x000F;
    Output->SettableStopParity = 0x1F07;
    Output->CurrentRxQueue = Context->Ring.Size;
    Output->ProvSubType = SERIAL_SP_RS232;
    if (!Info)
        return;
    /* Products with per-port interfaces report RS-422 when any of bits 16-23 of RunFlags is set.
       The others go by their product flag, except that model 26 stays RS-232 on ports with an
       index above 1. */
    if (Info->Flags & USBSERIAL_PRODUCT_PER_PORT_INTERFACE) {
        if (Context->RunFlags & 0x00FF0000u)
            Output->ProvSubType = SERIAL_SP_RS422;
    } else if ((Info->Flags & USBSERIAL_PRODUCT_RS422) && !(Info->ModelCode == 26 && Context->PortIndex > 1)) {
        Output->ProvSubType = SERIAL_SP_RS422;
    }
}
