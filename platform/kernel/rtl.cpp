// Counted-string helpers (rtl.h).
#include "platform/kernel/rtl.h"

#include "platform/kernel/ex.h"

#include <cstdio>

namespace {

// Converts, compares, copies and formats strings that carry their length in bytes, so a wide
// string of n characters has Length 2n. The conversions either write into the caller's buffer or
// allocate one under this tag, which the two free functions hand back to the pool for checking.
// Results get a terminating zero only where the buffer has room for it, so code that reads them
// must go by Length. Functions that find the buffer too small return an error before writing to
// it, except RtlCopyUnicodeString and the printf pair, which cut the text.
const ULONG kStringTag = POOL_TAG('S', 't', 'r', 'g');

// Folds only a to z; accented and other letters compare as they are, even when case is to be
// ignored.
WCHAR Upper(WCHAR c)
{
    return (c >= 'a' && c <= 'z') ? WCHAR(c - 32) : c;
}

}  // namespace

extern "C" {

SIZE_T KtWideLength(PCWSTR s)
{
    SIZE_T n = 0;
    if (s)
        while (s[n])
            n++;
    return n;
}

// Copies nothing: the descriptor points at the caller's text, which must outlive it. L"abc" gives
// Length 6 and MaximumLength 8; a null source gives an empty string with both at 0.
void RtlInitUnicodeString(PUNICODE_STRING d, PCWSTR s)
{
    SIZE_T n = KtWideLength(s);
    d->Buffer = const_cast<PWSTR>(s);
    d->Length = USHORT(n * 2);
    d->MaximumLength = s ? USHORT(n * 2 + 2) : 0;
}

void RtlInitAnsiString(PANSI_STRING d, PCSTR s)
{
    SIZE_T n = s ? strlen(s) : 0;
    d->Buffer = const_cast<PCHAR>(s);
    d->Length = USHORT(n);
    d->MaximumLength = s ? USHORT(n + 1) : 0;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING d, PCANSI_STRING s, BOOLEAN allocate)
{
    ULONG bytes = ULONG(s->Length) * 2;
    // MaximumLength is 16 bits wide and has to hold the terminator too. 32766 characters need
    // 65534 bytes and pass; 32767 would need 65536 and are refused.
    if (bytes + 2 > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    if (allocate) {
        d->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + 2, kStringTag));
        if (!d->Buffer)
            return STATUS_NO_MEMORY;
        d->MaximumLength = USHORT(bytes + 2);
    } else if (d->MaximumLength < bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // The UCHAR cast prevents sign extension: 0xE9 must become 0x00E9, not 0xFFE9.
    for (USHORT i = 0; i < s->Length; i++)
        d->Buffer[i] = WCHAR(UCHAR(s->Buffer[i]));
    d->Length = USHORT(bytes);
    // A caller's buffer that fits the text exactly is accepted and left without a terminator.
    if (d->MaximumLength >= bytes + 2)
        d->Buffer[s->Length] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING d, PCUNICODE_STRING s, BOOLEAN allocate)
{
    ULONG n = s->Length / 2;
    if (allocate) {
        d->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, n + 1, kStringTag));
        if (!d->Buffer)
            return STATUS_NO_MEMORY;
        // Cannot overflow: a 16-bit byte length holds at most 32767 characters.
        d->MaximumLength = USHORT(n + 1);
    } else if (d->MaximumLength < n) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (ULONG i = 0; i < n; i++)
        d->Buffer[i] = s->Buffer[i] > 0xFF ? '?' : CHAR(s->Buffer[i]);
    d->Length = USHORT(n);
    if (d->MaximumLength > n)
        d->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING s)
{
    // The buffer must have been allocated under kStringTag, as the pool compares tags. Clearing
    // the fields afterwards makes a second call do nothing.
    if (s->Buffer)
        ExFreePoolWithTag(s->Buffer, kStringTag);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING s)
{
    if (s->Buffer)
        ExFreePoolWithTag(s->Buffer, kStringTag);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    USHORT n1 = a->Length / 2, n2 = b->Length / 2;
    for (USHORT i = 0; i < n1 && i < n2; i++) {
        WCHAR c1 = a->Buffer[i], c2 = b->Buffer[i];
        if (caseInsensitive) {
            c1 = Upper(c1);
            c2 = Upper(c2);
        }
        if (c1 != c2)
            return LONG(c1) - LONG(c2);
    }
    // With equal beginnings the shorter string sorts first: "ab" against "abc" gives -1.
    return LONG(n1) - LONG(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING d, PCUNICODE_STRING s)
{
    if (!s) {
        d->Length = 0;
        return;
    }
    // Cuts without reporting it: 10 bytes into a MaximumLength of 8 copy 8, and no terminator
    // fits.
    USHORT n = s->Length < d->MaximumLength ? s->Length : d->MaximumLength;
    memmove(d->Buffer, s->Buffer, n);
    d->Length = n;
    if (d->Length + 2 <= d->MaximumLength)
        d->Buffer[d->Length / 2] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING d, PCUNICODE_STRING s)
{
    // Added as ULONG so that the sum cannot wrap at 16 bits. Either the whole source is appended
    // or nothing is.
    if (ULONG(d->Length) + s->Length > d->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    memmove(reinterpret_cast<PUCHAR>(d->Buffer) + d->Length, s->Buffer, s->Length);
    d->Length = USHORT(d->Length + s->Length);
    if (d->Length + 2 <= d->MaximumLength)
        d->Buffer[d->Length / 2] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING d, PCWSTR s)
{
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return RtlAppendUnicodeStringToString(d, &u);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s)
{
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // Room enough for the longest case, 32 binary digits.
    char digits[40];
    int n = 0;
    // Digits come out lowest first and are reversed below: 26 in base 16 yields "A1", stored as
    // "1A". The loop runs at least once, so 0 becomes "0".
    do {
        ULONG d = value % base;
        digits[n++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value);
    if (ULONG(n) * 2 > s->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; i++)
        s->Buffer[i] = WCHAR(digits[n - 1 - i]);
    s->Length = USHORT(n * 2);
    if (s->Length + 2 <= s->MaximumLength)
        s->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING s, ULONG base, PULONG value)
{
    USHORT n = s->Length / 2, i = 0;
    while (i < n && (s->Buffer[i] == ' ' || s->Buffer[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (s->Buffer[i] == '-' || s->Buffer[i] == '+'))
        negative = s->Buffer[i++] == '-';
    // A prefix is recognised only when base is 0: "0x1F" then gives 31. With an explicit base 16
    // the scan stops at the x and the result is 0.
    if (base == 0) {
        base = 10;
        if (i + 1 < n && s->Buffer[i] == '0') {
            WCHAR p = Upper(s->Buffer[i + 1]);
            if (p == 'X' || p == 'O' || p == 'B') {
                base = p == 'X' ? 16 : p == 'O' ? 8 : 2;
                i = USHORT(i + 2);
            }
        }
    }
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    ULONG result = 0;
    for (; i < n; i++) {
        WCHAR c = Upper(s->Buffer[i]);
        ULONG d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // The first character that is no digit of the base ends the number without an error: "12z"
        // gives 12, and text with no digits gives 0.
        if (d >= base)
            break;
        result = result * base + d;
    }
    *value = negative ? ULONG(-LONG(result)) : result;
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbVPrintfA(PSTR d, SIZE_T size, PCSTR format, va_list args)
{
    if (!d || size == 0)
        return STATUS_INVALID_PARAMETER;
    int n = vsnprintf(d, size, format, args);
    if (n < 0) {
        d[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    // vsnprintf returns the full length without the terminator, so n equal to size already means a
    // cut: "abcd" into 4 bytes stores "abc" and returns STATUS_BUFFER_OVERFLOW.
    return SIZE_T(n) >= size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(PSTR d, SIZE_T size, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS s = RtlStringCbVPrintfA(d, size, format, args);
    va_end(args);
    return s;
}

}  // extern "C"
