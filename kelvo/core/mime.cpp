/*
 * Builds the pieces of a mail message with attachments and returns each as a string, writing
 * nothing out itself. The boundary made in the constructor is the only state and ties the pieces
 * together: the headers announce it, each part header opens with it and the end piece closes it.
 * One object must therefore serve a whole message, since a second one may carry another boundary.
 */
#include "kelvo/core/mime.h"

#include <cstdio>
#include <ctime>
#include <new>

CMIME::CMIME() : CMIME(static_cast<int64_t>(std::time(nullptr))) {}

CMIME::CMIME(int64_t secondsSince1970)
{
    // The range check keeps the cast exact where long has 32 bits: 2147483647 is kept, 2147483648
    // becomes -1.
    long value = (secondsSince1970 > INT32_MAX || secondsSince1970 < INT32_MIN) ? -1 : static_cast<long>(secondsSince1970);
    char text[64];
    std::snprintf(text, sizeof text, "kelvo-bndry1.%ld", value);
    m_boundary = text;
}

std::string CMIME::AppendHeaders() const
{
    return "MIME-Version: 1.0\nContent-type: multipart/mixed; boundary=\"" + m_boundary + "\"\n";
}

std::string CMIME::AppendTextPart() const
{
    return "--" + m_boundary + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n";
}

std::string CMIME::AppendAttachmentHeader(const std::string& name) const
{
    return "--" + m_boundary + "\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\nContent-disposition: attachment; filename=\"" + name + "\"\nContent-transfer-encoding: base64\n\n";
}

std::string CMIME::AppendFileBase64(const std::string& path) const
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw -1;
    std::string bytes;
    try {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        throw -2;
    }
    // fread returns 0 both at the end of the file and on an error, so the error flag decides, and
    // it must be read before fclose ends the stream.
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError)
        throw -1;
    try {
        return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "\n\n";
    } catch (const std::bad_alloc&) {
        throw -3;
    }
}

std::string CMIME::AppendEnd() const
{
    return "--" + m_boundary + "--\n";
}

std::string CMIME::Base64Encode(const unsigned char* bytes, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters per started group of three bytes: 58 bytes give 80 characters and one line
    // feed, and 82 are reserved.
    const size_t chars = (length + 2) / 3 * 4;
    std::string out;
    out.reserve(chars + chars / 76 + 1);
    size_t lineLength = 0;
    auto put = [&](char c) {
        out += c;
        if (++lineLength == 76) {
            out += '\n';
            lineLength = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    // One byte left fills two characters, the low four bits of the second being zero: "M" (77)
    // gives indexes 19 and 16, hence "TQ==".
    if (length - i == 1) {
        unsigned v = bytes[i] << 16;
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (length - i == 2) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put('=');
    }
    return out;
}
