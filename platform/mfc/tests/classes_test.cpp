// The class library's classes that need no display: strings, lists, arrays, run-time classes,
// the command line, dialog units, code page 1252 and message maps.
#include "platform/mfc/afx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <stdexcept>
#include <string>
#include <vector>

// After Trim the text has 12 bytes: '[' is at 6, "COM" at 7 to 9 and ']' at 11. The positions and
// substrings below all follow from that.
TEST(CStringTest, EditsAndSearches)
{
    CString s("  Port3 [COM5]\t");
    s.Trim();
    EXPECT_EQ(s, "Port3 [COM5]");
    EXPECT_EQ(s.Find('['), 6);
    EXPECT_EQ(s.Find("COM"), 7);
    // The start lies one past the 'C' at 7, so the only match is already behind it.
    EXPECT_EQ(s.Find("COM", 8), -1);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.ReverseFind('M'), 9);
    EXPECT_EQ(s.Mid(7, 4), "COM5");
    EXPECT_EQ(s.Mid(7), "COM5]");
    // A start beyond the end gives an empty string, where std::string::substr would throw.
    EXPECT_EQ(s.Mid(40), "");
    EXPECT_EQ(s.Left(4), "Port");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(5), "COM5]");
    EXPECT_EQ(s.Right(99), s);
    EXPECT_EQ(CString("uninstall /r").MakeUpper(), "UNINSTALL /R");
    EXPECT_EQ(CString("a,b,,c").Replace(",", ";"), 3);
    EXPECT_EQ(CString("abc").CompareNoCase("ABD"), -1);
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    CString t("x");
    t.Insert(0, "ab");
    // The text is "abx" here, and the default count of one removes the 'b'.
    t.Delete(1);
    EXPECT_EQ(t, "ax");
    // The length is 2, so 2 is the first index outside; the terminating NUL cannot be read through
    // GetAt.
    EXPECT_THROW(t.GetAt(2), std::out_of_range);
    EXPECT_THROW(t.GetAt(-1), std::out_of_range);
}

