// The shared pieces of the lookup library (reader, code shapes, searches,
// dates) and the DHL sub-database, which only internal callers load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "sortdata/rvdb_internal.h"
#include "tests/sortdata/fixture.h"

namespace {

using namespace rvdb;
using fixture::Lines;
using fixture::TempDir;

TEST(Shapes, SelectionCodesSectorsAndAreas) {
    // Short codes are filled with zeros on the right and long ones cut, so the result has five
    // digits: 1234 becomes 12340 and 1234567 becomes 12345.
    const std::pair<const char*, const char*> pads[] = {
        {"1", "10000"}, {"12", "12000"}, {"123", "12300"}, {"1234", "12340"}, {"12345", "12345"}, {"1234567", "12345"}};
    for (const auto& p : pads) EXPECT_EQ(pad_ssc(p.first), p.second) << p.first;
    // These answers agree with padding first and then looking for a leading 999 or a trailing 00.
    // So 12 counts as a residue through 12000, while 1234 does not, because it becomes 12340.
    for (const char* r : {"999", "99912", "12300", "123", "12"}) EXPECT_TRUE(is_residue_ssc(r)) << r;
    for (const char* r : {"12345", "12301", "1234"}) EXPECT_FALSE(is_residue_ssc(r)) << r;
    // The last character is the sector digit and gets exactly one space before it, whether the
    // input had none (AB102) or two (B1  2).
    EXPECT_EQ(spaced_sector("AB1 2"), "AB1 2");
    EXPECT_EQ(spaced_sector("AB102"), "AB10 2");
    EXPECT_EQ(spaced_sector("B1  2"), "B1 2");
    // The area is the run of leading letters, filled to two characters with a blank. A letter
    // after the digit, as in EC1A, does not count.
    EXPECT_EQ(area_of_district("B1"), "B ");
    EXPECT_EQ(area_of_district("AB10"), "AB");
    EXPECT_EQ(area_of_district("EC1A"), "EC");
}

TEST(Shapes, SplitFieldsAndTrim) {
    // Blanks and line ends go from the end of the line, so the last field is empty, but the blank
    // inside "b " stays. A separator at the end still opens a further field, which makes four
    // here.
    EXPECT_EQ(split_fields("a;;b ; \r\n"), (std::vector<std::string>{"a", "", "b ", ""}));
    EXPECT_EQ(split_fields("").size(), 1u);
    // The flag decides whether blanks go along with the line end. With false just CR and LF are
    // removed.
    EXPECT_EQ(trim_right("ab \r\n", false), "ab ");
    EXPECT_EQ(trim_right("ab \r\n", true), "ab");
    EXPECT_TRUE(is_blank_line(" \t\r\n"));
    EXPECT_FALSE(is_blank_line(" x "));
}

TEST(Searches, FirstOfEqualKeysAndShortKeys) {
    // Both members are fixed-width text in a plain struct, so a search can be told to compare any
    // column by its offset and width.
    struct Row {
        char key[4];
        char value[4];
    };
    std::vector<Row> rows = {{"AAA", "1"}, {"BBB", "2"}, {"BBB", "3"}, {"BBB", "4"}, {"CCC", "5"}};
    // The last two arguments are the offset and the width of the key. The rows are in key order,
    // and of the three BBB rows the first one, index 1, has to be returned.
    EXPECT_EQ(find_first(rows, "BBB", 0, 3), 1);
    EXPECT_EQ(find_first(rows, "CCCx", 0, 3), 4);
    EXPECT_EQ(find_first(rows, "ABC", 0, 3), -1);
    // A key shorter than the key width is never found, however it compares.
    EXPECT_EQ(find_first(rows, "BB", 0, 3), -1);
    EXPECT_EQ(find_first(rows, "", 0, 3), -1);
    // With a width of 1 the same one-letter key is long enough and finds the first row that begins
    // with B.
    EXPECT_EQ(find_first(rows, "B", 0, 1), 1);
    EXPECT_EQ(find_linear(rows, "3", offsetof(Row, value), 1), 2);
    EXPECT_EQ(find_linear(rows, "", offsetof(Row, value), 1), -1);
}

TEST(Dates, ParseValidateAndCount) {
    Date d;
    // Parsing checks the form alone: exactly eight digits. The fourth text has a letter O in place
    // of a zero.
    for (const char* bad : {"2019041", "2019-4-1", "201904011", "2019O401", ""}) EXPECT_FALSE(parse_date(bad, d)) << bad;
    struct V {
        const char* date;
        bool valid;
    };
    const V valid[] = {{"20190229", false}, {"20200229", true}, {"20000229", true}, {"19000229", false},
                       {"20191301", false}, {"20190431", false}, {"20191231", true}, {"20190100", false}};
    for (const V& v : valid) {
        // Impossible dates such as 20190229 still parse, so a caller needs is_valid_date as a
        // second step. The century years show the leap rule: 2000 has a 29 February, 1900 has not.
        ASSERT_TRUE(parse_date(v.date, d));
        EXPECT_EQ(is_valid_date(d), v.valid) << v.date;
    }
    // The result is the first date minus the second, so swapping the arguments changes the sign.
    EXPECT_EQ(days_between("20190102", "20190101").days, 1);
    EXPECT_EQ(days_between("20190101", "20190102").days, -1);
    EXPECT_EQ(days_between("20190101", "20190102").status, 0);
    EXPECT_EQ(days_between("20200301", "20200228").days, 2);
    // The status tells which argument was refused, -1 for the first and -2 for the second. 31
    // December 1969 is a real day but is refused all the same, just like the impossible 20190230
    // below.
    EXPECT_EQ(days_between("19691231", "20190101").status, -1);
    EXPECT_EQ(days_between("20190101", "19691231").status, -2);
    EXPECT_EQ(days_between("20190230", "20190101").status, -1);
    EXPECT_EQ(today_text().size(), 8u);
}

// Sets TZ for one test and restores it.
class LondonTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had = tz != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (had) old = tz;
        setenv("TZ", "Europe/London", 1);
        // The C library need not notice a changed TZ by itself in localtime_r, so the zone is read
        // again here and once more after the restore.
        tzset();
    }
    void TearDown() override {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Keeps an unset TZ apart from one set to an empty text, since the two can mean different
    // zones when restored.
    bool had = false;
    std::string old;
};

