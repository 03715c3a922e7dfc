/*
 * Runs a dialog that shows one page at a time and asks the active page before leaving it. Build
 * makes the window, an empty panel for each page and the buttons; ActivatePage then turns a panel
 * into a real page on its first showing. Tab clicks, wizard buttons and program calls all end in
 * ActivatePage, which asks no permission, so its callers call OnKillActive first where the page
 * may refuse. While a book exists, m_pages and m_panels must stay parallel, since one index serves
 * both. EndDialog records the outcome that DoModal returns.
 */
#include "platform/mfc/propertysheet.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/simplebook.h>
#include <wx/statline.h>

#include <algorithm>
#include <stdexcept>

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
    ON_COMMAND(ID_APPLY_NOW, OnApplyNow)
    ON_COMMAND(ID_WIZBACK, OnWizBack)
    ON_COMMAND(ID_WIZNEXT, OnWizNext)
    ON_COMMAND(ID_WIZFINISH, OnWizFinish)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet()
{
    m_psh.dwSize = sizeof m_psh;
}

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), m_caption(caption ? caption : ""), m_startPage(selectPage)
{
    m_psh.dwSize = sizeof m_psh;
}

CPropertySheet::~CPropertySheet()
{
    // The pages are not owned and may outlive the sheet; clearing their back pointer keeps their
    // destructors from calling a sheet that is gone.
    for (CPropertyPage* p : m_pages)
        p->m_pSheet = nullptr;
    m_pages.clear();
}

