// Slot positions, page counts, the collated page plan and the print dialog.
#include <gtest/gtest.h>

#include "baglabel/errors.h"
#include "baglabel/forms/print.h"
#include "baglabel/forms/printdialog.h"
#include "baglabel/page.h"
#include "tests/baglabel/recording_surface.h"
#include "tests/baglabel/testfiles.h"

namespace {

// Builds the page the slot and plan tests share. The first slot lies at x = 100 + 10 = 110 and y =
// 200 + 30 = 230. The pitch is a label with its own margins: 10 + 1000 + 20 = 1030 across and 30 +
// 500 + 40 = 570 down. labelsPerPage is the plain product, so two negative counts give a positive
// number.
PageGeometry grid(int across, int down)
{
    PageGeometry g;
    g.pageWidth = 11906;
    g.pageHeight = 16840;
    g.pageMarginLeft = 100;
    g.pageMarginTop = 200;
    g.labelMarginLeft = 10;
    g.labelMarginRight = 20;
    g.labelMarginTop = 30;
    g.labelMarginBottom = 40;
    g.labelWidth = 1000;
    g.labelHeight = 500;
    g.labelsAcross = across;
    g.labelsDown = down;
    g.labelsPerPage = across * down;
    return g;
}

TEST(PageGeometry, SlotsRunDownEachColumnFirst)
{
    // In the 2 x 3 grid, slot 4 is the second row of the second column: 110 + 1030 + 500 = 1640
    // and 230 + 570 + 70 = 870 with the origin added. The 0 and -1 grids must be refused even for
    // slot 0, and -1 x -1 has a product of 1, so a test of labelsPerPage alone would let it pass.
    const struct {
        int across, down, originX, originY, slot;
        bool placed;
        int x, y;
    } cases[] = {
        {2, 3, 0, 0, 0, true, 110, 230},  {2, 3, 0, 0, 1, true, 110, 800},
        {2, 3, 0, 0, 3, true, 1140, 230}, {2, 3, 0, 0, 5, true, 1140, 1370},
        {2, 3, 500, 70, 4, true, 1640, 870}, {3, 1, 0, 0, 2, true, 2170, 230},
        {2, 3, 0, 0, 6, false, -1, -1},   {2, 3, 0, 0, -1, false, -1, -1},
        {0, 3, 0, 0, 0, false, -1, -1},   {2, 0, 0, 0, 0, false, -1, -1},
        {-1, -1, 0, 0, 0, false, -1, -1},
    };
    for (const auto& c : cases) {
        PageGeometry g = grid(c.across, c.down);
        g.originX = c.originX;
        g.originY = c.originY;
        // Starts at the values the refused cases expect, so a refusal that left a computed
        // position behind would fail.
        LabelPosition p{-1, -1};
        EXPECT_EQ(Page_GetLabelPosition(g, c.slot, p), c.placed) << c.across << "x" << c.down << " " << c.slot;
        EXPECT_EQ(p.x, c.x) << c.slot;
        EXPECT_EQ(p.y, c.y) << c.slot;
    }
}

TEST(PageGeometry, ScalingAndTheTypedLayout)
{
    PageGeometry g = grid(2, 3);
    // The origin is not scaled but dropped: 9 halved would be 4 or 5, yet 0 is expected. The label
    // counts are carried over unscaled.
    g.originX = 9;
    g.labelWidth = 1001;
    g.labelHeight = 1003;
    PageGeometry s = Page_ScaleGeometry(g, 0.5);
    EXPECT_EQ(s.originX, 0);
    EXPECT_EQ(s.pageWidth, 5953);
    EXPECT_EQ(s.labelWidth, 500);   // 500.5: halves to even
    EXPECT_EQ(s.labelHeight, 502);  // 501.5
    EXPECT_EQ(s.pageMarginLeft, 50);
    EXPECT_EQ(s.labelMarginBottom, 20);
    EXPECT_EQ(s.labelsAcross, 2);
    EXPECT_EQ(s.labelsPerPage, 6);

    // The typed texts are millimetres or counts. Text that is not a number reads as 0, a negative
    // margin is kept (-2.5 mm is -141.75, so -142), and halves go to even: "15" is 850.5 and gives
    // 850, while "1.5" labels across gives 2. With "x" labels down the product is 0, which leaves
    // the refusal to the page count.
    PageLayoutTexts t;
    t.pageMarginLeft = "5";
    t.pageMarginTop = "abc";
    t.pageMarginRight = "-2.5";
    t.labelMarginTop = "15";
    t.labelsAcross = "1.5";
    t.labelsDown = "x";
    PageGeometry p = Page_FromLayout(t, kA4WidthTwips, kA4HeightTwips, 100, 45);
    EXPECT_EQ(p.pageWidth, 11907);
    EXPECT_EQ(p.pageHeight, 16840);
    EXPECT_EQ(p.pageMarginLeft, 284);
    EXPECT_EQ(p.pageMarginTop, 0);
    EXPECT_EQ(p.pageMarginRight, -142);
    EXPECT_EQ(p.labelMarginTop, 850);
    EXPECT_EQ(p.labelWidth, 5670);
    EXPECT_EQ(p.labelHeight, 2552);
    EXPECT_EQ(p.labelsAcross, 2);
    EXPECT_EQ(p.labelsDown, 0);
    EXPECT_EQ(p.labelsPerPage, 0);
}

struct PrintFixture : ::testing::Test {
    TestFolder dir;
    RecordedUi ui;
    // The members are built in this order: hooks needs ui, and printer is given bags, settings and
    // hooks, so it must stay last. Tests change settings and reload bags afterwards and expect
    // printer to see it.
    UiHooks hooks = ui.hooks();
    Settings settings;
    BagFile bags;
    LabelPrinter printer{bags, settings, hooks};

