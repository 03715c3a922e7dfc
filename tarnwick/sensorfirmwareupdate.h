// The checks and the update of the sensor firmware dialog, without its window: a ".rom" file is
// checked against the adapter (device type, product id, version questions), then the adapter's
// 16 KB image is read through the adapter device, its firmware record (and on CPU revision 3
// its version record) replaced by the file's, written back in 64-byte blocks each verified by a
// read-back, and the adapter restarted. Every refusal and failure is a message box with the
// dialog's texts (captions "File Open", "File Read", "Firmware Update").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class SensorFirmwareUpdate {
public:
    // What the utility knows of the adapter (the unit's first device).
    struct Adapter {
        uint32_t deviceNumber = 0;    // n of "\\.\USBSERIAL%03u"
        uint32_t cpuRevision = 0;
        uint32_t modelCode = 0;
        uint32_t firmwareNumber = 0;  // major x 256 + minor
        std::string firmwareVersion;  // "%d.%02d.%d"
        std::string productName;
    };

    explicit SensorFirmwareUpdate(const Adapter& adapter) : adapter_(adapter) {}

    // The file checks and questions that come before the dialog is seen; false: the dialog
    // ends with 0 (the reason was shown).
    bool CheckFile(const std::string& path, const std::string& fileName);
    const std::string& FileVersionText() const { return fileVersionText_; }
    uint32_t FileVersionNumber() const { return fileVersionNumber_; }

    // The update after the user's Update: true when the adapter took the new firmware and was
    // restarted (the dialog then ends with IDOK), false when it was refused, cancelled or failed.
    // status gets the status lines, progress the percentage after each block.
    bool Update(const std::function<void(const std::string&)>& status = nullptr,
                const std::function<void(int)>& progress = nullptr);

private:
    bool Refuse(const std::string& text);
    bool ReadFile(std::string& bytes);

    Adapter adapter_;
    std::string path_, fileName_;
    std::string fileVersionText_;
    uint32_t fileVersionNumber_ = 0;
};
