// Paradox tables written through the ADO driver and read back by our reader
// and by the library's own: memos in the memo file, the files complete when
// the table is closed, and a disk that fills.
#include "bounded.h"
#include "filedb.h"
#include "pxlibtable.h"
#include "readers.h"
#include "tests/filesizelimit.h"

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

// A table "lib" made by the library itself, with its memo file "lib.mb"
// and the given records.
void libraryTable(const ScratchDir &dir, const std::vector<std::pair<std::string, std::string>> &rows) {
    ASSERT_TRUE(WriteLibraryParadoxTable(dir.file("lib.db"), dir.file("lib.mb"), rows));
}

// A memo as long as `n`, with line ends and bytes above 127 in it.
std::string memoOf(size_t n, int seed) {
    std::string s = "Memo " + std::to_string(seed) + ":\r\n";
    while (s.size() < n)
        s += (char)(s.size() % 61 == 0 ? '\n' : s.size() % 7 == 0 ? '\xe9' : 'a' + (s.size() + seed) % 26);
    return s.substr(0, n);
}

} // namespace

TEST(AdoParadoxWrite, MemosAppendedOrInANewTableReadBackExactly) {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> old = {{"old one", memoOf(3000, 1)},
                                                                 {"old two", "short"}};
    ASSERT_NO_FATAL_FAILURE(libraryTable(dir, old));
    // every length around the record's leading bytes and the memo file's chunks
    const size_t lengths[] = {0, 1, 10, 11, 200, 4087, 4088, 9000};
    std::vector<std::string> expected = {"old one|" + old[0].second, "old two|short"};
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("lib", "AS"), 1) << DAT_GetStatusMessage(d.h);
        for (size_t n : lengths) {
            std::string name = "new " + std::to_string(n);
            d.set(1, name);
            d.set(2, memoOf(n, (int)n));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << n << ": " << DAT_GetStatusMessage(d.h);
            expected.push_back(name + "|" + memoOf(n, (int)n));
        }
        // A formatted memo is not written here: refused, naming the field.
        d.set(1, "styled");
        d.set(3, "bold");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Styled"), nullptr) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);

        // A new table with the memo column of that one gets memos as well.
        FileDb src("PDX", dir.path.string());
        ASSERT_EQ(src.openTable("lib", "RS"), 1) << DAT_GetStatusMessage(src.h);
        ASSERT_EQ(d.openTable("copy", "WS"), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 1), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CopyFieldDef(d.h, 0, src.h, 2), 1) << DAT_GetStatusMessage(d.h);
        for (size_t n : lengths) {
            d.set(1, std::to_string(n));
            d.set(2, memoOf(n, (int)n));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << n << ": " << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    std::vector<std::string> copied;
    for (size_t n : lengths)
        copied.push_back(std::to_string(n) + "|" + memoOf(n, (int)n));
    FileDb d("PDX", dir.path.string());
    std::vector<std::string> ours = d.rows("lib");
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ours[i], expected[i] + "|") << i; // the formatted memos are empty
    EXPECT_EQ(d.rows("copy"), copied);
    std::vector<std::string> theirs = libraryRows(dir.file("lib.db"), dir.file("lib.mb"));
    ASSERT_EQ(theirs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(theirs[i], expected[i] + "|") << i;
    EXPECT_EQ(libraryRows(dir.file("copy.db"), dir.file("copy.mb")), copied);
}

TEST(AdoParadoxWrite, TheFilesAreCompleteWhenTheTableIsClosed) {
    ScratchDir dir;
    // The process ends without closing the database.
    ASSERT_TRUE(RunBounded([&]() -> std::string {
        auto *d = new FileDb("PDX", dir.path.string());
        if (d->openTable("t", "WS") != 1)
            return DAT_GetStatusMessage(d->h);
        d->define("Text", DAT_FT_STRING, 20);
        d->define("N", DAT_FT_INT32, 4);
        for (int r = 0; r < 500; ++r) {
            d->set(1, "row " + std::to_string(r));
            d->set(2, std::to_string(r * 7));
            if (DAT_WriteRecord(d->h) != 1)
                return DAT_GetStatusMessage(d->h);
        }
        if (DAT_CloseTable(d->h) != 1)
            return DAT_GetStatusMessage(d->h);
        _exit(0);
    }));
    std::vector<std::string> expected;
    for (int r = 0; r < 500; ++r)
        expected.push_back("row " + std::to_string(r) + "|" + std::to_string(r * 7));
    EXPECT_EQ(libraryRows(dir.file("t.db"), ""), expected);
    FileDb d("PDX", dir.path.string());
    EXPECT_EQ(d.rows("t"), expected);
}

