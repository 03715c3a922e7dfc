/* The receive ring of an open port. */
#include "driver/serial/serialport.h"

/* Put and Get meet both when the ring is empty and when it is full, so Count, zeroed here, is what
   tells the two apart. End lies one past the last byte and nothing is stored there. After a failed
   allocation the ring stays zeroed, which RingBufferFree accepts. */
NTSTATUS RingBufferInit(PRECEIVE_RING Ring, ULONG Size)
{
    RtlZeroMemory(Ring, sizeof *Ring);
    Ring->Start = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, Size, TARN_POOL_TAG);
    if (!Ring->Start)
        return STATUS_NO_MEMORY;
    Ring->Put = Ring->Get = Ring->Start;
    Ring->End = Ring->Start + Size;
    Ring->Size = Size;
    return STATUS_SUCCESS;
}

void RingBufferFree(PRECEIVE_RING Ring)
{
    if (Ring->Start)
        ExFreePoolWithTag(Ring->Start, TARN_POOL_TAG);
    RtlZeroMemory(Ring, sizeof *Ring);
}

ULONG RingBufferPut(const UCHAR *Source, ULONG Length, PRECEIVE_RING Ring)
{
    ULONG room = Ring->Size - Ring->Count;
    ULONG n = Length < room ? Length : room;
    /* Two pieces at most, up to End and then from Start. In a ring of 8 with Put at offset 6 and 2
       bytes held, 10 offered bytes give n = 6: 2 go to offsets 6 and 7, 4 to offsets 0 to 3. */
    for (ULONG done = 0; done < n;) {
        ULONG piece = (ULONG)(Ring->End - Ring->Put);
        if (piece > n - done)
            piece = n - done;
        RtlCopyMemory(Ring->Put, Source + done, piece);
        Ring->Put += piece;
        if (Ring->Put == Ring->End)
            Ring->Put = Ring->Start;
        done += piece;
    }
    Ring->Count += n;
    return n;
}

ULONG RingBufferGet(PUCHAR Destination, ULONG Length, PRECEIVE_RING Ring)
{
    ULONG n = Length < Ring->Count ? Length : Ring->Count;
    for (ULONG done = 0; done < n;) {
        ULONG piece = (ULONG)(Ring->End - Ring->Get);
        if (piece > n - done)
            piece = n - done;
        RtlCopyMemory(Destination + done, Ring->Get, piece);
        Ring->Get += piece;
        if (Ring->Get == Ring->End)
            Ring->Get = Ring->Start;
        done += piece;
    }
    Ring->Count -= n;
    return n;
}

ULONG CopyToReadBufferEscaped(const UCHAR *Source, ULONG Length, PPORT_OPEN_CONTEXT Context)
{
    PRECEIVE_RING ring = &Context->Ring;
    ULONG used = 0;
    /* The loop tests for a full ring only after storing a byte, so a full one has to be turned
       away here. */
    if (ring->Count >= ring->Size)
        return 0;
    while (used < Length) {
        UCHAR b = Source[used++];
        /* A stripped null counts as consumed but takes no room, and it skips the event-character
           test. */
        if (b == 0 && (Context->HandFlow.FlowReplace & SERIAL_NULL_STRIPPING))
            continue;
        if ((Context->WaitMask & SERIAL_EV_RXFLAG) && b == Context->Chars.EventChar)
            Context->LatchedEvents |= SERIAL_EV_RXFLAG;
        *ring->Put++ = b;
        if (ring->Put == ring->End)
            ring->Put = ring->Start;
        ring->Count++;
        /* With 0xFF as the escape character and room left, a received FF is stored as FF 00. */
        if (Context->EscapeChar && b == Context->EscapeChar && ring->Count < ring->Size) {
            *ring->Put++ = SERIAL_LSRMST_ESCAPE;
            if (ring->Put == ring->End)
                ring->Put = ring->Start;
            ring->Count++;
        }
        if (ring->Count >= ring->Size)
            break;
    }
    return used;
}

NTSTATUS SetQueueSize(PKSPIN_LOCK DataLock, PRECEIVE_RING Ring, ULONG NewSize)
{
    KIRQL irql;
    if (NewSize <= Ring->Size)
        return STATUS_SUCCESS;
    /* A size the pool cannot give fails the request; the port keeps the queue it has. */
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, NewSize, TARN_POOL_TAG);
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    KeAcquireSpinLock(DataLock, &irql);
    /* RingBufferGet lays the bytes out in order from the front of the new buffer and lowers Count,
       hence the saved value. It is below NewSize, so Put stays short of End. */
    ULONG count = Ring->Count;
    RingBufferGet(buffer, count, Ring);
    PUCHAR old = Ring->Start;
    Ring->Start = Ring->Get = buffer;
    Ring->Put = buffer + count;
    Ring->End = buffer + NewSize;
    Ring->Size = NewSize;
    Ring->Count = count;
    KeReleaseSpinLock(DataLock, irql);
    /* Freed once the lock is released, when no pointer of the ring leads to the old buffer. */
    if (old)
        ExFreePoolWithTag(old, TARN_POOL_TAG);
    return STATUS_SUCCESS;
}
