#include "layoutcheck/tests/review.h"

#include "platform/mfc/propertysheet.h"
#include "platform/mfc/resources.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <cctype>
#include <vector>

#include <dlfcn.h>

namespace layoutcheck {

namespace {

// What the toolkit complained of (its warnings and critical messages: a control given less room
// than its smallest, a negative width) since the last review.
std::vector<std::string>& Complaints()
{
    static std::vector<std::string> complaints;
    return complaints;
}

// The toolkit's log fields, as its logging library hands them to a writer.
struct LogField {
    const char* key;
    const void* value;
    long length;
};
using LogWriter = int (*)(int level, const LogField* fields, size_t count, void* data);

// Collects the toolkit's warnings and critical messages, and writes every message as before.
int Collect(int level, const LogField* fields, size_t count, void* data)
{
    const int kCritical = 1 << 3, kWarning = 1 << 4;
    std::string domain, message;
    for (size_t i = 0; i < count; ++i) {
        std::string key = fields[i].key ? fields[i].key : "";
        if (key != "GLIB_DOMAIN" && key != "MESSAGE")
            continue;
        const char* value = static_cast<const char*>(fields[i].value);
        std::string text = fields[i].length < 0 ? std::string(value ? value : "")
                                                : std::string(value, static_cast<size_t>(fields[i].length));
        (key == "MESSAGE" ? message : domain) = text;
    }
    if ((level & (kCritical | kWarning)) && domain == "Gtk")
        Complaints().push_back(message);
    static auto standard = reinterpret_cast<LogWriter>(dlsym(RTLD_DEFAULT, "g_log_writer_default"));
    return standard ? standard(level, fields, count, data) : 0;
}

// Listens to the toolkit's messages from the first review on (its logging library is asked for
// by name: the toolkit has loaded it).
void ListenToTheToolkit()
{
    static bool listening = false;
    if (listening)
        return;
    listening = true;
    using SetWriter = void (*)(LogWriter, void*, void (*)(void*));
    if (auto set = reinterpret_cast<SetWriter>(dlsym(RTLD_DEFAULT, "g_log_set_writer_func")))
        set(Collect, nullptr, nullptr);
}

}  // namespace

void Review(wxWindow* window, const std::string& name, LayoutExaminer examiner)
{
    ListenToTheToolkit();
    ASSERT_NE(window, nullptr) << name;
    // (A dialog shown again would run its initialisation again.)
    if (!window->IsShown())
        window->Show();
    window->Raise();
    kelvo::test::PumpPending();
    std::string file = "layout_";
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    kelvo::test::SaveScreenshot(window, file);
    std::string findings;
    for (const std::string& f : examiner.Examine(window, name))
        findings += "\n  " + f;
    for (const std::string& c : std::set<std::string>(Complaints().begin(), Complaints().end()))
        findings += "\n  " + name + ": the toolkit complained while it was made and shown: " + c;
    Complaints().clear();
    EXPECT_TRUE(findings.empty()) << "layout of " << name << ":" << findings;
}

void ReviewPages(CPropertySheet& sheet, const std::string& name, std::set<UINT>& reviewed)
{
    ASSERT_TRUE(sheet.Create());
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
        ASSERT_TRUE(sheet.SetActivePage(i));
        CPropertyPage* page = sheet.GetPage(i);
        reviewed.insert(page->GetTemplateId());
        Review(sheet.GetWx(), name + ", page " + std::to_string(i + 1) + " \"" + page->GetCaption().GetString() +
                                  "\" (template " + std::to_string(page->GetTemplateId()) + ")");
    }
}

void ReviewTemplatesLeft(const std::set<UINT>& reviewed)
{
    for (UINT id : AfxDialogTemplateIds()) {
        if (reviewed.count(id))
            continue;
        std::string name = "template " + std::to_string(id) + " \"" + AfxFindDialogTemplate(id)->caption + "\"";
        SCOPED_TRACE(name);
        CDialog d(id);
        ASSERT_TRUE(d.Create(id));
        Review(d.GetWx(), name);
        d.DestroyWindow();
    }
}

}  // namespace layoutcheck
