// HTML tables through the ADO driver: the tables of a page, their cells as
// texts, the refusal to write, and damaged pages.
#include "bounded.h"
#include "filedb.h"
#include "readers.h"
#include "tests/filesizelimit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Stock</title></head><body>\n"
    "<table><caption> Price  list </caption>\n"
    "<thead><tr><th>Code</th><th>Name</th><th>Price</th></tr></thead>\n"
    "<tbody><tr><td>A1</td><td>Caf\xc3\xa9 &amp; <b>cake</b></td><td>1234567</td></tr>\n"
    "<tr><td>B2</td><td>  two\n   lines </td></tr>\n"          // a short row
    "<tr><td colspan=\"2\">wide</td><td></td></tr></tbody>\n"   // a spanning cell, an empty one
    "</table>\n<p>text between</p>\n"
    "<table><tr><td>x<table><tr><td>inner</td></tr></table></td><td>y</td></tr></table>\n"
    "</body></html>\n";

TEST(AdoHtml, TablesAndCellsOfAPage) {
    ScratchDir dir;
    std::string page = dir.write("stock.html", kPage);
    FileDb d("HTM", page);
    // The caption names a table; the others are numbered in page order,
    // a table inside a cell among them.
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Price list", "Table2", "Table3"}));
    ASSERT_EQ(d.openTable("Price list", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(d.info(i).type, DAT_FT_STRING);
        EXPECT_EQ(d.info(i).length, 255);
    }
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.rows("Price list"), (std::vector<std::string>{"Code|Name|Price", "A1|Caf\xe9 & cake|1234567",
                                                              "B2|two lines|", "wide||"}));
    EXPECT_EQ(d.rows("Table2"), std::vector<std::string>{"x|y"});
    EXPECT_EQ(d.rows("Table3"), std::vector<std::string>{"inner"});
}

// The text handed out for a field stays that field's while other fields
// and other handles are read, until its table reads on.
TEST(AdoHtml, AFieldsTextStaysWhileOthersAreRead) {
    const std::string a(40, 'a'), b(50, 'b'), c(60, 'c'), next(70, 'n');
    ScratchDir dir;
    std::string page = dir.write("t.html", "<table><tr><td>" + a + "</td><td>" + b + "</td></tr><tr><td>" + next +
                                               "</td><td></td></tr></table><table><tr><td>" + c +
                                               "</td></tr></table>");
    FileDb d("HTM", page), e("HTM", page);
    ASSERT_EQ(d.openTable("Table1", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(e.openTable("Table2", "RS"), 1) << DAT_GetStatusMessage(e.h);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_ReadRecord(e.h), 1) << DAT_GetStatusMessage(e.h);
    const char *pa = nullptr, *pb = nullptr, *pc = nullptr, *again = nullptr;
    ASSERT_EQ(DAT_GetStringField(d.h, 1, nullptr, &pa, -1), 1);
    ASSERT_EQ(DAT_GetStringField(d.h, 2, nullptr, &pb, -1), 1);
    ASSERT_EQ(DAT_GetStringField(e.h, 1, nullptr, &pc, -1), 1);
    EXPECT_EQ(std::string(pa), a);
    EXPECT_EQ(std::string(pb), b);
    EXPECT_EQ(std::string(pc), c);
    ASSERT_EQ(DAT_GetStringField(d.h, 1, nullptr, &again, -1), 1);
    EXPECT_EQ(again, pa) << "asked again, the text stays where it was";
    EXPECT_EQ(std::string(pb), b);
    // Reading the other table's next record leaves these alone.
    EXPECT_EQ(DAT_ReadRecord(e.h), 0);
    EXPECT_EQ(std::string(pa), a);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(1), next);
}

TEST(AdoHtml, AMissingPageIsReportedAsNotFound) {
    ScratchDir dir;
    FileDb d("HTM", dir.file("none.html"), false);
    EXPECT_EQ(DAT_CheckDatabaseExists(d.h), 0);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 9) << DAT_GetStatusMessage(d.h);
}


