// The weather observation dialog: unit conversions, the labels that follow the units, and what
// OK and Cancel send and store. Nothing opens it: it is made by its class name.
#include "dialogfixture.h"

#include "kelvo/app/wxobsdlg.h"
#include "kelvo/core/latin1.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <string>

using namespace dialogtest;
using kelvo::test::Click;
using kelvo::test::GetText;
using kelvo::test::SelectRadio;
using kelvo::test::SetText;
using kelvo::test::ShowModalWith;

namespace {

CPosInfo Position()
{
    CPosInfo position;
    position.SetTime(2, 1, 2024, 10, 30, 0);
    position.m_latitude = -12.5;
    position.m_longitude = 45.25;
    position.m_speed = 6.5;
    position.m_course = 7;
    return position;
}

}  // namespace

// Pins the converters' rule for bad input: text that isn't wholly a number comes back unchanged
// instead of counting as 0, which would turn into a believable reading of about -17.8 C. A number
// is rounded to six significant digits, so 30 inches times 33.8639 is 1015.917 and is sent as
// 1015.92.
TEST(WxObsConversions, ImperialTextsBecomeMetricOnlyWhenTheyAreNumbers)
{
    // The converters are static and share one signature, so a row can hold a plain function
    // pointer next to its input and its expected result.
    struct Case {
        wxString (*convert)(const wxString&);
        const char* typed;
        const char* sent;
    } cases[] = {
        {CWxObsDlg::FahrenheitToCelsius, "50", "10"},
        {CWxObsDlg::FahrenheitToCelsius, "-40", "-40"},
        {CWxObsDlg::FahrenheitToCelsius, "", ""},
        {CWxObsDlg::FahrenheitToCelsius, "abc", "abc"},  // as typed, not from 0
        {CWxObsDlg::FahrenheitToCelsius, "5O", "5O"},
        {CWxObsDlg::InchesToMillibars, "30", "1015.92"},
        {CWxObsDlg::InchesToMillibars, "30 in", "30 in"},  // a blank: sent as no value
        {CWxObsDlg::InchesToMillibars, "-0.1", "-3.38639"},
        {CWxObsDlg::FeetToMeters, "10", "3.048"},
        {CWxObsDlg::FeetToMeters, "1e1", "3.048"},
    };
    // The typed text is added to the failure message because the rows share one expectation.
    for (const Case& c : cases)
        EXPECT_EQ(c.sent, ToLatin1(c.convert(c.typed))) << c.typed;
    EXPECT_TRUE(CWxObsDlg::IsBlankValue(""));
    // A blank inside the text makes the value count as blank, even with digits on both sides of
    // it.
    EXPECT_TRUE(CWxObsDlg::IsBlankValue("3 0"));
    EXPECT_FALSE(CWxObsDlg::IsBlankValue("30"));
}

class WxObsTest : public DialogTest {};