TEST_F(LondonTime, DaysAcrossTheClockChangeAreWholeDays) {
    std::time_t summer = 1561982400;  // 2019-07-01 12:00 UTC
    struct tm t;
    localtime_r(&summer, &t);
    // An unknown zone name silently gives a clock without summer time. The day counts below would
    // then pass without testing the change, so the test stops here instead.
    ASSERT_EQ(t.tm_isdst, 1) << "the Europe/London zone is not installed";
    // The clocks went forward on 31 March 2019 and back on 27 October 2019.
    EXPECT_EQ(days_between("20190401", "20190331").days, 1);
    EXPECT_EQ(days_between("20190331", "20190330").days, 1);
    EXPECT_EQ(days_between("20191028", "20191027").days, 1);
    EXPECT_EQ(days_between("20190330", "20190401").days, -2);
}

TEST_F(LondonTime, DatedFilesChooseAcrossTheClockChange) {
    TempDir dir;
    fixture::write_standard(dir);
    // Each row holds a first day, a last day, a three-digit code, a four-letter depot code and a
    // name. The ranges touch without overlapping, so a date shifted by one hour into the day
    // before would pick the wrong row.
    dir.write("sscdepotex.dat", {"#sscdepotex.dat;", "2019010120190330123ABCDLONDON WINTER",
                                 "2019033120191026123EFGHLONDON SUMMER", "2019102720301231123IJKLLONDON AUTUMN"});
    // These rows carry a start date but no end. A row stays in force until a later start date for
    // the same selection code takes over.
    dir.write("twkdsafl.dat", {"twkdsafl.dat;V;B;D", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc",
                               "20190101;W;101;12345;WINTER;S;D", "20190331;S;102;12345;SUMMER;S;D"});
    RVDB_Handle* h = RVDB_Allocate();
    // 288 is 256 + 32, the operator depot and the downstream-access final label sets, loaded
    // together into one handle.
    ASSERT_EQ(RVDB_Load(h, 288, dir.path().c_str(), 0), 1) << h->error;
    char out[128];
    // The dates are the last and first days of neighbouring ranges, where an error of one day
    // shows.
    const std::pair<const char*, const char*> depot[] = {
        {"20190330", "ABCD"}, {"20190331", "EFGH"}, {"20191026", "EFGH"}, {"20191027", "IJKL"}};
    for (const auto& c : depot) {
        // Code 12 stores the collection date in the handle, and the code 11 lookup after it
        // answers for that date. The order of the two calls matters.
        ASSERT_EQ(RVDB_Lookup(h, 256, 12, c.first, "", out), 0);
        ASSERT_EQ(RVDB_Lookup(h, 256, 11, "123", "", out), 0) << c.first;
        EXPECT_STREQ(out, c.second) << c.first;
    }
    const std::pair<const char*, const char*> office[] = {{"20190330", "WINTER"}, {"20190331", "SUMMER"}};
    for (const auto& c : office) {
        ASSERT_EQ(RVDB_Lookup(h, 32, 200, c.first, "", out), 0);
        ASSERT_EQ(RVDB_Lookup(h, 32, 2, "12345", "", out), 0);
        EXPECT_STREQ(out, c.second) << c.first;
    }
    RVDB_Release(&h);
}

