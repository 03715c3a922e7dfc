// Sensor firmware files (".rom") and the sensor adapter's 16 KB memory image share one layout:
// at most 0x4000 bytes; an optional 2-byte header (first byte "R" or 0x10) before the records;
// records one after another, each a type byte, a little-endian 16-bit data length n, n data
// bytes and a check byte, so n + 4 bytes in all. A record, an item or a descriptor is used only
// when it lies wholly within the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RomImage {
public:
    static const size_t kMaxSize = 0x4000;

    // Offset of the first record of type, or -1 when there is none (or when the chain leaves
    // the bytes before it comes).
    static long FindRomRecord(const uint8_t* image, size_t size, uint8_t type);
    // The data length n of the record at offset.
    static size_t RecordLength(const uint8_t* image, long record);
    // Offset of item index of the type-5 record at record (items from record offset 4 on, each
    // beginning with its own length, lengths adding up to no more than n), or -1.
    static long FindRecordItem(const uint8_t* image, size_t size, long record, int index);
    // The device type name of the USB string descriptor at item (its characters; a character
    // of 256 or more gives its high byte, and "Unknown" goes before such a first character).
    static std::string DescriptorText(const uint8_t* image, size_t size, long item);
    // Two bytes at record offsets 4 and 5 (a version: major, minor), when the record holds
    // them.
    static bool RecordVersion(const uint8_t* image, long record, int& major, int& minor);

    // Reads up to kMaxSize bytes of a file. False when it cannot be opened.
    static bool ReadFile(const std::string& path, std::string& bytes);
};
