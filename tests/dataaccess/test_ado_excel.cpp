// Excel workbooks through the ADO driver: worksheets as tables, numbers
// read into text fields with all their digits, dates, the refusal to
// write, and damaged workbooks.
#include "filedb.h"
#include "xlswriter.h"

#include <cstring>

// FreeXL's own open loses a worksheet's cell table on some damaged
// workbooks (the loss shows while the workbook is still open, before our
// code touches it); it is left out of the sanitizer build's leak report,
// where leaks of our code still count.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfreexl.so\n"; }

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

} // namespace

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

TEST(AdoExcel, WritingIsRefusedWithNothingChanged) {
    ScratchDir dir;
    std::string bytes = xlsFile(stockBook());
    std::string book = dir.write("stock.xls", bytes);
    FileDb d("XLS", book);
    for (const char *table : {"Stock$", "Stock", "New"}) {
        EXPECT_EQ(d.openTable(table, "WS"), 0) << table;
        EXPECT_EQ(DAT_GetStatus(d.h), 23) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "read-only on this system"), nullptr);
    }
    EXPECT_EQ(readBytes(book), bytes);
}

TEST(AdoExcel, DamagedWorkbooksGiveAnErrorStatus) {
    std::vector<XlsSheet> big = stockBook();
    for (int r = 0; r < 300; ++r)
        big[0].rows.push_back({xText(u"row" + std::u16string(1, (char16_t)(u'a' + r % 26))), xNum(r), xDate(40000 + r),
                               xNum(r * 0.5), xText(u"")});
    EXPECT_GT(readDamagedCopies("XLS", "bad.xls", xlsFile(big)), 5);
}