    void SetUp() override { printer.setDateText("12/14/26"); }
    // 8 records over 3 depots: 10 labels with Start and End Run, 2 blank.
    void loadRun()
    {
        ASSERT_TRUE(loadDepots(bags, dir, {"AAA", "AAA", "AAA", "BBB", "BBB", "BBB", "CCC", "CCC"}, hooks));
        // Loading records can leave a stock prompt here, and the tests compare the whole message
        // list.
        ui.messages.clear();
    }
};

TEST_F(PrintFixture, PageCountsWithAndWithoutBlankLabels)
{
    loadRun();
    // The page count is the label count, 12 with blank labels and 10 without, divided by the slots
    // and rounded up: 12 over 5 slots is 3 pages, 10 over 5 is 2, and exactly 12 slots need no
    // second page.
    const struct {
        int across, down;
        bool blanks;
        long pages;
    } cases[] = {{1, 1, true, 12}, {1, 1, false, 10}, {2, 3, true, 2}, {2, 3, false, 2},
                 {1, 5, true, 3},  {1, 5, false, 2},  {4, 4, true, 1}, {3, 4, true, 1}};
    for (const auto& c : cases) {
        settings.printBlankLabels = c.blanks;
        printer.setGeometry(grid(c.across, c.down));
        EXPECT_EQ(printer.pageCount(), c.pages) << c.across << "x" << c.down << " " << c.blanks;
    }
    ASSERT_TRUE(loadDepots(bags, dir, {}, hooks));
    printer.setGeometry(grid(1, 1));
    EXPECT_EQ(printer.pageCount(), 2);  // Start Run and End Run
}

TEST_F(PrintFixture, ZeroLabelsPerPageIsRefusedWithAMessage)
{
    loadRun();
    // The last grid multiplies to 2 labels per page, so each count has to be checked by itself.
    for (auto g : {grid(0, 3), grid(2, 0), grid(-1, -2)}) {
        printer.setGeometry(g);
        try {
            printer.pageCount();
            ADD_FAILURE();
        } catch (const BagLabelError& e) {
            EXPECT_STREQ(e.what(), "A page needs at least one label across and one label down.");
        }
    }
}

TEST_F(PrintFixture, CopiesAreCollatedAndBadRangesRefused)
{
    loadRun();
    printer.setGeometry(grid(1, 3));  // 12 labels: 4 pages
    // The arguments are first page, last page and copies. Each copy runs through the whole range
    // before the next begins. Zero copies give an empty plan without a message, unlike a bad
    // range.
    EXPECT_EQ(printer.plan(2, 3, 3), (std::vector<int>{2, 3, 2, 3, 2, 3}));
    EXPECT_EQ(printer.plan(4, 4, 1), (std::vector<int>{4}));
    EXPECT_TRUE(printer.plan(1, 4, 0).empty());
    EXPECT_TRUE(ui.messages.empty());
    const int bad[][2] = {{0, 2}, {1, 5}, {3, 2}, {-1, -1}};
    for (const auto& r : bad) {
        ui.messages.clear();
        EXPECT_TRUE(printer.plan(r[0], r[1], 1).empty());
        EXPECT_EQ(ui.messages, (std::vector<std::string>{"The page range is not valid\r\nEnter a number between 1 and 4."}));
    }
}

// Which labels a page draws: every label leaves its first drawing call at
// its slot, so the log's "mapmode twips" lines count the labels.
TEST_F(PrintFixture, PagesHoldTheirLabelsAndLeaveTrailingSlotsEmpty)
{
    loadRun();
    printer.setGeometry(grid(2, 3));
    const struct {
        bool blanks;
        int page;
        int labels;
    } cases[] = {{true, 1, 6}, {true, 2, 6}, {false, 1, 6}, {false, 2, 4}};
    for (const auto& c : cases) {
        settings.printBlankLabels = c.blanks;
        RecordingSurface s;
        printer.drawPage(s, c.page);
        int drawn = 0;
        for (const std::string& l : s.lines()) drawn += l == "mapmode twips";
        EXPECT_EQ(drawn, c.labels) << c.blanks << " page " << c.page;
    }
    // Page 2 with blank labels ends with the End Run label in slot 5: its
    // first bar from (1, 1) mm of X = round(1140/56.7 + 13) = 33,
    // Y = round(1370/56.7) = 24.
    settings.printBlankLabels = true;
    RecordingSurface s;
    printer.drawPage(s, 2);
    // The expected corner follows from that slot: X + 1 = 34 mm is 1927.8 twips, so 1928, and Y +
    // 1 = 25 mm is 1417.5, so 1418, negated because y runs upwards.
    EXPECT_NE(s.text().find("fill 1928,-1418 6974,-1644\n"), std::string::npos) << s.text();
}

// A destination that records the document it was given.
struct RecordingDestination : PrintDestination {
    // Grows with every document and is not reset here, so tests clear it between prints. Copies
    // show up as repeated page numbers.
    std::vector<int> printed;
    // When not empty, printDocument() fails with this text before it draws a page.
    std::string failWith;
    std::string driverName() const override { return "Recorder"; }
    bool printDocument(const std::vector<int>& pages, const DrawPage& draw, std::string& error) override
    {
        if (!failWith.empty()) {
            error = failWith;
            return false;
        }
        RecordingSurface s(true);
        for (int p : pages) {
            draw(s, p);
            printed.push_back(p);
        }
        return true;
    }
};

TEST_F(PrintFixture, DialogPrintsAllOrARangeWithCopies)
{
    loadRun();
    printer.setGeometry(grid(1, 3));
    RecordingDestination dest;
    PrintDialogModel dlg(printer, &dest, bags, hooks);
    dlg.activate();
    EXPECT_TRUE(dlg.enabled);
    EXPECT_FALSE(dlg.rangeBoxesEnabled());
    EXPECT_EQ(dlg.fromText, "1");
    EXPECT_EQ(dlg.toText, "4");
    EXPECT_EQ(dlg.printerText, "Printer: Recorder");
    EXPECT_EQ(dlg.status, "Ready");

    // All pages are selected without the test asking for it, so the range texts stay as activate()
    // filled them.
    dlg.copiesText = "2";
    dlg.print();
    EXPECT_EQ(dest.printed, (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(ui.busy.back(), false);

    dest.printed.clear();
    dlg.allSelected = false;
    dlg.fromText = "3";
    dlg.toText = "4";
    dlg.copiesText = "1";
    dlg.print();
    EXPECT_EQ(dest.printed, (std::vector<int>{3, 4}));

    // The dialog passes on the refusal of the page range with the same words as plan().
    dlg.fromText = "0";
    dlg.print();
    EXPECT_EQ(ui.messages.back(), "The page range is not valid\r\nEnter a number between 1 and 4.");

    dest.printed.clear();
    for (const char* copies : {"", ".", "0", "1000"}) {
        ui.messages.clear();
        dlg.copiesText = copies;
        // Makes the range valid again, so that the number of copies is the one thing left to
        // refuse.
        dlg.fromText = "1";
        dlg.print();
        EXPECT_EQ(ui.messages, (std::vector<std::string>{"Enter a number of copies between 1 and 999."})) << copies;
    }
    EXPECT_TRUE(dest.printed.empty());

    // The filter lets a point through, so a box can hold just "."; print() still has to check the
    // text, as the loop above shows.
    for (int key : {int('0'), int('9'), int('.'), 8}) EXPECT_TRUE(PrintDialogModel::filterKey(key));
    for (int key : {'-', 'a', ' ', '\r'}) EXPECT_FALSE(PrintDialogModel::filterKey(key));
}

TEST_F(PrintFixture, DialogWithoutAPrinterOrAFileOrASlotRefuses)
{
    // Must come before loadRun(), since the dialog is disabled here for want of an open bag file.
    PrintDialogModel closed(printer, nullptr, bags, hooks);
    closed.activate();
    EXPECT_FALSE(closed.enabled);

    loadRun();
    printer.setGeometry(grid(1, 3));
    PrintDialogModel none(printer, nullptr, bags, hooks);
    none.activate();
    // The missing printer is reported by print(); activate() adds no message of its own, or the
    // list would hold more than one.
    none.print();
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"There is no printer to print to."}));

    RecordingDestination failing;
    failing.failWith = "the printer is on fire";
    PrintDialogModel dlg(printer, &failing, bags, hooks);
    ui.messages.clear();
    dlg.activate();
    dlg.print();
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Error: the printer is on fire"}));
    EXPECT_EQ(dlg.status, "Ready");

    // The page count now throws; activate() has to turn that into a message and a disabled dialog
    // rather than let it escape.
    printer.setGeometry(grid(0, 3));
    ui.messages.clear();
    dlg.activate();
    EXPECT_FALSE(dlg.enabled);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"A page needs at least one label across and one label down."}));
}

}  // namespace
