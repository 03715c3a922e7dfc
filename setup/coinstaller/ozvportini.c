/* ozvport.ini: the whole-file check, the General and port section reads, and the PortFlags
 * writer. The reads share one parse state and run under the co-installer's lock. */
#include "setup/coinstaller/ozvport.h"

#include "driver/include/tarnportflags.h"
#include "platform/system/winstdio.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Turns ozvport.ini into the settings of one adapter or one port, and packs port settings into a
   registry word. Both public reads take the lock, clear g_parse, open the file and run the
   whole-file check before they use a value. SeekHeader then finds a section and ProcessVariable
   hands its keys to handlers, which store into g_parse; the result is copied to the caller before
   the lock is released. One key table drives both the check and the reads. WritePortFlags does not
   use g_parse and takes no lock itself, so InstallPort holds the lock around it. */
enum SectionKind { GeneralKind, PortKind };
/* The rule ValidValue applies: BooleanForm takes 0 or 1, NumberForm 0 up to
   TARN_PORTFLAG_INDUSTRIAL_MAX, ComForm com1 to com255. */
enum ValueForm { BooleanForm, NumberForm, ComForm };

/* The public reads zero this first, so a key that the file leaves out reads as 0 and its found
   flag as FALSE. */
typedef struct ParseState {
    FILE *file;
    char line[OZVPORT_LINE_SIZE];
    /* Counts from 1 for the syntax message; it goes back to 0 with each rewind of the file. */
    int lineNumber;
    /* Makes GetNextLine log what it reads. The General read sets it just for the check, so the
       later pass over the same lines is not logged line by line. */
    BOOL trace;
    PortIniSettings port;
    GeneralIniSettings general;
} ParseState;

/* Handlers receive just the value text and reach their field through this single instance, so it
   may be used only while OzvPortLock is held. */
static ParseState g_parse;

/* Stores one value in g_parse; FALSE makes ProcessVariable give up the section. */
typedef BOOL (*KeyHandler)(const char *value);

/* One accepted key. Lookups match name and kind together, so LowLatency under [General] is a
   syntax error although it is valid for a port. */
typedef struct KeyRow {
    const char *name;
    enum SectionKind kind;
    enum ValueForm form;
    KeyHandler handler;
} KeyRow;

/* ---- value conversion ---- */

static BOOL ReadNumber(const char *value, BYTE *field)
{
    unsigned number;
    /* Text with no leading number leaves the field untouched, and the FALSE fails the section. */
    if (sscanf(value, "%u", &number) != 1)
        return FALSE;
    *field = (BYTE)number;
    return TRUE;
}

/* Besides storing the value, tells the caller through found whether the file gave a usable one.
   InstallAdapter writes a service parameter only when its flag is set, so a missing key leaves the
   registry value alone. */
static BOOL ReadDword(const char *value, DWORD *field, BYTE *found)
{
    unsigned number;
    BOOL ok = sscanf(value, "%u", &number) == 1;
    if (ok)
        *field = (BYTE)number;
    if (found)
        *found = ok && number <= 1;
    return ok;
}

static BOOL OnPortName(const char *value)
{
    unsigned number;
    /* The literal is lower case because GetNextLine has lowered the line: COM7 arrives as com7 and
       stores 7. */
    if (sscanf(value, "com%u", &number) != 1)
        return FALSE;
    g_parse.port.ComPortNum = number;
    return TRUE;
}

