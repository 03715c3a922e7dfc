/*
 * Loads the driver against simulated adapters and reads back what it did. A test sets service
 * values, calls Load, makes an adapter, adjusts it and plugs it in, in that order; afterwards
 * Lines shows the requests the adapter saw and IdStrings unpacks the strings the driver built for
 * it.
 */
#include "driver/classic/tests/classicfixture.h"


#include <cstdio>

extern "C" {

// The TI family is not part of these tests: its adapters do not start.
NTSTATUS StartTiAdapter(PDEVICE_OBJECT)
{
    return STATUS_NOT_SUPPORTED;
}

const PORT_OPERATIONS TiSerialPortOperations = {};
const PORT_OPERATIONS TiVirtualPortOperations = {};

}  // extern "C"

void ClassicTest::Load()
{
    LoadDriver({"USB\\VID_3B29&PID_0101", "USB\\VID_3B29&PID_0107", "USB\\VID_3B29&PID_0001"});
}

std::shared_ptr<testkit::usb::SimClassicAdapter> ClassicTest::MakeAdapter(
    const testkit::usb::SimClassicAdapter::Options& options)
{
    auto a = std::make_shared<testkit::usb::SimClassicAdapter>(options);
    // The 2 at offset 770 is the version, without which ReadMfg would refuse the descriptor; the
    // port count is at 776.
    std::string d(960, '\0');
    d[770] = 2;
    d[776] = char(options.ports);
    a->SetManufacturingDescriptor(d);
    return a;
}

void ClassicTest::Plug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter, int controller,
                       const std::vector<int>& path)
{
    PlugDevice(adapter->Device(), controller, path);
}

void ClassicTest::Unplug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter)
{
    UnplugDevice(adapter->Device());
}

std::vector<std::string> ClassicTest::Lines(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter,
                                            const std::string& prefix)
{
    return adapter->Device()->Trace().Lines(prefix);
}

std::vector<std::u16string> ClassicTest::IdStrings(int adapterNumber)
{
    std::vector<std::u16string> out;
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(adapterNumber);
    if (!ext)
        return out;
    PVOID block = nullptr;
    ULONG length = 0;
    if (!NT_SUCCESS(ClassicGetIdString(ext, &block, &length)))
        return out;
    const UCHAR* b = static_cast<const UCHAR*>(block);
    USHORT count;
    memcpy(&count, b, 2);
    ULONG pos = 2;
    // The block is a 16-bit count, then UTF-16 strings each ended by two zero bytes. An empty
    // string is just its terminator and still counts.
    for (USHORT i = 0; i < count && pos + 1 < length; i++) {
        std::u16string s;
        while (pos + 1 < length && (b[pos] || b[pos + 1])) {
            s += char16_t(b[pos] | (b[pos + 1] << 8));
            pos += 2;
        }
        pos += 2;
        out.push_back(s);
    }
    // An unterminated last string would put pos two bytes past length.
    EXPECT_EQ(pos, length) << "the block's length is that of its strings";
    ExFreePool(block);
    return out;
}
