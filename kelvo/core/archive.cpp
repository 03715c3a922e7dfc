#include "kelvo/core/archive.h"

#include "kelvo/core/latin1.h"

#include <wx/log.h>

#include <cmath>
#include <cstring>

namespace {

// Payloads are read in pieces of this size, so a count or length taken from the stream never
// decides how much is allocated: memory grows only with data that is really there.
const size_t kChunk = 4096;

const char kEndOfStream[] = "End of stream error while reading!";

wxString TagName(unsigned char tag)
{
    switch (tag) {
    case 'b': return "bool";
    case 'c': return "8bits uint";
    case 'w': return "16bits uint";
    case 'l': return "32bits uint";
    case 'q': return "64bits uint";
    case 'd': return "double";
    case 's': return "string";
    case 'r': return "data record";
    default: break;
    }
    if (tag >= 48 && tag <= 127)
        return wxString::Format("%c", static_cast<char>(tag));
    return wxString::Format("0x%02X", static_cast<unsigned>(tag));
}

void PutBigEndian(unsigned char* p, wxUint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

wxUint64 GetBigEndian(const unsigned char* p, int size)
{
    wxUint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

wxArchive::wxArchive(wxInputStream& stream, wxUint32 version, const wxString& header)
    : m_version(0), m_writeMode(false), m_out(nullptr), m_in(&stream)
{
    Reset();
    OpenForReading(version, header);
}

wxArchive::wxArchive(wxOutputStream& stream, wxUint32 version, const wxString& header)
    : m_header(header), m_version(version), m_writeMode(true), m_out(&stream), m_in(nullptr)
{
    Reset();
    OpenForWriting();
}

wxArchive::~wxArchive() = default;

void wxArchive::Reset()
{
    m_errorCode = -2;
    m_lastError.clear();
    m_hasError = false;
    m_open = false;
    m_level = 0;
    m_pending = 0;
}

void wxArchive::OpenForReading(wxUint32 version, const wxString& header)
{
    if (!m_in->IsOk()) {
        RecordError(-2, "Bad input stream");
        return;
    }
    m_errorCode = 0;
    m_open = true;

    std::string found;
    if (!LoadRawString(&found) || m_hasError || !m_in->IsOk()) {
        RecordError(-2, "No valid header found in stream but expected header '" + header + "'");
        return;
    }
    if (!header.empty() && header != FromLatin1(found)) {
        RecordError(-2, "Wrong header in start of stream, expected header '" + header +
                            " and got '" + FromLatin1(found) + "'");
        return;
    }
    m_header = header;
    wxUint32 streamVersion = 0;
    if (!LoadRawUint32(streamVersion) || m_hasError || !m_in->IsOk()) {
        RecordError(-2, "No version information found in stream");
        return;
    }
    if (version != 0 && streamVersion > version) {
        RecordError(-2, wxString::Format("Invalid version in stream, got v%u but expected v%u or higher",
                                         version, streamVersion));
        return;
    }
    m_version = streamVersion;
}

void wxArchive::OpenForWriting()
{
    if (!m_out->IsOk()) {
        RecordError(-2, "Bad output stream");
        return;
    }
    m_errorCode = 0;
    m_open = true;
    SaveRawString(ToLatin1(m_header));
    SaveRawUint32(m_version);
    if (!m_out->IsOk() || m_hasError)
        RecordError(-2, "Cannot write version and/or header information to stream");
}

// ---------------------------------------------------------------------------------------------
// Errors and checks

void wxArchive::RecordError(int code, const wxString& message)
{
    if (m_hasError)
        return;
    m_hasError = true;
    m_errorCode = code;
    m_open = false;
    m_lastError = message;
    wxLogSysError("%s", message);
}

void wxArchive::RecordEndOfStream()
{
    RecordError(-1, kEndOfStream);
}

bool wxArchive::StreamOk() const
{
    return m_writeMode ? m_out->IsOk() : m_in->IsOk();
}

bool wxArchive::Eof() const
{
    return m_writeMode ? false : m_in->Eof();
}

bool wxArchive::CanStore()
{
    if (!m_open)
        return false;
    if (!m_writeMode) {
        RecordError(-2, "Cannot write while in read mode!");
        return false;
    }
    return !m_hasError;
}

bool wxArchive::CanLoad()
{
    if (!m_open)
        return false;
    if (m_writeMode) {
        RecordError(-2, "Cannot read while in write mode!");
        return false;
    }
    if (m_in->Eof()) {
        RecordEndOfStream();
        return false;
    }
    return !m_hasError;
}

// A typed read ends here: a payload that came back short is a read past the end of the data.
bool wxArchive::FinishRead(bool complete)
{
    if (!complete)
        RecordEndOfStream();
    return complete && m_in->IsOk() && !m_hasError;
}

unsigned char wxArchive::ReadTagByte()
{
    unsigned char tag = 0;
    if (CanLoad())
        m_in->Read(&tag, 1);  // a read that comes back empty leaves 0
    return tag;
}

bool wxArchive::LoadTag(unsigned char expected)
{
    if (!CanLoad() || m_pending != 0)
        return false;
    unsigned char tag = ReadTagByte();
    if (m_hasError)
        return false;
    if (tag == '<' || tag == '>') {
        m_pending = tag;
        return false;
    }
    if (tag == expected)
        return true;
    RecordError(-2, "Expected chunk item of type '" + TagName(expected) + "' but got type '" +
                        TagName(tag) + "'");
    return false;
}

bool wxArchive::SkipBytes(wxUint64 count)
{
    unsigned char buf[kChunk];
    while (count > 0) {
        size_t n = count < kChunk ? static_cast<size_t>(count) : kChunk;
        if (!LoadBytes(buf, n)) {
            RecordEndOfStream();
            return false;
        }
        count -= n;
    }
    return true;
}

bool wxArchive::SkipData(unsigned char tag)
{
    wxUint32 count = 0;
    int dummy = 0;
    switch (tag) {
    case '<':
    case '>':
        return true;
    case 'b':
    case 'c':
        return SkipBytes(1);
    case 'w':
        return SkipBytes(2);
    case 'l':
        return SkipBytes(4);
    case 'q':
        return SkipBytes(8);
    case 'd':
        return SkipBytes(10);
    case 'i':
        return LoadRawIntOfSize(dummy);
    case 'r':
        if (!LoadRawUint32(count)) {
            RecordEndOfStream();
            return false;
        }
        return SkipBytes(count);
    case 's':
        return FinishRead(LoadRawString(nullptr));
    case 'a':
        if (!LoadRawUint32(count)) {
            RecordEndOfStream();
            return false;
        }
        for (wxUint32 i = 0; i < count; ++i) {
            if (!FinishRead(LoadRawString(nullptr)))
                return false;
        }
        return true;
    default:
        RecordError(-2, "Unknown '" + TagName(tag) + "' header in stream");
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Raw encodings

bool wxArchive::SaveBytes(const void* data, size_t length)
{
    if (!CanStore())
        return false;
    m_out->Write(data, length);
    return m_out->LastWrite() == length;
}

bool wxArchive::SaveTagged(unsigned char tag, const void* payload, size_t length)
{
    if (!CanStore())
        return false;
    std::string buf(1, static_cast<char>(tag));
    buf.append(static_cast<const char*>(payload), length);
    SaveBytes(buf.data(), buf.size());
    return StreamOk() && !m_hasError;
}

bool wxArchive::SaveRawUint32(wxUint32 value)
{
    unsigned char b[4];
    PutBigEndian(b, value, 4);
    return SaveBytes(b, 4);
}

void wxArchive::AppendRawString(std::string& out, const std::string& value) const
{
    unsigned char count[4];
    PutBigEndian(count, static_cast<wxUint32>(value.size()), 4);
    out.append(reinterpret_cast<const char*>(count), 4);
    for (char c : value) {
        // Each byte is sign-extended to 16 bits: 0xE9 becomes FF E9.
        out.push_back(static_cast<signed char>(c) < 0 ? '\xFF' : '\0');
        out.push_back(c);
    }
}

bool wxArchive::SaveRawString(const std::string& value)
{
    std::string buf;
    AppendRawString(buf, value);
    return SaveBytes(buf.data(), buf.size());
}

bool wxArchive::LoadBytes(void* data, size_t length)
{
    if (!CanLoad())
        return false;
    m_in->Read(data, length);
    return m_in->LastRead() == length;
}

bool wxArchive::LoadRawUint8(wxUint8& value)
{
    unsigned char b = 0;
    bool ok = LoadBytes(&b, 1);
    value = b;
    return ok;
}

bool wxArchive::LoadRawUint16(wxUint16& value)
{
    unsigned char b[2] = {0, 0};
    bool ok = LoadBytes(b, 2);
    value = static_cast<wxUint16>(GetBigEndian(b, 2));
    return ok;
}

bool wxArchive::LoadRawUint32(wxUint32& value)
{
    unsigned char b[4] = {0, 0, 0, 0};
    bool ok = LoadBytes(b, 4);
    value = static_cast<wxUint32>(GetBigEndian(b, 4));
    return ok;
}

bool wxArchive::LoadRawUint64(wxUint64& value)
{
    unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool ok = LoadBytes(b, 8);
    value = GetBigEndian(b, 8);
    return ok;
}

bool wxArchive::LoadRawString(std::string* value)
{
    wxUint32 count = 0;
    if (!LoadRawUint32(count))
        return false;
    std::string text;
    unsigned char buf[2 * kChunk];
    while (count > 0) {
        size_t n = count < kChunk ? count : kChunk;
        if (!LoadBytes(buf, 2 * n))
            return false;
        if (value) {
            // Only the low byte of each unit is kept.
            for (size_t i = 0; i < n; ++i)
                text.push_back(static_cast<char>(buf[2 * i + 1]));
        }
        count -= static_cast<wxUint32>(n);
    }
    if (value)
        value->swap(text);
    return true;
}

// The payload of an 'i' value: a size byte, then the value in that many bytes. 1- and 2-byte
// values are taken without sign extension; of an 8-byte value the low 32 bits are kept.
bool wxArchive::LoadRawIntOfSize(int& value)
{
    wxUint8 size = 0;
    if (!LoadRawUint8(size)) {
        RecordEndOfStream();
        return false;
    }
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        RecordError(-2, "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)");
        return false;
    }
    unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!FinishRead(LoadBytes(b, size)))
        return false;
    value = static_cast<int>(static_cast<wxUint32>(GetBigEndian(b, size) & 0xFFFFFFFFu));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The 80-bit extended format

void wxArchive::DoubleToExtended(double value, unsigned char bytes[10])
{
    std::memset(bytes, 0, 10);
    if (value == 0 && !std::isnan(value))
        return;
    int sign = 0;
    if (std::signbit(value)) {
        sign = 0x8000;
        value = -value;
    }
    int exponent = 0;
    wxUint32 high = 0, low = 0;
    if (std::isnan(value) || std::isinf(value)) {
        exponent = sign | 0x7FFF;
    } else {
        int e = 0;
        double fraction = std::frexp(value, &e);  // value = fraction * 2^e, fraction in [0.5, 1)
        exponent = e + 16382;
        if (exponent > 0x7FFE) {  // too large for the format
            exponent = sign | 0x7FFF;
        } else {
            if (exponent < 0) {  // too small: exponent 0, mantissa shifted down
                fraction = std::ldexp(fraction, exponent);
                exponent = 0;
            }
            exponent |= sign;
            fraction = std::ldexp(fraction, 32);
            double part = std::floor(fraction);
            high = static_cast<wxUint32>(part);
            fraction = std::ldexp(fraction - part, 32);
            low = static_cast<wxUint32>(std::floor(fraction));
        }
    }
    PutBigEndian(bytes, static_cast<wxUint32>(exponent), 2);
    PutBigEndian(bytes + 2, high, 4);
    PutBigEndian(bytes + 6, low, 4);
}

double wxArchive::ExtendedToDouble(const unsigned char bytes[10])
{
    int exponent = static_cast<int>(GetBigEndian(bytes, 2));
    bool negative = (exponent & 0x8000) != 0;
    exponent &= 0x7FFF;
    wxUint32 high = static_cast<wxUint32>(GetBigEndian(bytes + 2, 4));
    wxUint32 low = static_cast<wxUint32>(GetBigEndian(bytes + 6, 4));
    double value;
    if (exponent == 0 && high == 0 && low == 0)
        value = 0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(static_cast<double>(high), exponent - 16383 - 31) +
                std::ldexp(static_cast<double>(low), exponent - 16383 - 63);
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------------------------
// Typed writes

bool wxArchive::WriteBool(bool value)
{
    unsigned char b = value ? 1 : 0;
    return SaveTagged('b', &b, 1);
}

bool wxArchive::WriteUint8(wxUint8 value)
{
    return SaveTagged('c', &value, 1);
}

bool wxArchive::WriteUint16(wxUint16 value)
{
    unsigned char b[2];
    PutBigEndian(b, value, 2);
    return SaveTagged('w', b, 2);
}

bool wxArchive::WriteUint32(wxUint32 value)
{
    unsigned char b[4];
    PutBigEndian(b, value, 4);
    return SaveTagged('l', b, 4);
}

bool wxArchive::WriteUint64(wxUint64 value)
{
    unsigned char b[8];
    PutBigEndian(b, value, 8);
    return SaveTagged('q', b, 8);
}

bool wxArchive::WriteInt(int value)
{
    unsigned char b[5];
    b[0] = 4;
    PutBigEndian(b + 1, static_cast<wxUint32>(value), 4);
    return SaveTagged('i', b, 5);
}

bool wxArchive::WriteDouble(double value)
{
    unsigned char b[10];
    DoubleToExtended(value, b);
    return SaveTagged('d', b, 10);
}

bool wxArchive::WriteString(const std::string& value)
{
    if (!CanStore())
        return false;
    std::string buf;
    AppendRawString(buf, value);
    return SaveTagged('s', buf.data(), buf.size());
}

bool wxArchive::WriteString(const wxString& value)
{
    return WriteString(ToLatin1(value));
}

bool wxArchive::WriteString(const char* value)
{
    return WriteString(std::string(value ? value : ""));
}

bool wxArchive::WriteArrayString(const wxArrayString& value)
{
    if (!CanStore())
        return false;
    std::string buf;
    unsigned char count[4];
    PutBigEndian(count, static_cast<wxUint32>(value.GetCount()), 4);
    buf.append(reinterpret_cast<const char*>(count), 4);
    for (size_t i = 0; i < value.GetCount(); ++i)
        AppendRawString(buf, ToLatin1(value[i]));
    return SaveTagged('a', buf.data(), buf.size());
}

bool wxArchive::WriteRecord(const void* data, size_t length)
{
    if (!CanStore())
        return false;
    unsigned char b[4];
    PutBigEndian(b, static_cast<wxUint32>(length), 4);
    std::string buf(reinterpret_cast<const char*>(b), 4);
    if (length > 0)
        buf.append(static_cast<const char*>(data), length);
    return SaveTagged('r', buf.data(), buf.size());
}

// ---------------------------------------------------------------------------------------------
// Typed reads

bool wxArchive::ReadBool(bool& value)
{
    wxUint8 b = 0;
    if (!LoadTag('b') || !FinishRead(LoadRawUint8(b)))
        return false;
    value = b != 0;
    return true;
}

bool wxArchive::ReadUint8(wxUint8& value)
{
    wxUint8 v = 0;
    if (!LoadTag('c') || !FinishRead(LoadRawUint8(v)))
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint16(wxUint16& value)
{
    wxUint16 v = 0;
    if (!LoadTag('w') || !FinishRead(LoadRawUint16(v)))
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint32(wxUint32& value)
{
    wxUint32 v = 0;
    if (!LoadTag('l') || !FinishRead(LoadRawUint32(v)))
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadUint64(wxUint64& value)
{
    wxUint64 v = 0;
    if (!LoadTag('q') || !FinishRead(LoadRawUint64(v)))
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadInt(int& value)
{
    int v = 0;
    if (!LoadTag('i') || !LoadRawIntOfSize(v) || !FinishRead(true))
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadDouble(double& value)
{
    unsigned char b[10];
    if (!LoadTag('d') || !FinishRead(LoadBytes(b, 10)))
        return false;
    value = ExtendedToDouble(b);
    return true;
}

bool wxArchive::ReadString(std::string& value)
{
    std::string v;
    if (!LoadTag('s') || !FinishRead(LoadRawString(&v)))
        return false;
    value.swap(v);
    return true;
}

bool wxArchive::ReadString(wxString& value)
{
    std::string v;
    if (!ReadString(v))
        return false;
    value = FromLatin1(v);
    return true;
}

bool wxArchive::ReadArrayString(wxArrayString& value)
{
    wxUint32 count = 0;
    if (!LoadTag('a') || !FinishRead(LoadRawUint32(count)))
        return false;
    wxArrayString items;  // grows as the strings arrive
    for (wxUint32 i = 0; i < count; ++i) {
        std::string item;
        if (!FinishRead(LoadRawString(&item)))
            return false;
        items.Add(FromLatin1(item));
    }
    value = items;
    return true;
}

bool wxArchive::ReadRecord(wxMemoryBuffer& buffer)
{
    wxUint32 length = 0;
    if (!LoadTag('r') || !FinishRead(LoadRawUint32(length)))
        return false;
    std::string data;
    unsigned char chunk[kChunk];
    for (wxUint32 left = length; left > 0;) {
        size_t n = left < kChunk ? left : kChunk;
        if (!FinishRead(LoadBytes(chunk, n)))
            return false;
        data.append(reinterpret_cast<const char*>(chunk), n);
        left -= static_cast<wxUint32>(n);
    }
    if (buffer.GetBufSize() < length)
        buffer.SetBufSize(static_cast<size_t>(length) + 1024);
    if (length > 0)
        std::memcpy(buffer.GetData(), data.data(), length);
    buffer.SetDataLen(length);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Object markers

bool wxArchive::EnterObject()
{
    if (!StreamOk() || m_hasError)
        return false;
    if (m_writeMode) {
        if (CanStore()) {
            ++m_level;
            unsigned char tag = '<';
            SaveBytes(&tag, 1);
        }
        return StreamOk() && !m_hasError;
    }
    if (!CanLoad())
        return false;
    ++m_level;
    if (m_pending == '<') {
        m_pending = 0;
    } else {
        unsigned char tag = m_pending;
        m_pending = 0;
        for (;;) {
            if (tag == 0)
                tag = ReadTagByte();
            if (m_hasError || tag == '<')
                break;
            if (tag == '>') {
                RecordError(-2, "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()");
                break;
            }
            if (!SkipData(tag))
                break;
            tag = 0;
        }
    }
    return StreamOk() && !m_hasError;
}

bool wxArchive::LeaveObject()
{
    if (!StreamOk() || m_hasError)
        return false;
    if (m_writeMode ? !CanStore() : !CanLoad())
        return false;
    if (--m_level < 0) {
        RecordError(-2, "Sync Error: Level dropped below 0, too much LeaveObject() calls ?");
        return false;
    }
    if (m_writeMode) {
        unsigned char tag = '>';
        SaveBytes(&tag, 1);
        return StreamOk() && !m_hasError;
    }
    int open = 1;  // the object being left
    if (m_pending == '>')
        --open;
    else if (m_pending == '<')
        ++open;
    m_pending = 0;
    while (open > 0 && !m_hasError) {
        unsigned char tag = ReadTagByte();
        if (m_hasError)
            break;
        if (tag == '<')
            ++open;
        else if (tag == '>')
            --open;
        else if (!SkipData(tag))
            break;
    }
    return StreamOk() && !m_hasError;
}

// ---------------------------------------------------------------------------------------------
// Stream operators

wxArchive& wxArchive::operator<<(double value) { WriteDouble(value); return *this; }
wxArchive& wxArchive::operator<<(bool value) { WriteBool(value); return *this; }
wxArchive& wxArchive::operator<<(const char* value) { WriteString(value); return *this; }
wxArchive& wxArchive::operator<<(const wxArrayString& value) { WriteArrayString(value); return *this; }
wxArchive& wxArchive::operator<<(const wxString& value) { WriteString(value); return *this; }
wxArchive& wxArchive::operator<<(int value) { WriteInt(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint64 value) { WriteUint64(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint32 value) { WriteUint32(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint16 value) { WriteUint16(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint8 value) { WriteUint8(value); return *this; }
wxArchive& wxArchive::operator>>(double& value) { ReadDouble(value); return *this; }
wxArchive& wxArchive::operator>>(bool& value) { ReadBool(value); return *this; }
wxArchive& wxArchive::operator>>(wxArrayString& value) { ReadArrayString(value); return *this; }
wxArchive& wxArchive::operator>>(wxString& value) { ReadString(value); return *this; }
wxArchive& wxArchive::operator>>(int& value) { ReadInt(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint64& value) { ReadUint64(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint32& value) { ReadUint32(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint16& value) { ReadUint16(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint8& value) { ReadUint8(value); return *this; }
wxArchive& wxArchive::operator<<(const std::string& value) { WriteString(value); return *this; }
wxArchive& wxArchive::operator>>(std::string& value) { ReadString(value); return *this; }