TEST(AdoParadoxWrite, AFullDiskIsReportedAndTheTableKeepsItsWholeRecords) {
    const std::string tooLarge = strerror(EFBIG);
    // Without memos the table file fills; with them the memo file does.
    for (bool memos : {false, true}) {
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(libraryTable(dir, {{"first", memoOf(3000, 0)}}));
        int written = 0;
        {
            FileDb d("PDX", dir.path.string());
            ASSERT_EQ(d.openTable("lib", "AS"), 1) << DAT_GetStatusMessage(d.h);
            FileSizeLimit limit(60000);
            bool failed = false;
            for (int r = 0; r < 3000 && !failed; ++r) {
                d.set(1, "row " + std::to_string(r));
                d.set(2, memos ? memoOf(3000, r) : "");
                if (DAT_WriteRecord(d.h) == 1) {
                    ++written;
                    continue;
                }
                failed = true;
                EXPECT_EQ(DAT_GetStatus(d.h), 10) << memos;
                EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), tooLarge.c_str()), nullptr) << DAT_GetStatusMessage(d.h);
            }
            ASSERT_TRUE(failed) << memos;
            // The failure sticks: a later record and the close report it too.
            EXPECT_EQ(DAT_WriteRecord(d.h), 0) << memos;
            EXPECT_EQ(DAT_CloseTable(d.h), 0) << memos;
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << memos;
            EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), tooLarge.c_str()), nullptr) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_GT(written, 5) << memos;
        std::vector<std::string> expected = {"first|" + memoOf(3000, 0) + "|"};
        for (int r = 0; r < written; ++r)
            expected.push_back("row " + std::to_string(r) + "|" + (memos ? memoOf(3000, r) : "") + "|");
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.rows("lib"), expected) << memos;
        EXPECT_EQ(libraryRows(dir.file("lib.db"), dir.file("lib.mb")), expected) << memos;
    }
}

// A new table of each file-database kind that the disk refuses from the
// start: the write, every later one (also once there is room again) and
// the close report the failure with its reason, and no file is left.
TEST(AdoNewTable, ATableThatCouldNotBeMadeFailsItsClose) {
    for (const char *kind : {"XBS", "PDX", "XLS"}) {
        ScratchDir dir;
        bool book = std::string(kind) == "XLS";
        std::string failure;
        {
            FileDb d(kind, book ? dir.file("out.xls") : dir.path.string());
            ASSERT_EQ(d.openTable("t", "WS"), 1) << kind << ": " << DAT_GetStatusMessage(d.h);
            d.define("Text", DAT_FT_STRING, 20);
            d.set(1, "one");
            {
                FileSizeLimit limit(0);
                EXPECT_EQ(DAT_WriteRecord(d.h), 0) << kind;
            }
            failure = DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << kind << ": " << failure;
            EXPECT_NE(failure.find(strerror(EFBIG)), std::string::npos) << kind << ": " << failure;
            d.set(1, "two");
            EXPECT_EQ(DAT_WriteRecord(d.h), 0) << kind;
            EXPECT_EQ(DAT_GetStatusMessage(d.h), failure) << kind;
            EXPECT_EQ(DAT_CloseTable(d.h), 0) << kind;
            EXPECT_EQ(DAT_GetStatus(d.h), 10) << kind;
            EXPECT_EQ(DAT_GetStatusMessage(d.h), failure) << kind;
            // The table was closed all the same; it can be written anew.
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << kind;
        }
        EXPECT_EQ(dir.count(), 0u) << kind;
    }
}

TEST(AdoParadoxWrite, ADiskFullFromTheStartIsReportedWithItsReason) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("t", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Text", DAT_FT_STRING, 20);
        d.set(1, "one");
        FileSizeLimit limit(100);
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10) << DAT_GetStatusMessage(d.h);
        EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), strerror(EFBIG)), nullptr) << DAT_GetStatusMessage(d.h);
    }
    // No table is left half made.
    EXPECT_EQ(dir.count(), 0u);
}


