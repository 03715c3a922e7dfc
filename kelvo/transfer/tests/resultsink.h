// The main window's part in a transfer for the tests: it receives the transfer thread's result
// event.
#pragma once

#include "kelvo/transfer/mailthread.h"

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace transfertest {

class ResultSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        auto* command = dynamic_cast<wxCommandEvent*>(event);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (command && event->GetId() == CMailThread::ResultEvent)
                m_results.push_back(command->GetExtraLong());
            else
                ++m_others;
        }
        delete event;
        m_changed.notify_all();
    }

    // The result, or 0 when none came within timeoutMs.
    long Wait(int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return !m_results.empty(); });
        return m_results.empty() ? 0 : m_results.front();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_results.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<long> m_results;
    int m_others = 0;
};

}  // namespace transfertest
