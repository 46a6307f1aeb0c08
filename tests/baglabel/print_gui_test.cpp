// Labels on real wx device contexts: the surface's font metrics and
// narrowing, a page drawn as the preview draws it, and the demo run printed
// through GTK's print-to-file destination into a PDF. Pictures of both go to
// the test's output folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "baglabel/forms/printdialog.h"
#include "baglabel/forms/printfield.h"
#include "baglabel/forms/wxprint.h"
#include "baglabel/forms/wxsurface.h"
#include "baglabel/session.h"
#include "tests/baglabel/gtkprint.h"
#include "tests/baglabel/picture.h"
#include "tests/baglabel/testfiles.h"
#include "tests/guitest/guitest.h"

namespace {

// Forwards to a real surface and remembers the last extent measured.
struct SpySurface : Surface {
    explicit SpySurface(Surface& s) : in(s) {}
    Surface& in;
    int lastExtent = -1;
    int fonts = 0;
    bool isPrinter() const override { return in.isPrinter(); }
    MapMode mapMode() const override { return in.mapMode(); }
    void setMapMode(MapMode m) override { in.setMapMode(m); }
    double twipsPerPixelX() const override { return in.twipsPerPixelX(); }
    double twipsPerPixelY() const override { return in.twipsPerPixelY(); }
    void saveFont() override { in.saveFont(); }
    void restoreFont() override { in.restoreFont(); }
    void selectFont(const FontSpec& f) override
    {
        ++fonts;
        in.selectFont(f);
    }
    FontMetrics metrics() override { return in.metrics(); }
    int textExtent(const std::string& t) override { return lastExtent = in.textExtent(t); }
    void setTextColour(uint32_t c) override { in.setTextColour(c); }
    void textOut(int x, int y, const std::string& t) override { in.textOut(x, y, t); }
    void line(int a, int b, int c, int d) override { in.line(a, b, c, d); }
    void fillRect(int a, int b, int c, int d) override { in.fillRect(a, b, c, d); }
};

TEST(WxSurface, CharacterAndCellHeightsAndNarrowing)
{
    wxBitmap bitmap(400, 200, 24);
    wxMemoryDC dc(bitmap);
    WxSurface s(dc, 96, 96, false);
    s.setMapMode(MapMode::Twips);

    FontSpec f;
    f.face = "Arial";
    f.height = -284;  // 5 mm character height
    s.selectFont(f);
    FontMetrics m = s.metrics();
    // The cell holds the em plus its internal leading (about 0.12 em for
    // the metric-compatible Arial).
    EXPECT_NEAR(m.height, 284 * 1.117, 284 * 0.02);
    EXPECT_NEAR(m.internalLeading, 284 * 0.117, 284 * 0.02);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    int natural = s.textExtent("LABEL TEXT");

    // Asked by its cell height, the same font comes back.
    f.height = m.height;
    s.selectFont(f);
    EXPECT_NEAR(s.metrics().height, m.height, 3);
    EXPECT_NEAR(s.textExtent("LABEL TEXT"), natural, natural * 0.02);

    // Half the average width draws the text half as wide.
    f.width = s.metrics().aveCharWidth / 2;
    s.selectFont(f);
    EXPECT_NEAR(s.metrics().aveCharWidth, f.width, 1);
    EXPECT_NEAR(s.textExtent("LABEL TEXT"), natural / 2, natural * 0.03);

    // A long text is narrowed until it fits its field, and ends.
    SpySurface spy(s);
    PrintField field;
    field.x = 1;
    field.y = 1;
    field.width = 20;
    field.height = 5;
    field.bold = true;
    field.text = "ABERDEEN MAIL CENTRE AND DELIVERY OFFICE";
    PrintField_DrawText(spy, field);
    EXPECT_LT(spy.lastExtent, 20 * 56.7);
    EXPECT_GT(spy.lastExtent, 15 * 56.7);
    EXPECT_GT(spy.fonts, 2);
    field.width = 0.01;
    field.text = std::string(2000, 'W');
    PrintField_DrawText(spy, field);
    EXPECT_GE(spy.lastExtent, 0);
}

// The demo run over the example sort data, 1 across and 6 down on A4.
struct DemoRun : ::testing::Test {
    RecordedUi ui;
    BagLabelSession session{ui.hooks(), RVDB32_DIR};