namespace {

// A table "when" made by the library: a name, a time, a date and a time
// stamp, and one record of 10:11:10, 1 January 1850 and 1 January 1850
// 06:00.
const std::vector<LibraryField> kWhenFields = {
    {"Name", pxfAlpha, 10}, {"T", pxfTime, 4}, {"D", pxfDate, 4}, {"S", pxfTimestamp, 8}};
const long kDay1850 = PX_GregorianToSdn(1850, 1, 1) - PX_GregorianToSdn(1, 1, 1) + 1;

// Every record of a table as the library reads it, each field by its
// type: texts, whole numbers, numbers (the fewest digits that read back as
// the same double), logicals ("T"/"F"), times with their milliseconds,
// days, and time stamps with their milliseconds; "" for none.
std::vector<std::string> libraryValues(const std::string &path) {
    std::vector<std::string> out;
    pxdoc_t *doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        PX_delete(doc);
        return {"<not opened>"};
    }
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    for (int r = 0; r < PX_get_num_records(doc) && PX_get_record(doc, r, rec.data()); ++r) {
        std::string row;
        char *p = rec.data();
        for (int i = 0; i < PX_get_num_fields(doc); p += PX_get_field(doc, i)->px_flen, ++i) {
            pxfield_t *f = PX_get_field(doc, i);
            std::string v;
            char *s = nullptr, b = 0, buf[64] = "";
            short sh = 0;
            long l = 0;
            double d = 0;
            int y, m, day;
            // a field of zero bytes holds no value, which the library reads as its lowest
            if (std::all_of(p, p + f->px_flen, [](char c) { return !c; }))
                ;
            else if (f->px_ftype == pxfAlpha && PX_get_data_alpha(doc, p, f->px_flen, &s) > 0 && s)
                v = s;
            else if (f->px_ftype == pxfShort && PX_get_data_short(doc, p, f->px_flen, &sh) > 0)
                v = std::to_string(sh);
            else if (f->px_ftype == pxfLong && PX_get_data_long(doc, p, f->px_flen, &l) > 0)
                v = std::to_string(l);
            else if (f->px_ftype == pxfNumber && PX_get_data_double(doc, p, f->px_flen, &d) > 0) {
                for (int digits = 1; digits <= 17; ++digits)
                    if (snprintf(buf, sizeof buf, "%.*g", digits, d) > 0 && strtod(buf, nullptr) == d)
                        break;
                v = buf;
            } else if (f->px_ftype == pxfLogical && PX_get_data_byte(doc, p, f->px_flen, &b) > 0) {
                v = b ? "T" : "F";
            } else if (f->px_ftype == pxfTime && PX_get_data_long(doc, p, f->px_flen, &l) > 0) {
                snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%03ld", l / 3600000, l / 60000 % 60, l / 1000 % 60,
                         l % 1000);
                v = buf;
            } else if (f->px_ftype == pxfDate && PX_get_data_long(doc, p, f->px_flen, &l) > 0) {
                PX_SdnToGregorian(l + PX_GregorianToSdn(1, 1, 1) - 1, &y, &m, &day);
                snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
                v = buf;
            } else if (f->px_ftype == pxfTimestamp && PX_get_data_double(doc, p, f->px_flen, &d) > 0) {
                char *text = PX_timestamp2string(doc, d, "Y-m-d H:i:s");
                snprintf(buf, sizeof buf, ".%03ld", (long)std::fmod(d, 1000.0));
                v = std::string(text ? text : "?") + buf;
                if (text)
                    doc->free(doc, text);
            }
            if (s)
                doc->free(doc, s);
            row += (i ? "|" : "") + v;
        }
        out.push_back(row);
    }
    PX_close(doc);
    PX_delete(doc);
    return out;
}

} // namespace