static BOOL OnLowLatency(const char *v) { return ReadNumber(v, &g_parse.port.LowLatency); }
static BOOL OnRemapBaud(const char *v) { return ReadNumber(v, &g_parse.port.RemapBaud); }
static BOOL OnIgnoreFlush(const char *v) { return ReadNumber(v, &g_parse.port.IgnoreFlush); }
static BOOL OnFastWrites(const char *v) { return ReadNumber(v, &g_parse.port.FastWrites); }
static BOOL OnFastReads(const char *v) { return ReadNumber(v, &g_parse.port.FastReads); }
static BOOL OnDisablePnp(const char *v) { return ReadNumber(v, &g_parse.port.DisablePnp); }
static BOOL OnIgnoreTxPurge(const char *v) { return ReadNumber(v, &g_parse.port.IgnoreTxPurge); }
static BOOL OnDelayConfig(const char *v) { return ReadNumber(v, &g_parse.port.DelayConfig); }
static BOOL OnIndustrialSettings(const char *v) { return ReadNumber(v, &g_parse.port.IndustrialSettings); }

/* Shares ComMappingFound with ComMappingSingleDevice: either key in the file makes InstallAdapter
   write both parameters. */
static BOOL OnComMappingBasedOnUsbPort(const char *v)
{
    return ReadDword(v, &g_parse.general.ComMappingBasedOnUsbPort, &g_parse.general.ComMappingFound);
}

static BOOL OnComMappingSingleDevice(const char *v)
{
    return ReadDword(v, &g_parse.general.ComMappingSingleDevice, &g_parse.general.ComMappingFound);
}

static BOOL OnHubFix(const char *v)
{
    return ReadDword(v, &g_parse.general.MSHighSpeedHubFix, &g_parse.general.HubFixFound);
}

static BOOL OnDisableSuspend(const char *v)
{
    return ReadDword(v, &g_parse.general.TiDisableSuspend, &g_parse.general.DisableSuspendFound);
}

static BOOL OnEventLogLevel(const char *v)
{
    return ReadDword(v, &g_parse.general.TarnEventLogLevel, &g_parse.general.EventLogLevelFound);
}

/* Names are compared without regard to case, since lines arrive lower-cased. A new key needs a
   handler and a row here; without the row, the check fails the whole file at that key. */
static const KeyRow g_keys[] = {
    {"PortName", PortKind, ComForm, OnPortName},
    {"LowLatency", PortKind, BooleanForm, OnLowLatency},
    {"RemapBaud", PortKind, BooleanForm, OnRemapBaud},
    {"IgnoreFlush", PortKind, BooleanForm, OnIgnoreFlush},
    {"FastWrites", PortKind, BooleanForm, OnFastWrites},
    {"FastReads", PortKind, BooleanForm, OnFastReads},
    {"DisablePnp", PortKind, BooleanForm, OnDisablePnp},
    {"IgnoreTxPurge", PortKind, BooleanForm, OnIgnoreTxPurge},
    {"DelayConfig", PortKind, BooleanForm, OnDelayConfig},
    {"ComMappingBasedOnUsbPort", GeneralKind, BooleanForm, OnComMappingBasedOnUsbPort},
    {"ComMappingSingleDevice", GeneralKind, BooleanForm, OnComMappingSingleDevice},
    {"MSHighSpeedHubFix", GeneralKind, BooleanForm, OnHubFix},
    {"TiDisableSuspend", GeneralKind, BooleanForm, OnDisableSuspend},
    {"TarnEventLogLevel", GeneralKind, BooleanForm, OnEventLogLevel},
    {"IndustrialSettings", PortKind, NumberForm, OnIndustrialSettings},
};

#define KEY_COUNT (sizeof g_keys / sizeof g_keys[0])

static BOOL ValidValue(enum ValueForm form, const char *value)
{
    unsigned number;
    char after;
    switch (form) {
    case BooleanForm:
        /* The %c must find nothing, which rejects trailing text: "1" gives one conversion and
           passes, "1x" gives two and fails, "2" fails on its range. */
        return sscanf(value, "%u%c", &number, &after) == 1 && number <= 1;
    case NumberForm:
        return sscanf(value, "%u", &number) == 1 && number <= TARN_PORTFLAG_INDUSTRIAL_MAX;
    case ComForm:
        /* com0 is refused; InstallPort takes a ComPortNum of 0 to mean that no port name was set. */
        return sscanf(value, " com%u", &number) == 1 && number >= 1 && number <= 255;
    }
    return FALSE;
}

