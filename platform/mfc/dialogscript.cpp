/*
 * Holds one process-wide queue of announcements and one of posted messages. The Expect functions
 * append announcements; Run, NextFileAnswer and NextMenuAnswer compare the front one with what is
 * opening, and on a wrong kind they report it and leave the queue as it was. Run then passes the
 * window to the steps through a DialogDriver, which acts on the real controls. HoldPosted stores
 * messages until DeliverHeld sends them.
 */
#include "platform/mfc/dialogscript.h"

#include "platform/mfc/button.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/filedialog.h"
#include "platform/mfc/listbox.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/propertysheet.h"

#include <wx/combobox.h>
#include <wx/listbox.h>

#include <deque>
#include <stdexcept>

namespace {

// The kind decides which fields count: templateId and steps for Dialog, caption and steps for
// Sheet, answer, path and check for File. For Menu, answer carries the command to choose.
struct Announcement {
    enum Kind { Dialog, Sheet, File, Menu } kind;
    UINT templateId;
    std::string caption;
    DialogScript::Steps steps;
    int answer;
    std::string path;
    std::function<void(const CFileDialog&)> check;

    std::string Describe() const
    {
        switch (kind) {
        case Dialog:
            return "dialog " + std::to_string(templateId);
        case Sheet:
            return "sheet \"" + caption + "\"";
        case Menu:
            return "pop-up menu";
        default:
            return "file dialog";
        }
    }
};

struct Held {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct State {
    bool installed = false;
    DialogScript::FailureReporter report;
    std::deque<Announcement> expected;
    std::deque<Held> held;
};

// A function-local static is built at the first call, so the state is ready even when another
// static initialiser asks for it.
State& S()
{
    static State s;
    return s;
}

}  // namespace

void DialogScript::Install(FailureReporter report)
{
    // Announcements and held messages already queued stay in place; Uninstall or CheckDone empties
    // them.
    S().installed = true;
    S().report = std::move(report);
}

void DialogScript::Uninstall()
{
    // Assigning a fresh State clears the flag, the reporter and both queues together; held
    // messages are dropped undelivered.
    S() = State();
}

bool DialogScript::IsInstalled()
{
    return S().installed;
}

void DialogScript::Expect(UINT templateId, Steps steps)
{
    S().expected.push_back({Announcement::Dialog, templateId, "", std::move(steps), 0, "", nullptr});
}

void DialogScript::ExpectSheet(const char* caption, Steps steps)
{
    S().expected.push_back({Announcement::Sheet, 0, caption, std::move(steps), 0, "", nullptr});
}

void DialogScript::ExpectFileDialog(int answer, const char* path,
                                    std::function<void(const CFileDialog&)> check)
{
    S().expected.push_back(
        {Announcement::File, 0, "", nullptr, answer, path ? path : "", std::move(check)});
}

void DialogScript::ExpectMenu(UINT command)
{
    S().expected.push_back({Announcement::Menu, 0, "", nullptr, static_cast<int>(command), "", nullptr});
}

void DialogScript::Report(const std::string& failure)
{
    // Without a reporter the failure is thrown, so code after a Report call, such as the return
    // false in Run, is reached only when a reporter returns normally.
    if (S().report)
        S().report(failure);
    else
        throw std::logic_error(failure);
}

void DialogScript::CheckDone()
{
    std::deque<Announcement> left;
    // Both queues are emptied before the first Report, so a report that throws cannot leave old
    // announcements behind for the next script.
    left.swap(S().expected);
    S().held.clear();
    for (const Announcement& a : left)
        Report("expected " + a.Describe() + " never opened");
}

bool DialogScript::HoldsPostedMessages()
{
    return S().installed;
}

bool DialogScript::HoldsTimers()
{
    return S().installed;
}

void DialogScript::HoldPosted(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    S().held.push_back({hwnd, message, wParam, lParam});
}

void DialogScript::ForgetWindow(HWND hwnd)
{
    auto& held = S().held;
    // erase invalidates the deque's iterators, so the loop goes on from the one it returns.
    for (auto it = held.begin(); it != held.end();)
        it = it->hwnd == hwnd ? held.erase(it) : it + 1;
}

void DialogScript::DeliverHeld()
{
    while (!S().held.empty()) {
        // The message is copied and removed before delivery, because its handler may post more or
        // forget a window, and either changes the queue. The emptiness test runs again after each
        // delivery, which is how messages posted meanwhile go out in the same call.
        Held h = S().held.front();
        S().held.pop_front();
        CWnd::DeliverPosted(h.hwnd, h.message, h.wParam, h.lParam);
    }
}

bool DialogScript::Run(CWnd& window, UINT templateId, const std::string& caption)
{
    // Template id 0 marks a sheet, which is then matched by its caption.
    bool sheet = templateId == 0;
    std::string what = sheet ? "sheet \"" + caption + "\"" : "dialog " + std::to_string(templateId);
    if (S().expected.empty()) {
        Report("unexpected " + what + " (" + window.Describe() + ")");
        return false;
    }
    const Announcement& next = S().expected.front();
    bool match = sheet ? next.kind == Announcement::Sheet && next.caption == caption
                       : next.kind == Announcement::Dialog && next.templateId == templateId;
    if (!match) {
        Report("unexpected " + what + " (" + window.Describe() + "), expected " + next.Describe());
        return false;
    }
    // The steps are moved out and the announcement removed before they run, so that a dialog
    // opened by a step finds its own announcement in front. With 101 and 102 queued, 102 is the
    // front while the steps of 101 run. The reference next is dead after pop_front.
    Steps steps = std::move(S().expected.front().steps);
    S().expected.pop_front();
    DialogDriver driver(window);
    try {
        if (steps)
            steps(driver);
    } catch (const std::exception& e) {
        // A failed step is reported, yet the result stays true, since the dialog was the one
        // announced.
        Report(what + ": step failed: " + e.what());
    }
    return true;
}

bool DialogScript::NextFileAnswer(const CFileDialog& dialog, int& answer, std::string& path)
{
    // On a mismatch answer and path are left untouched, so the caller must supply its own values
    // for that case.
    if (S().expected.empty() || S().expected.front().kind != Announcement::File) {
        Report(S().expected.empty() ? "unexpected file dialog"
                                    : "unexpected file dialog, expected " +
                                          S().expected.front().Describe());
        return false;
    }
    Announcement a = std::move(S().expected.front());
    S().expected.pop_front();
    answer = a.answer;
    path = a.path;
    if (a.check) {
        try {
            a.check(dialog);
        } catch (const std::exception& e) {
            // A failed check is reported but does not change the answer already given.
            Report(std::string("file dialog: check failed: ") + e.what());
        }
    }
    return true;
}

bool DialogScript::NextMenuAnswer(const CMenu& menu, int& command)
{
    // Cleared first, so that a false return leaves no command chosen.
    command = 0;
    if (S().expected.empty() || S().expected.front().kind != Announcement::Menu) {
        Report(S().expected.empty() ? "unexpected pop-up menu"
                                    : "unexpected pop-up menu, expected " +
                                          S().expected.front().Describe());
        return false;
    }
    int chosen = S().expected.front().answer;
    // Removed before the command is looked up: a missing or greyed command still uses up its
    // announcement.
    S().expected.pop_front();
    if (chosen == 0)
        return true;
    UINT state = menu.GetMenuState(static_cast<UINT>(chosen), MF_BYCOMMAND);
    // This test must precede the flag test, because -1 has all bits set and would pass for a
    // greyed command.
    if (state == static_cast<UINT>(-1)) {
        Report("pop-up menu has no command " + std::to_string(chosen));
        return false;
    }
    if (state & (MF_GRAYED | MF_DISABLED)) {
        Report("pop-up menu command " + std::to_string(chosen) + " is greyed");
        return false;
    }
    command = chosen;
    return true;
}

CWnd* DialogDriver::Page()
{
    if (CPropertySheet* sheet = dynamic_cast<CPropertySheet*>(&m_window))
        return sheet->GetActivePage();
    return nullptr;
}

CWnd* DialogDriver::Item(int id)
{
    // The window's own controls come first, so an id present on both a sheet and its page means
    // the sheet's.
    if (CWnd* w = m_window.FindDlgItem(id))
        return w;
    // The active page may have no window yet; its controls can be looked up only once it has one.
    if (CWnd* page = Page())
        if (page->m_hWnd)
            return page->GetDlgItem(id);
    // Callers use the result without a null test, so a missing id has to leave by an exception.
    AfxFailMissingControl(&m_window, id);
}

CString DialogDriver::Text(int id)
{
    CString s;
    Item(id)->GetWindowText(s);
    return s;
}

bool DialogDriver::Checked(int id)
{
    // A control that is not a button reads as unchecked here, whereas Click throws for it. Any
    // nonzero check state counts as checked.
    CButton* b = dynamic_cast<CButton*>(Item(id));
    return b && b->GetCheck() != 0;
}

bool DialogDriver::Enabled(int id)
{
    return Item(id)->IsWindowEnabled() != FALSE;
}

bool DialogDriver::Visible(int id)
{
    return Item(id)->IsWindowVisible() != FALSE;
}

void DialogDriver::SetText(int id, const char* text)
{
    CWnd* w = Item(id);
    // A disabled field is skipped silently, since a user could not type into it.
    if (w->IsWindowEnabled())
        w->SetWindowText(text);
}

void DialogDriver::Click(int id)
{
    CButton* b = dynamic_cast<CButton*>(Item(id));
    if (!b)
        throw std::logic_error(m_window.Describe() + ": control " + std::to_string(id) +
                               " is not a button");
    b->Click();
}

void DialogDriver::Select(int id, int index)
{
    CWnd* w = Item(id);
    // Tested before the control's type, so a disabled control of the wrong kind is ignored and
    // does not throw.
    if (!w->IsWindowEnabled())
        return;
    wxWindow* x = w->GetWx();
    wxEventType type;
    if (wxComboBox* c = dynamic_cast<wxComboBox*>(x)) {
        c->SetSelection(index);
        type = wxEVT_COMBOBOX;
    } else if (wxListBox* l = dynamic_cast<wxListBox*>(x)) {
        l->SetSelection(index);
        type = wxEVT_LISTBOX;
    } else {
        throw std::logic_error(m_window.Describe() + ": control " + std::to_string(id) +
                               " has no lines to select");
    }
    // Setting a wx selection from code sends no event, so the one a user's choice would cause is
    // built and dispatched by hand. Without it the program's selection handlers would not run.
    wxCommandEvent e(type, x->GetId());
    e.SetEventObject(x);
    e.SetInt(index);
    x->ProcessWindowEvent(e);
}

void DialogDriver::FireTimer(UINT_PTR id)
{
    // The window is asked before the page, so it wins when both have a timer with this id.
    CWnd* target = m_window.HasTimer(id) ? &m_window : nullptr;
    if (!target)
        if (CWnd* page = Page(); page && page->HasTimer(id))
            target = page;
    if (!target)
        throw std::logic_error(m_window.Describe() + ": no timer " + std::to_string(id) +
                               " is set");
    // SendMessage returns after the handler has run, so the next step can test its effects.
    target->SendMessage(WM_TIMER, id, 0);
}

void DialogDriver::DeliverPosted()
{
    DialogScript::DeliverHeld();
}

LRESULT DialogDriver::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_window.SendMessage(message, wParam, lParam);
}

void DialogDriver::End(int result)
{
    if (CDialog* d = dynamic_cast<CDialog*>(&m_window))
        d->EndDialog(result);
    else if (CPropertySheet* s = dynamic_cast<CPropertySheet*>(&m_window))
        s->EndDialog(result);
    else
        throw std::logic_error(m_window.Describe() + " cannot be ended");
}