// A time, a date and a time stamp given as text in each form the driver
// takes, appended to a table another program made: stored as that
// program reads them (before 1900 too), or refused naming the field with
// the files as they were.  The record made there reads as it was written.
TEST(AdoParadoxWrite, DatesAndTimesAreStoredAsTheLibraryReadsThemOrRefused) {
    const std::string oldOurs = "old|10:11:10|01/01/1850|01/01/1850 06:00:00",
                      oldTheirs = "old|10:11:10.000|1850-01-01|1850-01-01 06:00:00.000";
    struct Case {
        int field; // 2 T, 3 D, 4 S
        const char *text;
        const char *theirs; // the field as the library reads it; nullptr: refused
        const char *ours;
    } cases[] = {
        {2, "10:11:10", "10:11:10.000", "10:11:10"},
        {2, "00:00:01", "00:00:01.000", "00:00:01"},
        {2, "23:59:59", "23:59:59.000", "23:59:59"},
        {2, "00:00:00", "00:00:00.000", "00:00:00"},
        {2, "12/30/1899 07:30", "07:30:00.000", "07:30:00"},
        {2, "1899-12-30 10:11:10.25", "10:11:10.250", "10:11:10"},
        {2, "01/01/2000 10:00", nullptr, nullptr}, // its date would be lost
        {2, "24:00:00", nullptr, nullptr},
        {2, "10:60:00", nullptr, nullptr},
        {2, "10:11:10.25", nullptr, nullptr}, // fractions only in the ISO form
        {2, "1899-12-30 23:59:59.75", "23:59:59.750", "23:59:59"}, // the day's last half second
        {3, "01/01/1850", "1850-01-01", "01/01/1850"},
        {3, "2024-02-29", "2024-02-29", "02/29/2024"},
        {3, "01/01/0001", "0001-01-01", "01/01/0001"},
        {3, "12/31/9999", "9999-12-31", "12/31/9999"},
        {3, "10:11:10", nullptr, nullptr}, // a time alone has no day
        {3, "01/01/2000 10:00", nullptr, nullptr},
        {3, "02/29/2023", nullptr, nullptr},
        {3, "2023-13-01", nullptr, nullptr},
        {3, "12/25/23", "2023-12-25", "12/25/2023"}, // two digits: 1950 to 2049
        {3, "1/2/99", "1999-01-02", "01/02/1999"},
        {3, "12/30/1899", "1899-12-30", "12/30/1899"}, // day 0 of a variant date, read as that day
        {4, "01/01/1850 06:00", "1850-01-01 06:00:00.000", "01/01/1850 06:00:00"},
        {4, "12/29/1899 18:00:00", "1899-12-29 18:00:00.000", "12/29/1899 18:00:00"},
        {4, "10:11:10", "1899-12-30 10:11:10.000", "10:11:10"},
        {4, "2020-01-01 10:11:12.25", "2020-01-01 10:11:12.250", "01/01/2020 10:11:12"},
        {4, "01/01/2000", "2000-01-01 00:00:00.000", "01/01/2000"},
        {4, "12/31/9999 23:59:59", "9999-12-31 23:59:59.000", "12/31/9999 23:59:59"},
        {4, "2023-12-25 23:59:59.5", "2023-12-25 23:59:59.500", "12/25/2023 23:59:59"},
        {4, "2023-12-25 23:59:59.9996", "2023-12-25 23:59:59.999", "12/25/2023 23:59:59"},
        {4, "1850-01-01 23:59:59.5", "1850-01-01 23:59:59.500", "01/01/1850 23:59:59"},
        {4, "12/30/1899", "1899-12-30 00:00:00.000", "12/30/1899"},
        {4, "12/25/23 10:00", "2023-12-25 10:00:00.000", "12/25/2023 10:00:00"},
        {4, "01/01/0000 10:00", nullptr, nullptr},
        {4, "02/30/2020 10:00", nullptr, nullptr},
        // a ten-millionth short of midnight stays on its day, in every year
        {4, "2023-12-25 23:59:59.9999999", "2023-12-25 23:59:59.999", "12/25/2023 23:59:59"},
        {4, "1850-01-01 23:59:59.9999999", "1850-01-01 23:59:59.999", "01/01/1850 23:59:59"},
        {4, "9999-12-31 23:59:59.9999999", "9999-12-31 23:59:59.999", "12/31/9999 23:59:59"},
        {2, "1899-12-30 23:59:59.9999999", "23:59:59.999", "23:59:59"},
        // a part is digits alone
        {4, "2023-12-25 -1:00", nullptr, nullptr},
        {4, "2023-12-25 10:00:0x10", nullptr, nullptr},
        {4, "2023-12-25T-5:00", nullptr, nullptr},
        {2, "10:00:5e1", nullptr, nullptr},
        // a time alone names no day
        {3, "0:00", nullptr, nullptr},
        {3, "00:00:00", nullptr, nullptr},
    };
    const char *names[] = {"", "Name", "T", "D", "S"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(names[c.field]) + " " + c.text);
        ScratchDir dir;
        const double stamp = (double)kDay1850 * 86400000.0 + 6 * 3600000.0;
        char stampText[32];
        snprintf(stampText, sizeof stampText, "%.0f", stamp);
        ASSERT_TRUE(WriteLibraryTable(dir.file("when.db"), "", kWhenFields,
                                      {{"old", "36670000", std::to_string(kDay1850), stampText}}));
        ASSERT_NO_FATAL_FAILURE(appendOrRefused("PDX", dir.path.string(), "when", {{1, "new"}, {c.field, c.text}},
                                                c.theirs ? nullptr : names[c.field], {dir.file("when.db")}));
        std::vector<std::string> ours{oldOurs}, theirs{oldTheirs};
        if (c.theirs) {
            std::string o[] = {"new", "", "", ""}, t[] = {"new", "", "", ""};
            o[c.field - 1] = c.ours;
            t[c.field - 1] = c.theirs;
            ours.push_back(o[0] + "|" + o[1] + "|" + o[2] + "|" + o[3]);
            theirs.push_back(t[0] + "|" + t[1] + "|" + t[2] + "|" + t[3]);
        }
        EXPECT_EQ(libraryValues(dir.file("when.db")), theirs);
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.rows("when"), ours);
    }
}

