// Scripted dialogs for tests, like the message-box script. While a script is installed,
// every modal dialog (CDialog::DoModal, CPropertySheet::DoModal, CFileDialog::DoModal) must
// have been announced, in order: a dialog by its template id, a sheet by its caption, a file
// dialog by the answer to give, a pop-up menu by the command to choose. The dialog is made and shown for real; instead of waiting for
// a user, its steps run: they set controls, click, fire timers, deliver posted messages and
// end it. A dialog that a step opens (from a handler, on that handler's stack) takes the next
// announcement. A dialog nobody announced is reported and cancelled; so is one that its steps
// leave open, and an announcement no dialog took (CheckDone).
//
// While a script is installed, timers never fire and posted messages stay queued on their own:
// only FireTimer and DeliverPosted of a step send them, so no test depends on the clock.
#pragma once

#include "platform/mfc/wnd.h"

#include <functional>
#include <string>

class CFileDialog;
class CMenu;
class CPropertySheet;

class DialogDriver {
public:
    explicit DialogDriver(CWnd& window) : m_window(window) {}

    CWnd& Window() { return m_window; }
    template <class T>
    T& As() { return dynamic_cast<T&>(m_window); }

    // A control of the dialog, or of the active page of a sheet; throws when neither has id.
    CWnd* Item(int id);
    CString Text(int id);
    bool Checked(int id);
    bool Enabled(int id);
    bool Visible(int id);

    // As the user would: the text is typed over the field's (change notifications follow),
    // a click on a disabled control does nothing.
    void SetText(int id, const char* text);
    void Click(int id);
    // Selects line index of a drop-down or list box (its selection notification follows).
    void Select(int id, int index);
    // Sends WM_TIMER for a timer the window (or the active page) has set; fails when none.
    void FireTimer(UINT_PTR id);
    // Delivers the posted messages waiting, in order, also those posted meanwhile.
    void DeliverPosted();
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Ends the dialog with result (EndDialog), as code of the dialog would.
    void End(int result);

private:
    CWnd* Page();
    CWnd& m_window;
};

class DialogScript {
public:
    using Steps = std::function<void(DialogDriver&)>;
    using FailureReporter = std::function<void(const std::string& failure)>;

    static void Install(FailureReporter report);
    static void Uninstall();
    static bool IsInstalled();

    static void Expect(UINT templateId, Steps steps);
    static void ExpectSheet(const char* caption, Steps steps);
    // The next file dialog answers IDOK with path, or IDCANCEL (path ignored); check, when
    // given, sees the dialog as the program set it up (filter, default extension, flags).
    static void ExpectFileDialog(int answer, const char* path = "",
                                 std::function<void(const CFileDialog&)> check = nullptr);
    // The next pop-up menu chooses command (0: dismissed). A command the menu lacks or shows
    // greyed is reported and nothing is chosen.
    static void ExpectMenu(UINT command);
    // Reports every announcement no dialog took, then forgets them and the held messages.
    static void CheckDone();

    // For the class library.
    static bool HoldsPostedMessages();
    static bool HoldsTimers();
    static void HoldPosted(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void ForgetWindow(HWND hwnd);
    static void DeliverHeld();
    // Runs the announcement for a dialog or sheet that opens now. False (reported) when it is
    // not the one announced.
    static bool Run(CWnd& window, UINT templateId, const std::string& caption);
    static bool NextFileAnswer(const CFileDialog& dialog, int& answer, std::string& path);
    static bool NextMenuAnswer(const CMenu& menu, int& command);
    static void Report(const std::string& failure);
};
