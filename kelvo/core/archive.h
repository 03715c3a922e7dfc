// wxArchive: the typed binary serializer of the program's data files ("xsubacc.dat", "xfile.dat",
// the restart map, the mail-robot state, the outgoing address list).
//
// A stream starts with a header (raw string) and a version (raw unsigned 32-bit), followed by a
// flat sequence of values, each a one-byte tag and its payload. Integers are big-endian; strings
// are a 32-bit count and one 16-bit unit per byte (the byte sign-extended); doubles are the
// 80-bit extended format. The archive borrows its stream and never closes it.
//
// Failures are not exceptions: the first error is kept (GetLastErrorText), reported once through
// wxLogSysError, and every later operation of the archive fails quietly.
#ifndef KELVO_CORE_ARCHIVE_H
#define KELVO_CORE_ARCHIVE_H

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

class wxArchive {
public:
    // Reading: reads and checks the start of the stream. Version 0 and the empty header accept
    // anything.
    wxArchive(wxInputStream& stream, wxUint32 version = 0, const wxString& header = wxEmptyString);
    // Writing: writes the start of the stream.
    wxArchive(wxOutputStream& stream, wxUint32 version, const wxString& header = wxEmptyString);
    virtual ~wxArchive();

    wxArchive(const wxArchive&) = delete;
    wxArchive& operator=(const wxArchive&) = delete;

    // The stream operators; each returns the archive and discards the success of the call.
    virtual wxArchive& operator<<(double value);
    virtual wxArchive& operator<<(bool value);
    virtual wxArchive& operator<<(const char* value);  // a null pointer writes ""
    virtual wxArchive& operator<<(const wxArrayString& value);
    virtual wxArchive& operator<<(const wxString& value);
    virtual wxArchive& operator<<(int value);
    virtual wxArchive& operator<<(wxUint64 value);
    virtual wxArchive& operator<<(wxUint32 value);
    virtual wxArchive& operator<<(wxUint16 value);
    virtual wxArchive& operator<<(wxUint8 value);
    virtual wxArchive& operator>>(double& value);
    virtual wxArchive& operator>>(bool& value);
    virtual wxArchive& operator>>(wxArrayString& value);
    virtual wxArchive& operator>>(wxString& value);
    virtual wxArchive& operator>>(int& value);
    virtual wxArchive& operator>>(wxUint64& value);
    virtual wxArchive& operator>>(wxUint32& value);
    virtual wxArchive& operator>>(wxUint16& value);
    virtual wxArchive& operator>>(wxUint8& value);
    // Byte strings as they are (a std::string would otherwise pass through wxString's locale).
    wxArchive& operator<<(const std::string& value);
    wxArchive& operator>>(std::string& value);

    // Read mode: the stream reports its end (only after a read came back with nothing).
    // Write mode: always false.
    bool Eof() const;

    // Open and no error recorded.
    bool IsOk() const { return m_open && !m_hasError; }
    // 0 while all is well, -1 after a read past the end, -2 after any other error.
    int GetErrorCode() const { return m_errorCode; }
    // The message of the first error ("" when there is none).
    const wxString& GetLastErrorText() const { return m_lastError; }
    // The version written, or the version found in the stream.
    wxUint32 GetVersion() const { return m_version; }

    // Typed writes: true when the stream is good and no error is recorded.
    bool WriteBool(bool value);
    bool WriteUint8(wxUint8 value);
    bool WriteUint16(wxUint16 value);
    bool WriteUint32(wxUint32 value);
    bool WriteUint64(wxUint64 value);
    bool WriteInt(int value);
    bool WriteDouble(double value);
    bool WriteString(const std::string& value);  // bytes as they are
    bool WriteString(const wxString& value);     // Latin-1
    bool WriteString(const char* value);
    bool WriteArrayString(const wxArrayString& value);
    bool WriteRecord(const void* data, size_t length);

    // Typed reads: the out value is assigned only on success and left untouched otherwise.
    bool ReadBool(bool& value);
    bool ReadUint8(wxUint8& value);
    bool ReadUint16(wxUint16& value);
    bool ReadUint32(wxUint32& value);
    bool ReadUint64(wxUint64& value);
    bool ReadInt(int& value);
    bool ReadDouble(double& value);
    bool ReadString(std::string& value);
    bool ReadString(wxString& value);  // Latin-1
    bool ReadArrayString(wxArrayString& value);
    // The buffer grows to the record's length plus 1,024 bytes when it is too small; its data
    // length becomes the record's length.
    bool ReadRecord(wxMemoryBuffer& buffer);

    // Object markers: '<' and '>' around a group of values. Reading skips whatever an older or
    // newer writer put inside an object that this reader does not know.
    bool EnterObject();
    bool LeaveObject();

    // The 80-bit extended encoding of a double (big-endian, as AIFF stores its sample rate).
    static void DoubleToExtended(double value, unsigned char bytes[10]);
    static double ExtendedToDouble(const unsigned char bytes[10]);

private:
    void Reset();
    void OpenForReading(wxUint32 version, const wxString& header);
    void OpenForWriting();
    void RecordError(int code, const wxString& message);
    void RecordEndOfStream();
    bool StreamOk() const;

    bool CanStore();
    bool CanLoad();
    bool LoadTag(unsigned char tag);
    bool SkipData(unsigned char tag);
    unsigned char ReadTagByte();
    bool SkipBytes(wxUint64 count);
    bool FinishRead(bool complete);

    bool SaveBytes(const void* data, size_t length);
    bool SaveTagged(unsigned char tag, const void* payload, size_t length);
    bool SaveRawUint32(wxUint32 value);
    void AppendRawString(std::string& out, const std::string& value) const;
    bool SaveRawString(const std::string& value);

    bool LoadBytes(void* data, size_t length);
    bool LoadRawUint8(wxUint8& value);
    bool LoadRawUint16(wxUint16& value);
    bool LoadRawUint32(wxUint32& value);
    bool LoadRawUint64(wxUint64& value);
    bool LoadRawString(std::string* value);  // null: skip
    bool LoadRawIntOfSize(int& value);

    int m_errorCode;
    wxString m_lastError;
    wxString m_header;
    wxUint32 m_version;
    bool m_open;
    bool m_writeMode;
    wxOutputStream* m_out;
    wxInputStream* m_in;
    int m_level;
    unsigned char m_pending;  // '<', '>' or 0
    bool m_hasError;
};

#endif