// Texts and memos (in the record and in the memo file) appended to tables
// whose headers name a DOS code page: stored as that code page's bytes,
// which the library reads raw; a letter the code page lacks is refused
// naming the field, the files as they were.
TEST(AdoParadoxWrite, TextsAndMemosAreWrittenInTheTablesCodePage) {
    // The library reads a memo file only once it holds a long memo.
    const std::string longMemo = " and a note too long for the record", oldMemo(3000, 'm');
    struct Case {
        int codePage;
        std::string name, memo;          // as the driver gives them: Windows-1252
        std::string storedName, storedMemo; // the table's bytes; refused when empty
        const char *refused;                // the field named
    } cases[] = {
        {850, "caf\xe9 \xfc", "n\xe9 \xfc" + longMemo, "caf\x82 \x81", "n\x82 \x81" + longMemo, nullptr},
        {850, "\xd8re", "\xc6\xe6", "\x9dre", "\x92\x91", nullptr},
        {437, "\xe9t\xe9", "\xe9" + longMemo, "\x82t\x82", "\x82" + longMemo, nullptr},
        {1252, "caf\xe9", "\xd8" + longMemo, "caf\xe9", "\xd8" + longMemo, nullptr},
        {437, "\xd8re", "x", "", "", "Name"},             // no O with a stroke
        {850, "5 \x80", "x", "", "", "Name"},             // no euro sign
        {437, "x", "\xd8" + longMemo, "", "", "Notes"},
        {850, "x", "\xe9 \x80", "", "", "Notes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + c.name);
        ScratchDir dir;
        const std::string oldName = c.codePage == 1252 ? "old \xe9" : "old \x82";
        ASSERT_TRUE(WriteLibraryParadoxTable(dir.file("cp.db"), dir.file("cp.mb"), {{oldName, oldName + oldMemo}},
                                             c.codePage));
        ASSERT_NO_FATAL_FAILURE(appendOrRefused("PDX", dir.path.string(), "cp", {{1, c.name}, {2, c.memo}}, c.refused,
                                                {dir.file("cp.db"), dir.file("cp.mb")}));
        std::vector<std::string> theirs{oldName + "|" + oldName + oldMemo + "|"},
            ours{"old \xe9|old \xe9" + oldMemo + "|"};
        if (!c.refused) {
            theirs.push_back(c.storedName + "|" + c.storedMemo + "|");
            ours.push_back(c.name + "|" + c.memo + "|");
        }
        EXPECT_EQ(libraryRows(dir.file("cp.db"), dir.file("cp.mb")), theirs);
        FileDb d("PDX", dir.path.string());
        EXPECT_EQ(d.rows("cp"), ours);
    }
}


// Numbers, logicals and texts given to the fields of a table another
// program made: stored as that program reads them (a thousands comma read
// as one, the logicals by the rule dBase tables take them by), or refused
// naming the field where the text could be two numbers or is none of the
// field's kind, or holds a NUL the table's texts end at, the file as it
// was.
TEST(AdoParadoxWrite, NumbersLogicalsAndTextsAreStoredAsTheLibraryReadsThemOrRefused) {
    const std::vector<LibraryField> fields = {
        {"Name", pxfAlpha, 10}, {"S", pxfShort, 2}, {"L", pxfLong, 4}, {"N", pxfNumber, 8}, {"B", pxfLogical, 1}};
    struct Case {
        int field; // 1 Name, 2 S, 3 L, 4 N, 5 B
        std::string text;
        const char *theirs; // nullptr: refused
    } cases[] = {
        {3, "1,000,000", "1000000"},
        {4, "1,234.5", "1234.5"},
        {4, "12,5", "12.5"},
        {2, "-1,234", nullptr}, // -1.234 or -1234
        {2, "-1,234.0", "-1234"},
        {3, "1,000", nullptr}, // 1 or 1000
        {4, "12,345", nullptr},
        {2, "12.5", nullptr},
        {3, "0x10", nullptr},
        {4, "0x10", nullptr},
        {5, "T", "T"},
        {5, "f", "F"},
        {5, "Y", "T"},
        {5, "N", "F"},
        {5, ".T.", "T"},
        {5, ".F.", "F"},
        {5, "yes", "T"},
        {5, "-1", "T"},
        {5, "0", "F"},
        {5, "X", nullptr},
        {1, std::string("ab\0cd", 5), nullptr},
        {1, std::string("ab\0", 3), nullptr},
    };
    const char *names[] = {"", "Name", "S", "L", "N", "B"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(names[c.field]) + " " + c.text);
        ScratchDir dir;
        ASSERT_TRUE(WriteLibraryTable(dir.file("v.db"), "", fields, {{"old"}}));
        ASSERT_NO_FATAL_FAILURE(appendOrRefused("PDX", dir.path.string(), "v",
                                                {{c.field == 1 ? 2 : 1, c.field == 1 ? "7" : "new"}, {c.field, c.text}},
                                                c.theirs ? nullptr : names[c.field], {dir.file("v.db")}));
        std::vector<std::string> theirs{"old||||"};
        if (c.theirs) {
            std::string t[] = {"new", "", "", "", ""};
            t[c.field - 1] = c.theirs;
            theirs.push_back(t[0] + "|" + t[1] + "|" + t[2] + "|" + t[3] + "|" + t[4]);
        }
        EXPECT_EQ(libraryValues(dir.file("v.db")), theirs);
    }
}

// A field made for 64-bit whole numbers keeps their digits as text (a
// Paradox table has no such numbers): every digit, a thousands comma read
// as one, and nothing that is no whole number.
TEST(AdoParadoxWrite, AFieldOf64BitNumbersTakesWholeNumbersAlone) {
    ScratchDir dir;
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("big", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("Name", DAT_FT_STRING, 10);
        d.define("Big", DAT_FT_INT64, 0);
        const struct {
            const char *text;
            bool taken;
        } cases[] = {{"9223372036854775807", true}, {"-9,007,199,254,740,993", true}, {"abc", false},
                     {"12.5", false},                {"1,000", false},                  {"0x10", false},
                     {"9223372036854775808", false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            d.set(1, "r");
            d.set(2, c.text);
            EXPECT_EQ(DAT_WriteRecord(d.h), c.taken ? 1 : 0) << DAT_GetStatusMessage(d.h);
            if (!c.taken) {
                EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("'Big'"), std::string::npos)
                    << DAT_GetStatusMessage(d.h);
            }
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(libraryRows(dir.file("big.db"), ""),
              (std::vector<std::string>{"r|9223372036854775807", "r|-9007199254740993"}));
}
