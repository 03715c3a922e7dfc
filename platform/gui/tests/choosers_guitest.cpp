// The folder and file choosers through the prompt hook, and the text validator that refuses
// through the message-box hook.
#include "platform/gui/messageboxscript.h"
#include "platform/gui/prompt.h"
#include "platform/gui/promptscript.h"
#include "platform/gui/textvalidator.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <vector>

TEST(Chooser, EveryChooserGoesThroughTheHookWithWhatItWasAsked)
{
    using platform::gui::PromptRequest;
    // The answers are queued before any chooser opens, in the order the calls below ask for them.
    // Kind and message identify each request, and a cancel carries no path.
    PromptScript::Expect(PromptRequest::Folder, "Choose a directory", "/picked");
    PromptScript::ExpectCancel(PromptRequest::File, "Save as");
    PromptScript::Expect(PromptRequest::File, "Open", "/picked");
    wxString got = "untouched";
    EXPECT_TRUE(KelvoChooseFolder(nullptr, "Choose a directory", "/start", got));
    EXPECT_EQ("/picked", got);
    // Without this reset the string would still hold "/picked" from the folder chooser, and the
    // check after the cancel could not tell an untouched path from a rewritten one.
    got = "untouched";
    EXPECT_FALSE(KelvoChooseFile(nullptr, "Save as", "/dir", "snapshot.ini", "*.ini", wxFD_SAVE, got));
    EXPECT_EQ("untouched", got) << "a cancelled chooser leaves the path alone";
    EXPECT_TRUE(KelvoChooseFile(nullptr, "Open", "/dir", "", "*.*", wxFD_OPEN, got));
    EXPECT_EQ("/picked", got);

    const std::vector<PromptRequest> asked = PromptScript::Shown();
    // The cancelled request counts too, so three calls leave three records in call order.
    ASSERT_EQ(3u, asked.size());
    EXPECT_EQ(PromptRequest::Folder, asked[0].kind);
    EXPECT_EQ("/start", asked[0].defaultDir);
    EXPECT_EQ("Choose a directory", asked[0].message);
    // The caller passed no style for the folder chooser, so this pins the one it is asked with.
    EXPECT_EQ(wxDD_DEFAULT_STYLE, asked[0].style);
    EXPECT_EQ(PromptRequest::File, asked[1].kind);
    EXPECT_TRUE(asked[1].style & wxFD_SAVE) << "a save chooser is asked as one";
    EXPECT_EQ("/dir", asked[1].defaultDir);
    EXPECT_EQ("snapshot.ini", asked[1].defaultValue);
    EXPECT_EQ("*.ini", asked[1].wildcard);
    EXPECT_EQ(PromptRequest::File, asked[2].kind);
    EXPECT_FALSE(asked[2].style & wxFD_SAVE);
}

TEST(TextValidator, CharacterClasses)
{
    struct Case {
        KelvoTextValidator::Kind kind;
        const char* text;  // UTF-8
        bool ok;
    } cases[] = {
        {KelvoTextValidator::kAsciiAlphanumeric, "Logs2024", true},
        {KelvoTextValidator::kAsciiAlphanumeric, "", true},
        {KelvoTextValidator::kAsciiAlphanumeric, "fot\xc3\xb6s", false},
        {KelvoTextValidator::kAsciiAlphanumeric, "deck log", false},
        {KelvoTextValidator::kAsciiAlphanumeric, "a.b", false},
        {KelvoTextValidator::kAscii, "/data/out folder-1", true},
        {KelvoTextValidator::kAscii, "/data/\xc3\xa9t\xc3\xa9", false},
        {KelvoTextValidator::kAnyText, "\xc3\xa9t\xc3\xa9\n", true},
    };
    // FromUTF8 joins the two bytes \xc3\xb6 into one non-ASCII character before the check. The
    // empty text passes because there is no character to refuse.
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, KelvoTextValidator::Refusal(c.kind, wxString::FromUTF8(c.text)).empty()) << c.text;
}

TEST(TextValidator, RefusalGoesThroughTheHookAndADisabledFieldIsNotExamined)
{
    wxDialog dialog(nullptr, wxID_ANY, "v");
    wxString value;
    wxTextCtrl* field = new wxTextCtrl(&dialog, wxID_ANY, "deck-log");
    // SetValidator keeps a clone, so the temporary may go; the clone still points at value.
    field->SetValidator(KelvoTextValidator(KelvoTextValidator::kAsciiAlphanumeric, &value));
    // The hyphen is what breaks the rule. The answer must be scripted first, since the box opens
    // and closes inside Validate.
    MessageBoxScript::Expect("'deck-log' should only contain alphabetic or numeric characters.", wxOK);
    EXPECT_FALSE(dialog.Validate());
    ASSERT_EQ(1u, MessageBoxScript::Shown().size());
    EXPECT_EQ("Validation conflict", MessageBoxScript::Shown()[0].caption);
    // The field still holds "deck-log", so passing now can only come from its being disabled;
    // another box would have no script.
    field->Disable();
    EXPECT_TRUE(dialog.Validate());
    field->Enable();
    field->ChangeValue("decklog");
    EXPECT_TRUE(dialog.Validate());
    // Only this transfer writes value, through the pointer handed to the validator; Validate just
    // reads the field.
    EXPECT_TRUE(dialog.TransferDataFromWindow());
    EXPECT_EQ("decklog", value);
}
