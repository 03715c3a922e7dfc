/*
 * Parses the provider list once, in the constructor, into two vectors that the accessors serve.
 * Read asks ReadLine for one significant line after another, ReadLine filters what PhysicalLine
 * takes from the file byte by byte, and the matchers in the unnamed namespace turn a line into a
 * field or an empty value. Each ReadLine call in Read consumes one significant line, so adding,
 * dropping or moving a call shifts every field after it. m_ended, set by PhysicalLine, tells an
 * exhausted file from a line that merely does not match.
 */
#include "dialprep/providerlist.h"

#include "dialprep/installerend.h"
#include "platform/mfc/messagebox.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Only this much of a physical line is kept: more than any field may hold, so an over-long
// field is still seen as one.
const size_t kLineRoom = 1024;

// at is written only on a match, so callers test the result before they use it.
bool Starts(const std::string& line, const char* prefix, size_t& at)
{
    size_t n = std::strlen(prefix);
    if (line.compare(0, n, prefix) != 0)
        return false;
    at = n;
    return true;
}

// "%d": blanks, a sign, digits. False without digits or when the number does not fit.
bool Number(const std::string& line, size_t at, long& value)
{
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at])))
        return false;
    long n = 0;
    for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at) {
        // Tested before the multiplication because signed overflow is undefined; the 9 allows for
        // the largest next digit. With a 32-bit long the bound is 214748363, so 2147483639 is the
        // largest magnitude taken.
        if (n > (LONG_MAX - 9) / 10)
            return false;
        n = n * 10 + (line[at] - '0');
    }
    value = negative ? -n : n;
    return true;
}

// "%s": blanks skipped, then the run up to the next blank.
std::string Word(const std::string& line, size_t at)
{
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
        ++end;
    return line.substr(at, end - at);
}

// "%[...]" over letters, numerals, blank, underscore, parentheses, asterisk and hyphen, and
// the slash where allowed.
bool NameChar(char c, bool slash)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '(' ||
           c == ')' || c == '*' || c == '-' || (slash && c == '/');
}

// end is the index of the first character that is not part of the name, so the caller can check
// which separator stopped the run.
std::string NameRun(const std::string& line, size_t at, bool slash, size_t& end)
{
    end = at;
    while (end < line.size() && NameChar(line[end], slash))
        ++end;
    return line.substr(at, end - at);
}

// An over-long field becomes empty instead of being cut, so a shortened dial number or init text
// never stands in for the written one.
std::string Bounded(const std::string& field, size_t room)
{
    return field.size() > room ? std::string() : field;
}

std::string Field(const std::string& line, const char* prefix, size_t room)
{
    size_t at;
    return Starts(line, prefix, at) ? Bounded(Word(line, at), room) : std::string();
}

// Where long is wider than int, the INT_MAX test keeps the cast from changing the value.
int Count(const std::string& line, const char* prefix)
{
    size_t at;
    long n = 0;
    if (!Starts(line, prefix, at) || !Number(line, at, n) || n < 0 || n > INT_MAX)
        return 0;
    return static_cast<int>(n);
}

}  // namespace

CProviderList::CProviderList(const std::string& path)
{
    // Binary mode leaves CR bytes in the data, and PhysicalLine strips them. The file stays open
    // until the destructor, so a later ReadLine goes on where Read stopped.
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        AfxMessageBox("Could not open init file", MB_ICONSTOP);
        EndInstaller();
    }
    Read();
}

CProviderList::~CProviderList()
{
    if (m_file)
        std::fclose(m_file);
}

bool CProviderList::PhysicalLine(std::string& line)
{
    line.clear();
    if (m_ended)
        return false;
    // An int, not a char: EOF must stay distinct from the byte 0xFF.
    int c;
    bool any = false;
    while ((c = std::fgetc(m_file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kLineRoom)
            line.push_back(static_cast<char>(c));
    }
    // A last line without a newline is still delivered, with m_ended already set; the next call is
    // the one that returns false.
    if (c == EOF) {
        m_ended = true;
        if (!any)
            return false;
    }
    // The CR of a CR LF line end belongs to the end, not to the line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string CProviderList::ReadLine()
{
    std::string line;
    while (PhysicalLine(line)) {
        // The length is tested before the quotes go, so a line holding just two quotes counts as
        // significant, takes its position and is returned as "".
        if (line.size() < 2 || line[0] == '#')
            continue;
        std::string kept;
        for (char c : line)
            if (c != '"')
                kept.push_back(c);
        return kept;
    }
    return std::string();
}

int CProviderList::TypeOfWord(const std::string& word)
{
    static const struct {
        const char* word;
        int type;
    } types[] = {{"PTC", PROVIDER_PTC},           {"GLOBALSTAR", PROVIDER_GLOBALSTAR},
                 {"TELIT", PROVIDER_GLOBALSTAR},  {"IRIDIUM", PROVIDER_IRIDIUM},
                 {"INMARSAT", PROVIDER_INMARSAT}, {"MSAT", PROVIDER_MSAT},
                 {"THURAYA", PROVIDER_THURAYA},   {"MATYS", PROVIDER_MATYS}};
    for (const auto& t : types)
        if (word == t.word)
            return t.type;
    return PROVIDER_NONE;
}

void CProviderList::Read()
{
    int providers = Count(ReadLine(), "NumProviders=");
    for (int i = 0; i < providers && !m_ended; ++i) {
        ReadLine();  // the provider's header
        // A header that ends the file has no record behind it, so no empty provider is added. A
        // file that ends further into a record still yields one, with the remaining fields empty.
        if (m_ended)
            break;
        ProviderEntry p;
        size_t at, end;
        std::string line = ReadLine();
        // Names may hold blanks, so this takes a run of name characters and not a word:
        // "Provider=A/B Data, old" gives "A/B Data".
        if (Starts(line, "Provider=", at))
            p.name = Bounded(NameRun(line, at, true, end), kMaxField);
        p.dialNumber = Field(ReadLine(), "DialNo=", kMaxDialNumber);
        p.modemInit = Field(ReadLine(), "ModemInit=", kMaxField);
        line = ReadLine();
        long radio = 0;
        if (Starts(line, "Radio=", at) && Number(line, at, radio) && radio >= INT_MIN &&
            radio <= INT_MAX)
            p.radio = static_cast<int>(radio);
        p.type = TypeOfWord(Field(ReadLine(), "Type=", kMaxField));
        m_providers.push_back(p);
    }

    int radios = Count(ReadLine(), "NumRadios=");
    ReadLine();  // the radios' header
    for (int i = 0; i < radios; ++i) {
        std::string line = ReadLine();
        // Both tests are needed: a last radio line without a newline sets m_ended but still has
        // text to keep, and an empty line before the end is a record of its own.
        if (line.empty() && m_ended)
            break;
        RadioEntry r;
        size_t end;
        std::string name = NameRun(line, 0, false, end);
        // For "Icom M802=%R1" the run stops at index 9, the equals sign, and the value is read
        // from index 10. A slash ends a radio's name, so such a line fails here.
        if (!name.empty() && end < line.size() && line[end] == '=') {
            std::string value = Word(line, end + 1);
            if (name.size() <= kMaxField && value.size() <= kMaxField) {
                r.name = name;
                r.value = value;
            }
        }
        // Added even when malformed, so that the radios after it keep their index.
        m_radios.push_back(r);
    }
}

int CProviderList::FindProvider(const std::string& name) const
{
    for (size_t i = 0; i < m_providers.size(); ++i)
        if (m_providers[i].name == name)
            return static_cast<int>(i);
    return -1;
}