TEST_F(WxObsTest, MadeByNameShowsThePositionAndLabelsFollowTheUnits)
{
    {
        // The settings must be stored before the dialog is made, since the test expects to see
        // them in it. Pressure starts as imperial and the other two units are left unset.
        CRegistry settings;
        settings.Tracking.FleetName = "northfleet";
        settings.SaveTracking();
        settings.WriteInt("WxObs", "presunit", 1);
    }
    // The factory returns a plain wxObject, or null for an unknown name, so the cast and the
    // assertion below cover both failures.
    std::unique_ptr<CWxObsDlg> dialog(
        dynamic_cast<CWxObsDlg*>(wxCreateDynamicObject("CWxObsDlg")));
    ASSERT_TRUE(dialog);
    // Creation by name is only the first of two steps: there is no native window until Create, and
    // the position is handed over in between.
    EXPECT_EQ(nullptr, dialog->GetHandle());
    dialog->SetPosInfo(Position());
    ASSERT_TRUE(dialog->Create(nullptr));
    ShowModalWith(*dialog, [&](wxDialog& d) {
        EXPECT_EQ("northfleet", GetText(d, ID_WXOBS_FLEET));
        EXPECT_EQ("12 30.00 S 45 15.00 E", GetText(d, ID_WXOBS_POSITION));
        EXPECT_EQ("6.5", GetText(d, ID_WXOBS_SPEED));
        EXPECT_EQ("007", GetText(d, ID_WXOBS_COURSE));
        // Only the year is looked for, so the test doesn't depend on how the date is laid out.
        EXPECT_NE(wxString::npos, GetText(d, ID_WXOBS_DATE).find("2024"));

        struct Label {
            int id;
            const char* metric;
            const char* imperial;
        } labels[] = {
            {ID_WXOBS_AIR_LABEL, "Air(C)", "Air(F)"},
            {ID_WXOBS_SEA_LABEL, "Sea(C)", "Sea(F)"},
            {ID_WXOBS_WAVE_HEIGHT_LABEL, "Height(m)", "Height(ft)"},
            {ID_WXOBS_SWELL_HEIGHT_LABEL, "Height(m)", "Height(ft)"},
            {ID_WXOBS_PRESSURE_LABEL, "Pressure(mb)", "Pressure(in)"},
            {ID_WXOBS_TREND_LABEL, "3hr Trend(mb)", "3hr Trend(in)"},
        };
        // Checks all six labels against three flags on each call, so a switch of one unit that
        // also changed another group's labels would fail. Air and sea follow temp, pressure and
        // trend follow pressure, and the two heights take what is left.
        auto check = [&](bool temp, bool height, bool pressure) {
            for (const Label& l : labels) {
                bool imperial = (l.id == ID_WXOBS_AIR_LABEL || l.id == ID_WXOBS_SEA_LABEL)
                                    ? temp
                                    : (l.id == ID_WXOBS_PRESSURE_LABEL || l.id == ID_WXOBS_TREND_LABEL)
                                          ? pressure
                                          : height;
                EXPECT_EQ(imperial ? l.imperial : l.metric, GetText(d, l.id)) << l.id;
            }
        };
        check(false, false, true);  // the stored pressure unit
        SelectRadio(d, ID_WXOBS_PRESSURE_UNIT, 0);
        check(false, false, false);
        SelectRadio(d, ID_WXOBS_TEMP_UNIT, 1);
        check(true, false, false);
        SelectRadio(d, ID_WXOBS_HEIGHT_UNIT, 1);
        check(true, true, false);
        Click(d, wxID_CANCEL);
    });
    // Cancel stores no unit and sends nothing.
    EXPECT_EQ(1, CRegistryBase().ReadInt("WxObs", "presunit", -1));
    // The default of -1 shows that the key is still absent, although the temperature unit was
    // switched to imperial before Cancel.
    EXPECT_EQ(-1, CRegistryBase().ReadInt("WxObs", "tempunit", -1));
    EXPECT_TRUE(OutboxMails().empty());
}

TEST_F(WxObsTest, OkStoresTheUnitsAndQueuesTheTrackReport)
{
    CWxObsDlg dialog(Position(), nullptr);
    int rc = ShowModalWith(dialog, [&](wxDialog& d) {
        SelectRadio(d, ID_WXOBS_TEMP_UNIT, 1);
        SelectRadio(d, ID_WXOBS_PRESSURE_UNIT, 1);
        // 50 F is (50 - 32) * 5 / 9 = 10 C, the text expected at index 11 below.
        SetText(d, ID_WXOBS_AIR_TEMP, "50");
        SetText(d, ID_WXOBS_PRESSURE, "30");
        SetText(d, ID_WXOBS_SEA_TEMP, "abc");
        SetText(d, ID_WXOBS_WIND_SPEED, "12");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
    CRegistryBase settings;
    EXPECT_EQ(1, settings.ReadInt("WxObs", "tempunit", -1));
    // The height unit was not touched, yet 0 is stored instead of the key staying absent: OK
    // writes all three units.
    EXPECT_EQ(0, settings.ReadInt("WxObs", "heightunit", -1));
    EXPECT_EQ(1, settings.ReadInt("WxObs", "presunit", -1));
    std::array<std::string, 13> texts = dialog.ObservationTexts();
    EXPECT_EQ("12", texts[1]);
    EXPECT_EQ("1015.92", texts[9]);
    EXPECT_EQ("10", texts[11]);
    // A text that can't be converted reaches the observation as typed, even with imperial
    // temperatures selected.
    EXPECT_EQ("abc", texts[12]);
    EXPECT_EQ(1u, OutboxMails().size());
}