// The tables of a page as python3's html.parser reads them; empty when
// there is no python3.
std::string independentRead(const std::string &page) {
    int status;
    std::string out = commandOutput("python3 '" SOURCE_DIR "/html5_tables.py' '" + page + "'", status);
    if (status == -1)
        return "";
    return status == 0 ? out : "failed: " + out;
}

bool havePython() { return system("command -v python3 >/dev/null 2>&1") == 0; }

const std::vector<std::string> kFields = {"Code", "Name & <kind>", "Note"};
const std::vector<std::vector<std::string>> kRecords = {
    {"A1", "Caf\xe9 \"best\"", "</table><b>x</b>"}, // Windows-1252 text, markup in values
    {"B2", "", "it's 5 > 3 & 2 < 4"},                  // an empty value
    {"C3", "&amp;", "\x80 \xa3"},                     // an entity's text, euro and pound signs
};

} // namespace

TEST(AdoHtml, WrittenTablesReadBackHereAndInAStandardParser) {
    ScratchDir dir;
    std::string page = dir.file("out.html");
    {
        FileDb d("HTM", page, false);
        // A new page is made empty, then a table per name.
        ASSERT_EQ(DAT_CheckDatabaseExists(d.h), 0);
        ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        writeTextTable(d, "Stock", kFields, kRecords);
        writeTextTable(d, "Other", {"Only"}, {{"one"}, {"two"}});
        // Writing a table again replaces it: still one table of that name.
        writeTextTable(d, "Stock", kFields, kRecords);
    }
    FileDb d("HTM", page);
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Other", "Stock"}));
    // Without a header row the field names are the first record.
    EXPECT_EQ(d.rows("Stock"), (std::vector<std::string>{"Code|Name & <kind>|Note",
                                                         "A1|Caf\xe9 \"best\"|</table><b>x</b>",
                                                         "B2||it's 5 > 3 & 2 < 4", "C3|&amp;|\x80 \xa3"}));
    EXPECT_EQ(d.rows("Other"), (std::vector<std::string>{"Only", "one", "two"}));

    if (!havePython())
        GTEST_SKIP() << "python3 is not installed: the independent reading is not checked";
    EXPECT_EQ(independentRead(page), "caption:Other\nOnly\none\ntwo\n"
                                     "caption:Stock\nCode\tName & <kind>\tNote\n"
                                     "A1\tCaf\xc3\xa9 \"best\"\t</table><b>x</b>\n"
                                     "B2\t\tit's 5 > 3 & 2 < 4\n"
                                     "C3\t&amp;\t\xe2\x82\xac \xc2\xa3\n");
}

namespace {

// A new page "out.html" in `dir` holding the table T of fields A and B.
std::string writtenPage(const ScratchDir &dir, const std::vector<std::vector<std::string>> &rows) {
    std::string page = dir.file("out.html");
    FileDb d("HTM", page, false);
    EXPECT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
    writeTextTable(d, "T", {"A", "B"}, rows);
    return page;
}

} // namespace

