// CTrackReport: the fleet tracking report that the service's mail robot sends (a mail with the
// header "X-Pos: report" and the report file uuencoded in its body). Decode puts the report
// into "Report.trk" in the spool folder; ShowReport opens it as Tracking/RunTrack says:
//   0  nothing is opened by ShowIfEnabled (ShowReport opens it as 1 does);
//   1  (and any other value) the report with its associated program;
//   2  the KML tracks of the report, written to "Report.kml" beside it;
//   3  the position program "Holmec.exe" in the program folder, given the report's path;
//   4  the program Tracking/TrackAppPath, given the report's path.
//
// Opening a document belongs to the application (it runs on the main thread and may ask the
// user); the application installs the opener with SetDocumentOpener.
#pragma once

#include "kelvo/core/registry.h"

#include <functional>
#include <string>

class CTrackReport {
public:
    // Opens a document with its associated program, or runs a program with arguments, from
    // any thread; the result says whether it was opened. folder is the working folder.
    using DocumentOpener = std::function<bool(
        const std::string& command, const std::string& arguments, const std::string& folder)>;

    // Takes a settings snapshot.
    CTrackReport();
    virtual ~CTrackReport();

    // The first uuencoded block of the mail becomes the report file. False when the mail holds
    // no complete block; the report file then stays as it was.
    bool Decode(const std::string& mailPath);
    // True at once when RunTrack is 0; otherwise ShowReport.
    bool ShowIfEnabled();
    // Opens the report as RunTrack says; the result is that of the opener (false without one).
    bool ShowReport();

    const std::string& GetReportPath() const { return m_reportFile; }

    // Installs the opener for every later report (an empty one removes it).
    static void SetDocumentOpener(DocumentOpener opener);
    // The folder of "Holmec.exe"; by default the folder of the running program.
    static void SetProgramFolder(const std::string& folder);

private:
    CRegistry m_settings;
    std::string m_reportFile;
};