/* ---- lines ---- */

/* Reads the next line (at most 255 characters), lower-cased, without its line end. */
static BOOL GetNextLine(void)
{
    /* An overlong line is split by fgets: the remainder comes back as the next line and is counted
       as one. */
    if (!fgets(g_parse.line, sizeof g_parse.line, g_parse.file))
        return FALSE;
    g_parse.lineNumber++;
    size_t length = strlen(g_parse.line);
    /* The com literal in the value formats and the islower test in ReaderPortHeader both depend on
       this lowering. The cast keeps characters above 127 in the range tolower accepts. */
    for (size_t i = 0; i < length; i++)
        g_parse.line[i] = (char)tolower((unsigned char)g_parse.line[i]);
    /* The last line of the file may have no line end, so it is removed only if present. */
    if (length > 0 && g_parse.line[length - 1] == '\n')
        g_parse.line[length - 1] = '\0';
    if (g_parse.trace)
        OzvPortLog(TRUE, "GetNextLine:0x%X %d - {%s}\n", (unsigned)(uintptr_t)g_parse.line, g_parse.lineNumber,
                   g_parse.line);
    return TRUE;
}

/* For a blank line the result points at the terminator, so callers can test the character without
   a length check. */
static const char *FirstNonBlank(const char *line)
{
    while (*line && isspace((unsigned char)*line))
        line++;
    return line;
}

static BOOL IsBlankOrComment(const char *line)
{
    const char *first = FirstNonBlank(line);
    return *first == '\0' || *first == ';';
}

/* Any bracketed line ends the current section, whether or not its name is one the code knows. */
static BOOL IsSectionStart(const char *line)
{
    return *FirstNonBlank(line) == '[';
}

static BOOL KeyLine(const char *line, char *name, char *value)
{
    /* White space around "=" matters, as %s runs to the next blank: "lowlatency = 1" gives a name
       and a value, while "lowlatency=1" is taken whole as the name and fails. Text after the
       value's first blank is ignored. Both buffers must hold 256 characters. */
    return sscanf(line, " %255s = %255s", name, value) == 2;
}

static BOOL WordHeader(const char *line, const char *word)
{
    char letters[OZVPORT_LINE_SIZE];
    /* The bracket must be the line's first character and the word must follow it directly; blanks
       after the word are accepted, as in "[general ]". */
    return sscanf(line, "[%255[a-zA-Z] ]", letters) == 1 && strcasecmp(letters, word) == 0;
}

static BOOL IsGeneralHeader(const char *line)
{
    return WordHeader(line, "General");
}

static BOOL IsDefaultHeader(const char *line)
{
    return WordHeader(line, "DEFAULT");
}

static const char *SkipSpace(const char *p)
{
    while (*p && isspace((unsigned char)*p))
        p++;
    return p;
}

/* A decimal number as "%u" reads it after white space; FALSE when none converts. */
static BOOL ParseUnsigned(const char *p, unsigned *number)
{
    p = SkipSpace(p);
    /* Requiring a digit here keeps out the signs that strtoul would accept, such as "-1". */
    if (!isdigit((unsigned char)*p))
        return FALSE;
    errno = 0;
    unsigned long n = strtoul(p, NULL, 10);
    /* ERANGE catches overflow where long is 32 bits wide; the UINT_MAX test catches it where long
       is wider. Text after the digits, such as the closing bracket, is not looked at. */
    if (errno == ERANGE || n > UINT_MAX)
        return FALSE;
    *number = (unsigned)n;
    return TRUE;
}

