/*
 * Takes a file's identity, size and times with one stat call and compares them as a whole, with
 * times as nanoseconds in 64 bits.
 */
#include "kelvo/core/filestamp.h"

#include <algorithm>
#include <sys/stat.h>
#include <time.h>

namespace {

// Longer than any file system's time stamp tick.
constexpr int64_t kSettleNs = 2000000000;

int64_t Ns(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

bool CFileStamp::Take(const std::string& path)
{
    struct stat st;
    // On failure the members keep their earlier values, so the result has to be checked.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_size = st.st_size;
    m_mtime = Ns(st.st_mtim);
    m_ctime = Ns(st.st_ctim);
    return true;
}

bool CFileStamp::operator==(const CFileStamp& o) const
{
    return m_dev == o.m_dev && m_ino == o.m_ino && m_size == o.m_size && m_mtime == o.m_mtime &&
           m_ctime == o.m_ctime;
}

bool CFileStamp::IsSettledAt(int64_t readAt) const
{
    // With the later time at 10 s, a read at 12 s is too early and one at 12.5 s is settled.
    return std::max(m_mtime, m_ctime) + kSettleNs < readAt;
}

int64_t CFileStamp::WallClockNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}
