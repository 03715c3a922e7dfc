// The pieces of a multipart/mixed message with a text part and base64 file attachments. The
// caller writes, in this order: its own header lines, AppendHeaders(), the line
// "\n\nThis is a multi-part message in MIME format.\n\n", AppendTextPart(), the message text,
// then per file AppendAttachmentHeader() and AppendFileBase64(), and last AppendEnd().
// Lines end with "\n", as in the stored mail files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMIME {
public:
    // The boundary carries the current time in seconds since 1970.
    CMIME();
    // The boundary carries the given time (-1 when it does not fit a signed 32-bit number).
    explicit CMIME(int64_t secondsSince1970);
    virtual ~CMIME() = default;

    const std::string& GetBoundary() const { return m_boundary; }

    std::string AppendHeaders() const;
    std::string AppendTextPart() const;
    // name: the file's name without its folder.
    std::string AppendAttachmentHeader(const std::string& name) const;
    // The whole file in base64 followed by "\n\n". Throws an int: -1 when the file cannot be
    // read, -2 when no memory for its bytes can be had, -3 when none for the encoded text.
    std::string AppendFileBase64(const std::string& path) const;
    std::string AppendEnd() const;

    // Standard base64 with a line feed after every 76 characters. Throws std::bad_alloc when
    // no memory can be had.
    static std::string Base64Encode(const unsigned char* bytes, size_t length);

private:
    std::string m_boundary;
};