/* "[", blanks, a name of lower-case letters, digits, "-" and "_", blanks, ":", a number. */
static BOOL ReaderPortHeader(const char *line, char *name, size_t size, unsigned *number)
{
    /* For "[a12345678 : 3]" this gives the name "a12345678" and the number 3. Name and number are
       valid only on TRUE. */
    if (*line != '[')
        return FALSE;
    const char *p = SkipSpace(line + 1);
    size_t n = 0;
    while ((islower((unsigned char)p[n]) || isdigit((unsigned char)p[n]) || p[n] == '-' || p[n] == '_') &&
           n + 1 < size)
        n++;
    if (n == 0)
        return FALSE;
    memcpy(name, p, n);
    name[n] = '\0';
    p = SkipSpace(p + n);
    if (*p != ':')
        return FALSE;
    return ParseUnsigned(p + 1, number);
}

/* The check's form: letters, digits and "-" only, ":" right after the name. */
static BOOL CheckPortHeader(const char *line)
{
    if (*line != '[')
        return FALSE;
    const char *p = SkipSpace(line + 1);
    size_t n = 0;
    while (isalnum((unsigned char)p[n]) || p[n] == '-')
        n++;
    unsigned number;
    /* The tests run left to right, so the number is parsed only once the colon is known to be
       there. Its value is dropped: the check asks just whether the header is well formed. */
    return n > 0 && p[n] == ':' && ParseUnsigned(p + n + 1, &number);
}

/* ---- the whole-file check ---- */

static BOOL CheckPortIniSection(enum SectionKind kind)
{
    for (;;) {
        /* Remembered before each read so that a header belonging to the next section can be handed
           back. */
        long start = ftell(g_parse.file);
        if (!GetNextLine())
            return TRUE;
        if (IsSectionStart(g_parse.line)) {
            /* CheckPortIniFile must see this header itself to choose the next section's kind.
               Without the seek every second section would go unchecked; the count steps back with
               it so the line is not counted twice. */
            fseek(g_parse.file, start, SEEK_SET);
            g_parse.lineNumber--;
            return TRUE;
        }
        if (IsBlankOrComment(g_parse.line))
            continue;
        char name[OZVPORT_LINE_SIZE], value[OZVPORT_LINE_SIZE];
        BOOL valid = FALSE;
        if (KeyLine(g_parse.line, name, value)) {
            for (size_t i = 0; i < KEY_COUNT; i++) {
                /* An unknown key, or a known one in the wrong kind of section, leaves valid FALSE
                   and fails the file. */
                if (g_keys[i].kind == kind && strcasecmp(g_keys[i].name, name) == 0) {
                    valid = ValidValue(g_keys[i].form, value);
                    break;
                }
            }
        }
        if (!valid) {
            OzvPortLog(TRUE, "Invalid syntax at line %d {%s}\n", g_parse.lineNumber, g_parse.line);
            return FALSE;
        }
    }
}

/* Walks the file once and stops at the first bad line. Lines before the first recognised header,
   and those under headers of no recognised form, are passed over without a check. */
static BOOL CheckPortIniFile(void)
{
    OzvPortLog(TRUE, "+CheckPortIniFile\n");
    rewind(g_parse.file);
    g_parse.lineNumber = 0;
    BOOL passed = TRUE;
    while (passed && GetNextLine()) {
        if (IsGeneralHeader(g_parse.line))
            passed = CheckPortIniSection(GeneralKind);
        else if (CheckPortHeader(g_parse.line) || IsDefaultHeader(g_parse.line))
            passed = CheckPortIniSection(PortKind);
    }
    OzvPortLog(TRUE, "-CheckPortIniFile %s\n", passed ? "Passed" : "Failed");
    return passed;
}

/* ---- section reads ---- */

