/*
 * Runs device updates on worker threads and lets other threads follow them through the status
 * record. StartDeviceUpdate resets the record and starts DeviceWorkerProc, which runs the engine
 * with DeviceProgress as its callback and stores the result last. A result of -1 means still
 * running; TakeProgressSnapshot and AbortAndWait depend on that, so a start must end in some other
 * value even when it fails. AbortFlag is common to all devices and is not cleared here, so an
 * update started after a cancel gets no further than its first progress report.
 */
#include "tolvimar/flashdevice.h"

#include "tolvimar/flashengine.h"

#include <chrono>
#include <system_error>

std::atomic<bool> AbortFlag{false};

namespace {

std::atomic<bool> g_startFails{false};

}  // namespace

void SetWorkerStartFailsForTests(bool fails)
{
    g_startFails = fails;
}

CFlashDevice::CFlashDevice(const std::string& name, unsigned rate) : m_name(name), m_rate(rate)
{
}

CFlashDevice::~CFlashDevice()
{
    // A std::thread destroyed while joinable terminates the program. AbortFlag is not set here, so
    // destroying a device in mid-update blocks until the engine returns.
    Join();
}

std::string CFlashDevice::ShortName() const
{
    // Drops the four characters "\\.\"; the size test keeps substr from throwing on a shorter
    // name.
    return m_name.size() > 4 ? m_name.substr(4) : std::string();
}

int CFlashDevice::Result()
{
    std::lock_guard<std::mutex> lock(m_status.mutex);
    return m_status.result;
}

void CFlashDevice::Join()
{
    // False before a start and after a join, so Join may be called repeatedly.
    if (m_thread.joinable())
        m_thread.join();
}

bool StartDeviceUpdate(CFlashDevice* device, const std::string& hexPath, bool bootCode)
{
    device->Join();  // a device is updated once; never drop a thread that still runs
    {
        std::lock_guard<std::mutex> lock(device->m_status.mutex);
        // No engine event is numbered 0, so the first report always differs from this record and
        // is stored.
        device->m_status.lastEvent = 0;
        device->m_status.lastValue = 0;
        device->m_status.lastData = 0;
        device->m_status.text = "     ";
        device->m_status.result = -1;
    }
    // Written without the mutex, which is enough because the worker does not exist yet; starting
    // the thread makes them visible to it.
    device->m_hexPath = hexPath;
    device->m_bootCode = bootCode;
    try {
        // Throws what std::thread throws when it cannot start, so tests take the same catch path.
        if (g_startFails)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        device->m_thread = std::thread(DeviceWorkerProc, device);
        return true;
    } catch (const std::system_error&) {
        // Without a worker nobody would ever set the result, and the progress page and a
        // cancel would wait for it for ever.
        std::lock_guard<std::mutex> lock(device->m_status.mutex);
        device->m_status.result = DEVICE_NOT_STARTED;
        return false;
    }
}

void DeviceWorkerProc(CFlashDevice* device)
{
    int result = FLASH_PORT_OPEN_FAILED;
    if (device->m_portInRange)
        result = FlashDevice(device->m_name.c_str(), device->m_hexPath.c_str(),
                             device->m_bootCode, &device->m_rate, DeviceProgress, device);
    // Locked only after the engine has returned: DeviceProgress takes this mutex during the run,
    // and holding it across the call would deadlock.
    std::lock_guard<std::mutex> lock(device->m_status.mutex);
    device->m_status.result = result;
}

bool DeviceProgress(void* status, int event, int value, intptr_t data)
{
    CFlashDevice* device = static_cast<CFlashDevice*>(status);
    DeviceStatus& s = device->m_status;
    // Only this worker writes these three, so it may compare them without the mutex.
    if (event == s.lastEvent && value == s.lastValue && data == s.lastData)
        return !AbortFlag;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lastEvent = event;
        s.lastValue = value;
        s.lastData = data;
        switch (event) {
        case FLASH_EVENT_SLOW_POLL: s.text = " "; break;
        case FLASH_EVENT_HANDSHAKING: s.text = "Handshaking"; break;
        case FLASH_EVENT_HANDSHAKE_DONE: s.text = "Handshaking Done"; break;
        case FLASH_EVENT_PROGRAMMING:
        case FLASH_EVENT_BLOCK_DONE: s.text = "Programming"; break;
        case FLASH_EVENT_IMAGE_DONE: s.text = "Programming Done"; break;
        default: break;  // a refused block and the write failures keep the text
        }
    }
    return !AbortFlag;
}

ProgressSnapshot TakeProgressSnapshot(const std::vector<CFlashDevice*>& devices)
{
    ProgressSnapshot snap;
    for (CFlashDevice* d : devices) {
        std::lock_guard<std::mutex> lock(d->m_status.mutex);
        if (d->m_status.result == -1) {
            snap.allFinished = false;
            // After FLASH_EVENT_PROGRAMMING lastValue holds the rate, such as 9600, so the device
            // does not count until its next report. On a tie the earlier device supplies the text.
            if (d->m_status.lastValue < snap.lowest) {
                snap.lowest = d->m_status.lastValue;
                snap.text = d->m_status.text;
            }
        }
    }
    return snap;
}

void AbortAndWait(const std::vector<CFlashDevice*>& devices)
{
    AbortFlag = true;
    for (;;) {
        bool all = true;
        for (CFlashDevice* d : devices)
            if (d->Result() == -1)
                all = false;
        if (all)
            break;
        // There is no limit on this wait. A worker notices the flag only when it next reports,
        // which may be after a full 20-second wait in WaitOkError.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string DeviceResultLine(CFlashDevice* device)
{
    return device->ShortName() + " : " + FlashResultText(device->Result());
}

std::string ResultSummary(const std::vector<CFlashDevice*>& devices)
{
    int good = 0;
    for (CFlashDevice* d : devices)
        if (d->Result() == FLASH_OK)
            ++good;
    return std::to_string(good) + " of " + std::to_string(devices.size()) +
           " updated successfully";
}