std::string CPropertySheet::Describe() const
{
    return std::string(GetRuntimeClass()->m_lpszClassName) + " (sheet \"" + m_caption + "\")";
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    // A page belongs to one sheet at a time, so one still held by another sheet is refused too.
    if (!page || page->m_pSheet)
        throw std::logic_error(Describe() + ": page added twice or null");
    page->m_pSheet = this;
    m_pages.push_back(page);
    // With the window already built, the new page gets its tab and panel at once; otherwise Build
    // makes them later.
    if (m_book) {
        wxPanel* panel = new wxPanel(m_book, wxID_ANY);
        m_book->AddPage(panel, AfxFromCp1252(page->GetCaption().str()));
        m_panels.push_back(panel);
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    if (index < 0 || index >= GetPageCount())
        throw std::out_of_range(Describe() + ": no page " + std::to_string(index));
    return m_pages[index];
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const
{
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return m_active >= 0 && m_active < GetPageCount() ? m_pages[m_active] : nullptr;
}

void CPropertySheet::RemovePage(CPropertyPage* page)
{
    int index = GetPageIndex(page);
    if (index < 0)
        throw std::logic_error(Describe() + ": removing a page it does not hold");
    RemovePage(index);
}

void CPropertySheet::RemovePage(int index)
{
    CPropertyPage* page = GetPage(index);
    // The active page is replaced without being asked through OnKillActive, so its controls are
    // not saved by this step.
    if (m_book && index == m_active && GetPageCount() > 1) {
        // The sheet shows another page first: the next one, or the one before the last.
        int other = index + 1 < GetPageCount() ? index + 1 : index - 1;
        ActivatePage(other);
    }
    m_pages.erase(m_pages.begin() + index);
    if (m_book) {
        wxWindow* panel = m_panels[index];
        m_panels.erase(m_panels.begin() + index);
        // Removing a tab can make the book change its selection; the flag makes both book handlers
        // return early, so no page is asked or activated by that.
        m_switching = true;
        m_book->RemovePage(index);
        m_switching = false;
        // A page that has been shown destroys its own window; one never shown has just the bare
        // panel to destroy.
        if (page->m_hWnd)
            page->DestroyWindow();
        else
            panel->Destroy();
    }
    // Indexes above the removed one slide down. With three pages and page 1 active, removing it
    // activates page 2, which then becomes index 1. Removing page 2 while active moves to page 1,
    // and nothing needs adjusting. Removing the sole page leaves -1.
    if (m_active > index)
        --m_active;
    else if (m_active == index)
        m_active = m_pages.empty() ? -1 : std::min(index, GetPageCount() - 1);
    page->m_pSheet = nullptr;
    // Lets the page start afresh if it is added to a sheet again.
    page->m_firstActive = true;
}

void CPropertySheet::SetTitle(LPCTSTR title)
{
    m_caption = title ? title : "";
    if (m_hWnd)
        GetWx()->SetLabel(AfxFromCp1252(m_caption));
}

void CPropertySheet::Build(wxWindow* owner)
{
    wxDialog* d = new wxDialog(owner, wxID_ANY, AfxFromCp1252(m_caption), wxDefaultPosition,
                               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    m_ownsWindow = true;
    Attach(HwndOf(d));
    // Escape and the close box act as the Cancel button, so they pass through the same command
    // handling.
    d->SetEscapeId(IDCANCEL);
    d->SetAffirmativeId(IsWizard() ? ID_WIZNEXT : IDOK);

    // The pages' size: the largest of their templates, laid out for the toolkit's controls.
    int w = 0, h = 0;
    DialogBaseUnits base{6, 13};
    for (CPropertyPage* p : m_pages) {
        const DialogTemplate& t = p->Template();
        base = BaseUnitsOf(t);
        // The font must be set before measuring, because the template is measured against this
        // dialog. The last page's font and base units remain in force for the sheet's own layout.
        d->SetFont(TemplateFont(t));
        SIZE size = p->MeasureTemplate(d);
        w = std::max<int>(w, size.cx);
        h = std::max<int>(h, size.cy);
    }
    m_base = base;

    if (IsWizard())
        m_book = new wxSimplebook(d, wxID_ANY);
    else
        m_book = new wxNotebook(d, wxID_ANY);
    m_panels.clear();
    for (CPropertyPage* p : m_pages) {
        wxPanel* panel = new wxPanel(m_book, wxID_ANY);
        m_book->AddPage(panel, AfxFromCp1252(p->GetCaption().str()));
        m_panels.push_back(panel);
        // A sheet can be built again, so every page must again skip the reload on its first
        // activation.
        p->m_firstActive = true;
    }
    m_line = IsWizard() ? new wxStaticLine(d, wxID_ANY, wxDefaultPosition, wxSize(10, 2)) : nullptr;

    // Buttons from the right edge leftwards; Next and Finish share a place, and
    // SetWizardButtons shows one of them.
    m_buttons.clear();
    auto add = [&](int id, const char* label, bool shown, SheetButton::Next next) {
        wxButton* btn = new wxButton(d, id, label);
        btn->Show(shown);
        m_buttons.push_back({btn, next});
        return btn;
    };
    if (m_psh.dwFlags & PSH_HASHELP)
        add(IDHELP, "Help", true, SheetButton::Apart);
    if (IsWizard()) {
        add(IDCANCEL, "Cancel", true, SheetButton::Apart);
        add(ID_WIZFINISH, "&Finish", false, SheetButton::SamePlace);
        add(ID_WIZNEXT, "&Next >", true, SheetButton::Touching)->SetDefault();
        add(ID_WIZBACK, "< &Back", true, SheetButton::Apart);
    } else {
        // Apply starts disabled and is enabled when a page calls SetModified.
        if (!(m_psh.dwFlags & PSH_NOAPPLYNOW))
            add(ID_APPLY_NOW, "&Apply", true, SheetButton::Apart)->Enable(false);
        add(IDCANCEL, "Cancel", true, SheetButton::Apart);
        add(IDOK, "OK", true, SheetButton::Apart)->SetDefault();
    }
    // FitPages only grows the sheet, so a size left from an earlier run must be cleared before the
    // first layout.
    m_pageSize = {0, 0};
    FitPages({w, h});
    RouteChildEvents();
    // Bound after the pages are added and the sheet is laid out, so nothing the book reports while
    // being filled reaches the handlers.
    m_book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &CPropertySheet::OnBookChanging, this);
    m_book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CPropertySheet::OnBookChanged, this);
    m_active = -1;
    m_ended = false;
    m_result = 0;
}

void CPropertySheet::FitPages(SIZE pages)
{
    // Runs again whenever a page turns out larger than expected; a page that fits leaves the
    // layout untouched.
    if (pages.cx <= m_pageSize.cx && pages.cy <= m_pageSize.cy)
        return;
    m_pageSize = {std::max(pages.cx, m_pageSize.cx), std::max(pages.cy, m_pageSize.cy)};
    wxWindow* d = GetWx();
    RECT margin = MapDialogUnits({0, 0, 7, 7}, m_base);
    RECT button = MapDialogUnits({0, 0, 50, 14}, m_base);
    // Buttons as wide as the widest needs and as high as the toolkit makes them.
    int bw = button.right, bh = button.bottom, gap = margin.right / 2 + 1;
    int margins = AfxButtonMargins(d, false);
    for (const SheetButton& b : m_buttons) {
        wxString text = wxControl::RemoveMnemonics(b.button->GetLabel());
        bw = std::max(bw, b.button->GetTextExtent(text).x + margins);
        bh = std::max(bh, b.button->GetBestSize().y);
    }
    wxSize pageSize(m_pageSize.cx, m_pageSize.cy);
    wxSize bookSize = IsWizard() ? pageSize : m_book->CalcSizeFromPage(pageSize);
    int bookX = IsWizard() ? 0 : margin.right, bookY = IsWizard() ? 0 : margin.bottom;
    m_book->SetSize(bookX, bookY, bookSize.x, bookSize.y);
    int y = bookY + bookSize.y + margin.bottom;
    if (m_line)
        m_line->SetSize(0, y - margin.bottom / 2, bookSize.x, 2);
    // Leaves room for five buttons even when the pages are narrow.
    int width = std::max(bookX * 2 + bookSize.x, 5 * (bw + gap) + 2 * margin.right);
    int x = width - margin.right;
    // For example, a wizard 500 wide with margin 10, button width 80 and gap 6 puts Cancel at 410
    // and Finish at 324. SamePlace then gives the width back, so Next is also at 324, and Back
    // touches it at 244.
    for (const SheetButton& b : m_buttons) {
        x -= bw;
        b.button->SetSize(x, y, bw, bh);
        if (b.next == SheetButton::Apart)
            x -= gap;
        else if (b.next == SheetButton::SamePlace)
            x += bw;
    }
    d->SetClientSize(width, y + bh + margin.bottom);
}

void CPropertySheet::MakePageWindow(CPropertyPage* page)
{
    if (page->m_hWnd)
        return;
    // The index also picks the panel that becomes the parent or body of the page's window, so the
    // page must already be in the sheet.
    int index = GetPageIndex(page);
    page->InitWindow(m_panels[index]);
    // What the page's initialisation put in may need more room than its template.
    if (page->m_hWnd)
        FitPages(page->LaidOutSize());
}

void CPropertySheet::ActivatePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    // Set before the book changes and the page initialises, so code run by the page already sees
    // itself as the active one.
    m_active = index;
    if (m_book->GetSelection() != index) {
        m_switching = true;
        m_book->ChangeSelection(index);
        m_switching = false;
    }
    CPropertyPage* page = m_pages[index];
    // The window must exist before OnSetActive, whose default may load the controls.
    MakePageWindow(page);
    page->OnSetActive();
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return FALSE;
    // Before the window is built, the call just chooses the page that OnInitDialog will open.
    if (!m_book) {
        m_startPage = static_cast<UINT>(index);
        return TRUE;
    }
    // Asking for the page already active skips OnKillActive, yet still runs its OnSetActive again.
    if (CPropertyPage* current = GetActivePage(); current && index != m_active)
        if (!current->OnKillActive())
            return FALSE;
    ActivatePage(index);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page)
{
    // A page the sheet does not hold, or null, gives index -1 and so FALSE.
    return SetActivePage(GetPageIndex(page));
}