    void SetUp() override
    {
        session.settings.dataPath = QUORRA_EXAMPLES_DB;
        session.settings.collectionDate = "20260105";
        ASSERT_TRUE(session.openDataFiles());
        ASSERT_TRUE(session.loadBagFile(QUORRA_FIXTURES "/baglabel/demo.bag"));
        ui.messages.clear();
        PageLayoutTexts t;
        t.pageMarginLeft = "10";
        t.pageMarginTop = "10";
        t.labelMarginTop = "2";
        t.labelsAcross = "1";
        t.labelsDown = "6";
        session.printer.setGeometry(Page_FromLayout(t, kA4WidthTwips, kA4HeightTwips, 100, 45));
        session.printer.setDateText("01/05/26");
        session.printer.setFirstPage(1);
    }
};

TEST_F(DemoRun, PageAsThePreviewDrawsIt)
{
    const double dpi = 100;
    wxBitmap page = DrawLabelPage(session.printer, 1, dpi);
    ASSERT_TRUE(page.IsOk());
    EXPECT_EQ(page.GetWidth(), 827);  // 210 mm at 100 dpi
    wxImage img = page.ConvertToImage();
    img.SaveFile(wxString::FromUTF8(guitest::OutputDir() + "/demo_page1_preview.png"), wxBITMAP_TYPE_PNG);

    auto px = [dpi](double mm) { return static_cast<int>(mm / 25.4 * dpi); };
    // Slot 0 at (10, 12) mm is the Start Run label, drawn from X = 23 mm:
    // its top bar from (24, 13) to (113, 17) mm is solid black.
    EXPECT_GT(darkShare(img, px(25), px(13.5), px(112), px(16.5)), 0.95);
    // Slot 1 at (10, 59) mm is the first bag: the depot block from
    // (91, 60) to (113, 74) mm is black around the white depot code.
    double depot = darkShare(img, px(91.5), px(60.5), px(112.5), px(73.5));
    EXPECT_GT(depot, 0.5);
    EXPECT_LT(depot, 0.97);
    // Left of the labels the page stays white.
    EXPECT_EQ(darkShare(img, 0, 0, px(9), px(290)), 0.0);
}

using gtkprint::answerPrintDialog;
using gtkprint::kPrintDialogTitle;
using gtkprint::onlyPrintToFile;
using gtkprint::run;

TEST_F(DemoRun, PrintsCollatedCopiesIntoAPdf)
{
    onlyPrintToFile();
    std::unique_ptr<WxPrintDestination> dest = WxPrintDestination::find();
    ASSERT_TRUE(dest);
    EXPECT_TRUE(dest->toFile());
    EXPECT_EQ(dest->driverName(), "Print to File");
    EXPECT_NEAR(dest->printableWidthTwips(), 210 * 56.7, 1);

    std::string pdf = guitest::OutputDir() + "/demo.pdf";
    std::remove(pdf.c_str());
    dest->setOutputFile(pdf);
    PrintDialogModel dlg(session.printer, dest.get(), session.bagFile, session.ui);
    dlg.activate();
    EXPECT_EQ(dlg.toText, "2");  // 11 labels, 6 a page
    EXPECT_EQ(dlg.printerText, "Printer: Print to File");
    dlg.copiesText = "2";
    guitest::NativeDialogAnswered answered(kPrintDialogTitle);
    g_timeout_add(50, answerPrintDialog, nullptr);
    dlg.print();
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0];

    std::string info = run("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    // Copies collated: 1, 2, 1, 2.
    for (int p = 1; p <= 4; ++p) {
        std::string text = run("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + pdf + "' -");
        bool first = p % 2 == 1;
        EXPECT_EQ(text.find("Start") != std::string::npos, first) << p;
        EXPECT_EQ(text.find("End") != std::string::npos, !first) << p;
        EXPECT_NE(text.find(first ? "BAG0001" : "BAG0007"), std::string::npos) << p;
    }
    std::string page1 = run("pdftotext -f 1 -l 1 '" + pdf + "' -");
    // The customer's name is Windows-1252 "Caf\xE9": it reaches the page as "Café".
    for (const char* t : {"ABERDEEN MC", "Kestrel Caf\u00e9", "BAG00020", "LARGE LETTER", "ZONAL", "CDA", "K7"})
        EXPECT_NE(page1.find(t), std::string::npos) << t << "\n" << page1;
    // The labels' Arial is the metric-compatible Liberation Sans.
    std::string fonts = run("pdffonts '" + pdf + "'");
    EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
    // "Start Run" at (23 + 7, 12 + 6) mm: x 85.0 pt.
    std::string box = run("pdftotext -bbox -f 1 -l 1 '" + pdf + "' - | grep '>Start<'");
    double xMin = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), " <word xMin=\"%lf\"", &xMin), 1) << box;
    EXPECT_NEAR(xMin, 30 / 25.4 * 72, 1.0);

    std::string png = guitest::OutputDir() + "/demo_pdf_page1";
    run("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf + "' '" + png + "'");
    std::ifstream picture(png + ".png");
    EXPECT_TRUE(picture.good());
}

TEST_F(DemoRun, AnErrorWhilePrintingAbortsTheJob)
{
    onlyPrintToFile();
    std::unique_ptr<WxPrintDestination> dest = WxPrintDestination::find();
    ASSERT_TRUE(dest);
    std::string pdf = guitest::OutputDir() + "/aborted.pdf";
    std::remove(pdf.c_str());
    dest->setOutputFile(pdf);
    // A barcode face that does not fit a font description fails the first
    // label drawn on the printer.
    session.settings.barcodeFontName = std::string(32, 'F');
    guitest::NativeDialogAnswered answered(kPrintDialogTitle);
    g_timeout_add(50, answerPrintDialog, nullptr);
    EXPECT_FALSE(session.printer.printLabels(*dest, 1, 2));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Error: The font name '" + std::string(32, 'F') + "' is too long.");
    EXPECT_FALSE(std::ifstream(pdf).good()) << "a half-written PDF was left";
}

TEST_F(DemoRun, WithoutAnyDestinationPrintIsRefused)
{
    onlyPrintToFile("");
    std::unique_ptr<WxPrintDestination> dest = WxPrintDestination::find();
    EXPECT_FALSE(dest);
    PrintDialogModel dlg(session.printer, dest.get(), session.bagFile, session.ui);
    dlg.activate();
    dlg.print();
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"There is no printer to print to."}));
    onlyPrintToFile();
}

}  // namespace
