/*
 * Finds records, items, text and version numbers in a firmware image by offset, copying nothing
 * but the results. FindRomRecord walks the record chain, and the offset it gives is what the other
 * lookups take; -1 passes through them as "not found". RecordLength and RecordVersion take no
 * size, so they need an offset that FindRomRecord has already checked.
 */
#include "tarnwick/romimage.h"

#include <cstdio>

long RomImage::FindRomRecord(const uint8_t* image, size_t size, uint8_t type)
{
    if (size > kMaxSize)
        size = kMaxSize;
    if (!image || size == 0)
        return -1;
    size_t at = (image[0] == 0x52 || image[0] == 0x10) ? 2 : 0;
    while (at + 3 <= size) {
        // A record at 2 with n = 6 ends at 2 + 6 + 4 = 12, where the next begins. The 4 moves the
        // walk on even when n is 0.
        size_t end = at + RecordLength(image, long(at)) + 4;
        if (end > size)
            return -1;
        if (image[at] == type)
            return long(at);
        at = end;
    }
    return -1;
}

size_t RomImage::RecordLength(const uint8_t* image, long record)
{
    return size_t(image[record + 1]) | (size_t(image[record + 2]) << 8);
}

long RomImage::FindRecordItem(const uint8_t* image, size_t size, long record, int index)
{
    if (record < 0 || index < 0)
        return -1;
    size_t n = RecordLength(image, record);
    if (size_t(record) + n + 4 > size)
        return -1;
    size_t at = size_t(record) + 4, total = 0;
    for (int i = 0;; i++) {
        if (at >= size_t(record) + n + 4)
            return -1;
        size_t length = image[at];
        total += length;
        // A zero length would keep the walk on the same item for ever.
        if (length == 0 || total > n)
            return -1;
        if (i == index)
            return long(at);
        at += length;
    }
}

std::string RomImage::DescriptorText(const uint8_t* image, size_t size, long item)
{
    std::string text;
    if (item < 0 || size_t(item) >= size)
        return text;
    size_t length = image[item];
    if (size_t(item) + length > size)
        length = size - size_t(item);
    // A length of 10 gives 10 / 2 - 1 = 4 characters after the two leading bytes; 0 or 1 gives
    // none instead of wrapping below zero.
    size_t count = length / 2 >= 1 ? length / 2 - 1 : 0;
    for (size_t k = 0; k < count; k++) {
        size_t at = size_t(item) + 2 + 2 * k;
        unsigned c = image[at] | (unsigned(image[at + 1]) << 8);
        if (c == 0)
            break;
        if (c < 256) {
            text += char(c);
        } else {
            if (k == 0)
                text = "Unknown";
            text += char(c >> 8);
        }
    }
    return text;
}

bool RomImage::RecordVersion(const uint8_t* image, long record, int& major, int& minor)
{
    if (record < 0 || RecordLength(image, record) < 2)
        return false;
    major = image[record + 4];
    minor = image[record + 5];
    return true;
}

bool RomImage::ReadFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.resize(kMaxSize);
    size_t n = fread(&bytes[0], 1, kMaxSize, f);
    fclose(f);
    bytes.resize(n);
    return true;
}