void CPropertySheet::OnBookChanging(wxBookCtrlEvent& e)
{
    // The sheet is switching by itself here and its caller has dealt with the old page; asking
    // again would run OnKillActive twice.
    if (m_switching)
        return;
    CPropertyPage* current = GetActivePage();
    if (current && !current->OnKillActive())
        e.Veto();
}

void CPropertySheet::OnBookChanged(wxBookCtrlEvent& e)
{
    if (m_switching)
        return;
    int index = e.GetSelection();
    if (index != m_active)
        ActivatePage(index);
}

void CPropertySheet::SetWizardButtons(DWORD flags)
{
    if (!m_hWnd)
        return;
    CWnd* back = FindDlgItem(ID_WIZBACK);
    CWnd* next = FindDlgItem(ID_WIZNEXT);
    CWnd* finish = FindDlgItem(ID_WIZFINISH);
    // A tabbed sheet lacks these buttons, so the call has no effect there.
    if (!back || !next || !finish)
        return;
    back->EnableWindow((flags & PSWIZB_BACK) != 0);
    // Either finish flag puts Finish in the place of Next, whatever PSWIZB_NEXT says. PSWIZB_BACK
    // with PSWIZB_DISABLEDFINISH, for instance, enables Back and shows Finish greyed.
    if (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) {
        next->ShowWindow(SW_HIDE);
        finish->ShowWindow(SW_SHOW);
        finish->EnableWindow((flags & PSWIZB_FINISH) != 0);
    } else {
        finish->ShowWindow(SW_HIDE);
        next->ShowWindow(SW_SHOW);
        next->EnableWindow((flags & PSWIZB_NEXT) != 0);
    }
}

BOOL CPropertySheet::OnInitDialog()
{
    if (m_pages.empty())
        return TRUE;
    // A start page beyond the last one falls back to the first.
    int start = m_startPage < m_pages.size() ? static_cast<int>(m_startPage) : 0;
    ActivatePage(start);
    return TRUE;
}