static BOOL ProcessVariable(enum SectionKind kind)
{
    while (GetNextLine()) {
        /* The header is consumed, not handed back, because each further search starts with
           SeekHeader's rewind. Reaching it, or the end of the file, counts as success even when
           the section held no keys. */
        if (IsSectionStart(g_parse.line))
            return TRUE;
        if (IsBlankOrComment(g_parse.line))
            continue;
        OzvPortLog(TRUE, "+ProcessVariable line:\n");
        OzvPortLog(FALSE, "%s\n", g_parse.line);
        char name[OZVPORT_LINE_SIZE], value[OZVPORT_LINE_SIZE];
        BOOL passed = FALSE;
        if (KeyLine(g_parse.line, name, value)) {
            /* Each line calls its handler at once, so a key given twice keeps its last value. */
            for (size_t i = 0; i < KEY_COUNT; i++)
                if (g_keys[i].kind == kind && strcasecmp(g_keys[i].name, name) == 0)
                    passed = g_keys[i].handler(value);
        }
        OzvPortLog(TRUE, "-ProcessVariable %s\n", passed ? "Passed" : "Failed");
        if (!passed)
            return FALSE;
    }
    return TRUE;
}

/* The caller owns the returned file and closes it. NULL means that windir is not set or the file
   could not be opened; both are logged. */
static FILE *OpenIniFile(void)
{
    const char *windir = getenv("windir");
    if (!windir) {
        OzvPortLog(TRUE, "ozvport.ini path = NULL\n");
        return NULL;
    }
    char path[OZVPORT_LINE_SIZE + 32];
    snprintf(path, sizeof path, "%s\\system32\\%s", windir, "ozvport.ini");
    OzvPortLog(TRUE, "ozvport.ini path = %s\n", path);
    OzvPortLog(TRUE, "TarnCoinstaller Version %s\n", TARNCOIN_VERSION);
    FILE *file = WinFopen(path, "r");
    if (!file)
        OzvPortLog(TRUE, "Unable to open %s (%d)\n", path, errno);
    return file;
}

/* From the start, the first header that matches; the file then stands after it. */
typedef BOOL (*HeaderTest)(const char *line, const void *context);

static BOOL SeekHeader(HeaderTest test, const void *context)
{
    /* Each search is independent of where the last one stopped, so sections may stand in any order
       in the file. */
    rewind(g_parse.file);
    g_parse.lineNumber = 0;
    while (GetNextLine())
        if (test(g_parse.line, context))
            return TRUE;
    return FALSE;
}

static BOOL GeneralTest(const char *line, const void *context)
{
    (void)context;
    return IsGeneralHeader(line);
}

static BOOL DefaultTest(const char *line, const void *context)
{
    (void)context;
    return IsDefaultHeader(line);
}

/* The section wanted by PortOrDefaultTest, passed through SeekHeader's untyped context. */
typedef struct PortName {
    const char *name;
    unsigned number;
} PortName;

static BOOL PortOrDefaultTest(const char *line, const void *context)
{
    const PortName *wanted = context;
    /* A DEFAULT header also ends the search, so the result is whichever of the two comes first in
       the file. */
    if (IsDefaultHeader(line))
        return TRUE;
    char name[OZVPORT_LINE_SIZE];
    unsigned number;
    /* The line was lower-cased but the wanted name comes from the device, hence the comparison
       without case. */
    return ReaderPortHeader(line, name, sizeof name, &number) && number == wanted->number &&
           strcasecmp(name, wanted->name) == 0;
}

/* TRUE only when the file passed the check and its [General] section was read to the end. The
   settings are filled in either way, zeroed when there is no file or the check failed. */
