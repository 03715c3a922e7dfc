// The KML export of a fleet tracking report: the report's position lines become a KML 2.1
// document with one folder per vessel, holding a coloured track line and a marker per
// position.
//
// The report is a text file whose first line is a header ("EXTENDED YOTREPS"); each later
// line that holds a position has at least seven fields separated by '|' (empty fields do not
// count): record number, vessel name, date "dd/mm/yyyy", time "hhmm", position
// "dd-mm H ddd-mm H", course over ground (degrees), speed over ground (knots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One position of the report.
struct TrackPosition {
    int32_t record = 0;
    std::string vessel;  // at most 15 characters
    int32_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
    float latitude = 0, longitude = 0;  // degrees, south and west negative
    int32_t course = 0;
    float speed = 0;
};

// Reads one report line into position; false when the line holds no usable position (fewer
// than 55 characters with its line break, fewer than seven fields, a record number not above
// 0, or a date, time or position field too short for its fixed places).
bool ParseTrackLine(const std::string& line, TrackPosition& position);

// Writes the KML document of the report at reportPath to kmlPath (replacing it). Returns the
// number of positions written; 0 when the report cannot be read, holds no position or the
// KML file cannot be written (an existing KML file then stays as it was).
size_t ExportKmlTracks(const std::string& reportPath, const std::string& kmlPath);

// The icon link of a palette entry: the tracking web server, "/pics/dots/" and the icon file.
std::string TrackIconLink(size_t paletteIndex);
