// The filter dialog's OK without a window: the SMS number check, the plan of settings and
// requests for each choice, the refusals that keep the dialog open, and the plan carried out
// into the outbox, the settings and the held-mail list.
#include "kelvo/dialogs/mailfilterplan.h"

#include "robotrequests.h"

#include "kelvo/core/latin1.h"

#include <gtest/gtest.h>
#include <wx/init.h>

using namespace filtertest;

namespace {

// Checks how the dialog's choices become a plan and what the plan does when carried out. Make
// turns a Choices value into an ordered list of steps, or returns false with a message; the table
// tests compare those steps as short strings. The MailFilterCarry tests go further: they seed
// settings and held mails, pass the plan to Carry with a bot, then read back the requests, the
// settings and the held mails. Carry is called only after Make has returned true.
wxInitializer g_wx;

using Plan = CMailFilterPlan;
using Choices = CMailFilterPlan::Choices;

// Flattens a step to one line, so a whole plan compares as a vector of strings and a failure
// prints readable text. A kind without a case comes out as "?", which no expected list contains.
std::string Describe(const Plan::Step& s)
{
    switch (s.kind) {
    case Plan::Step::kSaveSms:
        // Here number is the phone type as chosen, -1 included, and text is the phone number: type
        // 1 with 12-3 reads "save sms 1 12-3".
        return "save sms " + std::to_string(s.number) + " " + s.text;
    case Plan::Step::kSendSms:
        return std::string("sms ") + (s.enabled ? "on " : "off ") + s.word + " " + s.text;
    case Plan::Step::kRequestMove:
        return "move " + s.text;
    case Plan::Step::kSaveInBound:
        return "save in " + s.text;
    case Plan::Step::kRequestSize:
        return "size " + s.text;
    case Plan::Step::kSaveOutBound:
        return "save out " + s.text;
    case Plan::Step::kPurgeInbox:
        return "purge inbox";
    case Plan::Step::kPurgeTovrand:
        return "purge tovrand";
    case Plan::Step::kRequestPurge:
        return "purge " + s.text;
    case Plan::Step::kRequestSync:
        return "sync";
    }
    return "?";
}

std::vector<std::string> Steps(const Plan& plan)
{
    std::vector<std::string> out;
    for (const Plan::Step& s : plan.Steps())
        out.push_back(Describe(s));
    return out;
}

// A user, valid sizes and phone type 0, with no action set: the row "nothing chosen" relies on the
// defaults of Choices giving no steps.
Choices Base()
{
    Choices c;
    c.user = "skipper";
    c.inBoundSize = "50";
    c.outBoundSize = "250";
    c.purgeSize = "50";
    c.phoneType = 0;
    return c;
}

}  // namespace

TEST(MailFilterPlan, SmsNumberCheck)
{
    // after is the number as the call leaves it, on refusal too. Blanks, dashes and dots are
    // dropped; another character that is not a digit stays and gives the message without Iridium
    // or Globalstar in it, even where the length fits, as in 8816x2345678. With digits alone, IR
    // wants 12 of them starting with 8816 and GB wants 10.
    struct Case {
        std::string number;
        const char* type;
        bool ok;
        const char* after;
        const char* message;
    } cases[] = {
        {"8816 1234-5678", "IR", true, "881612345678", ""},
        {"8816.1234.5678", "IR", true, "881612345678", ""},
        {"881712345678", "IR", false, "881712345678", "881712345678 is not a valid Iridium phone number"},
        {"8816", "IR", false, "8816", "8816 is not a valid Iridium phone number"},
        {"8816123456789", "IR", false, "8816123456789", "8816123456789 is not a valid Iridium phone number"},
        {"555-123-4567", "GB", true, "5551234567", ""},
        {"", "GB", false, "", " is not a valid Globalstar phone number"},
        {"555 123 456", "GB", false, "555123456", "555123456 is not a valid Globalstar phone number"},
        {"55a-1234567", "GB", false, "55a1234567", "55a1234567 is not a valid phone number"},
        {"8816x2345678", "IR", false, "8816x2345678", "8816x2345678 is not a valid phone number"},
        {"5551234567\nsync", "GB", false, "5551234567\nsync", "5551234567\nsync is not a valid phone number"},
        {"+5551234567", "GB", false, "+5551234567", "+5551234567 is not a valid phone number"},
    };
    for (const Case& c : cases) {
        // A copy, because the check rewrites its argument in place and the rows are const.
        std::string number = c.number;
        std::string message;
        EXPECT_EQ(c.ok, Plan::CheckSmsNumber(number, c.type, message)) << c.number;
        EXPECT_EQ(c.after, number) << c.number;
        EXPECT_EQ(c.message, message) << c.number;
    }
}