BOOL OzvPortGetGeneralSettings(GeneralIniSettings *settings)
{
    OzvPortLock();
    memset(&g_parse, 0, sizeof g_parse);
    BOOL result = FALSE;
    g_parse.file = OpenIniFile();
    if (g_parse.file) {
        g_parse.trace = TRUE;
        BOOL checked = CheckPortIniFile();
        g_parse.trace = FALSE;
        if (checked && SeekHeader(GeneralTest, NULL))
            result = ProcessVariable(GeneralKind);
        if (!checked)
            memset(&g_parse.general, 0, sizeof g_parse.general);
        /* Mapping for a single device implies mapping by USB port: a file with just
           ComMappingSingleDevice = 1 returns both as 1. */
        if (g_parse.general.ComMappingSingleDevice)
            g_parse.general.ComMappingBasedOnUsbPort = 1;
        fclose(g_parse.file);
        g_parse.file = NULL;
    }
    *settings = g_parse.general;
    OzvPortLog(TRUE,
               "-OzvPortGetGeneralSettings: %s ComMappingBasedOnUsbPort=%u ComMappingSingleDevice=%u "
               "MSHighSpeedHubFix=%u TiDisableSuspend=%u TarnEventLogLevel=%u\n",
               result ? "Found section" : "No Section Found", settings->ComMappingBasedOnUsbPort,
               settings->ComMappingSingleDevice, settings->MSHighSpeedHubFix, settings->TiDisableSuspend,
               settings->TarnEventLogLevel);
    OzvPortUnlock();
    return result;
}

/* Looks for the port under up to three names: its original serial number, the derived one, then
   the id string. The fallbacks are tried only when idString is not NULL. */
BOOL OzvPortGetSerialPortSettings(const char *origSerialNumber, const char *serialNumber, const char *idString,
                                  DWORD index, DWORD portNum, DWORD numPorts, PortIniSettings *settings)
{
    OzvPortLock();
    memset(&g_parse, 0, sizeof g_parse);
    BOOL fault = FALSE, found = FALSE;
    g_parse.file = OpenIniFile();
    if (!g_parse.file || !CheckPortIniFile())
        fault = TRUE;
    /* DEFAULT goes first. The second read does not clear the port fields, so values from this one
       stay wherever the second sets nothing. */
    if (!fault && SeekHeader(DefaultTest, NULL)) {
        found = TRUE;
        fault = !ProcessVariable(PortKind);
    }
    if (!fault) {
        PortName wanted = {origSerialNumber, portNum};
        BOOL section = SeekHeader(PortOrDefaultTest, &wanted);
        if (!section && idString) {
            /* Ports are numbered on across devices that share a derived serial number: with 4
               ports each, port 2 of index 1 is looked up as 2 + 1 * 4 = 6. */
            PortName bySerial = {serialNumber, portNum + index * numPorts};
            section = SeekHeader(PortOrDefaultTest, &bySerial);
            if (!section) {
                PortName byId = {idString, portNum + 2 * index};
                section = SeekHeader(PortOrDefaultTest, &byId);
            }
        }
        if (section) {
            found = TRUE;
            fault = !ProcessVariable(PortKind);
        }
    }
    /* One bad value discards all of them, so the caller never gets a half-read port. */
    if (fault)
        memset(&g_parse.port, 0, sizeof g_parse.port);
    *settings = g_parse.port;
    if (g_parse.file)
        fclose(g_parse.file);
    g_parse.file = NULL;
    if (fault) {
        OzvPortLog(TRUE, "-OzvPortGetSerialPortSettings: Found Error\n");
    } else if (found) {
        OzvPortLog(TRUE,
                   "-OzvPortGetSerialPortSettings: Found section PortName=COM%u LowLatency=%u RemapBaud=%u "
                   "IgnoreFlush=%u FastWrites=%u FastReads=%u DisablePnp=%u IgnoreTxPurge=%u DelayConfig=%u "
                   "IndustrialSettings=%u\n",
                   settings->ComPortNum, settings->LowLatency, settings->RemapBaud, settings->IgnoreFlush,
                   settings->FastWrites, settings->FastReads, settings->DisablePnp, settings->IgnoreTxPurge,
                   settings->DelayConfig, settings->IndustrialSettings);
    } else {
        OzvPortLog(TRUE, "-OzvPortGetSerialPortSettings: No Section Found\n");
    }
    OzvPortUnlock();
    /* FALSE covers both an error and a file with no section for this port; just the log tells them
       apart. */
    return !fault && found;
}

/* ---- PortFlags ---- */

