// The main window's model: its settings in the store, the scaled drawing of
// the page layout with the overflow checks, and the font check.
#include <stdlib.h>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "baglabel/fontcheck.h"
#include "baglabel/layoutview.h"
#include "baglabel/regsettings.h"
#include "baglabel/util.h"
#include "platform/registry/registry.h"
#include "tests/baglabel/testfiles.h"

namespace {

// The user's store in a folder of its own.
struct StoreFixture : ::testing::Test {
    TestFolder dir;
    std::string saved;
    void SetUp() override
    {
        const char* old = getenv("XDG_CONFIG_HOME");
        saved = old ? old : "";
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (saved.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    }
    void put(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(registry::WriteValue(registry::Hive::User, "Software\\Tarnwicke\\VizOdaverur", name,
                                         registry::Value::Str(text)));
    }
};

TEST_F(StoreFixture, WithoutTheKeyTheStartUpDefaultsStand)
{
    Settings s = Settings::defaults();
    PageLayoutTexts t;
    t.pageMarginLeft = "4";
    t.labelsAcross = "";
    VizOdaverur_LoadSettings(s, t);
    EXPECT_TRUE(s.printBlankLabels);
    EXPECT_EQ(s.labelType, BagLabel);
    EXPECT_EQ(s.barcodeFontName, "TEC-code128");
    EXPECT_EQ(s.dataPath, "db");
    EXPECT_EQ(t.pageMarginLeft, "4");
    EXPECT_EQ(t.labelsAcross, "1");
}

TEST_F(StoreFixture, MissingAndOddValuesUnderTheKey)
{
    const struct {
        std::vector<std::pair<std::string, std::string>> values;
        int type;
        double width, height;
        bool blanks;
        const char* font;
        const char* path;
        const char* across;
    } cases[] = {
        // The key alone: blank labels off, unlike the start-up default.
        {{{"turnOnWarnings", "x"}}, BagLabel, 100, 45, false, "TEC-code128", "db", "1"},
        {{{"labelType", "Tray Label"}, {"PrintBlankLabelWhenDepotChanges", "tRuE"}}, TrayLabel, 60, 70, true,
         "TEC-code128", "db", "1"},
        {{{"labelType", "Bundle Label"}, {"AppBarcodeFontName", "Code X"}, {"AppRVDBPath", "/data/sort"}},
         BundleLabel, 100, 45, false, "Code X", "/data/sort", "1"},
        // The former bundle switch never outweighs the type's own value.
        {{{"doBundleLabels", "TRUE"}, {"labelType", "tray label"}}, BagLabel, 100, 45, false, "TEC-code128", "db",
         "1"},
        {{{"AppBarcodeFontName", ""}, {"AppRVDBPath", ""}, {"numLabelsAcross", ""}, {"pageMarginLeft", ""}},
         BagLabel, 100, 45, false,
         "TEC-code128", "db", "1"},
        {{{"numLabelsAcross", "3"}, {"PrintBlankLabelWhenDepotChanges", "yes"}}, BagLabel, 100, 45, false,
         "TEC-code128", "db", "3"},
    };
    for (const auto& c : cases) {
        registry::DeleteKey(registry::Hive::User, kSettingsKey);
        for (const auto& v : c.values) put(v.first, v.second);
        Settings s = Settings::defaults();
        PageLayoutTexts t;
        t.pageMarginLeft = "4";
        VizOdaverur_LoadSettings(s, t);
        std::string what = c.values.front().first + "=" + c.values.front().second;
        EXPECT_EQ(s.labelType, c.type) << what;
        EXPECT_EQ(s.labelWidthMm, c.width) << what;
        EXPECT_EQ(s.labelHeightMm, c.height) << what;
        EXPECT_EQ(s.printBlankLabels, c.blanks) << what;
        EXPECT_EQ(s.barcodeFontName, c.font) << what;
        EXPECT_EQ(s.dataPath, c.path) << what;
        EXPECT_EQ(t.labelsAcross, c.across) << what;
        EXPECT_EQ(t.labelsDown, "1") << what;
        // A margin the key does not hold is 0, not what the box had.
        EXPECT_EQ(t.pageMarginLeft, "0") << what;
        EXPECT_EQ(t.labelMarginBottom, "0") << what;
    }
}

TEST_F(StoreFixture, SavedSettingsReadBackAsTexts)
{
    Settings s = Settings::defaults();
    s.setLabelType(TrayLabel);
    s.printBlankLabels = false;
    s.barcodeFontName = "Bar Caf\xE9";
    s.dataPath = "/srv/sort data";
    PageLayoutTexts t;
    t.pageMarginLeft = "-1.5";
    t.pageMarginBottom = "7";
    t.labelMarginTop = "2";
    t.labelsAcross = "2";
    t.labelsDown = "6";
    ASSERT_TRUE(VizOdaverur_SaveSettings(s, t));

    registry::Value v;
    ASSERT_TRUE(registry::ReadValue(registry::Hive::User, "SOFTWARE\\tarnwicke\\vizodaverur",
                                    "PrintBlankLabelWhenDepotChanges", &v));
    EXPECT_EQ(v, registry::Value::Str("False"));
    ASSERT_TRUE(registry::ReadValue(registry::Hive::User, kSettingsKey, "labelType", &v));
    EXPECT_EQ(v, registry::Value::Str("Tray Label"));

    Settings r = Settings::defaults();
    PageLayoutTexts back;
    VizOdaverur_LoadSettings(r, back);
    EXPECT_EQ(r.labelType, TrayLabel);
    EXPECT_EQ(r.labelWidthMm, 60);
    EXPECT_FALSE(r.printBlankLabels);
    EXPECT_EQ(r.barcodeFontName, "Bar Caf\xE9");
    EXPECT_EQ(r.dataPath, "/srv/sort data");
    EXPECT_EQ(back.pageMarginLeft, "-1.5");
    EXPECT_EQ(back.pageMarginBottom, "7");
    EXPECT_EQ(back.labelMarginTop, "2");
    EXPECT_EQ(back.pageMarginTop, "0");
    EXPECT_EQ(back.labelsAcross, "2");
    EXPECT_EQ(back.labelsDown, "6");
}

TEST_F(StoreFixture, OnlyTextValuesAreReadAndThoseUpToANul)
{
    registry::WriteValue(registry::Hive::User, kSettingsKey, "number", registry::Value::Num(5));
    put("nul", std::string("ab\0cd", 5));
    EXPECT_EQ(Util_RegGetString(kSettingsKey, "number", "dflt"), "dflt");
    EXPECT_EQ(Util_RegGetString(kSettingsKey, "nul", "dflt"), "ab");
    EXPECT_EQ(Util_RegGetString(kSettingsKey, "absent", "dflt"), "dflt");
    // The machine's store is never asked.
    EXPECT_EQ(Util_RegGetString("Software\\Elsewhere", "nul", "dflt"), "dflt");
}

// A4 portrait as the printer gives it, in a frame of 3600 x 5000 twips.
PageGeometry a4(const char* across, const char* down, double w, double h, const char* left = "10",
                const char* right = "", const char* top = "10", const char* bottom = "")
{
    PageLayoutTexts t;
    t.pageMarginLeft = left;
    t.pageMarginRight = right;
    t.pageMarginTop = top;
    t.pageMarginBottom = bottom;
    t.labelsAcross = across;
    t.labelsDown = down;
    return Page_FromLayout(t, kA4WidthTwips, kA4HeightTwips, w, h);
}

TEST(LayoutView, OutlineMarginsAndBoxesScaleIntoTheFrame)
{
    LayoutView v = Layout_Compute(a4("2", "3", 60, 70), true, 3600, 5000);
    // 1000 twips kept free in height, centred, with the page's proportions.
    EXPECT_EQ(v.outline.height, 4000);
    EXPECT_EQ(v.outline.y, 500);
    EXPECT_NEAR(v.outline.width, 4000 * 210.0 / 297, 1);
    EXPECT_NEAR(v.outline.x * 2 + v.outline.width, 3600, 1);
    EXPECT_NEAR(v.scale, 4000 / (297 * 56.7), 1e-4);
    // 10 mm margins at the left and top, none at the right and bottom.
    int ten = static_cast<int>(Util_RoundHalfEven(567 * v.scale));
    EXPECT_EQ(v.margin.x, v.outline.x + ten);
    EXPECT_EQ(v.margin.y, v.outline.y + ten);
    EXPECT_EQ(v.margin.width, v.outline.width - ten);
    EXPECT_EQ(v.margin.height, v.outline.height - ten);
    // Down the first column, then the next.
    ASSERT_EQ(v.labels.size(), 6u);
    EXPECT_EQ(v.labels[0].x, v.margin.x);
    EXPECT_EQ(v.labels[0].y, v.margin.y);
    EXPECT_EQ(v.labels[1].x, v.labels[0].x);
    EXPECT_EQ(v.labels[1].y, v.labels[0].y + v.labels[0].height);
    EXPECT_EQ(v.labels[3].y, v.labels[0].y);
    EXPECT_EQ(v.labels[3].x, v.labels[0].x + v.labels[0].width);
    EXPECT_NEAR(double(v.labels[0].width) / v.labels[0].height, 60.0 / 70, 0.01);
    EXPECT_EQ(v.rightmost, v.labels[5].x + v.labels[5].width - v.outline.x);
    EXPECT_EQ(v.lowest, v.labels[5].y + v.labels[5].height - v.outline.y);

    // A landscape page fills the width less 200 twips.
    PageGeometry wide = a4("1", "1", 100, 45);
    std::swap(wide.pageWidth, wide.pageHeight);
    LayoutView l = Layout_Compute(wide, false, 3600, 5000);
    EXPECT_EQ(l.outline.width, 3400);
    EXPECT_EQ(l.outline.x, 100);
    EXPECT_NEAR(l.outline.height, 3400 * 210.0 / 297, 1);

    // Margins wider than the page leave no margin rectangle.
    LayoutView squeezed = Layout_Compute(a4("1", "1", 100, 45, "150", "150"), true, 3600, 5000);
    EXPECT_EQ(squeezed.margin.width, 0);
    // More than 100 slots: the first 100 are drawn.
    EXPECT_EQ(Layout_Compute(a4("11", "11", 10, 10), true, 3600, 5000).labels.size(), 100u);
    // A frame with no room draws nothing.
    EXPECT_TRUE(Layout_Compute(a4("1", "1", 10, 10), true, 100, 900).labels.empty());
}

TEST(LayoutView, OverflowPastTheRightOrBottomMargin)
{
    const struct {
        const char* what;
        PageGeometry g;
        bool right, bottom;
    } cases[] = {
        {"6 bags down", a4("1", "6", 100, 45), false, false},
        {"7 bags down", a4("1", "7", 100, 45), false, true},
        {"2 bags across to the edge", a4("2", "1", 100, 45, "5"), false, false},
        {"2 bags across into the right margin", a4("2", "1", 100, 45, "5", "10"), true, false},
        {"2 bags across from 12 mm", a4("2", "1", 100, 45, "12"), true, false},
        {"a negative margin moves them out", a4("2", "1", 100, 45, "-5"), false, false},
        {"4 trays down", a4("3", "4", 60, 70), false, false},
        {"5 trays down, 4 across", a4("4", "5", 60, 70), true, true},
        {"1.5 across counts as 2", a4("1.5", "1", 100, 45, "20"), true, false},
    };
    for (const auto& c : cases) {
        LayoutView v = Layout_Compute(c.g, true, 3600, 5000);
        EXPECT_EQ(Layout_OverflowsRight(v), c.right) << c.what;
        EXPECT_EQ(Layout_OverflowsBottom(v), c.bottom) << c.what;
    }
    LayoutView out = Layout_Compute(a4("1", "1", 100, 45, "-5"), true, 3600, 5000);
    EXPECT_LT(out.labels[0].x, out.outline.x);
}

// The font check loads fontconfig's configuration, which lives until FcFini.
// In the program the window toolkit holds it until exit; this test program
// has no toolkit, so it ends fontconfig itself once every test has run.
class FontconfigEnd : public ::testing::Environment {
    void TearDown() override { FcFini(); }
};
::testing::Environment* const fontconfigEnd = ::testing::AddGlobalTestEnvironment(new FontconfigEnd);

TEST(FontCheck, InstalledFacesAndTheirMetricCompatibleStandIns)
{
    std::string name = "arial";
    double size = 0;
    EXPECT_TRUE(Util_IsFontInstalled(name, size));
    // Debian's Arial is its metric-compatible Liberation Sans.
    EXPECT_EQ(name, "Liberation Sans");

    name = "DejaVu Sans";
    size = 12;
    EXPECT_TRUE(Util_IsFontInstalled(name, size));
    EXPECT_EQ(size, 12);

    // A face that is not installed resolves to some other font: refused,
    // and the name stays as asked.
    for (const char* face : {"Quorra Missing Face", "TEC-code128", "sans-serif", ""}) {
        name = face;
        size = 0;
        EXPECT_FALSE(Util_IsFontInstalled(name, size)) << face;
        EXPECT_EQ(name, face);
    }
}

}  // namespace
