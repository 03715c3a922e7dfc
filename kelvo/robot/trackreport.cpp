/*
 * Turns a report mail into the report file and hands that file, or something made from it, to the
 * installed opener. Decode only writes the file, while ShowReport works from whatever file is
 * there, so the two can run at different times. The opener and the program folder are shared by
 * all reports and guarded by one lock; the settings belong to each object.
 */
#include "kelvo/robot/trackreport.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/uu.h"
#include "kelvo/robot/exportkmltracks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

// Guards Opener and ProgramFolder; hold it for each access to either.
std::mutex& HostLock()
{
    static std::mutex lock;
    return lock;
}

CTrackReport::DocumentOpener& Opener()
{
    static CTrackReport::DocumentOpener opener;
    return opener;
}

std::string& ProgramFolder()
{
    static std::string folder;
    return folder;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RunningProgramFolder()
{
    char path[4096];
    // readlink writes no terminating null, so the returned length marks the end of the path.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    return FolderOf(std::string(path, static_cast<size_t>(length)));
}

}  // namespace

CTrackReport::CTrackReport() : m_reportFile(CInit::GetSpoolDir() + "/Report.trk") {}

CTrackReport::~CTrackReport() = default;

void CTrackReport::SetDocumentOpener(DocumentOpener opener)
{
    std::lock_guard<std::mutex> hold(HostLock());
    Opener() = std::move(opener);
}

void CTrackReport::SetProgramFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> hold(HostLock());
    ProgramFolder() = folder;
}

bool CTrackReport::Decode(const std::string& mailPath)
{
    // Decoded beside the report and renamed over it only when complete, so a damaged mail
    // does not destroy the last good report.
    std::string part = m_reportFile + ".XXXXXX";
    // Replaces the X's in part with a unique name, so two decodes at once do not share a file.
    int fd = mkstemp(&part[0]);
    if (fd < 0)
        return false;
    close(fd);
    // The rename is tried only after a complete decode, and stays within one folder, so it swaps
    // the file in one step.
    if (!CUU().DecodeFile(mailPath, part) || std::rename(part.c_str(), m_reportFile.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool CTrackReport::ShowIfEnabled()
{
    if (m_settings.Tracking.RunTrack == 0)
        return true;
    return ShowReport();
}

bool CTrackReport::ShowReport()
{
    std::string target = m_reportFile;
    std::string arguments;
    switch (m_settings.Tracking.RunTrack) {
    case 2: {
        // Only the extension changes: "Report.trk" becomes "Report.kml".
        std::string kml = m_reportFile.substr(0, m_reportFile.rfind('.')) + ".kml";
        ExportKmlTracks(m_reportFile, kml);
        target = kml;
        break;
    }
    case 3: {
        std::string folder;
        {
            std::lock_guard<std::mutex> hold(HostLock());
            folder = ProgramFolder();
        }
        target = (folder.empty() ? RunningProgramFolder() : folder) + "/Holmec.exe";
        arguments = m_reportFile;
        break;
    }
    case 4:
        target = ToLatin1(m_settings.Tracking.TrackAppPath);
        arguments = m_reportFile;
        break;
    // Covers 0 and 1 too: the report itself is the target, without arguments.
    default:
        break;
    }
    // The opener is copied and called outside the lock, since it may take long or install another
    // opener.
    DocumentOpener opener;
    {
        std::lock_guard<std::mutex> hold(HostLock());
        opener = Opener();
    }
    if (!opener)
        return false;
    return opener(target, arguments, FolderOf(target));
}