DWORD PackPortFlags(const PortIniSettings *s)
{
    /* Starts from 0, so a setting that is 0 clears its bit in the stored word rather than keeping
       the old one. */
    DWORD word = 0;
    if (s->LowLatency & 1)
        word |= TARN_PORTFLAG_LOW_LATENCY;
    if (s->RemapBaud & 1)
        word |= TARN_PORTFLAG_REMAP_BAUD;
    if (s->IgnoreFlush & 1)
        word |= TARN_PORTFLAG_IGNORE_FLUSH;
    if (s->FastWrites & 1)
        word |= TARN_PORTFLAG_FAST_WRITES;
    if (s->DisablePnp & 1)
        word |= TARN_PORTFLAG_DISABLE_PNP;
    if (s->IgnoreTxPurge & 1)
        word |= TARN_PORTFLAG_IGNORE_TX_PURGE;
    if (s->FastReads & 1)
        word |= TARN_PORTFLAG_FAST_READS;
    if (s->DelayConfig & 1)
        word |= TARN_PORTFLAG_DELAY_CONFIG;
    /* The mask keeps an oversized value from spilling into the neighbouring flag bits. */
    word |= ((DWORD)s->IndustrialSettings << TARN_PORTFLAG_INDUSTRIAL_SHIFT) & TARN_PORTFLAG_INDUSTRIAL_MASK;
    return word;
}

/* Replaces one port's word in the adapter's value and writes the whole value back. The buffer
   holds length bytes of existing data and has room for capacity; the other ports' words are kept
   as they are. */
BOOL WritePortFlags(const char *origSerialNumber, DWORD portNum, const PortIniSettings *settings, BYTE *buffer,
                    DWORD length, DWORD capacity)
{
    if (portNum < 1 || portNum > TARN_PORTFLAGS_MAX_PORTS) {
        OzvPortLog(TRUE, "WritePortFlags: port %u has no PortFlags word\n", portNum);
        return FALSE;
    }
    /* Ports count from 1, words from 0: port 1 uses offset 0. The range check above keeps port 0
       from wrapping here. */
    DWORD offset = (portNum - 1) * TARN_PORTFLAGS_WORD_SIZE;
    if (offset + TARN_PORTFLAGS_WORD_SIZE > capacity)
        return FALSE;
    if (length < offset + TARN_PORTFLAGS_WORD_SIZE) {
        /* A stored value may end before this port's word. The gap is zeroed so that skipped ports
           get no flags. */
        memset(buffer + length, 0, offset + TARN_PORTFLAGS_WORD_SIZE - length);
        length = offset + TARN_PORTFLAGS_WORD_SIZE;
    }
    DWORD word = PackPortFlags(settings);
    /* Stored low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01. */
    buffer[offset] = (BYTE)word;
    buffer[offset + 1] = (BYTE)(word >> 8);
    buffer[offset + 2] = (BYTE)(word >> 16);
    buffer[offset + 3] = (BYTE)(word >> 24);

    char path[OZVPORT_LINE_SIZE + 64];
    snprintf(path, sizeof path, TARN_PORTFLAGS_KEY_FORMAT, origSerialNumber);
    HKEY key;
    /* Opens the key if it exists and creates it otherwise, so the first port of a new adapter
       needs no special case. */
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                                  &key, NULL);
    if (result != ERROR_SUCCESS) {
        OzvPortLog(TRUE, "WritePortFlags: RegCreateKeyEx failed (%d)\n", (int)result);
        return FALSE;
    }
    result = RegSetValueExA(key, TARN_PORTFLAGS_VALUE, 0, REG_BINARY, buffer, length);
    RegCloseKey(key);
    OzvPortLog(TRUE, "WritePortFlags: port %u word 0x%X (%u bytes) %s\n", portNum, word, length,
               result == ERROR_SUCCESS ? "written" : "failed");
    return result == ERROR_SUCCESS;
}
