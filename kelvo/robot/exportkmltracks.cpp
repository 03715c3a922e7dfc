/*
 * Turns a text report of vessel positions into a KML document. After the header line,
 * ExportKmlTracks passes what it reads to ParseTrackLine, collects the usable positions, sorts
 * them by vessel and time and hands them to BuildKml. BuildKml depends on that order, because it
 * starts a new folder whenever the vessel name changes. OpenGroup, BuildKml's own loop and
 * CloseGroup append to one string in turn, so the tags match only when they run in that sequence.
 * The KML file is written only once the whole document is in memory.
 */
#include "kelvo/robot/exportkmltracks.h"

#include "kelvo/core/stringformat.h"
#include "platform/common/root.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

namespace {

// The service's tracking web server, where the marker icons live.
const char kTrackingServer[] = "http://tracking.qtkmail.example";

const size_t kMaxLine = 511;     // longer lines are read in pieces
const size_t kMinLine = 55;      // shorter lines hold no position
const size_t kMaxVessel = 15;

struct PaletteEntry {
    int red, green, blue;
    const char* icon;
};

// The colour is used for the track line and the icon for the markers, so each entry keeps the two
// alike. The size 16 is repeated as a literal in BuildKml and TrackIconLink and must change there
// too.
const PaletteEntry kPalette[16] = {
    {255, 140, 57, "orange.gif"},      {242, 6, 0, "red.gif"},
    {35, 108, 255, "blue.gif"},        {225, 196, 0, "gold.gif"},
    {148, 0, 0, "brick.gif"},          {169, 255, 57, "light_green.gif"},
    {85, 149, 1, "drk_green.gif"},     {143, 207, 159, "med_green.gif"},
    {113, 247, 255, "teal_blue.gif"},  {138, 105, 232, "purple.gif"},
    {212, 212, 212, "silver.gif"},     {83, 83, 83, "drk_gray.gif"},
    {67, 49, 42, "brown.gif"},         {191, 0, 242, "magenta.gif"},
    {255, 246, 122, "bright_yellow.gif"}, {68, 51, 43, "olive.gif"},
};

// The length of the well-formed UTF-8 sequence at text[i] that encodes a character XML
// allows, or 0.
size_t Utf8Sequence(const std::string& text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t code;
    // C0 and C1 could only start overlong two-byte forms, and F5 and above would lead past 10FFFF,
    // so none of them is accepted as a first byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads text[i + k] without a further bounds check.
    if (i + length > text.size())
        return 0;
    // Each continuation byte adds six bits: for E2 82 AC the code goes from 2 to 82 to 20AC (all
    // hexadecimal).
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool excluded = (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
                    code > 0x10FFFF;
    return overlong || excluded ? 0 : length;
}

// Text as XML character data in UTF-8: markup characters escaped, UTF-8 sequences kept, any
// other byte taken as Latin-1, and control characters that XML does not allow shown as '?'.
std::string XmlText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : char(c);
                break;
            }
            ++i;
            continue;
        }
        size_t length = Utf8Sequence(text, i);
        if (length) {
            out.append(text, i, length);
            i += length;
        } else {
            // Latin-1 codes equal the Unicode code points, so a byte from 80 to FF takes exactly
            // two UTF-8 bytes: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

// The fields of a line split at '|', empty ones left out.
std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // A final field sets end to line.size() and start one past it, which ends the loop. Since
    // empty fields are dropped, "7||X" gives two fields with X at index 1, so callers' indexes
    // count filled fields only.
    while (start <= line.size()) {
        size_t end = line.find('|', start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The whole number in length characters of field from pos; the caller has checked the bounds.
int NumberAt(const std::string& field, size_t pos, size_t length)
{
    return std::atoi(field.substr(pos, length).c_str());
}

// The sign goes into the hemisphere letter and the rest is split into whole degrees and minutes:
// 12.5 south and 45.25 west give "LAT: 12  30 S LON: 045  15 W".
std::string PositionText(float latitude, float longitude)
{
    double lat = std::fabs(latitude), lon = std::fabs(longitude);
    int latDegrees = static_cast<int>(lat), lonDegrees = static_cast<int>(lon);
    return StringFormat("LAT: %02d %3.0f %c LON: %03d %3.0f %c", latDegrees,
                        (lat - latDegrees) * 60, latitude >= 0 ? 'N' : 'S', lonDegrees,
                        (lon - lonDegrees) * 60, longitude >= 0 ? 'E' : 'W');
}

// Leaves the coordinates element open on purpose: BuildKml appends the points next and CloseGroup
// ends the element.
void OpenGroup(std::string& kml, const TrackPosition& first, const PaletteEntry& colour)
{
    std::string name = XmlText(first.vessel);
    kml += "<Folder>\n";
    kml += "<name>" + name + "</name>\n";
    kml += "<Placemark>\n";
    kml += "<name>" + name + " Track</name>\n";
    kml += "<Style>\n<LineStyle>\n";
    // KML orders a colour as alpha, blue, green, red, so the entry 255, 140, 57 becomes ff398cff
    // with full opacity.
    kml += StringFormat("<color>%02x%02x%02x%02x</color>\n", 255, colour.blue, colour.green,
                        colour.red);
    kml += "<width>2</width>\n</LineStyle>\n</Style>\n<LineString>\n<coordinates>\n";
}

// The last marker of a vessel, its latest position after the sort, is drawn larger and set
// visible; the earlier ones are smaller and set hidden.
void WriteMarker(std::string& kml, const TrackPosition& p, size_t palette, bool last)
{
    kml += "<Placemark>\n";
    kml += "<name>" +
           XmlText(StringFormat("%s on %04d-%02d-%02d %02d:%02d:%02d", p.vessel.c_str(), p.year,
                                p.month, p.day, p.hour, p.minute, 0)) +
           "</name>\n";
    kml += "<Style>\n<IconStyle>\n";
    kml += StringFormat("<scale>%f</scale>\n", last ? 0.75 : 0.5);
    kml += "<Icon>\n<href>" + XmlText(TrackIconLink(palette)) + "</href>\n</Icon>\n";
    kml += "</IconStyle>\n</Style>\n";
    kml += StringFormat("<visibility>%s</visibility>", last ? "TRUE" : "FALSE");
    kml += "<description>" +
           XmlText(StringFormat("%s COG: %03u SOG: %.1f",
                                PositionText(p.latitude, p.longitude).c_str(),
                                static_cast<unsigned>(p.course), static_cast<double>(p.speed))) +
           "</description>";
    kml += "<Point>\n";
    // KML coordinates put longitude before latitude, the reverse of the description text above.
    kml += StringFormat("<coordinates>%f,%f,0</coordinates>\n", static_cast<double>(p.longitude),
                        static_cast<double>(p.latitude));
    kml += "</Point>\n</Placemark>\n";
}

// Closes the group of positions [first, end): its track, then its markers.
void CloseGroup(std::string& kml, const std::vector<TrackPosition>& positions, size_t first,
                size_t end, size_t palette)
{
    kml += "</coordinates>\n</LineString>\n</Placemark>\n";
    for (size_t i = first; i < end; ++i)
        WriteMarker(kml, positions[i], palette, i + 1 == end);
    kml += "</Folder>\n";
}

// Needs at least one position, since the CloseGroup after the loop runs unconditionally and closes
// tags that only OpenGroup has opened. Positions of one vessel must be adjacent, or that vessel
// gets several folders.
std::string BuildKml(const std::vector<TrackPosition>& positions)
{
    std::string kml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n"
                      "<Folder>\n";
    size_t palette = 0;
    size_t groupStart = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        // A change of name closes the previous group with its own palette entry before moving to
        // the next one. The seventeenth vessel starts again at entry 0.
        if (i > 0 && positions[i].vessel != positions[i - 1].vessel) {
            CloseGroup(kml, positions, groupStart, i, palette);
            palette = (palette + 1) % 16;
            groupStart = i;
        }
        if (i == groupStart)
            OpenGroup(kml, positions[i], kPalette[palette]);
        kml += StringFormat("%f,%f,0\n", static_cast<double>(positions[i].longitude),
                            static_cast<double>(positions[i].latitude));
    }
    CloseGroup(kml, positions, groupStart, positions.size(), palette);
    kml += "</Folder>\n</kml>\n";
    return kml;
}

}  // namespace

std::string TrackIconLink(size_t paletteIndex)
{
    // The remainder keeps a caller's index inside the table, so 17 gives the same icon as 1.
    return std::string(kTrackingServer) + "/pics/dots/" + kPalette[paletteIndex % 16].icon;
}

// The result is built in a local and copied out at the end, so a rejected line leaves the caller's
// position unchanged.
bool ParseTrackLine(const std::string& piece, TrackPosition& position)
{
    std::string line = piece;
    // A line break written as carriage return and line feed counts as one character.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.erase(line.size() - 2, 1);
    if (line.size() < kMinLine)
        return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 7)
        return false;

    TrackPosition p;
    // Text that does not start with a number gives 0 here and is rejected by the next test.
    p.record = std::atoi(fields[0].c_str());
    if (p.record <= 0)
        return false;
    const std::string& date = fields[2];
    const std::string& time = fields[3];
    const std::string& where = fields[4];
    // These lengths cover the fixed places read below, the last being where[15], so NumberAt and
    // the hemisphere tests stay in bounds.
    if (date.size() < 10 || time.size() < 4 || where.size() < 16)
        return false;

    std::string vessel = fields[1];
    auto trimRight = [](std::string& s) {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
    };
    trimRight(vessel);
    if (vessel.size() > kMaxVessel)
        vessel.resize(kMaxVessel);
    // The cut can expose a space inside the name, and without this second trim it would stay at
    // the end of the stored name.
    trimRight(vessel);
    p.vessel = vessel;

    p.day = NumberAt(date, 0, 2);
    p.month = NumberAt(date, 3, 2);
    p.year = NumberAt(date, 6, 4);
    p.hour = NumberAt(time, 0, 2);
    p.minute = NumberAt(time, 2, 2);
    // Minutes become a fraction of a degree: "12-30 S 045-15 W" gives 12 + 30/60 = 12.5, negated
    // to -12.5, and 45 + 15/60 = 45.25, negated to -45.25.
    p.latitude = static_cast<float>(NumberAt(where, 0, 2) + NumberAt(where, 3, 2) / 60.0);
    if (where[6] == 'S')
        p.latitude = -p.latitude;
    p.longitude = static_cast<float>(NumberAt(where, 8, 3) + NumberAt(where, 12, 2) / 60.0);
    if (where[15] == 'W')
        p.longitude = -p.longitude;
    p.course = std::atoi(fields[5].c_str());
    p.speed = static_cast<float>(std::atof(fields[6].c_str()));
    position = p;
    return true;
}