TEST(MailFilterPlan, ChosenActionsGiveTheirStepsInOrder)
{
    struct Case {
        const char* what;
        std::function<void(Choices&)> choose;
        std::vector<std::string> steps;
    } cases[] = {
        {"nothing chosen", [](Choices&) {}, {}},
        {"SMS unselected: nothing, whatever the number holds",
         [](Choices& c) { c.phoneNumber = "junk"; }, {}},
        {"SMS disabled: number and type stored unchecked, request off",
         [](Choices& c) {
             // Only enabling checks the number: 12-3 is too short and keeps its dash, yet both
             // steps carry it as typed.
             c.sms = Plan::kSmsDisable;
             c.phoneNumber = "12-3";
             c.phoneType = Plan::kIridium;
         },
         {"save sms 1 12-3", "sms off IR 12-3"}},
        {"SMS enabled, Globalstar: the digits alone",
         [](Choices& c) {
             c.sms = Plan::kSmsEnable;
             c.phoneNumber = "555 123 4567";
         },
         {"save sms 0 5551234567", "sms on GB 5551234567"}},
        {"SMS enabled with no type chosen counts as Globalstar",
         [](Choices& c) {
             c.sms = Plan::kSmsEnable;
             // The stored type stays -1 while the request falls back to GB, whose ten digits this
             // number has.
             c.phoneType = -1;
             c.phoneNumber = "5551234567";
         },
         {"save sms -1 5551234567", "sms on GB 5551234567"}},
        {"move alone: move, then the in-bound size stored and requested",
         [](Choices& c) {
             c.moveLarge = true;
             c.inBoundSize = "100";
         },
         {"move 100", "save in 100", "size 100"}},
        {"out-bound alone: stored, no request", [](Choices& c) { c.outBoundOn = true; }, {"save out 250"}},
        {"everything",
         [](Choices& c) {
             c.sms = Plan::kSmsEnable;
             c.phoneType = Plan::kIridium;
             c.phoneNumber = "881612345678";
             // Move and in-bound are both on, yet the in-bound size is saved and requested once,
             // not twice.
             c.moveLarge = c.inBoundOn = c.outBoundOn = true;
             c.purgeInbox = c.purgeTovrand = c.purgeLarger = c.syncTovrand = true;
             c.purgeSize = "500";
         },
         {"save sms 1 881612345678", "sms on IR 881612345678", "move 50", "save in 50", "size 50",
          "save out 250", "purge inbox", "purge tovrand", "purge 500", "sync"}},
        {"a size whose action is not chosen is never looked at",
         [](Choices& c) {
             c.outBoundSize = "lots";
             c.purgeSize = "inbox";
             c.purgeInbox = true;
         },
         {"purge inbox"}},
    };
    for (const Case& c : cases) {
        Choices choices = Base();
        c.choose(choices);
        Plan plan;
        std::string message;
        EXPECT_TRUE(plan.Make(choices, message)) << c.what << ": " << message;
        EXPECT_EQ(c.steps, Steps(plan)) << c.what;
    }
}

