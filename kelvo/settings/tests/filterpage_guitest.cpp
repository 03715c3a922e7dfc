// The Mail Filtering page: the list file's bytes (an empty list, one entry), entries stored in
// the list's sorted order with doubles kept, Delete without a row, Delete All then Cancel or
// OK, the list controls following the restrict switch, and the windowless list the outgoing
// filter asks.
#include "settingsfixture.h"

#include "kelvo/settings/filterpage.h"
#include "platform/gui/promptscript.h"

#include <wx/listbox.h>

using namespace settingstest;
using platform::gui::PromptRequest;

namespace {

using Page = CFilterPage;

// The length 14 is needed because the text holds zero bytes: without it the string would end at
// the first one and be empty.
const std::string kEmptyList("\0\0\0\0\0\0\0\1\x69\4\0\0\0\0", 14);

// Gives the rows in the order shown, as Latin-1 bytes, so they compare directly with plain strings
// and with Entries().
std::vector<std::string> Rows(Page& page)
{
    std::vector<std::string> rows;
    wxListBox* list = kelvo::test::Control<wxListBox>(page, Page::ID_LIST);
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        rows.push_back(ToLatin1(list->GetString(i)));
    return rows;
}

class FilterPageTest : public SettingsTest {
protected:
    // The whole file as raw bytes, so the tests compare its exact contents and not just the
    // entries read back from it.
    std::string ListFile() const { return ReadFile(spool + "/tarpofilt.dat"); }

    // The Add button must be enabled, so callers tick the restrict switch first. The answer is
    // queued before the click because the prompt opens while Click is running.
    void Add(Page& page, const char* expression)
    {
        PromptScript::Expect(PromptRequest::Text, "Expression:", expression);
        kelvo::test::Click(page, Page::ID_ADD);
    }
};

}  // namespace

TEST_F(FilterPageTest, WithoutAFileTheListIsEmptyAndOkWritesTheCountZero)
{
    {
        CRegistry r;
        // The two switches get opposite values, so a page that mixed them up would fail one of the
        // checks below.
        r.Misc.usewhitelistonsend = true;
        r.Misc.allowplustovrandonsend = false;
        r.SaveMisc();
    }
    Page* page = new Page(frame);
    EXPECT_TRUE(Rows(*page).empty());
    EXPECT_TRUE(kelvo::test::Control<wxCheckBox>(*page, Page::ID_RESTRICT)->GetValue());
    EXPECT_FALSE(kelvo::test::Control<wxCheckBox>(*page, Page::ID_ALLOW_TOVRAND)->GetValue());
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ(kEmptyList, ListFile());
}

TEST_F(FilterPageTest, OneEntryIsTwentyFiveBytes)
{
    Page* page = new Page(frame);
    Tick(*page, Page::ID_RESTRICT, true);
    Add(*page, "abc");
    ASSERT_TRUE(page->SaveSettings());
    // Built from the empty list: the last of its 14 bytes goes from 0 to 1, then 11 bytes follow
    // for the entry, which makes 25.
    std::string expected = kEmptyList;
    expected[13] = 1;
    // The length is given because of the zero bytes. Each \0 ends before the letter after it,
    // since a, b and c are not octal digits.
    expected += std::string("\x73\0\0\0\3\0a\0b\0c", 11);
    EXPECT_EQ(expected, ListFile());
    EXPECT_TRUE(CRegistry().Misc.usewhitelistonsend);
}

TEST_F(FilterPageTest, EntriesAreStoredSortedWithDoublesKept)
{
    Page* page = new Page(frame);
    Tick(*page, Page::ID_RESTRICT, true);
    // Added out of order on purpose, with "mid" twice, so both the sorting and the keeping of
    // doubles have to show in the result.
    for (const char* e : {"zeta.example", "alpha@", "mid", "mid"})
        Add(*page, e);
    ASSERT_TRUE(page->SaveSettings());
    const std::vector<std::string> sorted = {"alpha@", "mid", "mid", "zeta.example"};
    // A CFilterPage made without a parent window loads the list by itself, so this reads the saved
    // file and not the open page.
    EXPECT_EQ(sorted, CFilterPage().Entries());

    Page* again = new Page(frame);
    EXPECT_EQ(sorted, Rows(*again));
}

