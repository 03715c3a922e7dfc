// What the mail program reads from the gateway and from mail files: the gateway's reply lines
// (server message, refusal, status line, upload answer, words and numbers) and a mail file's
// header (fields, continuation lines, the content type and its boundary).
#include "fuzz/fuzzroot.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/gatewaystatus.h"
#include "kelvo/transfer/mailheader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // The reply lines.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string message = CGatewayProtocol::ServerMessage(line);
        (void)CGatewayProtocol::IsRefusal(message);
        CGatewayStatus status;
        if (CGatewayProtocol::ParseStatusLine(message, status) > 5)
            std::abort();
        (void)CGatewayProtocol::IsUploadAccepted(line);
        for (int n = 0; n < 4; ++n) {
            long value = 0;
            (void)CGatewayProtocol::ParseNumber(CGatewayProtocol::Word(line, n), value);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The same bytes as a mail file.
    static const std::string path = fuzzing::FuzzRoot() + "/fuzz.Mail";
    if (!fuzzing::PutFile(path, data, size))
        std::abort();
    CMailHeader header;
    if (!header.Read(path))
        std::abort();
    size_t bytes = 0;
    for (const std::string& line : header.Lines())
        bytes += line.size();
    if (bytes > CMailHeader::MaxBytes)
        std::abort();
    for (const char* name : {"From: ", "Subject: ", "Content-Type: ", "Received: "})
        (void)header.Field(name);
    std::string boundary;
    (void)header.ContentType(boundary);
    return 0;
}
