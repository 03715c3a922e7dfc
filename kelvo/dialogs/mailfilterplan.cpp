/*
 * Works out and then performs what the mail filter dialog does on OK. Make checks the choices
 * first and adds steps only after the last possible refusal, so a refused plan has no steps and
 * Carry then does nothing. Carry reads just m_user and m_steps, which is why a successful Make has
 * to come before it. The steps run in the order in which Make added them.
 */
#include "kelvo/dialogs/mailfilterplan.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/engine/mailbot.h"

namespace {

// Copies format and puts text in place of each "%s". The text itself is never scanned, so a "%s"
// typed by the user comes out as typed. At the last character p[1] is the terminating zero, so
// looking ahead stays inside the string.
std::string Refuse(const char* format, const std::string& text)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += text;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

bool CMailFilterPlan::IsWholeKilobytes(const std::string& size)
{
    // Nine digits allow at most 999999999, which still fits a signed 32-bit number. Leading zeros
    // pass; "", "-1", "1.5" and " 50" do not.
    if (size.empty() || size.size() > 9)
        return false;
    for (char c : size)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool CMailFilterPlan::CheckSmsNumber(std::string& number, const std::string& typeWord, std::string& message)
{
    std::string digits;
    for (char c : number)
        if (c != '-' && c != '.' && c != ' ')
            digits += c;
    // The stripped number is handed back before the checks, so the caller gets it even on a
    // refusal: "12-3.4 5" returns as "12345".
    number = digits;
    for (char c : digits)
        if (c < '0' || c > '9') {
            message = Refuse("%s is not a valid phone number", digits);
            return false;
        }
    // An empty number passes the digit loop and is caught by the length tests here. A type word
    // other than "IR" or "GB" has no length rule.
    if (typeWord == "IR") {
        if (digits.size() != 12 || digits.compare(0, 4, "8816") != 0) {
            message = Refuse("%s is not a valid Iridium phone number", digits);
            return false;
        }
    } else if (typeWord == "GB") {
        if (digits.size() != 10) {
            message = Refuse("%s is not a valid Globalstar phone number", digits);
            return false;
        }
    }
    return true;
}

bool CMailFilterPlan::Make(Choices& c, std::string& message)
{
    // Without this, a second Make on the same object would keep the steps of the first, and Carry
    // would queue them again.
    m_steps.clear();
    message.clear();
    // kSmsUnselected leaves this false, so neither the SMS settings nor an SMS request is planned.
    const bool sms = c.sms == kSmsDisable || c.sms == kSmsEnable;
    const std::string typeWord = c.phoneType == kIridium ? "IR" : "GB";
    if (sms && c.sms == kSmsEnable && !CheckSmsNumber(c.phoneNumber, typeWord, message))
        return false;

    // The move request uses the in-bound size, so choosing it switches the in-bound filter on as
    // well. With moveLarge set, inBoundOn clear and size "50", the plan holds kRequestMove,
    // kSaveInBound and kRequestSize, each with "50".
    const bool inBound = c.inBoundOn || c.moveLarge;
    const struct {
        bool chosen;
        const std::string& size;
    } sizes[] = {{inBound, c.inBoundSize}, {c.outBoundOn, c.outBoundSize}, {c.purgeLarger, c.purgeSize}};
    // Rows that are not chosen are skipped, so leftover text in an unticked row does not block OK.
    // The first bad size in table order is the one reported.
    for (const auto& s : sizes)
        if (s.chosen && !IsWholeKilobytes(s.size)) {
            message = Refuse("%s is not a valid size: sizes are whole numbers of Kb", s.size);
            return false;
        }

    // The out-bound cut-off is absent because it only writes a setting and queues no request, so
    // it needs no user.
    const bool anyRequest = sms || c.moveLarge || inBound || c.purgeInbox || c.purgeTovrand ||
                            c.purgeLarger || c.syncTovrand;
    if (anyRequest && c.user.empty()) {
        message = "Choose the user the requests are for";
        return false;
    }

    m_user = c.user;
    // The returned reference points into m_steps and is valid only until the next add, which may
    // move the vector's storage. Fill in the extra fields before adding another step.
    auto add = [this](Step::Kind kind, const std::string& text = std::string()) -> Step& {
        Step step;
        step.kind = kind;
        step.text = text;
        m_steps.push_back(step);
        return m_steps.back();
    };
    if (sms) {
        add(Step::kSaveSms, c.phoneNumber).number = c.phoneType;
        Step& send = add(Step::kSendSms, c.phoneNumber);
        send.enabled = c.sms == kSmsEnable;
        send.word = typeWord;
    }
    if (c.moveLarge)
        add(Step::kRequestMove, c.inBoundSize);
    if (inBound) {
        // Written back into the caller's choices, so they agree with the filter that moveLarge
        // switched on.
        c.inBoundOn = true;
        add(Step::kSaveInBound, c.inBoundSize);
        add(Step::kRequestSize, c.inBoundSize);
    }
    if (c.outBoundOn)
        add(Step::kSaveOutBound, c.outBoundSize);
    if (c.purgeInbox)
        add(Step::kPurgeInbox);
    if (c.purgeTovrand)
        add(Step::kPurgeTovrand);
    if (c.purgeLarger)
        add(Step::kRequestPurge, c.purgeSize);
    if (c.syncTovrand)
        add(Step::kRequestSync);
    return true;
}

void CMailFilterPlan::Carry(CMailBot& bot) const
{
    for (const Step& step : m_steps) {
        // There is no default case: a new Step::Kind without a case here would be passed over
        // silently.
        switch (step.kind) {
        case Step::kSaveSms: {
            CRegistry settings;
            settings.MailFilter.smssattype = step.number;
            settings.MailFilter.smssatnum = FromLatin1(step.text);
            settings.SaveMailFilter();
            break;
        }
        case Step::kSendSms:
            bot.SendSms(m_user, step.enabled, step.text, step.word);
            break;
        case Step::kRequestMove:
            bot.RequestMove(m_user, step.text);
            break;
        case Step::kSaveInBound: {
            CRegistry settings;
            settings.MailFilter.cutoffsize = FromLatin1(step.text);
            settings.SaveMailFilter();
            break;
        }
        case Step::kRequestSize:
            bot.RequestSize(m_user, step.text);
            break;
        case Step::kSaveOutBound: {
            CRegistry settings;
            settings.MailFilter.outcutoffsize = FromLatin1(step.text);
            settings.SaveMailFilter();
            break;
        }
        case Step::kPurgeInbox:
            bot.PurgeInbox(m_user);
            break;
        case Step::kPurgeTovrand:
            bot.PurgeTovrand(m_user);
            break;
        case Step::kRequestPurge:
            bot.RequestPurge(m_user, step.text);
            break;
        case Step::kRequestSync:
            bot.RequestSync(m_user);
            break;
        }
    }
}
