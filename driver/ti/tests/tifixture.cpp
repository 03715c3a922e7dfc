/*
 * Drives simulated TI adapters for the tests and reads back what the driver sent them. Start loads
 * the driver, plugs a new adapter in and stores its device in ext_, which tests then use for the
 * adapter's record. Lines filters the adapter's trace by prefix, and Requests narrows that to
 * vendor requests.
 */
#include "driver/ti/tests/tifixture.h"

#include <cstdio>

void TiTest::Load()
{
    LoadDriver({"USB\\VID_3B29&PID_0201", "USB\\VID_3B29&PID_0301", "USB\\VID_0451&PID_3410",
                "USB\\VID_3B29&PID_1A17"});
}

std::shared_ptr<testkit::usb::SimTiAdapter> TiTest::MakeAdapter(const testkit::usb::SimTiAdapter::Options& options)
{
    return std::make_shared<testkit::usb::SimTiAdapter>(options);
}

void TiTest::Plug(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter, int controller,
                  const std::vector<int>& path)
{
    PlugDevice(adapter->Device(), controller, path);
}

void TiTest::Unplug(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter)
{
    UnplugDevice(adapter->Device());
}

std::vector<std::string> TiTest::Lines(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter,
                                       const std::string& prefix)
{
    return adapter->Device()->Trace().Lines(prefix);
}

std::vector<std::string> TiTest::Requests(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter,
                                          unsigned request)
{
    std::vector<std::string> out;
    char code[4];
    snprintf(code, sizeof code, "%02X", request);
    // Works on fixed columns: "CTRL C0 92 0003 9EFF 1" has the request type at 5, the request code
    // at 8 and value plus index at 11, so request 0x92 yields "0003 9EFF".
    for (auto& line : Lines(adapter, "CTRL "))
        if ((line.compare(5, 2, "40") == 0 || line.compare(5, 2, "C0") == 0) && line.compare(8, 2, code) == 0)
            out.push_back(line.substr(11, 9));
    return out;
}

std::shared_ptr<testkit::usb::SimTiAdapter> TiTest::Start(const testkit::usb::SimTiAdapter::Options& options)
{
    Load();
    auto a = MakeAdapter(options);
    Plug(a);
    ext_ = AdapterNumber(1);
    return a;
}

void TiTest::Restart(bool again)
{
    if (again) {
        TearDown();
        SetUp();
    }
}

bool WaitFor(const std::function<bool()>& cond, ULONG ms)
{
    // With ms at 0 the loop is skipped and the final return still asks cond once.
    for (ULONG t = 0; t < ms; t += 5) {
        KtWaitPnpIdle();
        if (cond())
            return true;
        KtSleepMs(5);
    }
    return cond();
}
