/*
 * Replaces the firmware in a sensor adapter by patching a copy of its memory and writing that copy
 * back. CheckFile runs first: it judges the file against the adapter and stores the path, names
 * and version that Update relies on. Update reads the file again, reads the adapter's image, swaps
 * in the file's records in memory, then writes and verifies block by block and resets the device.
 * The adapter is first changed in the write loop, so a refusal before that leaves its memory as it
 * was. Which record types count depends on the CPU revision.
 */
#include "tarnwick/sensorfirmwareupdate.h"

#include "driver/frame/usbserialioctl.h"
#include "platform/mfc/messagebox.h"
#include "tarnwick/devicelink.h"
#include "tarnwick/romimage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const char kCaption[] = "Firmware Update";
// Must divide the image size exactly: 0x4000 / 64 = 256 blocks, with no remainder left to write.
const uint32_t kBlock = 64;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters and still ends in a null.
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

bool Ask(const std::string& text)
{
    // Cancel is the default button, so pressing Enter without reading declines; anything but OK
    // counts as no.
    return AfxShowMessageBox(text.c_str(), kCaption, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, nullptr) ==
           IDOK;
}

}  // namespace

// The result is false in every case, so that callers can show the reason and leave in one return
// statement.
bool SensorFirmwareUpdate::Refuse(const std::string& text)
{
    AfxShowMessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR, nullptr);
    return false;
}

// Up to 16 KB of the file, with the open and read failures of both readings.
bool SensorFirmwareUpdate::ReadFile(std::string& bytes)
{
    const char* file = fileName_.c_str();
    const char* product = adapter_.productName.c_str();
    if (!RomImage::ReadFile(path_, bytes)) {
        AfxShowMessageBox(Format("Unable to open firmware file: %s!\n\nUnable to update %s firmware with this file.",
                                 file, product)
                              .c_str(),
                          "File Open", MB_OK | MB_ICONERROR, nullptr);
        return false;
    }
    // A file that opens but yields no bytes is treated as a read failure, so callers have at least
    // one byte to work on.
    if (bytes.empty()) {
        AfxShowMessageBox(Format("Unable to read from firmware file: %s!\n\nUnable to update %s firmware with this file.",
                                 file, product)
                              .c_str(),
                          "File Read", MB_OK | MB_ICONERROR, nullptr);
        return false;
    }
    return true;
}

bool SensorFirmwareUpdate::CheckFile(const std::string& path, const std::string& fileName)
{
    // Stored before the first check because ReadFile and the later Update take the path and name
    // from these members.
    path_ = path;
    fileName_ = fileName;
    const char* file = fileName_.c_str();
    const char* product = adapter_.productName.c_str();
    std::string bytes;
    if (!ReadFile(bytes))
        return false;
    const uint8_t* image = Bytes(bytes);
    size_t size = bytes.size();

    long descriptors = RomImage::FindRomRecord(image, size, 5);
    // A missing type 5 record gives -1, which FindRecordItem hands on as -1, so the single test
    // below covers both cases. Index 2 is the third item.
    long item = RomImage::FindRecordItem(image, size, descriptors, 2);
    if (item < 0)
        return Refuse(Format("Unable to determine the Device Type in file: %s!\n\nUnable to update %s firmware with this file.",
                             file, product));
    std::string deviceType = RomImage::DescriptorText(image, size, item);
    long productRecord = RomImage::FindRomRecord(image, size, 1);
    // Data starts at record offset 4, so six data bytes reach offset 9, the byte compared below.
    // With fewer, that read would fall outside the data.
    if (productRecord < 0 || RomImage::RecordLength(image, productRecord) < 6)
        return Refuse(Format("Unable to determine the Product ID in file: %s!\n\nUnable to update %s firmware with this file.",
                             file, product));
    // Just the low byte of the model code takes part: a code of 0x0123 matches a file byte of
    // 0x23.
    if (image[productRecord + 9] != (adapter_.modelCode & 0xFF)) {
        // A file for another model is refused outright except on CPU revision 3, where the user
        // may insist.
        if (adapter_.cpuRevision != 3)
            return Refuse(Format("The file you have selected '%s' is meant for a %s.\n\nThis firmware is incompatible "
                                 "with your %s!\nThe firmware update will not be attempted.",
                                 file, deviceType.c_str(), product));
        if (!Ask(Format("The file you have selected '%s' is meant for a %s.\n\nAre you sure that you want to update "
                        "your %s\nwith %s firmware?\n\nIf you are sure that you wish to proceed with the update,\nthen "
                        "click the OK button to continue, otherwise click Cancel.",
                        file, deviceType.c_str(), product, deviceType.c_str())))
            return false;
    }

    // The version sits in record 21 on CPU revision 3; on other revisions it is the first two data
    // bytes of record 242, the firmware record that Update copies.
    long version = RomImage::FindRomRecord(image, size, adapter_.cpuRevision == 3 ? 21 : 242);
    int major = 0, minor = 0;
    if (!RomImage::RecordVersion(image, version, major, minor))
        return Refuse(Format("Unable to determine firmware version in file: %s!\n\nUnable to update %s firmware with this file.",
                             file, product));
    fileVersionText_ = Format("%d.%02d.%d", major, minor, 0);
    // Major 2 and minor 5 give 2 * 256 + 5 = 517, shown as "2.05.0". Both parts are single bytes,
    // so comparing these numbers orders versions by major, then minor. The adapter's
    // firmwareNumber has to be built the same way.
    fileVersionNumber_ = uint32_t(major * 256 + minor);

    const char* current = adapter_.firmwareVersion.c_str();
    const char* offered = fileVersionText_.c_str();
    // An older or equal version needs the user's consent; a newer one passes without a question.
    if (fileVersionNumber_ < adapter_.firmwareNumber)
        return Ask(Format("Your %s currently contains firmware version: %s, and you have\nselected the file '%s' which "
                          "contains firmware version: %s.\n\nIf you are sure that you wish to downgrade your %s "
                          "firmware then\nclick the OK button to continue, otherwise click Cancel.",
                          product, current, file, offered, product));
    if (fileVersionNumber_ == adapter_.firmwareNumber)
        return Ask(Format("Your %s currently contains firmware version: %s, and you have\nselected the file '%s' which "
                          "contains firmware version: %s.\n\nYour %s is already running this firmware version.\n\nIf "
                          "you want to continue with the update click the OK button, otherwise click Cancel.",
                          product, current, file, offered, product));
    return true;
}