TEST(Reader, VersionRecordLinesAndPieces) {
    TempDir dir;
    std::vector<std::pair<int, std::string>> seen;
    // A names row is stored with a negative line number, so one pair records both the number and
    // the flag. Returning 1 lets the reader go on.
    LineHandler collect = [&](const std::string&, const std::string& line, bool isNames, int number) {
        seen.emplace_back(isNames ? -number : number, line);
        return 1;
    };
    std::string version, msg;
    dir.write("a.dat", {"#A.DAT;1;2;3   ", "names", "", "  ", "data;x  "}, true);
    // The expected start is given in lower case and still matches #A.DAT. The version text loses
    // the leading # and the trailing blanks but keeps its case.
    ASSERT_EQ(read_datafile(version, msg, dir.path(), "a.dat", collect, "#a.dat;"), 1);
    EXPECT_EQ(version, "A.DAT;1;2;3");
    EXPECT_EQ(msg, "");
    // Blank lines are skipped but counted; no CR reaches the handler.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(-2, std::string("names")));
    EXPECT_EQ(seen[1], std::make_pair(5, std::string("data;x  ")));

    // A line longer than 1022 characters arrives in pieces.
    seen.clear();
    // The version record of b.dat has nothing after the file name, and the earlier text has to
    // survive such a record.
    version = "kept";
    dir.write("b.dat", {"b.dat", std::string(1500, 'n'), "last"});
    ASSERT_EQ(read_datafile(version, msg, dir.path(), "b.dat", collect, "b.dat"), 1);
    EXPECT_EQ(version, "kept");
    ASSERT_EQ(seen.size(), 3u);
    // The 1500 characters come as 1023 and 477. Each piece takes a line number of its own, so
    // "last", the third line of the file, is reported as 4, and just the first piece counts as the
    // names row.
    EXPECT_EQ(seen[0].second.size(), 1023u);
    EXPECT_EQ(seen[1], std::make_pair(3, std::string(477, 'n')));
    EXPECT_EQ(seen[2].first, 4);

    // An empty file is not a file without rows.
    dir.write("c.dat", {});
    EXPECT_EQ(read_datafile(version, msg, dir.path(), "c.dat", collect, "c.dat"), 0);
    EXPECT_EQ(msg, "The version record is missing or wrong in 'c.dat'.");
    EXPECT_EQ(read_datafile(version, msg, dir.path(), "", collect, "c.dat"), 0);
    EXPECT_EQ(msg, "No filename given");
    // A handler's refusal stops the file without a reader message.
    LineHandler refuse = [](const std::string&, const std::string&, bool, int) { return 0; };
    EXPECT_EQ(read_datafile(version, msg, dir.path(), "a.dat", refuse, "#a.dat"), 0);
    // The message still held "No filename given" from the call before, so an empty text shows that
    // the reader clears it.
    EXPECT_EQ(msg, "");
}

// ------------------------------------------------------------------ DHL

const Lines kNames = {"*EffectiveFrom=01/01/2019", "*Version= DHL-7  ", "*Description=DHL test data",
                      "TM0001Aberdeen Terminal", "BR0001Aberdeen Branch", "", " comment"};

