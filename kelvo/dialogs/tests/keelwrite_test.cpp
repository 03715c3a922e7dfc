// The blog posting as text: its lines with and without the position, the position texts, and
// stored positions read back.
#include "kelvo/dialogs/keelwrite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The date line has no seconds: 14:05:09 becomes "14:05Z" in the expected texts.
const int64_t kSunday2008 = 1212329109;  // 2008-06-01 14:05:09 UTC

TEST(KeelwritePosting, Lines)
{
    // A post lists title, location, author, latitude, longitude, the position switch and the body.
    // With the switch on, the position appears twice: in its own [c1] line and before the
    // location, joined by a comma.
    struct Case {
        const char* name;
        CKeelwrite::Post post;
        const char* text;
    } cases[] = {
        {"position off",
         {"Arrival", "Horta", "Crew", "38 32.1'N", "028 37.5'W", false, "Tied up."},
         "[s]\n[d]2008-06-01 14:05Z\n[t]Arrival\n[l]Horta\n[a]Crew\n[b]\nTied up.\n###\n\n"},
        {"position on, south and west",
         {"Arrival", "Horta", "Crew", "38 32.1'S", "028 37.5'W", true, "Tied up."},
         "[s]\n[c1]p:38 32.1'S:028 37.5'W\n[d]2008-06-01 14:05Z\n[t]Arrival\n"
         "[l]38 32.1'S:028 37.5'W, Horta\n[a]Crew\n[b]\nTied up.\n###\n\n"},
        {"empty fields",
         {"", "", "", " 'N", " 'E", true, "x"},
         "[s]\n[c1]p: 'N: 'E\n[d]2008-06-01 14:05Z\n[t]\n[l] 'N: 'E, \n[a]\n[b]\nx\n###\n\n"},
        {"body of blank lines kept as entered",
         {"T", "L", "A", "", "", false, "\n\n"},
         "[s]\n[d]2008-06-01 14:05Z\n[t]T\n[l]L\n[a]A\n[b]\n\n\n\n###\n\n"},
        {"line breaks in one-line fields",
         {"Two\nlines", "Here\r\n[b]", "Me\n[a]You", "1 2'N", "3 4'E", false, "body"},
         "[s]\n[d]2008-06-01 14:05Z\n[t]Two lines\n[l]Here  [b]\n[a]Me [a]You\n[b]\nbody\n###\n\n"},
    };
    // In one-line fields each carriage return and line feed becomes a space, so "Here\r\n[b]"
    // gives two spaces and "[b]" cannot start a line of its own, where it would read as a tag. The
    // body keeps its line breaks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, CKeelwrite::BuildPosting(c.post, kSunday2008));
    }
}

TEST(KeelwritePosting, PositionTextsRoundTrip)
{
    // The hemisphere is an index into letters: 1 in "EW" gives 'W'.
    struct Case {
        const char* degrees;
        const char* minutes;
        int hemisphere;
        const char* letters;
        const char* text;
        // what an opening reads back
        const char* readDegrees;
        const char* readMinutes;
        const char* readHemisphere;
    } cases[] = {
        {"38", "32.1", 1, "NS", "38 32.1'S", "38", "32.1", "S"},
        {"028", "37.5", 1, "EW", "028 37.5'W", "028", "37.5", "W"},
        {"0", "0", 0, "NS", "0 0'N", "0", "0", "N"},
        // Empty fields: the letter is the first word read back.
        {"", "", 0, "NS", " 'N", "N", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        wxString text = CKeelwrite::FormatPosition(c.degrees, c.minutes, c.hemisphere, c.letters);
        EXPECT_EQ(c.text, text);
        wxString degrees, minutes, hemisphere;
        // Spaces and the apostrophe both separate words, and empty words are skipped. From " 'N"
        // only "N" is left, so it lands in the degrees.
        CKeelwrite::ParsePosition(text, degrees, minutes, hemisphere);
        EXPECT_EQ(c.readDegrees, degrees);
        EXPECT_EQ(c.readMinutes, minutes);
        EXPECT_EQ(c.readHemisphere, hemisphere);
    }
}

// Stored words of any length come back whole; more than three words are ignored.
TEST(KeelwritePosting, LongAndExtraStoredWords)
{
    // The two spaces after the long word count as one separator.
    std::string longWord(300, '7');
    wxString degrees, minutes, hemisphere;
    CKeelwrite::ParsePosition(longWord + "  1'S extra words", degrees, minutes, hemisphere);
    EXPECT_EQ(longWord, degrees.ToStdString());
    EXPECT_EQ("1", minutes);
    EXPECT_EQ("S", hemisphere);
    // The three texts still hold the words of the call before, so an empty position has to clear
    // them.
    CKeelwrite::ParsePosition("", degrees, minutes, hemisphere);
    EXPECT_TRUE(degrees.empty() && minutes.empty() && hemisphere.empty());
}

}  // namespace
