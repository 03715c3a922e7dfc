// CMailFilterPlan: what the server-side mail filter dialog does on OK, without a window: from
// the user's choices, the settings it writes and the robot requests it queues, in order, or the
// refusal that keeps the dialog open with nothing written or queued.
//
// Refusals: a phone number that fails the SMS check; a size whose action is chosen that is
// not a whole number of kilobytes (the size text goes into the request mail as it stands, so
// "inbox" or a line break would ask the robot for something else); a request without a user.
#pragma once

#include <string>
#include <vector>

class CMailBot;

class CMailFilterPlan {
public:
    enum Sms { kSmsDisable = 0, kSmsEnable = 1, kSmsUnselected = 2 };
    enum PhoneType { kGlobalstar = 0, kIridium = 1 };

    // The dialog's values.
    struct Choices {
        std::string user;
        bool inBoundOn = false;
        std::string inBoundSize;
        bool outBoundOn = false;
        std::string outBoundSize;
        int sms = kSmsUnselected;
        std::string phoneNumber;
        int phoneType = -1;
        bool moveLarge = false;
        bool syncTovrand = false;
        bool purgeInbox = false;
        bool purgeTovrand = false;
        bool purgeLarger = false;
        std::string purgeSize;
    };

    struct Step {
        enum Kind {
            kSaveSms,        // MailFilter smssattype := number, smssatnum := text
            kSendSms,        // enabled, text: number, word: "IR" or "GB"
            kRequestMove,    // text: size
            kSaveInBound,    // MailFilter cutoffsize := text
            kRequestSize,    // text: size
            kSaveOutBound,   // MailFilter outcutoffsize := text
            kPurgeInbox,
            kPurgeTovrand,
            kRequestPurge,   // text: size
            kRequestSync,
        };
        Kind kind;
        std::string text;
        std::string word;
        int number = 0;
        bool enabled = false;
    };

    // Checks the choices and plans the steps. False with the refusal in message when the
    // dialog must stay open. choices.phoneNumber loses its separators when SMS alerts are
    // enabled (what is stored and sent).
    bool Make(Choices& choices, std::string& message);
    const std::vector<Step>& Steps() const { return m_steps; }
    const std::string& User() const { return m_user; }

    // Carries the steps out: each setting in a fresh settings snapshot, each request through
    // bot. A request mail that cannot be written is said by the outbox writer; the rest go on.
    void Carry(CMailBot& bot) const;

    // The SMS number check for the type word "IR" or "GB": removes "-", "." and blanks from
    // number, then requires digits only, and 12 digits beginning "8816" for Iridium, 10 for
    // Globalstar. False with the refusal in message.
    static bool CheckSmsNumber(std::string& number, const std::string& typeWord, std::string& message);
    // A size as the robot reads it: 1 to 9 decimal digits, nothing else.
    static bool IsWholeKilobytes(const std::string& size);

private:
    std::string m_user;
    std::vector<Step> m_steps;
};