// A postcode row is a district filled to four characters, then six for the branch and six for the
// terminal. B1 stands before AB10, so lookups cannot rely on the order in the file. The effective
// date is accepted with slashes or backslashes.
void write_dhl(const TempDir& dir, bool crlf = false) {
    dir.write("dhlb20190101.txt", kNames, crlf);
    dir.write("dhlp20190101.txt",
              {"*EffectiveFrom=01\\01\\2019", "B1  BR0002TM0002", "AB10BR0001TM0001"}, crlf);
    dir.write("dhlp20190601.txt", {"*EffectiveFrom=01/06/2019", "AB10BR0009TM0009"}, crlf);
    // Names are matched with case: these are not carrier files.
    dir.write("DHLP20300101.txt", {"*EffectiveFrom=01/01/2000", "AB10XXXXXXYYYYYY"}, crlf);
    // Both files claim to be in force since 2000. If case were ignored, the failure case that
    // removes dhlp20190101.txt would find one of them and load.
    dir.write("dhlp20300101.TXT", {"*EffectiveFrom=01/01/2000", "AB10XXXXXXYYYYYY"}, crlf);
}

// The collection date picks the files at load time, so it has to be set before DHLDB_Load. Setting
// it later changes nothing until the next load.
int set_date(DHLDB& db, const char* date) {
    std::string out;
    return DHLDB_Lookup(db, 50, date, out);
}

// Folds status and text into one string, so that a single comparison covers both a hit and a miss.
std::string answer(DHLDB& db, int code, const char* arg) {
    std::string out;
    int st = DHLDB_Lookup(db, code, arg, out);
    return st == 0 ? out : "status " + std::to_string(st);
}

TEST(Dhl, ChoosesTheFileInForceByEffectiveDate) {
    for (bool crlf : {false, true}) {
        TempDir dir;
        write_dhl(dir, crlf);
        DHLDB db;
        ASSERT_EQ(set_date(db, "20190415"), 0);
        ASSERT_EQ(DHLDB_Load(db, dir.path()), 1) << db.error;
        EXPECT_EQ(db.postcodePath, dir.file("dhlp20190101.txt"));
        EXPECT_EQ(db.namePath, dir.file("dhlb20190101.txt"));
        EXPECT_EQ(db.version, "DHL-7");
        EXPECT_EQ(db.description, "DHL test data");
        // A full postcode is reduced to its district, and a short district such as B1 matches the
        // row filled with blanks.
        EXPECT_EQ(answer(db, 1, "AB10 1AB"), "BR0001");
        EXPECT_EQ(answer(db, 2, "B1"), "TM0002");
        EXPECT_EQ(answer(db, 1, "EH1"), "status 1");
        EXPECT_EQ(answer(db, 3, "BR0001"), "Aberdeen Branch");
        EXPECT_EQ(answer(db, 3, "TM0001"), "Aberdeen Terminal");
        // A name key needs its full six characters; a beginning of one is not a match.
        EXPECT_EQ(answer(db, 3, "TM000"), "status 1");
        // A new collection date makes the next load take the file then in force.
        ASSERT_EQ(set_date(db, "20190601"), 0);
        ASSERT_EQ(DHLDB_Load(db, dir.path()), 1) << db.error;
        EXPECT_EQ(db.postcodePath, dir.file("dhlp20190601.txt"));
        EXPECT_EQ(answer(db, 1, "AB10"), "BR0009");
        // A load replaces the table rather than adding to it, and the June file has no row for B1.
        EXPECT_EQ(answer(db, 1, "B1"), "status 1");
        ASSERT_EQ(set_date(db, "20181231"), 0);
        EXPECT_EQ(DHLDB_Load(db, dir.path()), 0);
        // Neither kind of file is in force on this date, and the message names dhlb, so the names
        // file is chosen first.
        EXPECT_EQ(db.error, "There are no 'dhlb' dhl files with a valid \"*EffectiveDate\".");
        // A failed load leaves empty tables and an empty version, not the data of the load before.
        EXPECT_EQ(answer(db, 1, "AB10"), "status 1");
        EXPECT_EQ(db.version, "");
    }
}

