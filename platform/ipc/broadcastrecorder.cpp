/*
 * Keeps one list of the living recorders of the process and copies each broadcast into every one
 * of them. A recorder enters the list when constructed and leaves it when destroyed; its messages
 * have a lock of their own, apart from the lock of the list.
 */
#include "platform/ipc/broadcastrecorder.h"

#include <algorithm>
#include <chrono>

namespace platform::ipc {
namespace {

std::mutex& RecordersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<BroadcastRecorder*>& Recorders()
{
    static std::vector<BroadcastRecorder*> recorders;
    return recorders;
}

}  // namespace

BroadcastRecorder::BroadcastRecorder()
{
    std::lock_guard<std::mutex> g(RecordersLock());
    Recorders().push_back(this);
}

BroadcastRecorder::~BroadcastRecorder()
{
    std::lock_guard<std::mutex> g(RecordersLock());
    auto& all = Recorders();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::vector<BroadcastMessage> BroadcastRecorder::Messages() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_messages;
}

bool BroadcastRecorder::WaitForCount(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_messages.size() >= count; });
}

void BroadcastRecorder::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_messages.clear();
}

void BroadcastRecorder::Record(const BroadcastMessage& m)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages.push_back(m);
    }
    m_changed.notify_all();
}

void BroadcastRecorder::RecordEverywhere(const BroadcastMessage& m)
{
    std::lock_guard<std::mutex> g(RecordersLock());
    // The list stays locked during the loop, so no recorder can be destroyed while its Record
    // runs. The list lock is taken first, then m_lock; nothing here takes them the other way
    // round.
    for (BroadcastRecorder* r : Recorders())
        r->Record(m);
}

}  // namespace platform::ipc
