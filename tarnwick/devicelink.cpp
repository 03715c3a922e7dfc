#include "tarnwick/devicelink.h"

#include <mutex>

namespace {

std::mutex g_mutex;
DeviceLink::Opener g_opener;

}  // namespace

std::unique_ptr<DeviceLink> DeviceLink::Open(const std::string& name)
{
    Opener opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(name) : nullptr;
}

DeviceLink::Opener DeviceLink::SetOpener(Opener opener)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Opener old = std::move(g_opener);
    g_opener = std::move(opener);
    return old;
}
