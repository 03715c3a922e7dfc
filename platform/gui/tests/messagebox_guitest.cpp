/*
 * Checks message boxes from the caller's side and from the hook's side. A call from either thread
 * ends in the installed hook on the main thread, and its answer travels back to the caller. By
 * default the hook is the script, which matches boxes against queued expectations, records them,
 * and fails the test for surprises or leftovers. Worker calls are made under RunWhilePumping,
 * because they block until the main thread runs the hook.
 */
#include "platform/gui/messagebox.h"
#include "platform/gui/messageboxscript.h"

#include "platform/gui/mainthreadcall.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <string>
#include <vector>

using kelvo::test::RunWhilePumping;

TEST(MessageBox, WorkerGetsTheScriptedAnswers)
{
    MessageBoxScript::Expect("Resume the transfer?", wxYES);
    MessageBoxScript::Expect("Could not create mail file.", wxOK);
    int first = 0, second = 0;
    RunWhilePumping([&] {
        // Each call blocks until it is answered, so the two boxes meet the script in the order in
        // which they were queued.
        first = KelvoMessageBox("Resume the transfer?", "Confirm", wxYES_NO);
        second = KelvoMessageBox("Could not create mail file.");
    });
    EXPECT_EQ(first, wxYES);
    EXPECT_EQ(second, wxOK);

    std::vector<MessageBoxScript::Box> shown = MessageBoxScript::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Confirm");
    EXPECT_EQ(shown[0].style, wxYES_NO);
    EXPECT_EQ(shown[1].message, "Could not create mail file.");
    // The second call gave only a text, so caption and style here are the function's defaults.
    EXPECT_EQ(shown[1].caption, "Message");
    EXPECT_EQ(shown[1].style, wxOK | wxCENTRE);
    EXPECT_EQ(shown[1].answer, wxOK);
}

TEST(MessageBox, EveryBoxGoesThroughTheHookOnTheMainThread)
{
    struct Seen {
        std::string message;
        bool onMain;
        wxWindow* parent;
    };
    std::vector<Seen> seen;  // written by the hook, on the main thread only
    // The hook is global and this one refers to a local vector, so the previous hook is kept and
    // must be put back before the test returns.
    platform::gui::MessageBoxHook previous = platform::gui::SetMessageBoxHook(
        [&](const wxString& message, const wxString&, long, wxWindow* parent) {
            seen.push_back({message.utf8_string(), platform::gui::IsMainThread(), parent});
            return wxCANCEL;
        });
    ASSERT_TRUE(previous);

    wxWindow* const parent = reinterpret_cast<wxWindow*>(0x1000);  // passed on, never used
    int fromMain = KelvoMessageBox("from main", "Message", wxOK | wxCANCEL);
    int fromWorker = 0;
    RunWhilePumping(
        [&] { fromWorker = KelvoMessageBox("from worker", "Message", wxOK | wxCANCEL, parent); });
    // Restoring comes ahead of the checks because a failed ASSERT leaves the function at once and
    // would skip it.
    platform::gui::SetMessageBoxHook(previous);

    EXPECT_EQ(fromMain, wxCANCEL);
    EXPECT_EQ(fromWorker, wxCANCEL);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "from main");
    EXPECT_EQ(seen[1].message, "from worker");
    EXPECT_TRUE(seen[0].onMain);
    EXPECT_TRUE(seen[1].onMain);
    EXPECT_EQ(seen[1].parent, parent);
    EXPECT_TRUE(MessageBoxScript::Shown().empty()) << "the script was not the hook";
}

TEST(MessageBox, UnexpectedBoxesFailAndAreDismissed)
{
    int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = KelvoMessageBox("Surprise", "Confirm", wxYES_NO | wxCANCEL),
                            "unexpected message box \"Surprise\" (caption \"Confirm\")");
    // The failure does not stop the caller: it still gets an answer, the dismissal of a box that
    // has a Cancel button.
    EXPECT_EQ(answer, wxCANCEL);

    // A box from a worker fails on the main thread, where the hook runs.
    auto fromWorker = [&] {
        RunWhilePumping([&] { answer = KelvoMessageBox("Worker surprise", "Confirm", wxYES_NO); });
    };
    // This macro sees only failures raised on its own thread, so it would miss one reported from
    // the worker.
    EXPECT_NONFATAL_FAILURE(fromWorker(), "unexpected message box \"Worker surprise\"");
    // Without a Cancel button, dismissing a Yes/No box means No.
    EXPECT_EQ(answer, wxNO);

    // Another text than the one expected: the expectation waits for its box.
    MessageBoxScript::Expect("Expected text", wxOK);
    EXPECT_NONFATAL_FAILURE(answer = KelvoMessageBox("Other text"),
                            "\"Other text\" (caption \"Message\"), expected \"Expected text\"");
    // The mismatched box did not use up the expectation, so the right text still finds its answer.
    EXPECT_EQ(KelvoMessageBox("Expected text"), wxOK);

    // An answer the box does not offer.
    MessageBoxScript::Expect("OK only", wxYES);
    EXPECT_NONFATAL_FAILURE(answer = KelvoMessageBox("OK only"),
                            "has no button for the scripted answer");
    // The scripted wxYES is not handed on, since an OK box cannot give it; the caller gets the
    // dismissal answer instead.
    EXPECT_EQ(answer, wxOK);
}

TEST(MessageBox, ExpectationsLeftOverFailTheTest)
{
    MessageBoxScript::Expect("Never shown", wxOK);
    // The end-of-test check is called by hand here, so that its failure can be caught as the
    // expected one.
    EXPECT_NONFATAL_FAILURE(MessageBoxScript::CheckDone(),
                            "expected message box never shown: \"Never shown\"");
    // CheckDone forgot the script; nothing is reported twice at the end of this test.
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
}

TEST(MessageBox, AnswersByStyle)
{
    struct Case {
        long style;
        int dismiss;
        std::vector<int> offered;
    };
    // Dismissal gives Cancel if offered, else No, else OK: Yes/No with Help yields No, and adding
    // Cancel to Yes/No changes No to Cancel.
    const Case cases[] = {
        {wxOK, wxOK, {wxOK}},
        {wxOK | wxCENTRE | wxICON_ERROR, wxOK, {wxOK}},
        {wxOK | wxCANCEL, wxCANCEL, {wxOK, wxCANCEL}},
        {wxYES_NO, wxNO, {wxYES, wxNO}},
        {wxYES_NO | wxCANCEL, wxCANCEL, {wxYES, wxNO, wxCANCEL}},
        {wxYES_NO | wxHELP, wxNO, {wxYES, wxNO, wxHELP}},
        {wxCENTRE, wxOK, {wxOK}},  // no button named: OK
    };
    // 0 and -1 belong to no box and must be refused for every style.
    const int all[] = {wxOK, wxYES, wxNO, wxCANCEL, wxHELP, 0, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(platform::gui::DismissAnswer(c.style), c.dismiss);
        for (int answer : all) {
            // Both directions are checked: a listed answer must be accepted and an unlisted one
            // rejected, so wxYES fails for a plain OK box.
            bool offered = std::find(c.offered.begin(), c.offered.end(), answer) != c.offered.end();
            EXPECT_EQ(platform::gui::IsAnswerOf(c.style, answer), offered) << answer;
        }
    }
}
