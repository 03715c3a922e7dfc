/*
 * Fills a SYSTEMTIME from a fixed time when one is set, else from the system clock in the local
 * time zone. The flag and the fixed time are shared by all threads and change together under one
 * mutex, so a reader cannot see half of a new time.
 */
#include "platform/system/localtime.h"

#include <sys/time.h>

#include <ctime>
#include <mutex>

namespace {

std::mutex g_lock;
bool g_fixed = false;
SYSTEMTIME g_time{};

}  // namespace

namespace platform::system {

void SetFixedLocalTime(const SYSTEMTIME* time)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_fixed = time != nullptr;
    if (time)
        g_time = *time;
}

}  // namespace platform::system

extern "C" void GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_fixed) {
            *lpSystemTime = g_time;
            return;
        }
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm local {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}
