// CPropertyPage: one page of a property sheet, made from a dialog template (its caption is the
// tab's text). The page's window and controls are made when the page is first shown; its
// OnInitDialog runs then.
#pragma once

#include "platform/mfc/dialog.h"

class CPropertySheet;

#define PSP_HASHELP 0x00000020
#define PSP_HIDEHEADER 0x00000800

struct PROPSHEETPAGE {
    DWORD dwSize;
    DWORD dwFlags;
};

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    CPropertyPage();
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    ~CPropertyPage() override;

    // Tabbed sheets: the page becomes active (TRUE lets it) and is left (FALSE keeps it).
    // The defaults load the controls from the members on every activation after the first,
    // and save and check them when the page is left.
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    // OK and Cancel of the sheet reach every page whose window exists.
    void OnOK() override;
    void OnCancel() override;
    virtual BOOL OnQueryCancel();
    virtual BOOL OnApply();
    // Wizards: 0 goes to the next (previous) page, -1 stays, another value is the template id
    // of the page to go to. OnWizardFinish returns FALSE to stay.
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();

    void SetModified(BOOL changed = TRUE);
    CPropertySheet* GetSheet() const { return m_pSheet; }
    CString GetCaption() const;

    PROPSHEETPAGE m_psp{};

private:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    bool m_firstActive = true;
    UINT m_captionId = 0;
};