bool SensorFirmwareUpdate::Update(const std::function<void(const std::string&)>& status,
                                  const std::function<void(int)>& progress)
{
    // The status callback may be empty, and calling an empty std::function would throw.
    auto say = [&](const std::string& line) {
        if (status)
            status(line);
    };
    const char* product = adapter_.productName.c_str();
    // Asked before the file or the device is opened, so Cancel has nothing to undo.
    if (!Ask(Format("Are you sure that you wish to update the %s firmware from version %s to version %s?\n\nClick the "
                    "OK button to continue, otherwise click the Cancel button to exit.",
                    product, adapter_.firmwareVersion.c_str(), fileVersionText_.c_str())))
        return false;

    say(Format("Firmware Update Status: Importing firmware file %s", fileName_.c_str()));
    std::string file;
    if (!ReadFile(file))
        return false;
    const uint8_t* fileBytes = Bytes(file);

    say(Format("Firmware Update Status: Commencing handshake with %s", product));
    char name[40];
    // Device number 7 gives the name ending in USBSERIAL007; numbers above 999 simply take more
    // digits.
    snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03u", adapter_.deviceNumber);
    std::unique_ptr<DeviceLink> device = DeviceLink::Open(name);
    if (!device)
        return Refuse(Format("Unable to open a handle to your %s!\n\nUnable to update firmware at this time.", product));
    const std::string noAccess = Format("Unable to access the %s firmware!\n\nUnable to update firmware at this time.", product);

    // The whole image: a memory block of address 0 and length 0x4000.
    std::vector<uint8_t> block(8 + RomImage::kMaxSize, 0);
    uint32_t header[2] = {0, uint32_t(RomImage::kMaxSize)};
    // A memory request starts with two 32-bit values, address and length, and the data follows at
    // offset 8. The same buffer carries the request out and the reply back.
    memcpy(block.data(), header, 8);
    uint32_t got = 0;
    if (!device->Control(IOCTL_USBSERIAL_READ_MEMORY, block.data(), uint32_t(block.size()), block.data(),
                         uint32_t(block.size()), &got))
        return Refuse(noAccess);
    uint32_t length;
    memcpy(&length, block.data() + 4, 4);
    // Only what the adapter returned counts as its image.
    size_t imageSize = length;
    if (imageSize > RomImage::kMaxSize)
        imageSize = RomImage::kMaxSize;
    // The reply's own length field is not enough: got counts the header too, so 0x1008 bytes
    // received allow an image of at most 0x1000. Under 8 bytes the subtraction would wrap, hence
    // the separate case.
    if (got < 8)
        imageSize = 0;
    else if (imageSize > got - 8)
        imageSize = got - 8;
    uint8_t* image = block.data() + 8;

    bool revision3 = adapter_.cpuRevision == 3;
    long imageVersion = -1, fileVersion = -1;
    if (revision3) {
        imageVersion = RomImage::FindRomRecord(image, imageSize, 21);
        fileVersion = RomImage::FindRomRecord(fileBytes, file.size(), 21);
        if (fileVersion < 0)
            return Refuse(Format("Unable to determine firmware version in file: %s!\n\nUnable to update %s firmware "
                                 "with this file.",
                                 fileName_.c_str(), product));
        // An adapter without a version record of its own cannot take one.
        if (imageVersion < 0)
            return Refuse(noAccess);
    }
    // On CPU revision 3 the firmware is record 7 on both sides; otherwise the adapter's record 2
    // is replaced by the file's record 242.
    long imageRecord = RomImage::FindRomRecord(image, imageSize, revision3 ? 7 : 2);
    if (imageRecord < 0)
        return Refuse(noAccess);
    long fileRecord = RomImage::FindRomRecord(fileBytes, file.size(), revision3 ? 7 : 242);
    if (fileRecord < 0)
        return Refuse(Format("Unable to access the %s firmware file!\n\nUnable to update firmware at this time.",
                             fileName_.c_str()));
    // The copy below includes the type byte. On CPU revision 2 it is changed from 242 to 2 first,
    // so that the next search for record 2 in the adapter finds the new firmware. Writing one byte
    // does not move the string's storage, so fileBytes stays valid.
    if (adapter_.cpuRevision == 2)
        file[size_t(fileRecord)] = 2;
    const std::string mismatch =
        "There is a mismatch in the size of the firmware image to be updated!\n\nUnable to update firmware at this time.";
    size_t n = RomImage::RecordLength(fileBytes, fileRecord);
    // Equal lengths keep the records that follow at their old offsets; a longer record would
    // overwrite its neighbour, and a shorter one would break the chain.
    if (n != RomImage::RecordLength(image, imageRecord))
        return Refuse(mismatch);
    // Checked before either copy is made, so both records are replaced or neither is.
    if (revision3 && RomImage::RecordLength(fileBytes, fileVersion) != RomImage::RecordLength(image, imageVersion))
        return Refuse(mismatch);
    // Each record copy takes the record itself, n + 4 bytes.
    memcpy(image + imageRecord, fileBytes + fileRecord, n + 4);
    if (revision3)
        memcpy(image + imageVersion, fileBytes + fileVersion, RomImage::RecordLength(fileBytes, fileVersion) + 4);

    say(Format("Firmware Update Status: Updating %s firmware", product));
    const std::string failed = Format("An error occured while updating the %s firmware!\n\nThe firmware update has "
                                      "failed, please contact a technical support representative.",
                                      product);
    // All 256 blocks are written in address order, the unchanged ones too. The first failure ends
    // the loop, and the blocks before it keep their new contents.
    for (uint32_t k = 0; k < RomImage::kMaxSize / kBlock; k++) {
        uint32_t address = k * kBlock;
        uint8_t out[8 + kBlock], back[8 + kBlock] = {};
        uint32_t head[2] = {address, kBlock};
        memcpy(out, head, 8);
        memcpy(out + 8, image + address, kBlock);
        if (!device->Control(IOCTL_USBSERIAL_WRITE_MEMORY, out, sizeof out, nullptr, 0, &got))
            return Refuse(failed);
        // The read-back request reuses the address and length of the write. A reply under 72 bytes
        // fails even if the bytes that came match, since back was zeroed and could equal a block
        // of zeros.
        memcpy(back, head, 8);
        if (!device->Control(IOCTL_USBSERIAL_READ_MEMORY, back, sizeof back, back, sizeof back, &got) ||
            got < sizeof back || memcmp(back + 8, image + address, kBlock) != 0)
            return Refuse(failed);
        if (progress)
            progress(int(k * 100 / (RomImage::kMaxSize / kBlock)));
    }

    say(Format("Firmware Update Status: Resetting %s", product));
    // A failed reset makes the whole update a failure, although every block has been written and
    // verified by now.
    if (!device->Control(IOCTL_USBSERIAL_RESET_DEVICE, nullptr, 0, nullptr, 0, &got)) {
        say("Firmware Update Status: Firmware update failed!");
        return Refuse(Format("Unable to reset the %s to finish the firmware update process.\n\nThe firmware update has "
                             "failed, please contact a technical support representative.",
                             product));
    }
    // Drops the link to the adapter before the message box below waits for the user.
    device.reset();
    say("Firmware Update Status: Firmware update successful!");
    AfxShowMessageBox(Format("Your %s firmware has been successfully updated to version: %s", product,
                             fileVersionText_.c_str())
                          .c_str(),
                      kCaption, MB_OK | MB_ICONINFORMATION, nullptr);
    return true;
}
