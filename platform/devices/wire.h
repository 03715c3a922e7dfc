// The driver host's socket protocol, spoken by this layer (the client) and by tarnser-host.
//
// A connection is a stream of messages, each a header of five 32-bit words in the machine's
// order followed by its payload:
//   request:  size (of what follows the size word), id, operation, argument a, argument b, payload
//   reply:    size, id (the request's), status (an NTSTATUS), information, 0, payload
// A connection starts with Open (the payload is the name, "\\.\X"), which when it succeeds
// makes the connection the file until its Close, a host command (Command, the payload is the
// command's text), a query or definition of a DOS device name, or a watch (Watch): the host
// answers it, then sends a notice whenever an adapter arrives or goes, until the client closes
// the connection; a notice is a reply with id 0, the event (0x8000 arrival, 0x8004 removal) in
// place of the status and the adapter's name as payload. After an answered command or query, a
// failed Open or a file's Close the connection takes the next of these requests, so a client
// keeps one connection for them. On a file connection the requests may overlap: each is
// answered when it is done, by its id. Closing the connection closes the file; requests still
// running are cancelled first. A host that serves as many connections as it takes answers a new
// one with a reply of id 0 and STATUS_INSUFFICIENT_RESOURCES, and closes it.
#pragma once

#include <cstdint>
#include <string>

namespace platform::devices::wire {

enum Operation : uint32_t {
    kOpen = 1,
    kClose = 2,
    kControl = 3,  // a = control code, b = output length, payload = input
    kRead = 4,     // a = length
    kWrite = 5,    // payload = bytes
    kFlush = 6,
    kCommand = 16, // payload = command text; reply payload = answer text
    kWatch = 17,   // notices follow (see above)
    kQueryDosDevice = 18,   // payload = DOS device name ("COM9"); reply payload = its target
    kDefineDosDevice = 19,  // a = DefineDosDevice flags, payload = name, NUL, raw target
};

// The events of notices, as WM_DEVICECHANGE gives them.
const uint32_t kNoticeArrival = 0x8000u;
const uint32_t kNoticeRemoval = 0x8004u;

// Bounds of what either side takes: a larger message ends the connection.
const uint32_t kMaxPayload = 64u << 20;

struct Message {
    uint32_t id = 0;
    uint32_t op = 0;  // the status in a reply
    uint32_t a = 0;   // the information in a reply
    uint32_t b = 0;
    std::string payload;
};

// A connection to the host's socket at path (close-on-exec, blocking); -1 when no host answers.
int Connect(const std::string& path);
// The bytes of a message on the wire (header and payload).
std::string Encode(const Message& message);
// Writes a whole message (MSG_NOSIGNAL); false when the peer is gone.
bool Send(int fd, const Message& message);
// Reads a whole message; false at the end of the stream, on an error or a message over the bounds.
bool Receive(int fd, Message& message);
// Takes the first message from the front of bytes read ahead: 1 when one was whole (it is
// removed from bytes), 0 when more bytes are needed, -1 when the bytes are no message (a size
// out of the bounds).
int Decode(std::string& bytes, Message& message);

// The statuses the host itself answers with (NTSTATUS values).
const uint32_t kStatusSuccess = 0x00000000u;
const uint32_t kStatusInvalidParameter = 0xC000000Du;
const uint32_t kStatusNoSuchDevice = 0xC000000Eu;
const uint32_t kStatusInvalidDeviceRequest = 0xC0000010u;
const uint32_t kStatusObjectNameNotFound = 0xC0000034u;
const uint32_t kStatusDeviceNotConnected = 0xC000009Du;
const uint32_t kStatusCancelled = 0xC0000120u;
const uint32_t kStatusInsufficientResources = 0xC000009Au;

}  // namespace platform::devices::wire