TEST(MailFilterPlan, RefusalsKeepTheDialogOpenWithNothingPlanned)
{
    struct Case {
        const char* what;
        std::function<void(Choices&)> choose;
        const char* message;
    } cases[] = {
        {"purge size that is a robot word",
         [](Choices& c) {
             // The size becomes part of the request text, as in "purge 500", so a word let through
             // here would turn it into the different request "purge inbox".
             c.purgeLarger = true;
             c.purgeSize = "inbox";
         },
         "inbox is not a valid size: sizes are whole numbers of Kb"},
        {"in-bound size with a line break and a second command",
         [](Choices& c) {
             c.inBoundOn = true;
             c.inBoundSize = "50\r\npurge inbox";
         },
         "50\r\npurge inbox is not a valid size: sizes are whole numbers of Kb"},
        {"move checks the in-bound size too",
         [](Choices& c) {
             c.moveLarge = true;
             c.inBoundSize = "";
         },
         " is not a valid size: sizes are whole numbers of Kb"},
        {"out-bound size with a fraction",
         [](Choices& c) {
             c.outBoundOn = true;
             c.outBoundSize = "1.5";
         },
         "1.5 is not a valid size: sizes are whole numbers of Kb"},
        {"a negative size",
         [](Choices& c) {
             c.purgeLarger = true;
             c.purgeSize = "-3";
         },
         "-3 is not a valid size: sizes are whole numbers of Kb"},
        {"a size beyond nine digits",
         [](Choices& c) {
             c.purgeLarger = true;
             c.purgeSize = "1234567890";
         },
         "1234567890 is not a valid size: sizes are whole numbers of Kb"},
        {"a request without a user",
         [](Choices& c) {
             c.user.clear();
             c.purgeInbox = true;
         },
         "Choose the user the requests are for"},
        {"an SMS without a user",
         [](Choices& c) {
             // Turning SMS off queues a request as well, so it needs a user too.
             c.user.clear();
             c.sms = Plan::kSmsDisable;
         },
         "Choose the user the requests are for"},
        {"a bad number is said before a bad size",
         [](Choices& c) {
             // Two bad values at once: 12 has two digits where Globalstar wants ten, and x is no
             // number. Only the first is reported, in the order the steps would have.
             c.sms = Plan::kSmsEnable;
             c.phoneNumber = "12";
             c.purgeLarger = true;
             c.purgeSize = "x";
         },
         "12 is not a valid Globalstar phone number"},
    };
    for (const Case& c : cases) {
        Choices choices = Base();
        c.choose(choices);
        Plan plan;
        std::string message;
        EXPECT_FALSE(plan.Make(choices, message)) << c.what;
        EXPECT_EQ(c.message, message) << c.what;
        EXPECT_TRUE(plan.Steps().empty()) << c.what;
    }

    // Without a user, what queues nothing still goes through.
    Choices outOnly = Base();
    // An out-bound size is stored and never requested, so no user has to be named for it.
    outOnly.user.clear();
    outOnly.outBoundOn = true;
    Plan plan;
    std::string message;
    EXPECT_TRUE(plan.Make(outOnly, message));
    EXPECT_EQ(std::vector<std::string>{"save out 250"}, Steps(plan));
}

// The tests above only call Make. Carry works on the outbox, the settings and the held mails, so
// here MakeSpool runs before each test.
class MailFilterCarry : public ::testing::Test {
protected:
    void SetUp() override { MakeSpool(); }
};