size_t ExportKmlTracks(const std::string& reportPath, const std::string& kmlPath)
{
    std::FILE* report = std::fopen(reportPath.c_str(), "r");
    if (!report)
        return 0;
    std::vector<TrackPosition> positions;
    std::string kml;
    try {
        char buffer[kMaxLine + 1];
        // The first read only skips the header; on an empty report it fails and the loop does not
        // start.
        bool header = std::fgets(buffer, sizeof buffer, report) != nullptr;
        while (header && std::fgets(buffer, sizeof buffer, report) != nullptr) {
            TrackPosition p;
            if (ParseTrackLine(buffer, p))
                positions.push_back(p);
        }
        std::fclose(report);
        // Tells the handler below that the file is already closed, as sorting or BuildKml may
        // still run out of memory.
        report = nullptr;
        if (positions.empty())
            return 0;
        // Groups each vessel's positions and puts them in time order, as BuildKml expects. Report
        // times have no seconds, so the stable sort keeps positions of the same minute in report
        // order.
        std::stable_sort(positions.begin(), positions.end(),
                         [](const TrackPosition& a, const TrackPosition& b) {
                             return std::tie(a.vessel, a.year, a.month, a.day, a.hour, a.minute) <
                                    std::tie(b.vessel, b.year, b.month, b.day, b.hour, b.minute);
                         });
        kml = BuildKml(positions);
    } catch (const std::bad_alloc&) {
        if (report)
            std::fclose(report);
        return 0;
    }
    if (!platform::WriteFileAtomic(kmlPath, kml, 0644))
        return 0;
    return positions.size();
}
