// Excel workbooks through the ADO driver: worksheets as tables, numbers
// read into text fields with all their digits, dates, workbooks written and
// read back by us and by an independent reader, and damaged workbooks.
#include "bounded.h"
#include "filedb.h"
#include "xlrdcells.h"
#include "xlswriter.h"

#include <cstring>
#include <limits>

namespace {

std::vector<XlsSheet> stockBook() {
    return {
        {"Stock",
         {{xText(u"Code"), xText(u"Price"), xText(u"Day"), xText(u"Mixed"), xText(u"")},
          {xText(u"A\u00e91"), xNum(1234567), xDate(46005), xNum(0.1), xText(u"")},
          {xText(u"B2"), xNum(0.1), xDate(36526), xText(u"text"), xText(u"")},
          {xText(u"C3"), xNum(-123456789012.5), xDate(1), xNum(1e21), xNum(7)},
          {xText(u""), xNum(3.0000000000000004), xText(u""), xText(u""), xText(u"")}}},
        {"Other", {{xText(u"Only")}, {xText(u"x")}}},
    };
}

// The stock book with 300 more rows: a workbook stream of ordinary
// sectors, not the mini stream.
std::vector<XlsSheet> bigBook() {
    std::vector<XlsSheet> big = stockBook();
    for (int r = 0; r < 300; ++r)
        big[0].rows.push_back({xText(u"row" + std::u16string(1, (char16_t)(u'a' + r % 26))), xNum(r), xDate(40000 + r),
                               xNum(r * 0.5), xText(u"")});
    return big;
}

} // namespace

// Reals of every size in a worksheet read with every digit; a small one
// stays plain while its plain form has at most 15 digits.
TEST(AdoExcel, RealsReadWithEveryDigit) {
    XlsSheet sheet{"Reals", {{xText(u"R")}}};
    std::vector<std::string> expected;
    for (const RealCase &c : realCases()) {
        sheet.rows.push_back({xNum(c.value)});
        expected.push_back(c.value == 1e-07 ? "0.0000001" : c.text);
    }
    ScratchDir dir;
    FileDb d("XLS", dir.write("reals.xls", xlsFile({sheet})));
    EXPECT_EQ(d.rows("Reals$"), expected);
}

// A number cell holding no number (infinite, NaN) reads as none and is
// told with warning 1008, naming the field and the record; the rest reads.
TEST(AdoExcel, ANumberCellHoldingNoNumberIsTold) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    ScratchDir dir;
    FileDb d("XLS", dir.write("n.xls", xlsFile({{"N", {{xText(u"Name"), xText(u"Count")},
                                                       {xText(u"a"), xNum(1)},
                                                       {xText(u"b"), xNum(nan)},
                                                       {xText(u"c"), xNum(-inf)},
                                                       {xText(u"d"), xNum(2)}}}})));
    ASSERT_EQ(d.openTable("N$", "RS"), 1) << DAT_GetStatusMessage(d.h);
    const char *told[] = {nullptr, "record 2", "record 3", nullptr};
    for (const char *t : told) {
        int read = DAT_ReadRecord(d.h);
        std::string said = DAT_GetStatusMessage(d.h);
        if (!t) {
            EXPECT_EQ(read, 1) << said;
            continue;
        }
        EXPECT_EQ(read, 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 1008) << said;
        EXPECT_NE(said.find("field 'Count' in " + std::string(t) + " cannot be read"), std::string::npos) << said;
        EXPECT_EQ(d.value(2), "");
    }
    EXPECT_EQ(d.value(1) + "|" + d.value(2), "d|2");
}

TEST(AdoExcel, WorksheetsAndTheirValues) {
    ScratchDir dir;
    std::string book = dir.write("stock.xls", xlsFile(stockBook()));
    FileDb d("XLS", book);
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Stock$", "Other$"}));
    ASSERT_EQ(d.openTable("Stock$", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 5);
    // A column of numbers is taken as text; dates stay dates.
    const int types[] = {DAT_FT_STRING, DAT_FT_STRING, DAT_FT_DATE, DAT_FT_STRING, DAT_FT_STRING};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.info(i + 1).type, types[i]) << i;
        EXPECT_EQ(d.info(i + 1).flags & 0x40, 0);
    }
    EXPECT_EQ(d.info(2).length, 255);
    EXPECT_EQ(d.info(2).nativeType, 202);
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.rows("Stock$"), (std::vector<std::string>{"A\xe9" "1|1234567|12/14/2025|0.1|",
                                                          "B2|0.1|01/01/2000|text|",
                                                          "C3|-123456789012.5|01/01/1900|1e+21|7",
                                                          "|3.0000000000000004|||"}));
    EXPECT_EQ(d.rows("Other$"), std::vector<std::string>{"x"});
}