TEST(Dhl, LoadFailures) {
    struct Case {
        const char* file;
        Lines lines;  // empty: removed
        std::string error;  // "@" is the directory
    };
    // A name row needs at least 11 characters, six of key and five of name: "Aber" is refused and
    // "Aberd" passes. Record numbers count the header lines too, so the short row after three
    // headers is record 4.
    const Case cases[] = {
        {"dhlp20190101.txt", {}, "There are no 'dhlp' dhl files with a valid \"*EffectiveDate\"."},
        {"dhlb20190101.txt", {}, "There are no 'dhlb' files in '@'."},
        {"dhlp20190101.txt", {"AB10BR0001TM0001"}, "'@/dhlp20190101.txt' doesn't have an \"*EffectiveDate\" field"},
        {"dhlp20190101.txt", {"*EffectiveFrom=31/02/2019"},
         "The \"*EffectiveFrom\" date '31/02/2019' is not valid in '@/dhlp20190101.txt'"},
        {"dhlp20190101.txt", {"*EffectiveFrom=1/1/2019"},
         "The \"*EffectiveFrom\" date '1/1/2019' is not valid in '@/dhlp20190101.txt'"},
        {"dhlb20190101.txt", {"*EffectiveFrom=01/01/2019", "*Version=1", "*Description=D", "BR0001Aber"},
         "Error record 4 is too short in '@/dhlb20190101.txt'"},
        {"dhlb20190101.txt", {"*EffectiveFrom=01/01/2019", "*Version=1", "*Description=D", "BR0001Aberd"}, ""},
        {"dhlb20190101.txt", {"*EffectiveFrom=01/01/2019", "*Description=D"},
         "\"*Version=\" is not present in '@/dhlb20190101.txt'"},
        {"dhlp20190101.txt", {"*EffectiveFrom=01/01/2019", "AB10BR0001TM00"},
         "Error record 2 is too short in '@/dhlp20190101.txt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        // The complete set is written first and then one file is changed or removed, so each case
        // has a single cause.
        write_dhl(dir);
        if (c.lines.empty())
            dir.remove(c.file);
        else
            dir.write(c.file, c.lines);
        DHLDB db;
        ASSERT_EQ(set_date(db, "20190415"), 0);
        std::string expected = c.error;
        // The directory is known only at run time, so its path is put in for each mark before
        // comparing. An empty expected text stands for a load that succeeds.
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir.path());
        EXPECT_EQ(DHLDB_Load(db, dir.path()), expected.empty() ? 1 : 0);
        EXPECT_EQ(db.error, expected);
    }
    {
        // A FIFO among the carrier's files is refused, not waited on.
        TempDir dir;
        write_dhl(dir);
        dir.remove("dhlb20190101.txt");
        ASSERT_EQ(mkfifo(dir.file("dhlb20190101.txt").c_str(), 0600), 0);
        DHLDB db;
        ASSERT_EQ(set_date(db, "20190415"), 0);
        // Opening a FIFO for reading normally waits for a writer. If the load did that, the alarm
        // would end the process after 20 seconds instead of letting the test run hang.
        alarm(20);
        EXPECT_EQ(DHLDB_Load(db, dir.path()), 0);
        alarm(0);
        EXPECT_EQ(db.error, "Error opening '" + dir.file("dhlb20190101.txt") + "' - not a regular file");
    }
    DHLDB db;
    EXPECT_EQ(DHLDB_Load(db, "/nonexistent/dir"), 0);
    EXPECT_EQ(db.error, "Error whilst enumerating files in '/nonexistent/dir'");
}

TEST(Dhl, TablesGrowPastTheirFirstSize) {
    TempDir dir;
    Lines names = {"*EffectiveFrom=01/01/2019", "*Version=1", "*Description=D"};
    Lines postcodes = {"*EffectiveFrom=01/01/2019"};
    for (int i = 0; i < 5000; ++i) {
        char line[64];
        // Four digits serve as the district, so a row has the usual 16 characters. Row 4999 gets
        // branch 199, because 4999 - 16 * 300 = 199.
        std::snprintf(line, sizeof line, "%04dBR%04dTM%04d", i, i % 300, i % 300);
        postcodes.push_back(line);
    }
    // The names go in from the highest key to the lowest, so finding both ends of the list below
    // does not depend on file order.
    for (int i = 299; i >= 0; --i) {
        char line[64];
        std::snprintf(line, sizeof line, "BR%04dBranch %d", i, i);
        names.push_back(line);
    }
    // The names of these files hold no date. The date in force comes from the *EffectiveFrom line
    // inside.
    dir.write("dhlb1.txt", names);
    dir.write("dhlp1.txt", postcodes);
    DHLDB db;
    ASSERT_EQ(set_date(db, "20190415"), 0);
    ASSERT_EQ(DHLDB_Load(db, dir.path()), 1) << db.error;
    EXPECT_EQ(db.postcodes.size(), 5000u);
    EXPECT_EQ(answer(db, 1, "4999"), "BR0199");
    EXPECT_EQ(answer(db, 3, "BR0299"), "Branch 299");
    EXPECT_EQ(answer(db, 3, "BR0000"), "Branch 0");
}