INT_PTR CPropertySheet::DoModal()
{
    Build(m_pParentWnd && m_pParentWnd->m_hWnd ? m_pParentWnd->GetWx() : nullptr);
    wxDialog* d = static_cast<wxDialog*>(GetWx());
    OnInitDialog();
    d->CentreOnScreen();
    // A page may call EndDialog while it initialises; the modal loop is then never entered and the
    // recorded result is returned.
    if (m_ended) {
    } else if (DialogScript::IsInstalled()) {
        d->Show();
        // A script drives the sheet without a modal loop. Both a failed run and a sheet left open
        // count as Cancel, so the caller gets an answer.
        if (!DialogScript::Run(*this, 0, m_caption)) {
            EndDialog(IDCANCEL);
        } else if (!m_ended && m_hWnd) {
            DialogScript::Report(Describe() + " was left open by the script");
            EndDialog(IDCANCEL);
        }
    } else {
        d->ShowModal();
    }
    int result = m_result;
    DestroyWindow();
    // The book and panels go with the window. Clearing the pointers makes later AddPage and
    // SetActivePage calls treat the sheet as not yet built.
    m_book = nullptr;
    m_panels.clear();
    m_active = -1;
    return result;
}

BOOL CPropertySheet::Create(CWnd* parent)
{
    Build(parent && parent->m_hWnd ? parent->GetWx() : nullptr);
    OnInitDialog();
    GetWx()->Show();
    return TRUE;
}

void CPropertySheet::EndDialog(int result)
{
    m_ended = true;
    m_result = result;
    // For a sheet that is not modal, just the outcome is recorded and the window stays; HasEnded
    // tells the owner.
    if (wxDialog* d = m_hWnd ? dynamic_cast<wxDialog*>(GetWx()) : nullptr)
        if (d->IsModal())
            d->EndModal(result);
}

void CPropertySheet::OnOK()
{
    CPropertyPage* current = GetActivePage();
    // The active page is checked and saved first. Then each page with a window applies in turn,
    // and the first refusal keeps the sheet open, with the pages before it already applied.
    if (current && !current->OnKillActive())
        return;
    for (CPropertyPage* p : m_pages)
        if (p->m_hWnd && !p->OnApply())
            return;
    EndDialog(IDOK);
}

void CPropertySheet::OnCancel()
{
    CPropertyPage* current = GetActivePage();
    // The active page alone may refuse; after that, each page with a window is told.
    if (current && !current->OnQueryCancel())
        return;
    for (CPropertyPage* p : m_pages)
        if (p->m_hWnd)
            p->OnCancel();
    EndDialog(IDCANCEL);
}

void CPropertySheet::OnApplyNow()
{
    CPropertyPage* current = GetActivePage();
    if (current && !current->OnKillActive())
        return;
    for (CPropertyPage* p : m_pages)
        if (p->m_hWnd && !p->OnApply())
            return;
    if (CWnd* apply = FindDlgItem(ID_APPLY_NOW))
        apply->EnableWindow(FALSE);
}

void CPropertySheet::GoTo(LRESULT target, int step)
{
    if (target == -1)
        return;
    // A target of 0 moves by step, and stepping past either end does nothing. Any other target is
    // looked up by template id, and an unknown one throws.
    int index = m_active + step;
    if (target != 0) {
        index = -1;
        for (int i = 0; i < GetPageCount(); ++i)
            if (m_pages[i]->GetTemplateId() == static_cast<UINT>(target))
                index = i;
        if (index < 0)
            throw std::logic_error(Describe() + ": no page of template " + std::to_string(target));
    }
    if (index < 0 || index >= GetPageCount())
        return;
    CPropertyPage* current = GetActivePage();
    if (current && !current->OnKillActive())
        return;
    ActivatePage(index);
}

void CPropertySheet::OnWizBack()
{
    if (CPropertyPage* page = GetActivePage())
        GoTo(page->OnWizardBack(), -1);
}

void CPropertySheet::OnWizNext()
{
    if (CPropertyPage* page = GetActivePage())
        GoTo(page->OnWizardNext(), +1);
}

void CPropertySheet::OnWizFinish()
{
    CPropertyPage* page = GetActivePage();
    // Neither OnKillActive nor OnApply is called on this path, so a page that needs its controls
    // saved must do so in OnWizardFinish.
    if (page && !page->OnWizardFinish())
        return;
    EndDialog(ID_WIZFINISH);
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        UINT id = LOWORD(wParam);
        if (!IsWizard() && GetPageCount() > 0 && (id == ID_NEXT_PANE || id == ID_PREV_PANE)) {
            int n = GetPageCount();
            // Wraps round at both ends. Adding n - 1 steps back without going negative: from page
            // 0 of 3, (0 + 2) % 3 gives page 2.
            SetActivePage((m_active + (id == ID_NEXT_PANE ? 1 : n - 1)) % n);
            return 0;
        }
        // Other commands (accelerators of the page's buttons) go to the active page.
        if (CPropertyPage* page = GetActivePage(); page && page->m_hWnd)
            return page->SendMessage(message, wParam, lParam);
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
