// One COM port of a firmware update: the device the wizard lists and updates, with the status
// record its worker thread and the progress page share. The worker runs the flash engine and
// reports through DeviceProgress; the page (or the run without a display) reads the record once
// a second under the device's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The result of a device whose worker could not be started; its text is "Unknown update error".
const int DEVICE_NOT_STARTED = 100;

// What the engine last reported, the status text and the result, under the mutex.
struct DeviceStatus {
    std::mutex mutex;
    int lastEvent = -1;       // -1 when the device is made, 0 when its update starts
    int lastValue = 0;
    intptr_t lastData = 0;
    std::string text = "     ";  // up to 22 characters
    int result = -1;          // -1 while there is none, then a result code of the engine
};

class CFlashDevice {
public:
    // name: "\\.\COMn"; rate: the requested rate.
    CFlashDevice(const std::string& name, unsigned rate);
    // Waits for the worker, so no thread outlives its device.
    ~CFlashDevice();
    CFlashDevice(const CFlashDevice&) = delete;
    CFlashDevice& operator=(const CFlashDevice&) = delete;

    // "\\.\COM5"
    const std::string& Name() const { return m_name; }
    // The name as the lists show it: "COM5".
    std::string ShortName() const;

    // The result under the mutex (-1 while the update runs).
    int Result();
    // Waits for the worker thread to end, when there is one.
    void Join();

    DeviceStatus m_status;
    std::string m_name;
    std::string m_hexPath;
    bool m_bootCode = false;
    unsigned m_rate;  // the requested rate, replaced by the agreed one during the handshake
    bool m_portInRange = true;  // false for a number outside 1-255: the port is never opened
    std::thread m_thread;
};

// Set once by the user-interface thread to stop every update at its next progress call; it
// stays set.
extern std::atomic<bool> AbortFlag;

// Starts the update of device on a worker thread of its own. False when the thread cannot be
// made: the device then has its result at once (DEVICE_NOT_STARTED).
bool StartDeviceUpdate(CFlashDevice* device, const std::string& hexPath, bool bootCode);

// The worker: runs the flash engine and stores its result.
void DeviceWorkerProc(CFlashDevice* device);

// The engine's progress callback (status is the device): records the event and its status
// text; false once AbortFlag is set.
bool DeviceProgress(void* status, int event, int value, intptr_t data);

// One look at every device, as the progress page takes it once a second: the lowest last value
// below 100 of the devices still running, with that device's status text (100 and no text when
// none is below), and whether every device has its result.
struct ProgressSnapshot {
    int lowest = 100;
    std::string text;
    bool allFinished = true;
};
ProgressSnapshot TakeProgressSnapshot(const std::vector<CFlashDevice*>& devices);

// The cancel of a running update: sets AbortFlag and waits in steps of 100 ms until every
// device has its result.
void AbortAndWait(const std::vector<CFlashDevice*>& devices);

// A results line: "COM5 : Update successful".
std::string DeviceResultLine(CFlashDevice* device);
// "1 of 2 updated successfully"
std::string ResultSummary(const std::vector<CFlashDevice*>& devices);

// Tests: makes every later worker fail to start (as when the system has no thread left).
void SetWorkerStartFailsForTests(bool fails);
