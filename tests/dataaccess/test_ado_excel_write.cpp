// Excel workbooks written through the ADO driver: read back value for
// value by our reader and by an independent one (python3-xlrd), a sheet
// replaced only when it is its workbook's one table, a workbook larger
// than the compound file's header can list, and writes that fail.
#include "../filesizelimit.h"
#include "civil.h"
#include "filedb.h"
#include "smalldisk.h"
#include "platform/ado/excelwrite.h"
#include "xlrdcells.h"
#include "xlswriter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace {

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

} // namespace

// A thousand records of texts with accented letters and quotes, whole and
// decimal numbers and dates, into a workbook that did not exist.
TEST(AdoExcelWrite, AThousandRecordsReadBackByUsAndByAnIndependentReader) {
    ScratchDir dir;
    std::string book = dir.file("people.xls");
    std::vector<std::string> ours, theirs{"== People", "Name|Count|Amount|Born"};
    {
        FileDb d("XLS", book, false);
        ASSERT_EQ(DAT_CheckDatabaseExists(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("People", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Name", DAT_FT_STRING, 60);
        d.define("Count", DAT_FT_INT32, 0);
        d.define("Amount", DAT_FT_DOUBLE, 0);
        d.define("Born", DAT_FT_DATE, 0);
        for (int i = 0; i < 1000; ++i) {
            std::string n = std::to_string(i);
            std::string name = "Caf\xe9 \"" + n + "\" l'\xe9t\xe9", count = std::to_string(i * 7 - 300);
            std::string amount = i % 2 ? n + ".25" : std::to_string(i * 1000);
            int month = 1 + i % 12, day = 1 + i % 28, year = 1901 + i % 120;
            char born[16], iso[16];
            snprintf(born, sizeof born, "%02d/%02d/%04d", month, day, year);
            snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
            d.set(1, name);
            d.set(2, count);
            d.set(3, amount);
            d.set(4, born);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << i << ": " << DAT_GetStatusMessage(d.h);
            ours.push_back(name + "|" + count + "|" + amount + "|" + born);
            theirs.push_back("Caf\u00e9 \"" + n + "\" l'\u00e9t\u00e9|" + count + "|" + amount + "|" + iso);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    // Past one sector of the allocation table: 128 sectors of 512 bytes.
    EXPECT_GT(readBytes(book).size(), 128u * 512);
    FileDb r("XLS", book);
    EXPECT_EQ(r.tables(), (std::vector<std::string>{"People$", "People"}));
    EXPECT_EQ(r.rows("People$"), ours);
    EXPECT_EQ(r.rows("People"), ours);
    std::string cells;
    if (!independentCells(book, cells))
        GTEST_SKIP() << kNoXlrd;
    std::string expected;
    for (auto &line : theirs)
        expected += line + "\n";
    EXPECT_EQ(cells, expected);
}

// A record added to one sheet writes the workbook anew: every cell it did
// not write keeps its type and value as an independent reader sees them,
// logical values and errors too, stored as cells (a workbook written here
// from the format's description) or as a formula's result (one another
// program wrote), every formula of cells of its own sheet its tokens, and
// every sheet its name, one named outside Windows-1252 and one whose name
// no table can take (a second "Dup", whose name as a table, "Sheet4",
// another has) too.
TEST(AdoExcelWrite, AnAppendKeepsTheTypeAndValueOfEveryOtherCell) {
    ScratchDir dir;
    const std::string own = dir.write(
        "own.xls", xlsFile({{"Flags",
                             {{xText(u"Ok"), xText(u"Why"), xText(u"Text")},
                              {xLogical(true), xError(0x07), xText(u"TRUE")},
                              {xLogical(false), xError(0x2A), xText(u"#N/A")}}},
                            {"Sheet4", {{xText(u"S")}}},
                            {"Dup", {{xText(u"D1")}}},
                            {"Dup", {{xText(u"D2")}, {xLogical(true)}}},
                            {"Rows", {{xText(u"Name"), xText(u"Count")}, {xText(u"a"), xNum(1)}}}}));
    const std::string made = dir.file("made.xls");
    const bool perl = system("perl -MSpreadsheet::WriteExcel -e 1 >/dev/null 2>&1") == 0;
    if (perl) {
        ASSERT_EQ(system(("perl '" SOURCE_DIR "/make_workbook.pl' '" + made + "' 2>&1").c_str()), 0);
    }
    const struct {
        std::string book;
        const char *sheet; // the workbook's last
    } cases[] = {{own, "Rows$"}, {made, "Long$"}};
    for (const auto &c : cases) {
        if (c.book == made && !perl)
            continue;
        SCOPED_TRACE(c.book);
        std::string before, after;
        if (!independentCells(c.book, before, true))
            GTEST_SKIP() << kNoXlrd;
        {
            FileDb d("XLS", c.book);
            ASSERT_EQ(d.openTable(c.sheet, "AS"), 1) << DAT_GetStatusMessage(d.h);
            d.set(1, "b");
            d.set(2, "20");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
            if (c.book == own) {
                EXPECT_EQ(d.rows("Flags$"), (std::vector<std::string>{"TRUE|#DIV/0!|TRUE", "FALSE|#N/A|#N/A"}));
                EXPECT_EQ(d.tables(), (std::vector<std::string>{"Flags$", "Sheet4$", "Dup$", "Rows$"}));
            }
        }
        ASSERT_TRUE(independentCells(c.book, after, true));
        size_t formulas = before.find("== formulas\n");
        ASSERT_NE(formulas, std::string::npos) << before;
        EXPECT_EQ(after, before.substr(0, formulas) + "b|20\n" + before.substr(formulas));
    }
    std::string cells;
    ASSERT_TRUE(independentCells(own, cells));
    EXPECT_NE(cells.find("b:TRUE|e:#DIV/0!|TRUE\nb:FALSE|e:#N/A|#N/A\n"), std::string::npos) << cells;
}

// Writing a table again replaces the workbook when the table is all it
// holds; beside another sheet it is refused, as is a new sheet whose name
// another has, and the file is kept.  Records
// appended go below the others.
TEST(AdoExcelWrite, ASheetIsReplacedOnlyWhenItIsTheWorkbooksOnlyTable) {
    ScratchDir dir;
    std::string book = dir.file("out.xls");
    {
        FileDb d("XLS", book);
        writeTextTable(d, "T", {"A", "B"}, {{"1", "x"}, {"2", "y"}});
    }
    {
        FileDb d("XLS", book);
        writeTextTable(d, "T", {"C"}, {{"new"}});
        ASSERT_EQ(d.openTable("T$", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "more");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        writeTextTable(d, "U", {"Z"}, {{"z"}});
    }
    std::string before = readBytes(book);
    {
        FileDb d("XLS", book);
        for (const char *table : {"T", "T$"}) {
            EXPECT_EQ(d.openTable(table, "WS"), 0) << table;
            EXPECT_EQ(DAT_GetStatus(d.h), 33) << DAT_GetStatusMessage(d.h);
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "multi-table DAT of type XLS"), nullptr)
                << DAT_GetStatusMessage(d.h);
        }
        // Sheet names are one of a kind without regard to case.
        ASSERT_EQ(d.openTable("u", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Z", DAT_FT_STRING, 10);
        d.set(1, "x");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "already exists"), nullptr) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(readBytes(book), before);
    FileDb r("XLS", book);
    EXPECT_EQ(r.tables(), (std::vector<std::string>{"T$", "U$", "T", "U"}));
    EXPECT_EQ(r.rows("T$"), (std::vector<std::string>{"new", "more"}));
    EXPECT_EQ(r.rows("U"), std::vector<std::string>{"z"});
    std::string cells;
    if (!independentCells(book, cells))
        GTEST_SKIP() << kNoXlrd;
    EXPECT_EQ(cells, "== T\nC\nnew\nmore\n== U\nZ\nz\n");
}

// 65,536 rows of eight numbers: the allocation table takes more sectors
// than the header lists, and the rest are listed in sectors of their own.
TEST(AdoExcelWrite, AWorkbookLargerThanTheHeaderCanList) {
    std::vector<ado::xls::Sheet> sheets(1);
    sheets[0].name = u"Big";
    sheets[0].rows.resize(ado::xls::kMaxRows);
    for (unsigned c = 0; c < 8; ++c)
        sheets[0].rows[0].push_back(ado::xls::TextCell(u"N" + std::u16string(1, (char16_t)(u'0' + c))));
    for (uint32_t r = 1; r < ado::xls::kMaxRows; ++r)
        for (unsigned c = 0; c < 8; ++c)
            sheets[0].rows[r].push_back(ado::xls::NumberCell(r * 8.0 + c + 0.5));
    std::string bytes = ado::xls::WorkbookFile(sheets);
    uint32_t difatSectors = (uint8_t)bytes[72] | (uint8_t)bytes[73] << 8;
    EXPECT_GT(difatSectors, 0u);
    ScratchDir dir;
    std::string book = dir.write("big.xls", bytes);
    FileDb d("XLS", book);
    ASSERT_EQ(d.openTable("Big$", "RS"), 1) << DAT_GetStatusMessage(d.h);
    int records = 0;
    std::string last;
    while (DAT_ReadRecord(d.h)) {
        ++records;
        last = d.value(1) + "|" + d.value(8);
    }
    DAT_CloseTable(d.h);
    EXPECT_EQ(records, 65535);
    EXPECT_EQ(last, "524280.5|524287.5");
}

// A write the file system refuses is reported with its reason, and the
// workbook on disk stays whole: as it was, or not made at all.
TEST(AdoExcelWrite, AFailedWriteIsReportedAndTheWorkbookKeptAsItWas) {
    ScratchDir dir;
    std::string book = dir.file("out.xls");
    {
        FileDb d("XLS", book);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("A", DAT_FT_STRING, 10);
        d.set(1, "x");
        FileSizeLimit limit(0);
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_TRUE(filesIn(dir.path.string()).empty());
    {
        FileDb d("XLS", book);
        writeTextTable(d, "T", {"A"}, {{"1"}});
    }
    std::string before = readBytes(book);
    {
        // Records are kept until the table is closed: the close reports
        // that they could not be written.
        FileDb d("XLS", book);
        ASSERT_EQ(d.openTable("T", "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (int i = 0; i < 200; ++i) {
            d.set(1, std::to_string(i));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        FileSizeLimit limit(before.size());
        EXPECT_EQ(DAT_CloseTable(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Cannot write the workbook"), nullptr)
            << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(readBytes(book), before);
    EXPECT_EQ(filesIn(dir.path.string()), std::vector<std::string>{"out.xls"});
}

// One changed byte in a cell's row number puts the cell outside the rows
// the sheet says it has: the workbook is refused as damaged, not read with
// the cell far down the sheet (and thousands of empty records before it),
// and records are not added after such phantom rows.
TEST(AdoExcelWrite, ACellOutsideItsSheetsRowsRefusesTheWorkbook) {
    ScratchDir dir;
    std::string book = dir.file("out.xls");
    {
        FileDb d("XLS", book);
        std::vector<std::vector<std::string>> rows;
        for (int i = 1; i <= 40; ++i)
            rows.push_back({"Name " + std::to_string(i)});
        writeTextTable(d, "T", {"A"}, rows);
    }
    const std::string whole = readBytes(book);
    // The text cell (LABELSST, 10 bytes) of row 34, column 0.
    const std::string cell("\xFD\x00\x0A\x00\x22\x00\x00\x00", 8);
    const size_t at = whole.find(cell);
    ASSERT_NE(at, std::string::npos);
    for (unsigned char high : {0xFF, 0x01, 0x00}) {
        for (unsigned char low : {0x22, 0xDC}) {
            std::string damaged = whole;
            damaged[at + 4] = (char)low;
            damaged[at + 5] = (char)high;
            if (damaged == whole)
                continue;
            dir.write("out.xls", damaged);
            FileDb d("XLS", book, false);
            EXPECT_EQ(DAT_OpenDatabase(d.h), 0) << (int)high << " " << (int)low;
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(d.openTable("T$", "AS"), 0);
            EXPECT_EQ(readBytes(book), damaged);
        }
    }
}

// Dates and times given as text in each form the driver takes, appended
// to a workbook another program wrote: stored as serials xlrd reads as
// written (a time alone as a serial below 1), or refused naming the field
// where a worksheet cannot hold them (before 1900) or they are no day,
// the workbook as it was.
TEST(AdoExcelWrite, DatesAndTimesAreStoredAsAnIndependentReaderReadsThemOrRefused) {
    struct Case {
        const char *text;
        const char *theirs; // as xlrd reads the cell; nullptr: refused
        const char *ours;
    } cases[] = {
        {"10:11:10", "0000-00-00 10:11:10", "10:11:10"},
        {"00:00:01", "0000-00-00 00:00:01", "00:00:01"},
        {"01/01/1900", "serial 1.0", "01/01/1900"},
        {"02/28/1900 12:00", "serial 59.5", "02/28/1900 12:00:00"},
        {"03/01/1900 06:00", "1900-03-01 06:00:00", "03/01/1900 06:00:00"},
        {"2020-01-01 10:11:12.25", "2020-01-01 10:11:12", "01/01/2020 10:11:12"},
        {"12/31/9999 23:59:59", "9999-12-31 23:59:59", "12/31/9999 23:59:59"},
        {"12/31/1899", nullptr, nullptr},
        {"01/01/1850 06:00", nullptr, nullptr},
        {"02/29/2023", nullptr, nullptr},
        {"10:11:10.25", nullptr, nullptr},
        {"12/25/23", "2023-12-25", "12/25/2023"}, // two digits: 1950 to 2049
        {"1/2/99 10:00", "1999-01-02 10:00:00", "01/02/1999 10:00:00"},
        {"00:00:00", "0000-00-00", "00:00:00"}, // midnight alone, a time still
        {"12/30/1899", nullptr, nullptr},       // a day before 1900, not midnight
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        std::string book = dir.write("when.xls", xlsFile({{"When", {{xText(u"K"), xText(u"At")},
                                                                     {xText(u"old"), xDate(36526)}}}}));
        ASSERT_NO_FATAL_FAILURE(
            appendOrRefused("XLS", book, "When$", {{1, "new"}, {2, c.text}}, c.theirs ? nullptr : "At", {book}));
        std::vector<std::string> ours{"old|01/01/2000"};
        std::string theirs = "== When\nK|At\nold|2000-01-01\n";
        if (c.theirs) {
            ours.push_back(std::string("new|") + c.ours);
            theirs += std::string("new|") + c.theirs + "\n";
        }
        FileDb r("XLS", book);
        EXPECT_EQ(r.rows("When$"), ours);
        std::string cells;
        if (!independentCells(book, cells))
            GTEST_SKIP() << kNoXlrd;
        EXPECT_EQ(cells, theirs);
    }
}

// Numbers and logicals given as text to the typed fields of a new sheet:
// whole numbers within what their field and a cell hold exactly (2^53),
// logicals by the rule every kind takes them by, stored as logical cells,
// a thousands comma read as one; refused naming the field where the text
// could be two numbers or is none the field holds.  xlrd reads what was
// stored.
TEST(AdoExcelWrite, NumbersAndLogicalsAreStoredAsTheirFieldsHoldThemOrRefused) {
    const struct {
        int field; // 2 I (32 bits), 3 B (64 bits), 4 L (logical), 5 D (double)
        const char *text;
        const char *theirs; // as xlrd reads the cell; nullptr: refused
    } cases[] = {
        {2, "-2147483648", "-2147483648"},
        {2, "1,000,000", "1000000"},
        {2, "12.5", nullptr},
        {2, "2147483648", nullptr},
        {2, "1,000", nullptr},
        {2, "0x10", nullptr},
        {3, "9007199254740992", "9007199254740992"},
        {3, "-9,007,199,254,740,992", "-9007199254740992"},
        {3, "9007199254740993", nullptr},
        {3, "9223372036854775807", nullptr},
        {4, "True", "b:TRUE"},
        {4, "yes", "b:TRUE"},
        {4, "T", "b:TRUE"},
        {4, "-1", "b:TRUE"},
        {4, ".F.", "b:FALSE"},
        {4, "0", "b:FALSE"},
        {4, "maybe", nullptr},
        {5, "1,234.5", "1234.5"},
        {5, "12,5", "12.5"},
        {5, "12,345", nullptr},
        {5, "0x10", nullptr},
    };
    const char *names[] = {"", "Name", "I", "B", "L", "D"};
    ScratchDir dir;
    std::string book = dir.file("typed.xls");
    std::string theirs = "== Typed\nName|I|B|L|D\n";
    {
        FileDb d("XLS", book, false);
        ASSERT_EQ(DAT_CheckDatabaseExists(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("Typed", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Name", DAT_FT_STRING, 10);
        d.define("I", DAT_FT_INT32, 0);
        d.define("B", DAT_FT_INT64, 0);
        d.define("L", DAT_FT_BOOLEAN, 0);
        d.define("D", DAT_FT_DOUBLE, 0);
        int n = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(names[c.field]) + " " + c.text);
            std::string name = "r" + std::to_string(++n);
            for (int f = 1; f <= 5; ++f)
                d.set(f, f == 1 ? name : f == c.field ? c.text : "");
            EXPECT_EQ(DAT_WriteRecord(d.h), c.theirs ? 1 : 0) << DAT_GetStatusMessage(d.h);
            if (!c.theirs) {
                EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find(std::string("'") + names[c.field] + "'"),
                          std::string::npos)
                    << DAT_GetStatusMessage(d.h);
                continue;
            }
            std::string row = name;
            for (int f = 2; f <= 5; ++f)
                row += std::string("|") + (f == c.field ? c.theirs : "");
            theirs += row + "\n";
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    std::string cells;
    if (!independentCells(book, cells))
        GTEST_SKIP() << kNoXlrd;
    EXPECT_EQ(cells, theirs);
}

// A workbook another program wrote in the 1904 date system keeps it when
// a record is added: its dates and the date its formula's stored result
// holds read as before, by xlrd and by us, and the new date as written; a
// date that system cannot hold (before 2 January 1904: its serial 0 reads
// as a time alone) is refused naming the field, the workbook as it was.
TEST(AdoExcelWrite, AnAppendKeepsTheWorkbooksDateSystem) {
    if (system("perl -MSpreadsheet::WriteExcel -e 1 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Spreadsheet::WriteExcel is not installed: no workbook of another program to add to";
    struct Case {
        const char *text;
        const char *theirs; // as xlrd reads the new cell; nullptr: refused
        const char *ours;
    } cases[] = {
        {"12/27/2023", "2023-12-27", "12/27/2023"},
        {"01/02/1904 06:00", "1904-01-02 06:00:00", "01/02/1904 06:00:00"},
        {"01/01/1904", nullptr, nullptr},
        {"06/01/1900", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir;
        std::string book = dir.file("1904.xls");
        ASSERT_EQ(system(("perl '" SOURCE_DIR "/make_workbook.pl' '" + book + "' 1904 2>&1").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(
            appendOrRefused("XLS", book, "Dates$", {{1, "b"}, {2, c.text}}, c.theirs ? nullptr : "Day", {book}));
        std::vector<std::string> ours{"a|12/25/2023|12/26/2023"};
        std::string theirs = "== Dates\nName|Day|Next\na|2023-12-25|2023-12-26\n";
        if (c.theirs) {
            ours.push_back(std::string("b|") + c.ours + "|");
            theirs += std::string("b|") + c.theirs + "|\n";
        }
        FileDb r("XLS", book);
        EXPECT_EQ(r.rows("Dates$"), ours);
        std::string cells;
        if (!independentCells(book, cells))
            GTEST_SKIP() << kNoXlrd;
        EXPECT_EQ(cells, theirs);
    }
}

// A record refused because its sheet holds the most rows a sheet can
// leaves the workbook byte for byte as it was (a range merged on another
// sheet among what a rewrite would lose), and its close is still OK.
TEST(AdoExcelWrite, ARecordRefusedForAFullSheetLeavesTheWorkbookAsItWas) {
    if (system("perl -MSpreadsheet::WriteExcel -e 1 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Spreadsheet::WriteExcel is not installed: no workbook of another program to add to";
    ScratchDir dir;
    std::string book = dir.file("full.xls");
    ASSERT_EQ(system(("perl '" SOURCE_DIR "/make_workbook.pl' '" + book + "' full 2>&1").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(appendOrRefused("XLS", book, "Full$", {{1, "65536"}}, "Full$", {book}));
    FileDb r("XLS", book);
    EXPECT_EQ(r.rows("Other$"), std::vector<std::string>{"kept"});
}

namespace {

// The process's private memory now, in bytes.
size_t privateBytes() {
    FILE *f = fopen("/proc/self/status", "r");
    size_t kb = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "RssAnon:", 8) == 0)
            kb = strtoul(line + 8, nullptr, 10);
    if (f)
        fclose(f);
    return kb * 1024;
}

// Random sheets of every kind of cell: texts used again and new ones, some
// long enough to run on past a record of the shared strings, numbers,
// dates with and without a time, logical values, errors, empty cells and
// rows, and names over some sheets.
std::vector<ado::xls::Sheet> randomSheets(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    std::vector<std::u16string> seen{u"x"};
    std::vector<ado::xls::Sheet> sheets(1 + pick(3));
    for (size_t s = 0; s < sheets.size(); ++s) {
        auto &sh = sheets[s];
        sh.name = u"S" + std::u16string(1, (char16_t)(u'A' + s));
        if (pick(2))
            sh.names = {sh.name + u"n"};
        sh.rows.resize((size_t)pick(40));
        for (auto &row : sh.rows) {
            row.resize((size_t)pick(7));
            for (auto &c : row) {
                switch (pick(8)) {
                case 0: break; // empty
                case 1: c = ado::xls::TextCell(seen[(size_t)pick((int)seen.size())]); break;
                case 2: {
                    std::u16string t((size_t)(pick(6) == 0 ? 3000 + pick(9000) : 1 + pick(20)), u'a');
                    for (auto &ch : t)
                        ch = (char16_t)(pick(4) ? u'a' + pick(26) : 0xE0 + pick(300));
                    seen.push_back(t);
                    c = ado::xls::TextCell(t);
                    break;
                }
                case 3: c = ado::xls::NumberCell((double)(int)rng() / 977.0); break;
                case 4: c = ado::xls::DateCell(pick(50000) + (pick(2) ? 0.25 * pick(4) : 0)); break;
                case 5: c = ado::xls::LogicalCell(pick(2)); break;
                case 6: c = ado::xls::ErrorCell(7); break;
                default: c = ado::xls::NumberCell(pick(1000)); break;
                }
            }
        }
    }
    return sheets;
}

} // namespace

// A sheet's rows kept on disk as they are added make the very workbook the
// same rows held in memory make, byte for byte, at every split between the
// two and over several sheets, and an independent reader reads it.
TEST(AdoExcelWrite, RowsKeptOnDiskWriteTheWorkbookRowsHeldWrite) {
    ScratchDir dir;
    std::mt19937 rng(128);
    for (int round = 0; round < 300; ++round) {
        std::vector<ado::xls::Sheet> held = randomSheets(rng);
        std::string expected = ado::xls::WorkbookFile(held, round % 5 == 0);
        std::vector<ado::xls::Sheet> kept = held;
        for (auto &sh : kept) {
            size_t keep = sh.rows.empty() ? 0 : rng() % (sh.rows.size() + 1);
            if (keep == sh.rows.size() && rng() % 2)
                continue; // no work file at all
            sh.more = ado::xls::RowFile::Make();
            ASSERT_TRUE(sh.more);
            for (size_t r = keep; r < sh.rows.size(); ++r)
                ASSERT_TRUE(sh.more->Add(sh.rows[r]));
            sh.rows.resize(keep);
        }
        std::string book = dir.file("r" + std::to_string(round) + ".xls");
        ASSERT_TRUE(ado::xls::SaveWorkbook(book, kept, round % 5 == 0)) << strerror(errno);
        ASSERT_EQ(readBytes(book), expected) << "round " << round;
        if (round % 30 == 0) {
            std::string cells;
            if (!independentCells(book, cells))
                GTEST_SKIP() << kNoXlrd;
            EXPECT_EQ(cells.compare(0, 6, "== SA\n"), 0) << cells.substr(0, 200);
        }
        std::filesystem::remove(book);
    }
}

// Records written to a workbook wait on disk, not in memory: 30,000
// records of ten texts each (2 MB of texts, most of them new) keep the
// private memory within 40 MB of where it was, where every cell held
// until the close took 6 KB a record.
TEST(AdoExcelWrite, AWorkbooksRecordsDoNotGrowTheMemoryHeld) {
    ScratchDir dir;
    std::string book = dir.file("many.xls");
    size_t before = privateBytes();
    std::atomic<size_t> most{before};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most.load(), privateBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    struct Join {
        std::atomic<bool> &done;
        std::thread &watch;
        ~Join() {
            done = true;
            watch.join();
        }
    } join{done, watch};
    {
        FileDb d("XLS", book);
        ASSERT_EQ(d.openTable("Many", "WS"), 1) << DAT_GetStatusMessage(d.h);
        for (int f = 1; f <= 10; ++f)
            d.define(("F" + std::to_string(f)).c_str(), DAT_FT_STRING, 30);
        for (int r = 0; r < 30000; ++r) {
            for (int f = 1; f <= 10; ++f)
                d.set(f, "v" + std::to_string(r * 10 + f) + (f % 2 ? " Station Road" : ""));
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    done = true;
    EXPECT_LT(most - before, 40u << 20) << (most - before) / 1048576 << " MB more";
    FileDb r("XLS", book);
    std::vector<std::string> rows = r.rows("Many$");
    ASSERT_EQ(rows.size(), 30000u);
    EXPECT_EQ(rows[29999].substr(0, 28), "v299991 Station Road|v299992");
}

namespace {

namespace xls = ado::xls;

// A Latin-1 text as a cell's UTF-16, and as the independent reader prints
// it (UTF-8).
std::u16string wideOf(const std::string &latin1) {
    std::u16string w;
    for (unsigned char c : latin1)
        w += (char16_t)c;
    return w;
}
std::string utf8Of(const std::string &latin1) { return Latin1ToUtf8(latin1); }

// A day of the Gregorian calendar as an OLE date (days from 30 December
// 1899).
double oleDay(int y, int m, int d) {
    return (double)(DaysFromCivil(y, m, d) + 25569); // 1 January 1970 is day 25,569
}

std::string joined(const std::vector<std::string> &v, const char *between) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i)
        out += (i ? between : "") + v[i];
    return out;
}

} // namespace

// A sheet of the most rows a worksheet holds, of generated cells (texts,
// some long, of accented letters and quotes; whole and fractional numbers;
// dates; empty cells and rows), is read by our reader in 64 MB of address
// space beyond what the process held, every cell as written and as the
// independent reader reads it.
TEST(AdoExcelWrite, AFullSheetIsReadCellForCellInBoundedMemory) {
    ScratchDir dir;
    std::string book = dir.file("full.xls");
    std::mt19937 random(128);
    auto pick = [&](unsigned n) { return (unsigned)(random() % n); };
    const char *const words[] = {"Caf\xe9", "M\xfcller", "Stra\xdf" "e", "O'Neil", "\"Quoted\"",
                                 "Leeds",   "Flat 2",    "1234",          "na\xefve"};
    auto text = [&] {
        std::string t;
        for (unsigned i = 0, n = pick(50) == 0 ? 20 + pick(20) : 1 + pick(4); i < n; ++i)
            t += (i ? " " : "") + std::string(words[pick(9)]);
        return t;
    };
    xls::Sheet sheet;
    sheet.name = u"Full";
    sheet.rows.push_back({xls::TextCell(u"Name"), xls::TextCell(u"Count"), xls::TextCell(u"Amount"),
                          xls::TextCell(u"Born"), xls::TextCell(u"Note")});
    std::string ours, theirs = "== Full\nName|Count|Amount|Born|Note\n";
    for (uint32_t r = 1; r < xls::kMaxRows; ++r) {
        std::vector<xls::Cell> row(5);
        std::vector<std::string> o(5), t(5);
        bool last = r + 1 == xls::kMaxRows; // full: no empty rows at the end
        if (last || pick(500) != 0) {
            if (last || pick(20)) {
                std::string n = text();
                row[0] = xls::TextCell(wideOf(n));
                o[0] = n, t[0] = utf8Of(n);
            }
            if (last || pick(20)) {
                long c = (long)pick(2000001) - 1000000;
                row[1] = xls::NumberCell((double)c);
                o[1] = t[1] = std::to_string(c);
            }
            if (last || pick(20)) {
                long q = (long)pick(800001) - 400000;
                char b[32];
                snprintf(b, sizeof b, q % 4 == 0 ? "%.0f" : q % 2 == 0 ? "%.1f" : "%.2f", (double)q / 4);
                row[2] = xls::NumberCell((double)q / 4);
                o[2] = t[2] = b;
            }
            if (last || pick(20)) {
                int y = 1901 + (int)pick(199), m = 1 + (int)pick(12), d = 1 + (int)pick(28);
                char a[16], b[16];
                snprintf(a, sizeof a, "%02d/%02d/%04d", m, d, y);
                snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
                row[3] = xls::DateCell(xls::SerialFromOle(oleDay(y, m, d)));
                o[3] = a, t[3] = b;
            }
            if (last || pick(3) == 0) {
                std::string n = text();
                row[4] = xls::TextCell(wideOf(n));
                o[4] = n, t[4] = utf8Of(n);
            }
        }
        sheet.rows.push_back(std::move(row));
        ours += joined(o, "|") + "\n";
        theirs += joined(t, "|") + "\n";
    }
    ASSERT_TRUE(xls::SaveWorkbook(book, {sheet})) << strerror(errno);
    std::string read;
    int status = RunInChild(
        [&] {
            FileDb r("XLS", book);
            std::string all;
            for (auto &line : r.rows("Full$"))
                all += line + "\n";
            return all;
        },
        read, 300, addressSpaceMb() + 64);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(firstDifference(read, ours), "");
    std::string cells;
    if (!independentCells(book, cells))
        GTEST_SKIP() << kNoXlrd;
    EXPECT_EQ(firstDifference(cells, theirs), "");
}

// The work files that keep a sheet's records until the workbook is written
// lie in the temporary folder. That folder full, the write fails, told
// against the workbook's name, and the workbook is left as it was: a new
// one (its sheet made, with no record), and one of many cells, whose cells its rewrite keeps in a work
// file as well.
TEST(AdoExcelWrite, AFullTemporaryFolderFailsTheWriteAndLeavesTheWorkbook) {
    const struct {
        const char *what;
        unsigned rows; // in the workbook before
    } cases[] = {{"a new workbook", 0}, {"a workbook of 5,000 rows", 5000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string book = dir.file("out.xls");
        std::string before;
        if (c.rows) {
            xls::Sheet sheet;
            sheet.name = u"T";
            sheet.names = {u"T"};
            sheet.rows.push_back({xls::TextCell(u"A"), xls::TextCell(u"B"), xls::TextCell(u"C"),
                                  xls::TextCell(u"D"), xls::TextCell(u"E")});
            for (unsigned r = 0; r < c.rows; ++r) {
                std::vector<xls::Cell> row;
                for (int f = 0; f < 5; ++f)
                    row.push_back(xls::TextCell(wideOf("v" + std::to_string(r * 5 + f))));
                sheet.rows.push_back(row);
            }
            ASSERT_TRUE(xls::SaveWorkbook(book, {sheet})) << strerror(errno);
            before = readBytes(book);
        }
        SmallDisk disk(64 << 10);
        const char *was = getenv("TMPDIR");
        std::string saved = was ? was : "";
        setenv("TMPDIR", disk.file("").c_str(), 1);
        struct Restore {
            const char *was;
            std::string saved;
            ~Restore() {
                if (was)
                    setenv("TMPDIR", saved.c_str(), 1);
                else
                    unsetenv("TMPDIR");
            }
        } restore{was, saved};
        {
            FileDb d("XLS", book);
            ASSERT_EQ(d.openTable("T", c.rows ? "AS" : "WS"), 1) << DAT_GetStatusMessage(d.h);
            for (const char *f : {"A", "B", "C", "D", "E"})
                if (!c.rows)
                    d.define(f, DAT_FT_STRING, 20);
            disk.fill();
            int written = 0;
            for (; written < 200000; ++written) {
                for (int f = 1; f <= 5; ++f)
                    d.set(f, "w" + std::to_string(written * 5 + f));
                if (DAT_WriteRecord(d.h) != 1)
                    break;
            }
            ASSERT_LT(written, 200000);
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
            std::string said = DAT_GetStatusMessage(d.h);
            EXPECT_NE(said.find("Cannot write the workbook '" + book + "'"), std::string::npos) << said;
            EXPECT_TRUE(said.find(strerror(ENOSPC)) != std::string::npos ||
                        said.find(strerror(EFBIG)) != std::string::npos)
                << said;
            DAT_CloseTable(d.h);
        }
        // A new workbook keeps the sheet its table made, without records.
        if (c.rows) {
            EXPECT_TRUE(readBytes(book) == before) << "the workbook changed";
        } else {
            FileDb r("XLS", book);
            EXPECT_EQ(r.rows("T$"), std::vector<std::string>{});
        }
        EXPECT_EQ(filesIn(dir.path.string()), std::vector<std::string>{"out.xls"});
    }
}

// A record added to a workbook of many rows writes the workbook anew with
// every row it held, in 64 MB of address space beyond what the process
// held: its rows wait in a work file, as the records added do.
TEST(AdoExcelWrite, ARecordAddedToALargeWorkbookIsWrittenInBoundedMemory) {
    ScratchDir dir;
    std::string book = dir.file("large.xls");
    xls::Sheet sheet;
    sheet.name = u"T";
    sheet.names = {u"T"};
    sheet.rows.push_back({xls::TextCell(u"A"), xls::TextCell(u"B"), xls::TextCell(u"C"), xls::TextCell(u"D"),
                          xls::TextCell(u"E")});
    const unsigned kRows = 60000;
    for (unsigned r = 0; r < kRows; ++r) {
        std::vector<xls::Cell> row;
        for (unsigned f = 0; f < 5; ++f)
            row.push_back(xls::TextCell(wideOf("Station Road " + std::to_string(r * 5 + f))));
        sheet.rows.push_back(row);
    }
    ASSERT_TRUE(xls::SaveWorkbook(book, {sheet})) << strerror(errno);
    EXPECT_TRUE(RunBounded(
        [&] {
            FileDb d("XLS", book);
            if (d.openTable("T", "AS") != 1)
                return std::string("open: ") + DAT_GetStatusMessage(d.h);
            for (int f = 1; f <= 5; ++f)
                d.set(f, "added " + std::to_string(f));
            if (DAT_WriteRecord(d.h) != 1 || DAT_CloseTable(d.h) != 1)
                return std::string("write: ") + DAT_GetStatusMessage(d.h);
            return std::string();
        },
        300, addressSpaceMb() + 64));
    FileDb r("XLS", book);
    std::vector<std::string> rows = r.rows("T$");
    ASSERT_EQ(rows.size(), kRows + 1);
    EXPECT_EQ(rows[0], "Station Road 0|Station Road 1|Station Road 2|Station Road 3|Station Road 4");
    EXPECT_EQ(rows[kRows - 1], "Station Road 299995|Station Road 299996|Station Road 299997|Station Road 299998|"
                               "Station Road 299999");
    EXPECT_EQ(rows[kRows], "added 1|added 2|added 3|added 4|added 5");
}