TEST(AdoExcel, DamagedWorkbooksGiveAnErrorStatus) {
    EXPECT_GT(readDamagedCopies("XLS", "bad.xls", xlsFile(bigBook())), 5);
    EXPECT_GT(readDamagedCopies("XLS", "bad.xls", xlsFile(stockBook())), 5); // in the mini stream
}

// A workbook made by an independent writer (Spreadsheet::WriteExcel, a
// Debian package): whole numbers as digits, others without an exponent,
// formula results as stored, a sheet named outside Windows-1252 and a
// header cell of 70 characters.
TEST(AdoExcel, AWorkbookOfAnIndependentWriter) {
    ScratchDir dir;
    std::string book = dir.file("made.xls");
    std::string cmd = "perl '" SOURCE_DIR "/make_workbook.pl' '" + book + "' 2>&1";
    if (system("perl -MSpreadsheet::WriteExcel -e 1 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Spreadsheet::WriteExcel is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    FileDb d("XLS", book);
    // The Cyrillic sheet name as the driver's Windows-1252 text gives it.
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Stock$", "????1$", "Long$"}));
    struct Case {
        const char *table;
        std::vector<std::string> rows;
    } cases[] = {
        {"Stock$",
         {"A1|160|10|1600|A1-x|01/02/2018|TRUE", "B2|-100|0.1|-10|B2-x|12/31/1999|FALSE",
          "C3|0.00001|1234567.25|12.3456725|#DIV/0!||"}},
        {"????1$", {"Caf\xe9"}},
        {"Long$", {"x|10"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(d.rows(c.table), c.rows) << c.table;
    // A header longer than a column name holds is cut to what the field
    // description holds: its first 63 characters.
    ASSERT_EQ(d.openTable("Long$", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(std::string(d.info(1).name, strnlen(d.info(1).name, sizeof d.info(1).name)), std::string(63, 'N'));
    DAT_CloseTable(d.h);
}

TEST(AdoExcel, DamagedCompoundFilesEndInAnErrorWithinLimits) {
    const std::string good = xlsFile(bigBook());
    auto put32 = [](std::string b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t)i] = (char)(v >> (8 * i));
        return b;
    };
    // The FAT is sector 0 (at 512), the directory sector 1 (at 1024); the
    // workbook stream starts at sector 2.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 700)},
        {"a chain that loops", put32(good, 512 + 4 * 3, 2)},
        {"a chain that names itself", put32(good, 512 + 4 * 2, 2)},
        {"a FAT count raised", put32(good, 44, 0x7FFFFFFF)},
        {"a stream size raised", put32(good, 1024 + 128 + 120, 0xFFFFFFF0)},
        {"a sector past the end", put32(good, 512 + 4 * 2, 0x00FFFFFF)},
        {"a directory chain that loops", put32(good, 512 + 4 * 1, 1)},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        std::string path = dir.write("bad.xls", c.bytes);
        EXPECT_TRUE(RunBounded([&] {
            FileDb d("XLS", path, false);
            if (DAT_OpenDatabase(d.h) != 0)
                return std::string("opened");
            return std::string(DAT_GetStatus(d.h) != 0 ? "" : "no status");
        })) << c.what;
    }
}

// A workbook of the newer kind (.xlsx, a zip package) is named for what it
// is, with what to do, where the engine's words would be "not in the
// expected format"; with either name.
TEST(AdoExcel, ANewerWorkbookIsRefusedSayingWhatItIsAndWhatToDo) {
    ScratchDir dir;
    for (const char *name : {"book.xlsx", "book.xls"}) {
        std::string path = dir.file(name);
        ASSERT_EQ(system(("python3 -c \"import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                          "    z.writestr('[Content_Types].xml', '<Types/>')\n"
                          "    z.writestr('xl/workbook.xml', '<workbook/>')\" '" +
                          path + "'")
                             .c_str()),
                  0);
        FileDb d("XLS", path, false);
        EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
        std::string said = DAT_GetStatusMessage(d.h);
        EXPECT_EQ(said, "'" + path + "' is a workbook of the newer kind (.xlsx, a zipped package of XML files). An "
                                     "Excel Worksheet database reads workbooks of the older .xls kind only: save the "
                                     "workbook as an .xls workbook and choose that file, or save the sheet as CSV "
                                     "and choose it as a Delimited Text File.");
    }
}

TEST(AdoExcel, ASheetNameWithoutItsDollarIsRefusedAtTheOpen) {
    ScratchDir dir;
    FileDb d("XLS", dir.write("stock.xls", xlsFile(stockBook())));
    for (const char *table : {"Stock", "Nowhere$"}) {
        EXPECT_EQ(d.openTable(table, "RS"), 0) << table;
        EXPECT_EQ(DAT_GetStatus(d.h), 3) << table << ": " << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(d.rows("Other$"), std::vector<std::string>{"x"});
}

// Times of day are the fraction of a day alone (midnight is one, not no
// value); a time in a day's last second is on that day; the same sheet saved in
// the 1904 date system counts its dates from 1 January 1904 (the serial
// 1462 days below the 1900 system's) and keeps its times as they are.
TEST(AdoExcel, TimesAndDatesReadTheSameInBothDateSystems) {
    const double twoOhTwo = (2 * 60 + 2) * 60 / 86400.0, noon = 0.5;
    for (bool in1904 : {false, true}) {
        const double offset = in1904 ? 1462 : 0;
        std::vector<XlsSheet> book = {{"Times",
                                       {{xText(u"At"), xText(u"Day"), xText(u"Stamp")},
                                        {xTime(twoOhTwo), xDate(43102 - offset), xDate(43102.5 - offset)},
                                        {xTime(noon), xDate(36526 - offset), xDate(36526.75 - offset)},
                                        // midnight alone; a day's last half second and millisecond
                                        {xTime(0), xDate(45285 + 86399.5 / 86400 - offset),
                                         xDate(45285 + 86399.999 / 86400 - offset)}}}};
        XlsOptions opt;
        opt.date1904 = in1904;
        ScratchDir dir;
        FileDb d("XLS", dir.write("times.xls", xlsFile(book, opt)));
        EXPECT_EQ(d.rows("Times$"), (std::vector<std::string>{"02:02:00|01/02/2018|01/02/2018 12:00:00",
                                                               "12:00:00|01/01/2000|01/01/2000 18:00:00",
                                                               "00:00:00|12/25/2023 23:59:59|12/25/2023 23:59:59"}))
            << (in1904 ? "1904" : "1900");
    }
}

// Excel 5/95 workbooks keep their texts as bytes of the code page their
// CODEPAGE record names: read as Windows-1252, with ? for a letter it lacks.
TEST(AdoExcel, Excel95TextsAreReadInTheWorkbooksCodePage) {
    struct Case {
        unsigned codePage;
        std::string sheet;
        std::u16string text;
        std::vector<std::string> tables, rows;
    } cases[] = {
        // Japanese: 日本 is 93 FA 96 7B, a half-width katakana A is B1
        {932, "\x93\xfa\x96\x7b", u"ABC\x93\xfa \xb1", {"??$"}, {"ABC? ?"}},
        // DOS Latin-1: ü is 81, é 82
        {850, "M\x81nchen", u"Caf\x82", {"M\xfcnchen$"}, {"Caf\xe9"}},
        // Macintosh Roman: ä is 8A, and the euro sign DB
        {0x8000, "K\x8a" "se", u"5 \xdb", {"K\xe4se$"}, {"5 \x80"}},
        // Windows-1252 itself
        {1252, "Caf\xe9", u"\x80 1", {"Caf\xe9$"}, {"\x80 1"}},
    };
    for (const Case &c : cases) {
        XlsOptions opt;
        opt.biff5 = true;
        opt.codePage = c.codePage;
        ScratchDir dir;
        FileDb d("XLS", dir.write("old.xls", xlsFile({{c.sheet, {{xText(u"Name")}, {xText(c.text)}}}}, opt)));
        EXPECT_EQ(d.tables(), c.tables) << c.codePage;
        if (d.tables() == c.tables) {
            EXPECT_EQ(d.rows(c.tables[0].c_str()), c.rows) << c.codePage;
        }
    }
}

// A sheet's cells need not come row after row (a writer may put a row's
// cells after a later row's): such a sheet reads as the same sheet written
// in order, its columns of the same types, by us and by the independent
// reader, in the mini stream and out of it.
TEST(AdoExcel, RowsWrittenLastFirstReadAsRowsInOrder) {
    const struct {
        const char *what;
        std::vector<XlsSheet> book;
    } cases[] = {{"the stock book", stockBook()}, {"the stock book of 300 rows more", bigBook()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        XlsOptions lastFirst;
        lastFirst.lastRowFirst = true;
        std::string inOrder = dir.write("in.xls", xlsFile(c.book)), reversed = dir.write("last.xls", xlsFile(c.book, lastFirst));
        FileDb a("XLS", inOrder), b("XLS", reversed);
        for (const char *table : {"Stock$", "Other$"}) {
            std::vector<std::string> rows = a.rows(table);
            EXPECT_EQ(rows.size(), c.book[table[0] == 'S' ? 0 : 1].rows.size() - 1) << table;
            EXPECT_EQ(b.rows(table), rows) << table;
        }
        ASSERT_EQ(a.openTable("Stock$", "RS"), 1) << DAT_GetStatusMessage(a.h);
        ASSERT_EQ(b.openTable("Stock$", "RS"), 1) << DAT_GetStatusMessage(b.h);
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(b.info(i).type, a.info(i).type) << i;
        std::string theirs, ofReversed;
        if (!independentCells(inOrder, theirs) || !independentCells(reversed, ofReversed))
            GTEST_SKIP() << kNoXlrd;
        EXPECT_EQ(ofReversed, theirs);
    }
}
