// CLicensePage: the licence text ("license.txt" beside the installer, read when the page is
// made; without it the installer ends) and the choice to accept it. Next is offered only
// while "I ACCEPT" is chosen; coming to the page clears the choice.
#pragma once

#include "platform/mfc/propertypage.h"

#include <string>

class CLicensePage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    enum { ChoiceNone = -1, ChoiceAccept = 0, ChoiceDecline = 1 };

    CLicensePage();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnSetActive() override;
    // Either radio button: reads the choice and sets the wizard's buttons after it.
    void OnChoiceClicked();

    // The wizard buttons the page asks for now (PSWIZB_ flags).
    DWORD Buttons() const { return m_buttons; }
    // The licence text of a file's bytes: each line (LF, CR LF or a last line without an end)
    // followed by "\r\n".
    static std::string LicenseText(const std::string& bytes);

    CString m_text;
    int m_choice = ChoiceNone;

private:
    void SetButtons(DWORD flags);

    DWORD m_buttons = 0;
};
