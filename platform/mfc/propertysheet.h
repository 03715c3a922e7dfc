// CPropertySheet: a dialog holding property pages, as tabs or, in wizard mode, one after the
// other with Back, Next and Finish. Its buttons are ordinary controls with the system's ids:
// OK 1, Cancel 2, Help 9 (with PSH_HASHELP), Apply (without PSH_NOAPPLYNOW), and in wizard
// mode Back, Next and Finish; the sheet's message map sees their commands before its
// default handling, so a sheet may handle (or ignore) Cancel itself.
#pragma once

#include "platform/mfc/propertypage.h"

#include <vector>

class wxBookCtrlBase;
class wxBookCtrlEvent;
class wxButton;
class wxStaticLine;

#define PSH_WIZARD 0x00000020
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_HASHELP 0x00000200
#define PSH_WIZARD97 0x01000000

#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008

#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
#define ID_NEXT_PANE 0xE150
#define ID_PREV_PANE 0xE151

struct PROPSHEETHEADER {
    DWORD dwSize;
    DWORD dwFlags;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
    DECLARE_MESSAGE_MAP()
public:
    CPropertySheet();
    explicit CPropertySheet(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    // Takes the page out (its window goes; the object stays the caller's).
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_active; }
    // Leaves the active page (which may refuse) and shows the other.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);

    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    bool IsWizard() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
    void SetWizardButtons(DWORD flags);
    void SetTitle(LPCTSTR title);

    virtual INT_PTR DoModal();
    BOOL Create(CWnd* parent = nullptr);
    virtual BOOL OnInitDialog();
    void EndDialog(int result);
    bool HasEnded() const { return m_ended; }
    std::string Describe() const override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    PROPSHEETHEADER m_psh{};
    CWnd* m_pParentWnd = nullptr;

protected:
    afx_msg void OnOK();
    afx_msg void OnCancel();
    afx_msg void OnApplyNow();
    afx_msg void OnWizBack();
    afx_msg void OnWizNext();
    afx_msg void OnWizFinish();

private:
    void Build(wxWindow* parentWindow);
    void ActivatePage(int index);
    void MakePageWindow(CPropertyPage* page);
    // Places the book, its line and the buttons for pages of at least this size (pixels); the
    // sheet only grows.
    void FitPages(SIZE pages);
    void GoTo(LRESULT target, int step);
    void OnBookChanging(wxBookCtrlEvent& e);
    void OnBookChanged(wxBookCtrlEvent& e);

    std::vector<CPropertyPage*> m_pages;
    std::vector<wxWindow*> m_panels;  // the pages' windows, made with the sheet's
    std::string m_caption;
    wxBookCtrlBase* m_book = nullptr;
    wxStaticLine* m_line = nullptr;
    struct SheetButton {
        wxButton* button;
        // The next button placed (leftwards): a gap apart, touching, or in the same place
        // (Next and Finish).
        enum Next { Apart, Touching, SamePlace } next;
    };
    std::vector<SheetButton> m_buttons;  // from the right edge leftwards
    SIZE m_pageSize{0, 0};
    DialogBaseUnits m_base{6, 13};
    int m_active = -1;
    UINT m_startPage = 0;
    bool m_ended = false;
    int m_result = 0;
    bool m_switching = false;
};