TEST_F(FilterPageTest, DeleteNeedsARowAndDeleteAllIsUndoneByCancel)
{
    Page* page = new Page(frame);
    Tick(*page, Page::ID_RESTRICT, true);
    Add(*page, "one");
    Add(*page, "two");
    ASSERT_TRUE(page->SaveSettings());
    // Kept as the reference for the file with both entries; the deletions below must not change it
    // until the page is saved.
    const std::string saved = ListFile();

    MessageBoxScript::Expect("Click on an item in the list before deleting", wxOK);
    kelvo::test::Click(*page, Page::ID_DELETE);
    EXPECT_EQ(2u, Rows(*page).size());
    // SetSelection sends no event, so Delete has to ask the list for its selection when clicked.
    // Row 0 is "one", which leaves "two".
    kelvo::test::Control<wxListBox>(*page, Page::ID_LIST)->SetSelection(0);
    kelvo::test::Click(*page, Page::ID_DELETE);
    EXPECT_EQ(std::vector<std::string>{"two"}, Rows(*page));

    // Delete All changes the page only: a sheet cancelled now leaves the file.
    kelvo::test::Click(*page, Page::ID_DELETE_ALL);
    EXPECT_TRUE(Rows(*page).empty());
    EXPECT_EQ(saved, ListFile());
    // Saved, the file holds the count 0.
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ(kEmptyList, ListFile());
}

TEST_F(FilterPageTest, ListControlsFollowTheRestrictSwitch)
{
    Page* page = new Page(frame);
    const int list[] = {Page::ID_LIST, Page::ID_ADD, Page::ID_DELETE, Page::ID_DELETE_ALL};
    // A new page starts with the switch off here, so the list and its three buttons are greyed.
    // The other switch is not part of that group and stays open.
    for (int id : list)
        EXPECT_FALSE(page->FindWindow(id)->IsEnabled()) << id;
    EXPECT_TRUE(page->FindWindow(Page::ID_ALLOW_TOVRAND)->IsEnabled());
    Tick(*page, Page::ID_RESTRICT, true);
    for (int id : list)
        EXPECT_TRUE(page->FindWindow(id)->IsEnabled()) << id;
    // Added while the controls are open and then greyed: switching the restriction off must not
    // drop the entries from the save.
    Add(*page, "kept");
    Tick(*page, Page::ID_RESTRICT, false);
    for (int id : list)
        EXPECT_FALSE(page->FindWindow(id)->IsEnabled()) << id;
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ(std::vector<std::string>{"kept"}, CFilterPage().Entries()) << "saved as shown";
}

TEST_F(FilterPageTest, TheWindowlessListAnswersForAnAddress)
{
    struct Case {
        std::vector<std::string> entries;
        const char* address;
        bool listed;
    };
    const Case cases[] = {
        {{}, "anyone@example.com", false},
        {{"SHIP"}, "ship@example.com", true},
        {{"SHIP"}, "the.ship.crew@example.com", true},
        {{"SHIP"}, "crew@SHIPyard.example", true},
        {{"SHIP"}, "crew@example.com", false},
        {{"nomatch", ""}, "crew@example.com", true},
    };
    for (const Case& c : cases) {
        {
            // The assignment replaces the entries left by the row before. The block ends the
            // writer's life before the list is read.
            CFilterPage writer;
            writer.Entries() = c.entries;
            ASSERT_TRUE(writer.SaveList());
        }
        // A second object has to load the file again, so the answer also proves that SaveList
        // stored the entries.
        EXPECT_EQ(c.listed, CFilterPage().IsAddressListed(c.address)) << c.address;
    }
}
