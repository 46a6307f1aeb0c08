// The drawing primitives and both label layouts, drawn on a recording
// surface and compared with golden logs in tests/fixtures/baglabel/golden.
// QUORRA_UPDATE_GOLDEN=1 rewrites the golden files from the code; read the
// difference before committing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "baglabel/errors.h"
#include "baglabel/forms/layout.h"
#include "baglabel/forms/printfield.h"
#include "tests/baglabel/recording_surface.h"

namespace {

void expectGolden(const std::string& name, const std::string& log)
{
    std::string path = std::string(QUORRA_FIXTURES) + "/baglabel/golden/" + name + ".log";
    if (std::getenv("QUORRA_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << log;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden log " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(log, want.str()) << name;
}

PrintField field(double x, double y, double width, double height, const std::string& text)
{
    PrintField f;
    f.x = x;
    f.y = y;
    f.width = width;
    f.height = height;
    f.text = text;
    f.bold = true;
    return f;
}

// Metrics of the recording surface: a 5 mm text asks for character height
// -284 (283.5 to even), is made again at cell height 340 + 68 + 56 + 14 = 478,
// whose characters are 398 high and 199 wide.
TEST(DrawText, FitsAtOnceOrNarrowsInRounds)
{
    RecordingSurface s;
    PrintField_DrawText(s, field(10, 20, 30, 5, "HELLO"));
    EXPECT_EQ(s.text(),
              "font \"Arial\" h=-284 w=0 esc=0 wt=1000\n"
              "font \"Arial\" h=478 w=0 esc=0 wt=1000\n"
              "extent \"HELLO\" = 995\n"
              "text 567,-1036 \"HELLO\"\n"  // y: -(1134 - 79 - 19)
              "font restored\n");

    // 10 mm is 567 twips: one round at r = 567/995 gives width 113 and 565.
    s.clear();
    PrintField_DrawText(s, field(10, 20, 10, 5, "HELLO"));
    EXPECT_EQ(s.lines()[3], "font \"Arial\" h=478 w=113 esc=0 wt=1000");
    EXPECT_EQ(s.lines()[4], "extent \"HELLO\" = 565");
    EXPECT_EQ(s.lines()[5], "text 567,-1036 \"HELLO\"");

    // A text exactly as wide as its field is narrowed too (W must exceed cx):
    // 995 twips is 17.548... mm.
    s.clear();
    PrintField_DrawText(s, field(0, 0, 995 / 56.7, 5, "HELLO"));
    EXPECT_EQ(s.lines()[3], "font \"Arial\" h=478 w=199 esc=0 wt=1000");  // r = 1: same width
    EXPECT_EQ(s.lines()[5], "font \"Arial\" h=478 w=197 esc=0 wt=1000");  // r = 0.99

    // Empty text: no extent, no narrowing, nothing visible.
    s.clear();
    PrintField_DrawText(s, field(1, 1, 5, 5, ""));
    EXPECT_EQ(s.lines().size(), 5u);
}

TEST(DrawText, NarrowingHasAFloorAndRotationNoLeading)
{
    RecordingSurface s;
    // Far too long for a 0 mm field: narrows to width 1 and stops.
    PrintField_DrawText(s, field(0, 0, 0, 5, std::string(500, 'W')));
    const auto& l = s.lines();
    EXPECT_EQ(l[l.size() - 4], "font \"Arial\" h=478 w=1 esc=0 wt=1000");
    EXPECT_EQ(l[l.size() - 3], "extent \"" + std::string(500, 'W') + "\" = 500");
    EXPECT_LT(l.size(), 40u);

    s.clear();
    PrintField f = field(0, 41, 30, 2, "ROTATED");
    f.angle = 270;
    f.bold = false;
    f.colour = 0xFFFFFF;
    PrintField_DrawText(s, f);
    EXPECT_EQ(s.lines()[0], "colour FFFFFF");
    EXPECT_EQ(s.lines()[1], "font \"Arial\" h=-113 w=0 esc=2700 wt=400");
    EXPECT_EQ(s.lines()[4], "text 0,-2325 \"ROTATED\"");  // 41 mm is 2324.7 twips, no leading taken off
}

TEST(DrawText, FaceNamesOf32CharactersDoNotFit)
{
    RecordingSurface s;
    PrintField f = field(0, 0, 10, 5, "X");
    f.fontName = std::string(31, 'F');
    EXPECT_NO_THROW(PrintField_DrawText(s, f));
    f.fontName = std::string(32, 'F');
    try {
        PrintField_DrawText(s, f);
        ADD_FAILURE();
    } catch (const BagLabelError& e) {
        EXPECT_EQ(e.code(), BagLabelError::FontError);
    }
    RecordingSurface printer(true);
    EXPECT_THROW(PrintField_DrawBarcodeText(printer, f), BagLabelError);
}

TEST(DrawBarcode, DeviceUnitsOnThePrinterTextPathElsewhere)
{
    // 300 dpi: 4.8 twips per pixel. 4 mm is 226.8 twips, 47.25 pixels; 1 mm
    // 11.8 pixels; 13 mm is 737.1 twips, 737 rounded, 153.5 pixels.
    RecordingSurface printer(true, 4.8);
    printer.setMapMode(MapMode::Twips);
    printer.clear();
    PrintField f = field(4, 1, 62, 13, "BAG00010");
    f.fontName = "TEC-code128";
    PrintField_DrawBarcodeText(printer, f);
    EXPECT_EQ(printer.text(),
              "mapmode device\n"
              "font \"TEC-code128\" h=154 w=0 esc=0 wt=400\n"
              "text 47,12 \"BAG00010\"\n"
              "font restored\n"
              "mapmode twips\n");

    RecordingSurface preview;
    f.fontName = "Arial";
    PrintField_DrawBarcodeText(preview, f);
    EXPECT_EQ(preview.lines()[0], "font \"Arial\" h=-737 w=0 esc=0 wt=1000");
}

TEST(DrawShapes, LinesBoxesAndFilledRectanglesInTwipsYUp)
{
    RecordingSurface s;
    PrintField_DrawLine(s, 4, 16, 90, 16);
    PrintField_DrawBox(s, 68, 23, 90, 45);
    PrintField_FillRect(s, 1, 5, 15, 25);
    EXPECT_EQ(s.text(),
              "line 227,-907 5103,-907\n"
              "line 3856,-1304 5103,-1304\n"
              "line 3856,-1304 3856,-2552\n"
              "line 3856,-2552 5103,-2552\n"
              "line 5103,-1304 5103,-2552\n"
              "fill 57,-284 850,-1418\n");
}

LabelRecord fullLabel()
{
    LabelRecord l;
    l.kind = LabelNormal;
    l.barcodeId = l.bagId = "BAG0001234567890123456";
    l.customerCode = "CUSTOMER-CODE-0123";
    l.labelText = "NORTH RUN ABERDEEN SECTOR 1";
    l.itemFormatText = "LGE LTRS EIB";
    l.selectionCode = "12311";
    l.carrier = "AGY";
    l.zonalText = "ZONAL";
    l.agencyCode = "-4";
    l.serviceText = "Resp E";
    l.operatorName = "Quorra Ltd";
    l.destinationOffice = "ABERDEEN MAIL CENTRE AND DELIVERY OFFICE NORTH";
    l.selectionName = "SELECTION 12311";
    l.selectionDescription = "SECTOR SELECTION EAST";
    l.dataVersion = "DEMO1";
    l.depotCode = "ABDX1";
    return l;
}

LabelRecord plainLabel()
{
    LabelRecord l = fullLabel();
    l.carrier = "DSA";
    l.zonalText.clear();
    l.serviceText.clear();
    l.agencyCode.clear();
    l.labelText = "SHORT";
    return l;
}

LabelStyle style(int type)
{
    LabelStyle st;
    st.barcodeFontName = "TEC-code128";
    st.labelType = type;
    st.dateText = "12/14/26";
    return st;
}

std::string drawSpecials(void (*print)(Surface&, int, int, const LabelRecord&, const LabelStyle&), int type)
{
    RecordingSurface s;
    for (LabelKind k : {LabelBlank, LabelInvalid, LabelStartRun, LabelEndRun}) {
        LabelRecord l = k == LabelInvalid ? fullLabel() : LabelRecord::ofKind(k);
        l.kind = k;
        s.log("-- kind " + std::to_string(k));
        print(s, 0, 0, l, style(type));
    }
    s.log("-- kind 9");
    LabelRecord odd;
    odd.kind = 9;
    print(s, 0, 0, odd, style(type));
    return s.text();
}

using PrintLabel = void (*)(Surface&, int, int, const LabelRecord&, const LabelStyle&);

// Each golden log: one label drawn at one slot (x, y twips) on the preview
// or the printer.
TEST(Layouts, NormalLabelsMatchTheirGoldenLogs)
{
    LabelRecord bundle = plainLabel();
    bundle.agencyCode = "K7";
    bundle.carrier = "CDA";
    const struct {
        const char* golden;
        PrintLabel print;
        bool printer;
        int x, y;  // the slot (1134, 2835) puts a bag label at X = 33, Y = 50 mm
        LabelRecord label;
        int type;
    } cases[] = {
        {"bag_normal_preview", BagLabel_Print, false, 0, 0, fullLabel(), 0},
        {"bag_normal_printer", BagLabel_Print, true, 1134, 2835, plainLabel(), 0},
        {"tray_normal_preview", TrayLabel_Print, false, 0, 0, fullLabel(), 1},
        {"tray_bundle_printer", TrayLabel_Print, true, 3402, 3969, bundle, 2},
    };
    for (const auto& c : cases) {
        RecordingSurface s(c.printer);
        c.print(s, c.x, c.y, c.label, style(c.type));
        expectGolden(c.golden, s.text());
    }
    expectGolden("bag_special", drawSpecials(BagLabel_Print, 0));
    expectGolden("tray_special", drawSpecials(TrayLabel_Print, 1));
}

}  // namespace