TEST(Dhl, BranchAndTerminalOfASelectionCode) {
    TempDir dir;
    fixture::write_standard(dir);
    write_dhl(dir);
    RVDB_Handle* h = RVDB_Allocate();
    std::string bid, bname, tid, tname;
    // Needed databases are checked one at a time, and -1 with a message names the first that is
    // absent. A code that merely has no match gives 1.
    EXPECT_EQ(RVDB_GetDHLInfoFromSSC(h, "12345", 0, bid, bname, tid, tname), -1);
    EXPECT_STREQ(h->error, "RVDB_GetDHLInfoFromSSC - DSA final label database is not loaded.");
    EXPECT_EQ(RVDB_CheckDHLDB(h), -1);
    EXPECT_STREQ(h->error, "RVDB_CheckDHLDB - DSA final label database is not loaded.");
    ASSERT_EQ(RVDB_Load(h, 32, dir.path().c_str(), 0), 1);
    EXPECT_EQ(RVDB_GetDHLInfoFromSSC(h, "12345", 0, bid, bname, tid, tname), -1);
    EXPECT_STREQ(h->error, "RVDB_GetDHLInfoFromSSC - DHL database is not loaded.");
    ASSERT_EQ(RVDB_Load(h, 512, dir.path().c_str(), 0), 1);
    EXPECT_EQ(RVDB_CheckDHLDB(h), -1);
    EXPECT_STREQ(h->error, "RVDB_CheckDHLDB - DSAMSDB database is not loaded.");

    // The dates are set directly on the sub-databases, and the carrier files are loaded again, so
    // that both sides answer for April 2019 whatever day the test runs.
    ASSERT_EQ(set_date(*h->dhldb, "20190415"), 0);
    ASSERT_EQ(DHLDB_Load(*h->dhldb, dir.path()), 1);
    std::string out;
    ASSERT_EQ(DSAFLDB_Lookup(*h->dsafldb, 200, "20190415", nullptr, out), 0);
    // The code is read as 12300 and leads to an office, the office to its postcode, AB10 to branch
    // and terminal, and those two keys to their names.
    EXPECT_EQ(RVDB_GetDHLInfoFromSSC(h, "123", 0, bid, bname, tid, tname), 0) << h->error;
    EXPECT_EQ(bid, "BR0001");
    EXPECT_EQ(bname, "Aberdeen Branch");
    EXPECT_EQ(tid, "TM0001");
    EXPECT_EQ(tname, "Aberdeen Terminal");
    EXPECT_EQ(RVDB_GetDHLInfoFromSSC(h, "45600", 0, bid, bname, tid, tname), 1);
    EXPECT_STREQ(h->error, "RVDB_GetDHLInfoFromSSC - ssc (45600) did not match to an imc");
    // The second file's office 103 has a postcode the carrier does not serve.
    EXPECT_EQ(RVDB_GetDHLInfoFromSSC(h, "12345", 1, bid, bname, tid, tname), 1);
    EXPECT_STREQ(h->error, "RVDB_GetDHLInfoFromSSC - postcode (ZZ99) did not match to a branch");

    ASSERT_EQ(RVDB_Load(h, 4, dir.path().c_str(), 0), 1);
    // The first selection code of the list resolves; the second has no office.
    EXPECT_EQ(RVDB_CheckDHLDB(h), 1);
    EXPECT_STREQ(h->error, "RVDB_GetDHLInfoFromSSC - ssc (45600) did not match to an imc");
    RVDB_Release(&h);
}

}  // namespace
