// The sensor firmware file and the sensor adapter's memory image, as the adapter utility reads them.
#include "tarnwick/romimage.h"

#include <cstdint>
#include <string>

// Looks for a record of each type from 0 to 7 in the input and, where one is found, reads its
// length, version and item texts. The results are dropped; the reads themselves are the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Longer input is cut to the limit, not rejected.
    if (size > RomImage::kMaxSize)
        size = RomImage::kMaxSize;
    for (int type = 0; type < 8; ++type) {
        long record = RomImage::FindRomRecord(data, size, static_cast<uint8_t>(type));
        if (record < 0)
            continue;
        (void)RomImage::RecordLength(data, record);
        int major = 0, minor = 0;
        (void)RomImage::RecordVersion(data, record, major, minor);
        for (int index = 0; index < 8; ++index) {
            long item = RomImage::FindRecordItem(data, size, record, index);
            // The first missing item ends the record's walk.
            if (item < 0)
                break;
            (void)RomImage::DescriptorText(data, size, item);
        }
    }
    return 0;
}
