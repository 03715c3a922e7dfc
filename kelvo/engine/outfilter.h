// COutFilter: every ".Mail" file of the outbox passes it before a transfer sends the outbox.
// Two rules can hold a mail back: a size limit on outgoing mail (MailFilter/outcutoffsize in
// kilobytes, which a recipient with "+tovrand@" may bypass when Misc/allowplustovrandonsend is
// set), and, with Misc/usewhitelistonsend, the list of allowed outgoing addresses
// ("tarpofilt.dat"). A rejected mail leaves the outbox only once its delivery-status notice,
// which names the reason and carries the mail, has reached the sender's local mailbox; when
// the notice cannot be written or delivered the mail stays in the outbox, unsent.
//
// Header values are read from the mail's header alone; the mail itself is streamed, never
// held in memory. A filter reads the settings (and the list of allowed addresses) once, for
// its first mail: a transfer makes one filter per outbox scan.
#pragma once

#include "kelvo/core/mailtools.h"

#include <memory>
#include <string>

class CAddressList;
class CRegistry;

class COutFilter : public CMailTools {
public:
    // The text after the recipient's user name in a held-mail address.
    static constexpr const char* TovrandMark = "+tovrand@";

    COutFilter();
    ~COutFilter() override;

    // True: send the mail. False: it was rejected; it has been removed and answered by a
    // notice, or, when GetProblem() is not empty, it stays in the outbox.
    bool FilterMail(const std::string& path);

    // The "Cc: " header value ("" when there is none).
    std::string GetCc(const std::string& path) const;

    // True when the mail may go as far as this rule is concerned; a rejection is answered.
    bool CheckSize(const std::string& recipients, const std::string& path);
    bool CheckAddresses(const std::string& recipients, const std::string& path);

    // Writes the notice for the mail with the reason, delivers it to the sender's mailbox and
    // then removes the mail. Always false (the mail is not to be sent); when the notice could
    // not be made or delivered the mail stays and GetProblem() says why.
    bool RejectMail(CRegistry& settings, const std::string& path, const std::string& reason);

    // Why the last rejected mail is still in the outbox; "" when it is not.
    const std::string& GetProblem() const { return m_problem; }

    // The reason texts (without the closing part RejectMail adds).
    static std::string SizeReason(const std::string& cutoffSetting, long long size,
                                  bool allowTovrand, const std::string& appName,
                                  const std::string& recipients);
    static std::string AddressReason();
    // The mailbox a notice goes to: the sender's user part when it is a local user or a
    // sub-account, else its alias target, else the gateway user.
    static std::string NoticeMailbox(const std::string& from, const std::string& gatewayUser);

private:
    CRegistry& Settings();
    CAddressList& Addresses();

    std::string m_problem;
    std::unique_ptr<CRegistry> m_settings;
    std::unique_ptr<CAddressList> m_addresses;
};
