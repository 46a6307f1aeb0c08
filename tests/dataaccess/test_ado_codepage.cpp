// Texts that the file kinds hold in Unicode (Excel workbooks, HTML pages,
// Access databases) with characters Windows-1252 has no letter for: each
// reads with '?' in their places, and is told as an ODBC table's is.
#include "filedb.h"
#include "tests/fixturecache.h"
#include "xlswriter.h"

namespace {

// What a run is told of a table whose record `record` has `lost`
// characters lost in `field` (the record's first such field).
std::string lossWarning(const char *field, int record, int lost) {
    return std::string("Unable to convert data to required format: field\n'") + field + "':\nThe value of field '" +
           field + "' in record " + std::to_string(record) + " holds " + std::to_string(lost) +
           (lost == 1 ? " character that Windows-1252 has no letter for; it is read as '?'."
                      : " characters that Windows-1252 has no letter for; they are read as '?'.");
}

std::string lossNote(const std::string &table) {
    return "1 record read from the table '" + table +
           "' held characters that Windows-1252 has no letter for: they were read as '?'.";
}

} // namespace

// Read in order: the value with '?', a warning naming the field and the
// record, the count at the close. Moved to by number (as a viewer or the
// run's second pass does): the move returns what it always did, and the
// count is told all the same.
TEST(AdoKinds, CharactersBeyondTheCodePageAreToldOnEveryKind) {
    ScratchDir dir;
    const std::u16string lossy = u"E\U0001F600 \u4E2D \u00D8";
    std::string book = dir.write("people.xls", xlsFile({{"People",
                                                         {{xText(u"K"), xText(u"Name")},
                                                          {xText(u"a"), xText(u"Plain \u00D8")},
                                                          {xText(u"b"), xText(lossy)}}}}));
    std::string page = dir.write("people.html", "<html><head><meta charset=\"utf-8\"></head><body><table>"
                                                "<tr><td>a</td><td>Plain \xc3\x98</td></tr>"
                                                "<tr><td>b</td><td>E\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\x98</td></tr>"
                                                "</table></body></html>");
    struct Case {
        const char *kind;
        std::string path;
        const char *table, *field;
        int record, lost;
        std::vector<std::string> rows;
        std::string moved; // the first two values of the record moved to
    } cases[] = {
        {"XLS", book, "People$", "Name", 2, 2, {"a|Plain \xd8", "b|E? ? \xd8"}, "b|E? ? \xd8"},
        {"HTM", page, "Table1", "F2", 2, 2, {"a|Plain \xd8", "b|E? ? \xd8"}, "b|E? ? \xd8"},
        // The Access databases of the other tests: one user's name and sex
        // are Chinese.
        {"MDB", CachedFixture("node-adodb.mdb"), "Users", "UserName", 3, 2,
         {"1|Nuintun|Male|01/25/1989|-1", "2|Angela|Female|12/18/1988|0", "3|??|?|12/18/1986|-1"},
         "3|??"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.path.empty())
            continue; // the Access test databases are not fetched here
        FileDb d(c.kind, c.path);
        ToldRead read = readTold(d, c.table);
        EXPECT_EQ(read.rows, c.rows);
        EXPECT_EQ(read.warnings, std::vector<std::string>{lossWarning(c.field, c.record, c.lost)});
        EXPECT_EQ(read.notes, std::vector<std::string>{lossNote(c.table)});

        {
            ToldNotes told;
            ASSERT_EQ(d.openTable(c.table, "RR"), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_MoveToRecord(d.h, c.record), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(d.value(1) + "|" + d.value(2), c.moved);
            EXPECT_EQ(DAT_MoveToRecord(d.h, DAT_MOVE_FIRST), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(told.notes(), std::vector<std::string>{lossNote(c.table)});
        }
        // Read through only to count its records (as a run counts its
        // input, on a handle of its own), no value taken: nothing told.
        ToldNotes told;
        ASSERT_EQ(d.openTable(c.table, "RS"), 1) << DAT_GetStatusMessage(d.h);
        while (DAT_ReadRecord(d.h) || DAT_GetFullStatus(d.h) < 0) {
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(told.notes(), std::vector<std::string>{});
    }
}
