/* Counted-string helpers. Strings allocated here come from paged pool with the tag "Strg" and are
 * released with RtlFreeUnicodeString / RtlFreeAnsiString. Narrow text is 8-bit: each character
 * maps to the UTF-16 unit of the same value, and units above 0xFF narrow to '?'. */
#ifndef PLATFORM_KERNEL_RTL_H
#define PLATFORM_KERNEL_RTL_H

#include "platform/kernel/ktypes.h"
#include "platform/kernel/ntstatus.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
void RtlFreeAnsiString(PANSI_STRING AnsiString);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive);
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);
/* Formats narrow text into a buffer of Size bytes (always terminated); STATUS_BUFFER_OVERFLOW
 * when the text was cut. */
NTSTATUS RtlStringCbPrintfA(PSTR Destination, SIZE_T Size, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
NTSTATUS RtlStringCbVPrintfA(PSTR Destination, SIZE_T Size, PCSTR Format, va_list Arguments);
/* Number of characters before the first zero character. */
SIZE_T KtWideLength(PCWSTR String);

#ifdef __cplusplus
}
#endif

#endif