TEST(CStringTest, FormatKeepsEveryByteAndGrowsAsNeeded)
{
    CString s;
    s.Format("%s\\tolvimar.exe /P %s /R %d", "C:\\WINDOWS\\system32", "3,4", 115200);
    EXPECT_EQ(s, "C:\\WINDOWS\\system32\\tolvimar.exe /P 3,4 /R 115200");
    // Long enough that a fixed buffer of a few kilobytes would cut it; the two angle brackets make
    // the expected 5002.
    std::string longText(5000, 'x');
    s.Format("<%s>", longText.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    s.Format("%c%c", '\xE9', '\x80');  // code-page 1252 bytes stay as they are
    EXPECT_EQ(s.str(), "\xE9\x80");
    s.AppendFormat("%02X", 0xAB);
    // The literal is split because a \x escape takes every hex digit that follows, so "\x80AB"
    // would be read as one character.
    EXPECT_EQ(s.str(), "\xE9\x80" "AB");
}

TEST(CStringTest, BufferWritesAndRelease)
{
    CString s("old");
    // The string is 65 bytes long from here until ReleaseBuffer finds the NUL that strcpy wrote
    // and cuts it to 5.
    char* p = s.GetBuffer(64);
    std::strcpy(p, "COM12");
    s.ReleaseBuffer();
    EXPECT_EQ(s, "COM12");
    EXPECT_EQ(s.GetLength(), 5);
    p = s.GetBuffer(10);
    // No NUL is copied, so the release has to name the length; 3 of the 6 written bytes are kept.
    std::memcpy(p, "abcdef", 6);
    s.ReleaseBuffer(3);
    EXPECT_EQ(s, "abc");
}

TEST(CStringTest, LoadStringFromTheTable)
{
    // The string table is shared by the whole process, so the test clears it at its end to keep
    // the entry from later tests.
    AfxAddStrings({{57344, "USB Serial Ports"}});
    CString s;
    EXPECT_TRUE(s.LoadString(57344));
    EXPECT_EQ(s, "USB Serial Ports");
    // The failed load must also empty s, which still holds the text of the load before it.
    EXPECT_FALSE(s.LoadString(1));
    EXPECT_TRUE(s.IsEmpty());
    AfxClearResources();
}

namespace {

// Carries a number so that list contents can be compared by value. Dynamic creation needs a
// constructor callable without arguments, which the default value provides.
struct Node : CObject {
    explicit Node(int v = 0) : value(v) {}
    int value;
    DECLARE_DYNCREATE(Node)
};
IMPLEMENT_DYNCREATE(Node, CObject)

struct Leaf : Node {
    DECLARE_DYNAMIC(Leaf)
};
// Declared with run-time class information only, so it can be identified as a kind of Node but not
// created by name.
IMPLEMENT_DYNAMIC(Leaf, Node)

std::vector<int> Values(const CObList& list)
{
    std::vector<int> out;
    // GetNext returns the element at p and moves p on, to null after the last one, which ends the
    // loop. The cast relies on the list holding nothing but Nodes.
    for (POSITION p = list.GetHeadPosition(); p;)
        out.push_back(static_cast<Node*>(list.GetNext(p))->value);
    return out;
}

}  // namespace

TEST(RuntimeClassTest, NamesBasesAndDynamicCreation)
{
    Leaf leaf;
    EXPECT_STREQ(leaf.GetRuntimeClass()->m_lpszClassName, "Leaf");
    EXPECT_TRUE(leaf.IsKindOf(RUNTIME_CLASS(Node)));
    EXPECT_TRUE(leaf.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(Node().IsKindOf(RUNTIME_CLASS(Leaf)));

    // The caller owns the created object, so it goes straight into a unique_ptr.
    std::unique_ptr<CObject> made(CRuntimeClass::CreateObject("Node"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(Node)));
    EXPECT_EQ(CRuntimeClass::CreateObject("Leaf"), nullptr);  // no dynamic creation
    EXPECT_EQ(CRuntimeClass::FromName("Nothing"), nullptr);
    // A class is found by name without an object of it having been made here, and the lookup gives
    // the same pointer as RUNTIME_CLASS.
    EXPECT_EQ(CRuntimeClass::FromName("CPropertySheet"), RUNTIME_CLASS(CPropertySheet));
    EXPECT_TRUE(RUNTIME_CLASS(CPropertyPage)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
}

TEST(CObListTest, PositionsSurviveOtherRemovals)
{
    // The nodes live on the stack: the list keeps only their addresses, and neither removal nor
    // RemoveAll may delete them.
    Node a(1), b(2), c(3), d(4);
    CObList list(10);
    list.AddTail(&b);
    // This position is kept across the later edits; removing and reinserting the node before it
    // must leave it pointing at c.
    POSITION pc = list.AddTail(&c);
    list.AddHead(&a);
    list.InsertAfter(pc, &d);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
    list.RemoveAt(list.Find(&b));
    EXPECT_EQ(list.GetAt(pc), &c);
    list.InsertBefore(pc, &b);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
    // The index counts from zero, so with four elements 3 is the last and 4 gives a null position.
    EXPECT_EQ(list.GetAt(list.FindIndex(3)), &d);
    EXPECT_EQ(list.FindIndex(4), nullptr);
    EXPECT_EQ(list.RemoveTail(), &d);
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.GetCount(), 2);
    // GetPrev returns the element and then steps back: c, then b, after which the position is
    // null.
    POSITION back = list.GetTailPosition();
    EXPECT_EQ(list.GetPrev(back), &c);
    EXPECT_EQ(list.GetPrev(back), &b);
    EXPECT_EQ(back, nullptr);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_THROW(list.GetHead(), std::out_of_range);
    EXPECT_THROW(list.RemoveTail(), std::out_of_range);
}

TEST(CArrayTest, GrowsAndChecksIndexes)
{
    CArray<Node*, Node*> unit;
    unit.SetSize(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(unit[i], nullptr);  // slots without a device are null
    Node n(7);
    // Setting index 6 in an array of 4 grows it to 7, and the skipped slots 4 and 5 are filled
    // with null.
    unit.SetAtGrow(6, &n);
    EXPECT_EQ(unit.GetSize(), 7);
    EXPECT_EQ(unit.GetAt(6), &n);
    EXPECT_EQ(unit.GetAt(5), nullptr);
    // Seven elements less two leave five, so the upper bound is 4; the insertion below makes six,
    // with 5 as the last valid index.
    unit.RemoveAt(0, 2);
    EXPECT_EQ(unit.GetUpperBound(), 4);
    unit.InsertAt(0, &n);
    EXPECT_EQ(unit[0], &n);
    EXPECT_THROW(unit.GetAt(6), std::out_of_range);
    EXPECT_THROW(unit.SetAt(-1, nullptr), std::out_of_range);
    // Index 5 exists but the second element to remove does not, so the whole range is refused.
    EXPECT_THROW(unit.RemoveAt(5, 2), std::out_of_range);
}

TEST(CommandLineTest, SplitsAsTheWindowsRunTimeDoes)
{
    struct Case {
        const char* line;
        std::vector<std::string> params;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/P 3,4 /R 115200", {"/P", "3,4", "/R", "115200"}},
        {"/P 3, 4", {"/P", "3,", "4"}},
        {"  -p\t5   -r 57600 ", {"-p", "5", "-r", "57600"}},
        {"/F \"C:\\My Files\\update.hex\"", {"/F", "C:\\My Files\\update.hex"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},              // doubled quote inside quotes
        {"a\\\\b", {"a\\\\b"}},                // backslashes without a quote are literal
        {"a\\\"b", {"a\"b"}},                  // odd backslashes: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},          // even backslashes: the quote works
        {"\"C:\\dir\\\\\" next", {"C:\\dir\\", "next"}},
        {"\"open quote to the end", {"open quote to the end"}},
    };
    // Joining need not restore the original line, since extra blanks and quotes are lost; it has
    // to give a line that splits into the same parameters again.
    for (const Case& c : cases) {
        EXPECT_EQ(AfxSplitCommandLine(c.line), c.params) << c.line;
        EXPECT_EQ(AfxSplitCommandLine(AfxJoinCommandLine(c.params).c_str()), c.params)
            << "joined back: " << c.line;
    }
}

TEST(CommandLineTest, ParseCommandLineHandsFlagsWithoutTheirSign)
{
    // Records each call before passing it to the base class, so the order and flags can be checked
    // along with what the base class stores.
    struct Recorder : CCommandLineInfo {
        std::vector<std::string> seen;
        void ParseParam(const char* p, BOOL flag, BOOL last) override
        {
            seen.push_back(std::string(flag ? "flag:" : "param:") + p + (last ? " (last)" : ""));
            CCommandLineInfo::ParseParam(p, flag, last);
        }
    } info;
    CWinApp app("test");
    app.SetCommandLine("-p 5 /F \"up date.hex\"");
    app.ParseCommandLine(info);
    EXPECT_EQ(info.seen, (std::vector<std::string>{"flag:p", "param:5", "flag:F",
                                                   "param:up date.hex (last)"}));
    // The first parameter without a flag sign becomes the file name, even though it follows /p
    // here; the later "up date.hex" does not replace it.
    EXPECT_EQ(info.m_strFileName, "5");
}

TEST(DialogUnitsTest, ConvertAsForTheTemplateFont)
{
    // MulDiv rounds halves away from zero.
    struct {
        // Worked out: 60/4 = 15, 6/4 = 1.5 gives 2, 39/8 = 4.875 gives 5, and -1.5 gives -2. A
        // zero divisor gives -1.
        int n, num, den, out;
    } muldiv[] = {{10, 6, 4, 15}, {1, 6, 4, 2}, {3, 13, 8, 5}, {-1, 6, 4, -2}, {5, 1, 0, -1}};
    for (const auto& m : muldiv)
        EXPECT_EQ(MulDiv(m.n, m.num, m.den), m.out) << m.n << "*" << m.num << "/" << m.den;

    // The average width rounds the extent of the 52 letters: 311/52 = 5.98 -> 6.
    EXPECT_EQ(BaseUnitsFromExtent(311, 13).cx, 6);
    EXPECT_EQ(BaseUnitsFromExtent(285, 13).cx, 5);   // 5.48
    EXPECT_EQ(BaseUnitsFromExtent(286, 13).cx, 6);   // 5.5 rounds up

    // Horizontal units are quarters of the base width and vertical ones eighths of its height. For
    // the button, left is 85*6/4 = 127.5, so 128, and right is 135*6/4 = 202.5, so 203; bottom is
    // 254*13/8 = 412.75, so 413. Each edge is rounded on its own, so the width is the difference
    // of the rounded edges.
    struct {
        RECT units;
        DialogBaseUnits base;
        RECT pixels;
    } rects[] = {
        {{85, 240, 135, 254}, {6, 13}, {128, 390, 203, 413}},  // a 50 x 14 button
        {{0, 0, 222, 261}, {6, 13}, {0, 0, 333, 424}},
        {{7, 7, 57, 21}, {7, 16}, {12, 14, 100, 42}},
    };
    for (const auto& r : rects) {
        RECT p = MapDialogUnits(r.units, r.base);
        EXPECT_EQ(p.left, r.pixels.left);
        EXPECT_EQ(p.top, r.pixels.top);
        EXPECT_EQ(p.right, r.pixels.right);
        EXPECT_EQ(p.bottom, r.pixels.bottom);
    }
}

TEST(CodePageTest, Cp1252BothWays)
{
    // Code page 1252 assigns no character to 0x81. It has to map to U+0081 and back, so that a
    // string with such a byte survives the round trip.
    std::string bytes = "Caf\xE9 \x80 \x93quoted\x94 \x81";
    wxString text = AfxFromCp1252(bytes);
    EXPECT_EQ(text, wxString::FromUTF8("Café € “quoted” \xC2\x81"));
    EXPECT_EQ(AfxToCp1252(text), bytes);
    EXPECT_EQ(AfxToCp1252(wxString::FromUTF8("Ω")), "?");
}

namespace {

// The map entry names this variable instead of a constant; the cases below send its value and the
// next number up.
UINT g_registered = 0xC123;

// Each handler notes its name and arguments, so a case can check both which one ran and what it
// was given. The results 5 and 9 are distinct so that a handler's own result can be told from the
// default.
class Target : public CCmdTarget {
    DECLARE_MESSAGE_MAP()
public:
    std::vector<std::string> calls;
    void OnClicked() { calls.push_back("clicked"); }
    void OnRange(UINT id) { calls.push_back("range " + std::to_string(id)); }
    void OnTimer(UINT_PTR id) { calls.push_back("timer " + std::to_string(id)); }
    void OnSelChanged(NMHDR* hdr, LRESULT* result)
    {
        calls.push_back("selchanged " + std::to_string(hdr->idFrom));
        *result = 5;
    }
    LRESULT OnRegistered(WPARAM w, LPARAM l)
    {
        calls.push_back("registered " + std::to_string(w) + "," + std::to_string(l));
        return 9;
    }
    BOOL OnDeviceChange(UINT, DWORD_PTR) { calls.push_back("devicechange"); return TRUE; }
};

// Handles only the click of 1001 itself; all other messages have to reach the map of Target.
class Derived : public Target {
    DECLARE_MESSAGE_MAP()
public:
    void OnClickedHere() { calls.push_back("derived clicked"); }
};

BEGIN_MESSAGE_MAP(Target, CCmdTarget)
    ON_BN_CLICKED(1001, OnClicked)
    ON_CONTROL_RANGE(BN_CLICKED, 1302, 1313, OnRange)
    ON_EN_CHANGE(1343, OnClicked)
    ON_NOTIFY(TVN_SELCHANGED, 1000, OnSelChanged)
    ON_WM_TIMER()
    ON_WM_DEVICECHANGE()
    ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(Derived, Target)
    ON_BN_CLICKED(1001, OnClickedHere)
END_MESSAGE_MAP()

}  // namespace

TEST(MessageMapTest, DispatchesByMessageCodeAndId)
{
    Derived t;
    // The headers travel as pointers inside lParam, so they must stay alive until the loop has
    // sent them.
    NMHDR sel{nullptr, 1000, TVN_SELCHANGED};
    NMHDR rclick{nullptr, 1000, NM_RCLICK};
    struct {
        UINT message;
        WPARAM w;
        LPARAM l;
        bool handled;
        const char* call;
        LRESULT result;
    } cases[] = {
        {WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 1, true, "derived clicked", 0},
        {WM_COMMAND, MAKEWPARAM(1001, 0), 0, true, "derived clicked", 0},  // accelerator
        {WM_COMMAND, MAKEWPARAM(1305, BN_CLICKED), 1, true, "range 1305", 0},
        {WM_COMMAND, MAKEWPARAM(1314, BN_CLICKED), 1, false, nullptr, 0},
        {WM_COMMAND, MAKEWPARAM(1343, EN_CHANGE), 1, true, "clicked", 0},
        {WM_COMMAND, MAKEWPARAM(1343, EN_UPDATE), 1, false, nullptr, 0},
        {WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&sel), true, "selchanged 1000", 5},
        {WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&rclick), false, nullptr, 0},
        {WM_TIMER, 1, 0, true, "timer 1", 0},
        {WM_DEVICECHANGE, 7, 0, true, "devicechange", TRUE},
        {0xC123, 3, 4, true, "registered 3,4", 9},
        {0xC124, 3, 4, false, nullptr, 0},
        {WM_CLOSE, 0, 0, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        t.calls.clear();
        // Preset to a value no case expects, so an expected 0 shows that dispatching to a void
        // handler really wrote the result.
        LRESULT result = -1;
        EXPECT_EQ(t.OnWndMsg(c.message, c.w, c.l, &result) != FALSE, c.handled)
            << c.message << " " << c.w;
        if (c.call) {
            EXPECT_EQ(t.calls, std::vector<std::string>{c.call});
            EXPECT_EQ(result, c.result);
        } else {
            // For an unhandled message only the absence of calls is checked, not what is left in
            // result.
            EXPECT_TRUE(t.calls.empty());
        }
    }
}

TEST(MessageBoxStyleTest, StylesAndAnswers)
{
    EXPECT_EQ(AfxMessageBoxStyle(MB_YESNO | MB_ICONQUESTION), wxYES_NO | wxICON_QUESTION | wxCENTRE);
    EXPECT_EQ(AfxMessageBoxStyle(MB_ICONEXCLAMATION), wxOK | wxICON_WARNING | wxCENTRE);
    EXPECT_EQ(AfxMessageBoxStyle(MB_OKCANCEL | MB_ICONSTOP), wxOK | wxCANCEL | wxICON_ERROR | wxCENTRE);
    // The same toolkit answer stands for different buttons depending on the box type: wxYES is
    // IDYES in a yes/no box but IDABORT in abort/retry/ignore. The type therefore has to be passed
    // along with the answer.
    struct {
        UINT type;
        int answer;
        int id;
    } answers[] = {{MB_OK, wxOK, IDOK},           {MB_YESNO, wxYES, IDYES},
                   {MB_YESNOCANCEL, wxCANCEL, IDCANCEL}, {MB_RETRYCANCEL, wxOK, IDRETRY},
                   {MB_ABORTRETRYIGNORE, wxYES, IDABORT}, {MB_ABORTRETRYIGNORE, wxCANCEL, IDIGNORE}};
    for (const auto& a : answers)
        EXPECT_EQ(AfxMessageBoxAnswer(a.type, a.answer), a.id) << a.type;
}
