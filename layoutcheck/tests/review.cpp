#include "layoutcheck/tests/review.h"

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

}  // namespace layoutcheck