TEST_F(MailFilterCarry, RequestsSettingsAndHeldMails)
{
    {
        // The old values differ from those chosen below, so a setting that was not saved would
        // show. The block ends this object before the plan runs, and the check at the end reads
        // through a new one.
        CRegistry settings;
        settings.MailFilter.cutoffsize = "50";
        settings.MailFilter.outcutoffsize = "250";
        settings.MailFilter.smssattype = 0;
        settings.MailFilter.smssatnum = "old";
        settings.SaveMailFilter();
    }
    // Pairs of user and size in bytes. The 2000 entry lies below 500 Kb, so the purge by size
    // alone would leave it in the list.
    HoldMails({{"skipper", "900000"}, {"mate", "900000"}, {"skipper", "2000"}, {"skipper", "700000"}});

    Choices c = Base();
    c.sms = Plan::kSmsEnable;
    c.phoneType = Plan::kIridium;
    c.phoneNumber = "8816-1234-5678";
    c.moveLarge = true;
    c.inBoundSize = "75";
    c.outBoundOn = true;
    c.outBoundSize = "300";
    c.purgeInbox = c.purgeTovrand = c.purgeLarger = c.syncTovrand = true;
    c.purgeSize = "500";
    Plan plan;
    std::string message;
    ASSERT_TRUE(plan.Make(c, message)) << message;
    CMailBot bot;
    plan.Carry(bot);

    // Ten steps give seven mails: the three save steps queue nothing, and the others keep the
    // plan's order. The SMS text joins the user, the type word and the number without its dashes.
    std::vector<std::string> expected = {
        RequestMail("skipper", "SMS", "sms skipper:IR%881612345678"),
        RequestMail("skipper", "move 75", "move 75"),
        RequestMail("skipper", "size 75", "size 75"),
        RequestMail("skipper", "purge inbox", "purge inbox"),
        RequestMail("skipper", "purge tovrand", "purge tovrand"),
        RequestMail("skipper", "purge 500", "purge 500"),
        RequestMail("skipper", "sync", "sync"),
    };
    EXPECT_EQ(expected, Requests());

    CRegistry settings;
    EXPECT_EQ("75", settings.MailFilter.cutoffsize);
    EXPECT_EQ("300", settings.MailFilter.outcutoffsize);
    EXPECT_EQ(1, settings.MailFilter.smssattype);
    EXPECT_EQ("881612345678", settings.MailFilter.smssatnum);
    // Purging the held mail drops the user's entries; the other user's stay.
    EXPECT_EQ(std::vector<std::string>{"mate:900000"}, HeldMails());
}

TEST_F(MailFilterCarry, PurgeBySizeDropsOnlyTheLargerHeldMails)
{
    // The limit is 500 * 1024 = 512000 bytes. 600000 is above it and goes, while 512000 is equal
    // and stays. The 900000 of mate stays because the purge is for skipper.
    HoldMails({{"skipper", "600000"}, {"skipper", "512000"}, {"skipper", "100"}, {"mate", "900000"}});
    Choices c = Base();
    c.purgeLarger = true;
    c.purgeSize = "500";
    Plan plan;
    std::string message;
    ASSERT_TRUE(plan.Make(c, message));
    CMailBot bot;
    plan.Carry(bot);
    EXPECT_EQ(std::vector<std::string>{RequestMail("skipper", "purge 500", "purge 500")}, Requests());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"skipper:512000", "skipper:100", "mate:900000"}), HeldMails());
}

TEST_F(MailFilterCarry, SmsDisableAndOutBoundKeepTheOtherSettings)
{
    {
        // No chosen step touches cutoffsize, so 35 must outlive the saving of the other settings;
        // smssatnum is there to be replaced.
        CRegistry settings;
        settings.MailFilter.cutoffsize = "35";
        settings.MailFilter.smssatnum = "5550000000";
        settings.SaveMailFilter();
    }
    Choices c = Base();
    c.user = "mate";
    c.sms = Plan::kSmsDisable;
    c.phoneNumber = "12 34";
    c.phoneType = Plan::kGlobalstar;
    c.outBoundOn = true;
    c.outBoundSize = "4000";
    Plan plan;
    std::string message;
    ASSERT_TRUE(plan.Make(c, message));
    CMailBot bot;
    plan.Carry(bot);
    // The off request carries neither type nor number, although the plan's step holds both.
    EXPECT_EQ(std::vector<std::string>{RequestMail("mate", "SMS", "sms off")}, Requests());
    CRegistry settings;
    EXPECT_EQ("35", settings.MailFilter.cutoffsize);
    EXPECT_EQ("4000", settings.MailFilter.outcutoffsize);
    EXPECT_EQ(0, settings.MailFilter.smssattype);
    EXPECT_EQ("12 34", settings.MailFilter.smssatnum);
}
