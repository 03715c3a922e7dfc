#include "layoutcheck/tests/review.h"

#include "platform/mfc/propertysheet.h"
#include "platform/mfc/resources.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <cctype>

namespace layoutcheck {

void Review(wxWindow* window, const std::string& name, LayoutInspector inspector)
{
    ASSERT_NE(window, nullptr) << name;
    window->Show();
    window->Raise();
    kelvo::test::PumpPending();
    std::string file = "layout_";
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    kelvo::test::SaveScreenshot(window, file);
    std::string findings;
    for (const std::string& f : inspector.Inspect(window, name))
        findings += "\n  " + f;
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
