/* The line settings a port starts with: the system's port table entry of its COM number. */
#include "driver/serial/serialport.h"

#include <stdio.h>

/* Fills a port's starting line settings from a text such as 9600,n,8,1, looked up in the registry
   by COM number, with that same text as the fallback. LoadDefaultPortSettingsFor clears the
   structure, gets the text and hands it to the parser, which walks it once from left to right. The
   parser leaves the setting of a parity, word length or stop bits field it does not recognize
   untouched, so it relies on that clearing. */
static const char *SkipSeparators(const char *p)
{
    while (*p == ',' || *p == ' ')
        p++;
    return p;
}

/* The next field: after the comma that ends this one, further commas and blanks skipped. */
static const char *NextField(const char *p)
{
    while (*p && *p != ',')
        p++;
    /* At the end of the text p stays on the terminator, so an absent field reads as 0 and matches
       none of the parser's cases. */
    if (*p == ',')
        p = SkipSeparators(p + 1);
    return p;
}

/* The order is fixed: rate, parity, word length, stop bits, flow control. LineControl is gathered
   on the way, with the word length less 5 in bits 0-1, stop bits in bit 2 and parity in bits 3-5:
   9600,e,7,2 gives 0x18 | 0x02 | 0x04 = 0x1E. */
void ParsePortSettingsText(const char *Text, PSAVED_LINE_SETTINGS Settings)
{
    const char *p = Text;
    ULONG baud = 0;
    UCHAR lcr = 0;
    while (*p >= '0' && *p <= '9')
        baud = baud * 10 + (ULONG)(*p++ - '0');
    Settings->BaudRate = baud;

    p = NextField(p);
    switch (*p) {
    case 'e': Settings->Parity = EVEN_PARITY; lcr |= 0x18; break;
    case 'm': Settings->Parity = MARK_PARITY; lcr |= 0x28; break;
    case 'n': Settings->Parity = NO_PARITY; break;
    case 'o': Settings->Parity = ODD_PARITY; lcr |= 0x08; break;
    case 's': Settings->Parity = SPACE_PARITY; lcr |= 0x38; break;
    default: break;
    }

    p = NextField(p);
    if (*p >= '5' && *p <= '8') {
        Settings->WordLength = (UCHAR)(*p - '0');
        lcr |= (UCHAR)(*p - '5');
    }

    p = NextField(p);
    if (*p == '1') {
        if (p[1] == '.') {
            Settings->StopBits = STOP_BITS_1_5;
            lcr |= 0x04;
        } else {
            Settings->StopBits = STOP_BIT_1;
        }
    } else if (*p == '2') {
        Settings->StopBits = STOP_BITS_2;
        lcr |= 0x04;
    }

    p = NextField(p);
    /* Unlike the three fields before it, this one always writes its settings: a text that ends
       early, as 9600,n,8,1 does, gets DTR and RTS control without any handshake. */
    if (*p == 'p') {
        Settings->HandFlow.ControlHandShake = SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE;
        Settings->HandFlow.FlowReplace = SERIAL_RTS_HANDSHAKE;
    } else if (*p == 'x') {
        Settings->HandFlow.ControlHandShake = SERIAL_DTR_CONTROL;
        Settings->HandFlow.FlowReplace = SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE;
    } else {
        Settings->HandFlow.ControlHandShake = SERIAL_DTR_CONTROL;
        Settings->HandFlow.FlowReplace = SERIAL_RTS_CONTROL;
    }
    Settings->Chars.XonChar = 0x11;
    Settings->Chars.XoffChar = 0x13;
    Settings->HandFlow.XonLimit = 512;
    Settings->HandFlow.XoffLimit = 128;
    Settings->LineControl = lcr;
}

/* Reads the port-table entry as at most 32 characters; FALSE when it is missing, longer or not
 * a string. */
static BOOLEAN ReadPortTableEntry(ULONG ComNumber, char *Text, SIZE_T Size)
{
    static const WCHAR keyPath[] = u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Ports";
    char narrowName[24];
    WCHAR name[24];
    UNICODE_STRING keyName, valueName;
    OBJECT_ATTRIBUTES oa;
    HANDLE key;
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 33 * sizeof(WCHAR)];
    ULONG length = 0;
    BOOLEAN ok = FALSE;

    snprintf(narrowName, sizeof narrowName, "COM%lu:", (unsigned long)ComNumber);
    for (SIZE_T i = 0; i < sizeof narrowName; i++) {
        name[i] = (WCHAR)(UCHAR)narrowName[i];
        if (!narrowName[i])
            break;
    }
    RtlInitUnicodeString(&keyName, keyPath);
    RtlInitUnicodeString(&valueName, name);
    InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa)))
        return FALSE;
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &length))) {
        PKEY_VALUE_PARTIAL_INFORMATION info = (PKEY_VALUE_PARTIAL_INFORMATION)buffer;
        /* The structure's own Data member and padding give buffer a little room beyond 33
           characters, so a successful query alone does not prove the value short enough. */
        if ((info->Type == REG_SZ || info->Type == REG_EXPAND_SZ) && info->DataLength <= 33 * sizeof(WCHAR)) {
            ULONG chars = info->DataLength / sizeof(WCHAR);
            SIZE_T n = 0;
            for (ULONG i = 0; i < chars && n + 1 < Size; i++) {
                WCHAR c;
                memcpy(&c, info->Data + i * sizeof(WCHAR), sizeof c);
                if (!c)
                    break;
                Text[n++] = (char)(c > 0xFF ? '?' : c);
            }
            Text[n] = 0;
            /* A value of 33 characters with no terminator passes the size check but ends with n =
               33, and is refused here. */
            ok = n <= 32;
        }
    }
    ZwClose(key);
    return ok;
}

void LoadDefaultPortSettingsFor(ULONG ComNumber, PSAVED_LINE_SETTINGS Settings)
{
    char text[40];
    RtlZeroMemory(Settings, sizeof *Settings);
    /* COM number 0 takes the default without a registry lookup. */
    if (!ComNumber || !ReadPortTableEntry(ComNumber, text, sizeof text))
        snprintf(text, sizeof text, "%s", "9600,n,8,1");
    ParsePortSettingsText(text, Settings);
}
