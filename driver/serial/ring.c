/* The receive ring of an open port. */
#include "driver/serial/serialport.h"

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
