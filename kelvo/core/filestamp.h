// CFileStamp: what tells one state of a file from another without reading it (device, inode,
// size, modification and change times), for readers that keep a file's parsed content and
// read it again only when it changed.
//
// A file changed shortly before it was read may change again within the same tick of the file
// system's clock and keep its stamp; IsSettledAt says whether a stamp is old enough, against
// the wall clock taken before the file was read, to be trusted.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

class CFileStamp {
public:
    CFileStamp() = default;

    // The stamp of the regular file at path; false when there is none.
    bool Take(const std::string& path);

    bool operator==(const CFileStamp& o) const;
    bool operator!=(const CFileStamp& o) const { return !(*this == o); }

    // Whether content read at readAt (WallClockNs before the read) still holds while the
    // file keeps this stamp.
    bool IsSettledAt(int64_t readAt) const;

    static int64_t WallClockNs();

private:
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    off_t m_size = -1;
    int64_t m_mtime = 0;
    int64_t m_ctime = 0;
};