TEST(AdoHtml, RecordsAppendToAWrittenTable) {
    ScratchDir dir;
    std::string page = writtenPage(dir, {{"1", "x"}});
    {
        FileDb d("HTM", page);
        ASSERT_EQ(d.openTable("T", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "2");
        d.set(2, "y");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        DAT_CloseTable(d.h);
    }
    FileDb d("HTM", page);
    EXPECT_EQ(d.rows("T"), (std::vector<std::string>{"A|B", "1|x", "2|y"}));
    // The page written again keeps its header row one.
    std::string bytes = readBytes(page);
    EXPECT_NE(bytes.find("<tr><th>A</th><th>B</th></tr>"), std::string::npos) << bytes;
    // A page that exists is not made anew.
    EXPECT_EQ(DAT_CreateDatabase(d.h), 0);
}

TEST(AdoHtml, AFullDiskIsReportedAndThePageEndsWithWholeRows) {
    ScratchDir dir;
    std::string page = dir.file("out.html");
    int written = 0;
    {
        FileDb d("HTM", page, false);
        ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("A", DAT_FT_STRING, 40);
        bool failed = false;
        {
            FileSizeLimit limit(2000);
            for (int i = 0; i < 500 && !failed; ++i) {
                d.set(1, "row " + std::to_string(i));
                if (DAT_WriteRecord(d.h) == 1)
                    ++written;
                else
                    failed = true;
            }
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Cannot write the page"), nullptr) << DAT_GetStatusMessage(d.h);
        // With room again, a later record is still refused, and the close
        // reports the failure as the write did.
        const std::string reported = DAT_GetStatusMessage(d.h);
        d.set(1, "after");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_CloseTable(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_EQ(DAT_GetStatusMessage(d.h), reported);
    }
    // Every record reported written is there, whole, and nothing more.
    FileDb r("HTM", page);
    std::vector<std::string> rows = r.rows("T");
    ASSERT_EQ(rows.size(), (size_t)written + 1);
    EXPECT_EQ(rows.front(), "A");
    EXPECT_EQ(rows.back(), "row " + std::to_string(written - 1));
    EXPECT_EQ(readBytes(page).substr(readBytes(page).size() - 25), "</table>\n</body>\n</html>\n");
}

// A disk full from the start: a new page that cannot be written is not
// left behind half made, and a table that cannot be added leaves the page
// as it was.
TEST(AdoHtml, ADiskFullFromTheStartLeavesNoPartOfAPage) {
    ScratchDir dir;
    {
        std::string page = dir.file("new.html");
        FileDb d("HTM", page, false);
        FileSizeLimit limit(0);
        EXPECT_EQ(DAT_CreateDatabase(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
        EXPECT_FALSE(std::filesystem::exists(page));
    }
    std::string page = dir.file("old.html");
    {
        FileDb d("HTM", page, false);
        ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        writeTextTable(d, "Kept", {"A"}, {{"1"}});
    }
    std::string before = readBytes(page);
    {
        FileDb d("HTM", page);
        ASSERT_EQ(d.openTable("New", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("A", DAT_FT_STRING, 10);
        d.set(1, "x");
        FileSizeLimit limit(before.size());
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(readBytes(page), before);
    FileDb r("HTM", page);
    EXPECT_EQ(r.tables(), std::vector<std::string>{"Kept"});
    EXPECT_EQ(r.rows("Kept"), (std::vector<std::string>{"A", "1"}));
}

namespace {

// Empty when the page's open is refused as not read whole; else what the
// open gave.
std::string refusedAsNotWhole(const std::string &page) {
    FileDb d("HTM", page, false);
    if (DAT_OpenDatabase(d.h) != 0)
        return "opened";
    if (DAT_GetStatus(d.h) != 10 || !strstr(DAT_GetStatusMessage(d.h), "could not be read whole"))
        return "status " + std::to_string(DAT_GetStatus(d.h)) + ": " + DAT_GetStatusMessage(d.h);
    return std::string();
}

} // namespace

TEST(AdoHtml, APageCutShortByTheParserIsNotReadAsWhole) {
    // Tables nested deeper than the parser follows: it stops, and the
    // tables it saw must not pass as the page's whole content.
    std::string deep = "<html><body>";
    for (int i = 0; i < 20000; ++i)
        deep += "<table><tr><td>x";
    deep += "</body></html>";
    ScratchDir dir;
    std::string page = dir.write("deep.html", deep);
    EXPECT_TRUE(RunBounded([&] { return refusedAsNotWhole(page); }));
}

// A page is read in one pass: a long page of rows with comments and
// texts between its tags, and a damaged one of tables never closed, are
// read or refused in about a second, where a reading that looked through
// the rest of the page at each tag or comment took minutes.
TEST(AdoHtml, LongPagesAreReadInOnePass) {
    ScratchDir dir;
    const int rows = 50000;
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body><table><caption>Big</caption>\n";
    page += "<tr><td>&#128;</td><td>b</td><td>c</td></tr>\n"; // the euro sign, read in Windows-1252
    for (int i = 1; i < rows; ++i)
        page += "<!-- row " + std::to_string(i) + " --><tr><td>" + std::to_string(i) +
                "</td><td>Station Road</td><td>LS1 1AA</td></tr>\n";
    page += "</table></body></html>\n";
    std::string big = dir.write("big.html", page);
    EXPECT_TRUE(RunBounded(
        [&] {
            FileDb d("HTM", big);
            std::vector<std::string> read = d.rows("Big");
            if (read.size() != (size_t)rows)
                return "read " + std::to_string(read.size()) + " rows";
            if (read.front() != "\x80|b|c" || read.back() != std::to_string(rows - 1) + "|Station Road|LS1 1AA")
                return read.front() + " ... " + read.back();
            return std::string();
        },
        30));

    std::string unclosed = "<html><body>";
    for (int i = 0; i < 327680; ++i)
        unclosed += "<table>";
    unclosed += "</body></html>";
    std::string damaged = dir.write("unclosed.html", unclosed);
    EXPECT_TRUE(RunBounded([&] { return refusedAsNotWhole(damaged); }, 15));
}

// Rows as wide as a table may be and wider: cells spanning many columns
// cost their columns, never the square of them; a row wider than a table
// holds is refused at once, naming it.
TEST(AdoHtml, WideRowsCostTheirWidthAndTooWideOnesAreRefusedNamingTheRow) {
    ScratchDir dir;
    std::string page = "<html><body><table>\n";
    for (int i = 0; i < 40; ++i)
        page += "<tr><td>" + std::to_string(i) + "</td><td>Station Road</td></tr>\n";
    std::string wide = page + "<tr>";
    for (int k = 0; k < 20; ++k)
        wide += "<td colspan=\"1000\">x</td>";
    wide += "</tr>\n</table></body></html>\n";
    std::string widePath = dir.write("wide.html", wide);
    EXPECT_TRUE(RunBounded(
        [&] {
            FileDb d("HTM", widePath, false);
            if (DAT_OpenDatabase(d.h) == 1)
                return std::string("read");
            std::string told = DAT_GetStatusMessage(d.h);
            return told.find("row 41 of its table 1 spans 1000 columns or more, where a table holds 255") !=
                           std::string::npos
                       ? std::string()
                       : told;
        },
        5));
    // 255 columns a row, 2,000 rows: read in a bounded time.
    std::string full = "<html><body><table>\n";
    for (int i = 0; i < 2000; ++i) {
        full += "<tr>";
        for (int k = 0; k < 15; ++k)
            full += "<td colspan=\"17\">" + std::to_string(i) + "</td>";
        full += "</tr>\n";
    }
    full += "</table></body></html>\n";
    std::string fullPath = dir.write("full.html", full);
    EXPECT_TRUE(RunBounded(
        [&] {
            FileDb d("HTM", fullPath);
            std::vector<std::string> read = d.rows("Table1");
            if (read.size() != 2000)
                return "read " + std::to_string(read.size()) + " rows";
            if (std::count(read.back().begin(), read.back().end(), '|') != 254 || read.back().rfind("1999", 0) != 0)
                return read.back();
            return std::string();
        },
        30));
}

// A page of many tables, each with a table in a cell: each table is read
// from its own start, so that reading them all costs about the page's
// length, not the page's length once a table.
TEST(AdoHtml, EveryTableOfAPageOfManyIsReadFromItsOwnStart) {
    ScratchDir dir;
    const int tables = 4000;
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\n";
    for (int i = 0; i < tables; ++i)
        page += "<table><tr><td>" + std::to_string(i) + "</td><td>x<table><tr><td>in " + std::to_string(i) +
                "</td></tr></table></td></tr><tr><td>last</td></tr></table>\n";
    page += "</body></html>\n";
    std::string path = dir.write("many.html", page);
    EXPECT_TRUE(RunBounded(
        [&] {
            FileDb d("HTM", path);
            std::vector<std::string> names = d.tables();
            if (names.size() != 2 * tables)
                return "listed " + std::to_string(names.size()) + " tables";
            for (size_t t = 0; t < names.size(); ++t) {
                std::vector<std::string> read = d.rows(names[t].c_str());
                std::string n = std::to_string(t / 2);
                std::vector<std::string> expected = t % 2 ? std::vector<std::string>{"in " + n}
                                                          : std::vector<std::string>{n + "|x", "last|"};
                if (read != expected)
                    return names[t] + ": " + (read.empty() ? std::string("nothing") : read[0]);
            }
            return std::string();
        },
        60));
}

TEST(AdoHtml, APageCutInsideATableIsRefusedAndKeptAsItWas) {
    ScratchDir dir;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({std::to_string(i), "Name " + std::to_string(i)});
    std::string page = writtenPage(dir, rows);
    std::string whole = readBytes(page);
    // Cut in a row, between rows, and just before the table's end tag.
    for (size_t at : {whole.size() / 2, whole.find("<tr>", whole.size() / 2), whole.rfind("</table>")}) {
        std::string cut = whole.substr(0, at);
        dir.write("out.html", cut);
        FileDb d("HTM", page, false);
        EXPECT_EQ(DAT_OpenDatabase(d.h), 0) << at;
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << at;
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("could not be read whole"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.openTable("T", "AS"), 0) << at;
        EXPECT_EQ(readBytes(page), cut) << at;
    }
}

TEST(AdoHtml, DamagedPagesNeverHarmTheReader) {
    // The parser recovers what it can of a page: no count of refusals.
    readDamagedCopies("HTM", "bad.html", kPage);
}

namespace {

// A value as the UTF-8 text an independent reader gives: Windows-1252
// bytes widened (of 0x80-0x9F the values below hold only the euro sign and
// an unassigned byte, which keeps its value).
std::string utf8Of(const std::string &cp1252) {
    std::string out;
    for (unsigned char c : cp1252) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c == 0x80) {
            out += "\xe2\x82\xac";
        } else {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// Values whose blanks, tabs and line ends a page would fold read back as
// written, here and in a standard parser; a control character no page can
// carry is refused, naming the field, and nothing of that record is written.
TEST(AdoHtml, ValuesReadBackAsWrittenOrAreRefused) {
    const std::vector<std::string> kept = {
        "plain", "a\rb", "a\nb", "a\tb", "one\r\ntwo", "  lead", "trail  ", " ", "two  inner", "\t", "\r\n",
        "\xa0lead", "trail\xa0", "\x7f del", "\x81 unassigned", "<b>&amp;</b>", "\x80 \xe9", "",
    };
    const std::vector<std::string> refused = {"\x01", "a\x02z", "\x1f", "form\x0c" "feed"};
    ScratchDir dir;
    std::string page = dir.file("values.html");
    {
        FileDb d("HTM", page, false);
        ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("N", DAT_FT_STRING, 10);
        d.define("V", DAT_FT_STRING, 40);
        for (size_t i = 0; i < kept.size(); ++i) {
            d.set(1, std::to_string(i));
            d.set(2, kept[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << i << ": " << DAT_GetStatusMessage(d.h);
            if (i % 5 == 0) {
                const std::string &bad = refused[i / 5];
                d.set(1, "x");
                d.set(2, bad);
                EXPECT_EQ(DAT_WriteRecord(d.h), 0) << i;
                EXPECT_EQ(DAT_GetStatus(d.h), 10) << i;
                EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "control character"), nullptr)
                    << DAT_GetStatusMessage(d.h);
                flddesc e{};
                EXPECT_EQ(DAT_GetFieldInError(d.h, &e), 1) << i;
                EXPECT_STREQ(e.name, "V") << i;
            }
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    FileDb r("HTM", page);
    ASSERT_EQ(r.openTable("T", "RS"), 1) << DAT_GetStatusMessage(r.h);
    ASSERT_EQ(DAT_ReadRecord(r.h), 1); // the field names
    std::string independent = "caption:T\nN\tV\n";
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(DAT_ReadRecord(r.h), 1) << i << ": " << DAT_GetStatusMessage(r.h);
        EXPECT_EQ(r.value(1), std::to_string(i));
        EXPECT_EQ(r.value(2), kept[i]) << i;
        independent += std::to_string(i) + "\t" + utf8Of(kept[i]) + "\n";
    }
    EXPECT_EQ(DAT_ReadRecord(r.h), 0) << "refused records are not written";

    if (!havePython())
        GTEST_SKIP() << "python3 is not installed: the independent reading is not checked";
    EXPECT_EQ(independentRead(page), independent);
}

// A character beyond the first 65536 (four bytes in UTF-8, or a numeric
// reference) is one character that Windows-1252 lacks: one '?', as for
// any other it lacks.
TEST(AdoHtml, ACharacterOutsideWindows1252IsOneQuestionMark) {
    ScratchDir dir;
    std::string page = dir.write("faces.html",
                                 "<html><head><meta charset=\"utf-8\"></head><body><table>"
                                 "<tr><td>a\xf0\x9f\x98\x80" "b</td><td>&#x1F600;&#128512;</td>"
                                 "<td>\xd0\x96 \xe2\x82\xac</td></tr></table></body></html>");
    FileDb d("HTM", page);
    EXPECT_EQ(d.rows("Table1"), std::vector<std::string>{"a?b|??|? \x80"});
}

// A page that cannot be made says why: a folder that is not there is a
// wrong path, one that refuses the file gives the system's reason.
TEST(AdoHtml, APageThatCannotBeMadeSaysWhy) {
    ScratchDir dir;
    {
        FileDb d("HTM", dir.file("nofolder/new.html"), false);
        EXPECT_EQ(DAT_CreateDatabase(d.h), 0);
        // The folder is named as missing.
        std::string told = "Folder <" + dir.file("nofolder") + "> is missing";
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), told.c_str()), nullptr) << DAT_GetStatusMessage(d.h);
    }
    namespace fs = std::filesystem;
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        FileDb d("HTM", dir.file("new.html"), false);
        bool refused = DAT_CreateDatabase(d.h) == 0;
        const char *text = DAT_GetStatusMessage(d.h);
        _exit(!refused ? 1 : strstr(text, strerror(EACCES)) == nullptr ? 2 : strstr(text, "valid path") ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(dir.path, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no unprivileged identity to take";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: made; 2: no reason given; 4: called a wrong path";
    EXPECT_FALSE(fs::exists(dir.file("new.html")));
}

// A path holding ';', quotes or the text of another setting names its own
// file, of every kind that a path leads to: nothing is written beside it
// under a part of its name, and the table reads back from it.
TEST(AdoFiles, PathsHoldingSeparatorsAndQuotesNameTheirOwnFiles) {
    const std::string odd = "a;Extended Properties=Paradox 5.x; \"q\" 'r' ";
    const struct {
        const char *code;
        std::string inFolder; // the file in the odd folder; empty: the folder is the database
    } kinds[] = {{"HTM", "p;q \"x\".html"}, {"XLS", "b;o'o\"k.xls"}, {"XBS", ""}, {"PDX", ""}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.code);
        ScratchDir dir;
        std::string folder = dir.file(odd);
        std::filesystem::create_directory(folder);
        std::string path = k.inFolder.empty() ? folder : folder + "/" + k.inFolder;
        {
            FileDb d(k.code, path, false);
            if (std::string(k.code) == "HTM") {
                ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
            }
            ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
            writeTextTable(d, "t", {"A"}, {{"one"}, {"two"}});
        }
        std::vector<std::string> top, inside;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            top.push_back(e.path().filename().string());
        for (const auto &e : std::filesystem::directory_iterator(folder))
            inside.push_back(e.path().filename().string());
        EXPECT_EQ(top, std::vector<std::string>{odd});
        if (!k.inFolder.empty()) {
            EXPECT_EQ(inside, std::vector<std::string>{k.inFolder});
        }
        FileDb r(k.code, path);
        std::vector<std::string> rows = r.rows("t");
        if (std::string(k.code) == "HTM")
            rows.erase(rows.begin()); // the page's header row
        EXPECT_EQ(rows, (std::vector<std::string>{"one", "two"}));
    }
    // A path longer than any short buffer is carried whole.
    ScratchDir dir;
    std::string deep = dir.path.string();
    while (deep.size() < 2200)
        deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    {
        FileDb d("HTM", deep + "/long.html", false);
        ASSERT_EQ(DAT_CreateDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        writeTextTable(d, "t", {"A"}, {{"one"}});
    }
    EXPECT_TRUE(std::filesystem::exists(deep + "/long.html"));
}
