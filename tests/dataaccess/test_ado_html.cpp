// HTML tables through the ADO driver: the tables of a page, their cells as
// texts, the refusal to write, and damaged pages.
#include "filedb.h"

#include <cstring>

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

} // namespace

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

TEST(AdoHtml, AMissingPageIsReportedAsNotFound) {
    ScratchDir dir;
    FileDb d("HTM", dir.file("none.html"), false);
    EXPECT_EQ(DAT_CheckDatabaseExists(d.h), 0);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 9) << DAT_GetStatusMessage(d.h);
}

TEST(AdoHtml, WritingIsRefusedWithNothingChanged) {
    ScratchDir dir;
    std::string page = dir.write("stock.html", kPage);
    FileDb d("HTM", page);
    for (const char *mode : {"WS", "AS"}) {
        EXPECT_EQ(d.openTable("Price list", mode), 0) << mode;
        EXPECT_EQ(DAT_GetStatus(d.h), 23) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "read-only on this system"), nullptr)
            << DAT_GetStatusMessage(d.h);
    }
    // A new table too, and a write through a table opened for update.
    EXPECT_EQ(d.openTable("Fresh", "WS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 23);
    ASSERT_EQ(d.openTable("Table2", "US"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 23) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    FileDb other("HTM", dir.file("new.html"), false);
    EXPECT_EQ(DAT_CreateDatabase(other.h), 0);
    EXPECT_EQ(DAT_GetStatus(other.h), 23) << DAT_GetStatusMessage(other.h);
    EXPECT_EQ(readBytes(page), kPage);
    EXPECT_EQ(dir.count(), 1u);
}

TEST(AdoHtml, DamagedPagesNeverHarmTheReader) {
    // The parser recovers what it can of a page: no count of refusals.
    readDamagedCopies("HTM", "bad.html", kPage);
}
