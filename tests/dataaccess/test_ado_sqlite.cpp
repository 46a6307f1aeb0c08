// The ADO driver over ODBC with SQLite: tables of every field type the
// library maps, written and read back, the table list, and the failures.
#include <fstream>
#include <iterator>

#include "adotest.h"
#include "batchedwrites.h"
#include "bounded.h"
#include "civil.h"
#include "ownedtables.h"
#include "smalldisk.h"
#include "storedvalues.h"
#include "testutil.h"
#include "tests/sqlitereader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// One database file per test, through the DSN of the tests' odbc.ini.
struct SqliteDb : ScratchDir {
    std::string connect() const { return "DSN=QuorraLite;Database=" + file("t.db") + ";"; }
    // A table "sorted" of one record ('a', 'old') made; the connection text
    // with the driver's Timeout of `ms`.
    std::string withOldSorted(long ms) const {
        std::string text = connect() + "Timeout=" + std::to_string(ms) + ";";
        runSql(text, {"CREATE TABLE [sorted] ([ID] CHAR(8) PRIMARY KEY, [Name] VARCHAR(60))",
                      "INSERT INTO [sorted] VALUES ('a', 'old')"});
        return text;
    }
    // Runs Python's sqlite3 module on the file: `script` with `db` connected
    // (waiting on no lock) and `sys.argv[2]` the `arg`, committed after; its
    // exit status, with what it said in `said`.
    int byPython(const std::string &script, std::string &said, const std::string &arg = "") const {
        return runTool({"python3", "-c",
                        "import random, sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1], timeout=0)\n" + script + "db.commit()\n",
                        file("t.db"), arg},
                       std::string(), &said);
    }
    // The rows of a query as another reader of the file (Python's sqlite3
    // module) gives them, a line each: `row` a Python expression of `r`.
    std::string independently(const std::string &select, const std::string &row) const {
        std::string out;
        EXPECT_EQ(runTool({"python3", "-c",
                           "import sqlite3, sys\n"
                           "for r in sqlite3.connect(sys.argv[1]).execute(sys.argv[2]):\n"
                           "    print(" + row + ")",
                           file("t.db"), select},
                          std::string(), &out),
                  0);
        return out;
    }
};

} // namespace

TEST(AdoSqlite, EveryFieldTypeRoundTrips) {
    SqliteDb dir;
    // (SQLite reports a REAL column as a double.)
    const int types[] = {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_BYTE, DAT_FT_INT16, DAT_FT_INT32, DAT_FT_STRING,
                         DAT_FT_DOUBLE, DAT_FT_DOUBLE,  DAT_FT_DATE, DAT_FT_INT64, DAT_FT_STRING};
    roundTrip(dir.connect(), types, 10000);
}

TEST(AdoSqlite, AmountsAndDatesInTheLocalesForm) {
    SqliteDb dir;
    // (SQLite keeps a NUMERIC(10,2) of -3.50 as the number -3.5.)
    EXPECT_EQ(readAmounts(dir.connect()), (std::vector<std::string>{"1234.5|12.25|12/14/2026", "-0.75|-3.5|"}));
}

TEST(AdoSqlite, RealsReadWithEveryDigit) {
    SqliteDb dir;
    // SQLite keeps a NUMERIC value as a double when it has a fraction
    // (as an integer when it has none); its ODBC driver would hand every
    // double over with 15 digits.
    const std::vector<std::string> exact = {"12345.67",      "51.501234",          "-0.125",
                                            "0.1",           "1234567.890123456",  "36007000100.5",
                                            "0.0001",        "0.3333333333333333", "9007199254740992",
                                            "-2.5e-300"};
    EXPECT_EQ(readReals(dir.connect(), "DOUBLE", exact), realsExpected(exact));
    SqliteDb other;
    EXPECT_EQ(readReals(other.connect(), "REAL", {}), realsExpected({}));
}

// SQLite stores what it is given, whatever the column's type: a value its
// column's field cannot carry is told, never read as another; one written
// is refused, as PostgreSQL and MariaDB refuse it.
TEST(AdoSqlite, ValuesReadAsStoredOrTold) {
    SqliteDb dir;
    // A number beyond its column's field reads as its digits.
    readsAsStoredOrTells(dir.connect(), {{"INTEGER", "2147483647", "2147483647"},
                                         {"INTEGER", "2147483648", "2147483648"},
                                         {"INTEGER", "'abc'", nullptr},
                                         {"SMALLINT", "40000", "40000"},
                                         {"TINYINT", "-5", "-5"},
                                         {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
                                         // (kept by SQLite as a real)
                                         {"BIGINT", "9223372036854775808", "9.223372036854776e+18"},
                                         {"BIGINT", "1.5", "1.5"},
                                         {"BIGINT", "0.1", "0.1"},
                                         {"NUMERIC", "9007199254740993", "9007199254740993"},
                                         {"NUMERIC", "9223372036854775807", "9223372036854775807"},
                                         {"BOOLEAN", "-1", "-1"},
                                         {"BOOLEAN", "0", "0"},
                                         {"BOOLEAN", "'maybe'", nullptr},
                                         {"TIME", "'24:00:00'", "24:00:00"},
                                         {"TIME", "'12:00:00.5'", "12:00:00.5"},
                                         {"TIME", "'bad'", nullptr},
                                         {"TIMESTAMP", "'2024-06-30 12:00:00+05:00'", "2024-06-30 12:00:00+05:00"},
                                         {"TIMESTAMP", "'2024-06-30 12:00:00.5'", "2024-06-30 12:00:00.5"},
                                         {"BLOB", "x'610062'", "97,0,98"},
                                         {"DATE", "'not a date'", nullptr},
                                         {"DATE", "'2026-02-30'", nullptr},
                                         {"DOUBLE", "'abc'", nullptr},
                                         {"DOUBLE", "'NaN'", nullptr},
                                         {"DOUBLE", "9e999", nullptr},
                                         {"NUMERIC", "'abc'", nullptr}});
    refusedWhenWritten(dir.connect(), {{DAT_FT_DOUBLE, "abc"},
                                       {DAT_FT_DOUBLE, "nan"},
                                       {DAT_FT_DOUBLE, "-inf"},
                                       {DAT_FT_INT32, "2147483648"},
                                       {DAT_FT_INT32, "1.5"},
                                       {DAT_FT_DATE, "0000-12-31"},
                                       {DAT_FT_DATE, "12/31/0000"},
                                       {DAT_FT_INT64, "9223372036854775808"}});
}

// Every byte of a text, a NUL among them; a real exactly, whatever type
// its column was declared with; a time of day, midnight too.
TEST(AdoSqlite, ValuesOfEveryDeclaredTypeReadExactly) {
    SqliteDb dir;
    const std::string nul("a\0b", 3);
    std::vector<ExactCase> cases = {{"TEXT", "CAST(x'610062' AS TEXT)", nul},
                                    {"VARCHAR(10)", "CAST(x'610062' AS TEXT)", nul},
                                    {"", "CAST(x'610062' AS TEXT)", nul},
                                    {"TEXT", "CAST(x'01' AS TEXT)", "\x01"},
                                    {"TIME", "'00:00:00'", "00:00:00"},
                                    {"TIME", "'00:00:01'", "00:00:01"}};
    for (const char *type : {"REAL", "NUMERIC", "DECIMAL(10,2)", "", "UNSIGNED BIG INT", "MONEY", "DOUBLE"}) {
        cases.push_back({type, "18446744073709551616.0", "1.8446744073709552e+19"});
        cases.push_back({type, "123456789.123456789", "123456789.12345679"});
        cases.push_back({type, "0.1", "0.1"});
    }
    EXPECT_EQ(valuesReadExactly(dir.connect(), cases), std::vector<std::string>{});
}

// Every unreadable value is told, not only a field's first; a column of
// no declared type reads each row's value as stored, texts after numbers.
TEST(AdoSqlite, EveryUnreadableValueIsTold) {
    SqliteDb dir;
    eachUnreadableValueTold(dir.connect(), "INTEGER", "'abc'", 9);
    runSql(dir.connect(), {"CREATE TABLE [Loose] ([K] INTEGER PRIMARY KEY, [V])",
                           "INSERT INTO [Loose] VALUES (1, 5)", "INSERT INTO [Loose] VALUES (2, 't')",
                           "INSERT INTO [Loose] VALUES (3, 'hello')", "INSERT INTO [Loose] VALUES (4, 2.5)"});
    AdoDb d(dir.connect());
    ASSERT_EQ(d.openTable("Loose", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> read;
    while (DAT_ReadRecord(d.h) == 1)
        read.push_back(d.value(2));
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(read, (std::vector<std::string>{"5", "t", "hello", "2.5"}));
}

// Every field type's extremes read back as written, through the library
// and through another reader of the file; a Byte beyond 0 to 255 is
// refused as on every engine.
TEST(AdoSqlite, FieldsReadBackAsWritten) {
    SqliteDb dir;
    EXPECT_EQ(extremesWrittenAndRead(dir.connect()), kExtremesRead);
    EXPECT_EQ(dir.independently("SELECT K, B, Y, S, I, L FROM Extremes ORDER BY K", "'|'.join(map(str, r))"),
              "k1|0|0|-32768|-2147483648|-9223372036854775808\n"
              "k2|1|255|32767|2147483647|9223372036854775807\n"
              "k3|1|128|-1|-1|-1\nk4|1|200|0|0|0\nk5|1|1|1|1|1\nk6|0|127|2|2|2\n"
              "k7|1|3|3|3|3\nk8|0|4|4|4|4\n");
    refusedWhenWritten(dir.connect(), {{DAT_FT_BYTE, "256"}, {DAT_FT_BYTE, "-1"}});
}

// A date or time that would lose part of itself is refused, naming its
// column, as on every engine; SQLite keeps a fraction of a second as sent.
TEST(AdoSqlite, DatesThatWouldLosePartOfThemselvesAreRefused) {
    SqliteDb dir;
    EXPECT_EQ(storedAsSentOrRefused(dir.connect(), {{"DATE", "2024-01-02 13:00", true},
                                                    {"DATE", "2024-01-02", false, "01/02/2024"},
                                                    {"TIME", "2024-01-02 13:00", true},
                                                    {"TIMESTAMP", "2024-01-02 10:00:00.5", false}}),
              std::vector<std::string>{});
}

// A part of a date or time is digits alone: a sign, a hexadecimal number or
// an exponent in one is refused naming the column, never read as another
// time ("-1:00" as 23:00 the day before).
TEST(AdoSqlite, ADatesPartsAreDigitsAlone) {
    SqliteDb dir;
    std::vector<SentCase> cases;
    for (const char *text : {"2023-12-25 -1:00", "2023-12-25 1:-5", "2023-12-25 10:00:-1", "2023-12-25 10:00:0x10",
                             "2023-12-25 10:00:5e1", "2023-12-25T-5:00", "2023--1-25", "+2023-12-25 10:00"})
        cases.push_back({"TIMESTAMP", text, true});
    cases.push_back({"TIMESTAMP", "2023-12-25T10:05", false, "12/25/2023 10:05:00"});
    // (the refusal names the column at the end of its line)
    for (const std::string &wrong : storedAsSentOrRefused(dir.connect(), cases))
        EXPECT_NE(wrong.find(": refused as 10 [ODBC] invalid date value for column V\n"), std::string::npos) << wrong;
}

// Every double written reads back bit for bit, through the library and
// through another reader of the file (Python's sqlite3 module).
TEST(AdoSqlite, RealsAreExactBothWays) {
    SqliteDb dir;
    std::vector<double> values = someDoubles(3000);
    std::vector<double> read = realsWrittenAndRead(dir.connect(), values);
    EXPECT_EQ(realsDiffering(values, read), std::vector<std::string>{});
    std::string stored = dir.independently("SELECT K, D FROM Reals", "r[0], r[1].hex()");
    std::vector<double> independent(values.size(), 0.0);
    std::istringstream lines(stored);
    size_t k = 0;
    for (std::string hex; lines >> k >> hex;)
        if (k < independent.size())
            independent[k] = std::strtod(hex.c_str(), nullptr);
    EXPECT_EQ(realsDiffering(values, independent), std::vector<std::string>{});
}

namespace {

// A table "T" of a key and a 5-character name, with the given records.
void makeTable(AdoDb &d, const char *table, const std::vector<std::pair<std::string, std::string>> &rows) {
    ASSERT_EQ(d.openTable(table, "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("K", DAT_FT_STRING, 6, 0x0C00);
    d.define("Name", DAT_FT_STRING, 5);
    for (auto &r : rows) {
        d.set(1, r.first);
        d.set(2, r.second);
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1);
}

std::vector<std::string> column(AdoDb &d, const char *table, int n) {
    std::vector<std::string> out;
    EXPECT_EQ(d.openTable(table, "RS"), 1) << DAT_GetStatusMessage(d.h);
    while (DAT_ReadRecord(d.h))
        out.push_back(d.value(n));
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
    DAT_CloseTable(d.h);
    return out;
}

} // namespace

TEST(AdoSqlite, TablesAreListedCheckedAndReplaced) {
    SqliteDb dir;
    {
        AdoDb d(dir.connect());
        EXPECT_TRUE(d.tables().empty());
        makeTable(d, "Alpha", {{"a1", "x"}, {"a2", "y"}});
        makeTable(d, "Beta", {{"b1", "z"}});
    }
    AdoDb d(dir.connect());
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(DAT_CheckTableExists(d.h, "alpha"), 1);
    EXPECT_EQ(DAT_CheckTableExists(d.h, "Gamma"), 0);
    EXPECT_EQ(DAT_CheckDatabaseExists(d.h), 1);
    // Opening for writing replaces the table; the other stays.
    makeTable(d, "Alpha", {{"n1", "new"}});
    EXPECT_EQ(column(d, "Alpha", 2), std::vector<std::string>{"new"});
    EXPECT_EQ(column(d, "Beta", 1), std::vector<std::string>{"b1"});
    // Appending adds at the end.
    ASSERT_EQ(d.openTable("Beta", "AS"), 1);
    d.set(1, "b2");
    d.set(2, "w");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    EXPECT_EQ(column(d, "Beta", 1), (std::vector<std::string>{"b1", "b2"}));
}

// A table replaced inside a transaction stays as it was until the
// transaction is committed.
TEST(AdoSqlite, ReplacementIsKeptOnlyWhenCommitted) {
    const struct {
        const char *end;
        std::vector<std::string> names;
    } cases[] = {{"Commit", {"new1", "new2"}}, {"Rollback", {"old"}}, {nullptr, {"old"}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.end ? c.end : "closed");
        SqliteDb dir;
        EXPECT_EQ(namesAfterReplacement(dir.connect(), c.end, false), c.names);
    }
}

TEST(AdoSqlite, RandomAccessMovesAndCounts) {
    SqliteDb dir;
    AdoDb d(dir.connect());
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 1; i <= 10; ++i)
        rows.push_back({"r" + std::to_string(i), std::to_string(i)});
    makeTable(d, "T", rows);
    ASSERT_EQ(d.openTable("T", "RR"), 1);
    int32_t count = -1;
    EXPECT_EQ(DAT_ObtainTrueRecordCount(d.h, &count), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 0);
    EXPECT_EQ(count, 10);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(2), "3");
    char pct[8];
    ASSERT_EQ(DAT_GetProperty(d.h, "PercentDone", pct, sizeof pct, 0), 1);
    EXPECT_STREQ(pct, "300");
    ASSERT_EQ(DAT_MoveToRecord(d.h, 8), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 8);
    EXPECT_EQ(d.value(2), "8");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(2), "9");
    ASSERT_EQ(DAT_MoveToRecord(d.h, 2), 1); // backward
    EXPECT_EQ(d.value(2), "2");
    ASSERT_EQ(DAT_MoveToRecord(d.h, DAT_MOVE_LAST), 1);
    EXPECT_EQ(DAT_GetRecordNumber(d.h), 10);
    EXPECT_EQ(d.value(2), "10");
    ASSERT_EQ(DAT_GetProperty(d.h, "PercentDone", pct, sizeof pct, 0), 1);
    EXPECT_STREQ(pct, "999");
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
    EXPECT_EQ(DAT_IsEOF(d.h), 1);
    ASSERT_EQ(DAT_MoveToRecord(d.h, DAT_MOVE_FIRST), 1);
    EXPECT_EQ(d.value(2), "1");
    EXPECT_EQ(DAT_MoveToRecord(d.h, DAT_MOVE_PREV), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
    EXPECT_EQ(DAT_IsBOF(d.h), 1);
}

TEST(AdoSqlite, FailuresGiveTheirStatuses) {
    SqliteDb dir;
    AdoDb d(dir.connect());
    makeTable(d, "T", {{"k1", "one"}});

    // A duplicate key: the engine refuses it, the provider's error is shown.
    ASSERT_EQ(d.openTable("T", "AS"), 1);
    d.set(1, "k1");
    d.set(2, "dup");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    EXPECT_TRUE(DAT_GetFullStatus(d.h) & DAT_SF_ADO);
    EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "source:'Microsoft OLE DB Provider for ODBC Drivers'"), nullptr)
        << DAT_GetStatusMessage(d.h);
    EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "UNIQUE"), nullptr) << DAT_GetStatusMessage(d.h);

    // A text longer than its field is cut and written, with a warning.
    d.set(1, "k2");
    d.set(2, "ABCDEFGH");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 1005);
    EXPECT_LT(DAT_GetFullStatus(d.h), 0);
    flddesc bad{};
    ASSERT_EQ(DAT_GetFieldInError(d.h, &bad), 1);
    EXPECT_STREQ(bad.name, "Name");
    DAT_CloseTable(d.h);
    EXPECT_EQ(column(d, "T", 2), (std::vector<std::string>{"one", "ABCDE"}));

    // A table that is not there is not opened for reading.
    EXPECT_EQ(d.openTable("Missing", "RS"), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 3);
    EXPECT_NE(strstr(DAT_GetStatusMessage(d.h), "Missing"), nullptr) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);

    // New tables: a key is required, and every field needs a column type.
    ASSERT_EQ(d.openTable("NoKey", "WS"), 1);
    d.define("A", DAT_FT_STRING, 5);
    d.set(1, "x");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 25);
    DAT_CloseTable(d.h);
    ASSERT_EQ(d.openTable("Memo", "WS"), 1);
    d.define("K", DAT_FT_STRING, 5, 0x0C00);
    d.define("M", DAT_FT_MEMO, 0);
    d.set(1, "x");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 21);
    ASSERT_EQ(DAT_GetFieldInError(d.h, &bad), 1);
    EXPECT_STREQ(bad.name, "M");
    DAT_CloseTable(d.h);
    // Number fields never given a value are stored as no value (NULL),
    // and so is an empty text in one.
    ASSERT_EQ(d.openTable("Num", "WS"), 1);
    d.define("K", DAT_FT_STRING, 5, 0x0C00);
    d.define("D", DAT_FT_DOUBLE, 8);
    d.define("I", DAT_FT_INT32, 4);
    d.define("B", DAT_FT_BOOLEAN, 1);
    d.set(1, "x");
    EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    d.set(1, "y");
    d.set(2, "");
    d.set(3, "");
    EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    EXPECT_EQ(d.openTable("Num", "RS"), 1);
    for (const char *key : {"x", "y"}) {
        ASSERT_EQ(DAT_ReadRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.value(1).substr(0, 1) + "|" + d.value(2) + "|" + d.value(3) + "|" + d.value(4),
                  std::string(key) + "|||");
    }
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
    DAT_CloseTable(d.h);
    // A text that is no date.
    ASSERT_EQ(d.openTable("When", "WS"), 1);
    d.define("K", DAT_FT_STRING, 5, 0x0C00);
    d.define("D", DAT_FT_DATE, 19);
    d.set(1, "x");
    d.set(2, "31/02/2020");
    EXPECT_EQ(DAT_WriteRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    ASSERT_EQ(DAT_GetFieldInError(d.h, &bad), 1);
    EXPECT_STREQ(bad.name, "D");
}

TEST(AdoSqlite, HostileNamesAreStoredAsNames) {
    SqliteDb dir;
    AdoDb d(dir.connect());
    makeTable(d, "t", {{"keep", "me"}});
    const char *evil = "a\"; DROP TABLE t; --";
    ASSERT_EQ(d.openTable(evil, "WS"), 1);
    d.define("K", DAT_FT_STRING, 6, 0x0C00);
    d.define(evil, DAT_FT_STRING, 40);
    d.set(1, "k");
    d.set(2, "'); DELETE FROM t; --");
    ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    DAT_CloseTable(d.h);
    DAT_CloseDatabase(d.h);
    ASSERT_EQ(DAT_OpenDatabase(d.h), 1);
    EXPECT_EQ(d.tables(), (std::vector<std::string>{"t", evil})); // in the order they were made
    EXPECT_EQ(column(d, evil, 2), std::vector<std::string>{"'); DELETE FROM t; --"});
    ASSERT_EQ(d.openTable(evil, "RS"), 1);
    EXPECT_STREQ(d.info(2).name, evil);
    DAT_CloseTable(d.h);
    EXPECT_EQ(column(d, "t", 1), std::vector<std::string>{"keep"});
}

namespace {

std::string g_chosen;
std::vector<std::string> g_offered;

int choose(const char *const *names, const char *const *, int count, const char *, char *chosen, int size) {
    g_offered.assign(names, names + count);
    if (g_chosen.empty())
        return 0; // the user pressed Cancel
    snprintf(chosen, (size_t)size, "%s", g_chosen.c_str());
    return 1;
}

} // namespace

TEST(AdoSqlite, AskingForTheDataSource) {
    SqliteDb dir;
    {
        AdoDb d(dir.connect());
        makeTable(d, "T", {{"k", "v"}});
    }
    // Unattended (no one to ask): refused as a cancel.
    AdoDb d("ODBC;", false);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 22);
    EXPECT_STREQ(DAT_GetStatusMessage(d.h), "The User cancelled the operation");
    DATUTIL_SetPromptHook(choose);
    g_chosen.clear();
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 22);
    EXPECT_EQ(g_offered, std::vector<std::string>{"QuorraLite"});
    g_chosen = dir.connect();
    EXPECT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.tables(), std::vector<std::string>{"T"});
    DATUTIL_SetPromptHook(nullptr);
    // A connection as a setup file keeps it, "ODBC;" first, asks nothing.
    AdoDb kept("ODBC;" + dir.connect());
    EXPECT_EQ(kept.tables(), std::vector<std::string>{"T"});
}

// A data source added to odbc.ini while the program runs is opened at the
// next attempt and offered when the user is asked, though the driver manager
// keeps what it first read of the file; a source defined nowhere is refused
// naming it and the files looked in.
TEST(AdoSqlite, DataSourceAddedWhileRunningIsFound) {
    SqliteDb dir;
    {
        AdoDb d(dir.connect());
        makeTable(d, "T", {{"k", "v"}});
    }
    std::string ini = odbcSetup() + "/odbc.ini";
    std::string before;
    {
        std::ifstream in(ini);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    DATUTIL_SetPromptHook(choose);
    g_chosen.clear();
    AdoDb asked("ODBC;", false);
    EXPECT_EQ(DAT_OpenDatabase(asked.h), 0);
    EXPECT_EQ(g_offered, std::vector<std::string>{"QuorraLite"});

    AdoDb late("DSN=QuorraLate", false);
    EXPECT_EQ(DAT_OpenDatabase(late.h), 0);
    std::string why = DAT_GetStatusMessage(late.h);
    EXPECT_NE(why.find("Data source name not found"), std::string::npos) << why;
    EXPECT_NE(why.find("the data source 'QuorraLate' is not defined in " + ini), std::string::npos) << why;

    std::ofstream(ini, std::ios::app) << "\n[QuorraLate]\nDescription=Added late\nDriver=QuorraSQLite\nDatabase="
                                      << dir.file("t.db") << "\n";
    EXPECT_EQ(DAT_OpenDatabase(late.h), 1) << DAT_GetStatusMessage(late.h);
    EXPECT_EQ(late.tables(), std::vector<std::string>{"T"});
    EXPECT_EQ(DAT_OpenDatabase(asked.h), 0);
    EXPECT_EQ(g_offered, (std::vector<std::string>{"QuorraLite", "QuorraLate"}));
    DATUTIL_SetPromptHook(nullptr);
    std::ofstream(ini, std::ios::trunc) << before;
}

// The ODBC drivers (and the libraries they load) keep allocations from
// their connections until the process ends; a sanitizer build skips those.
// Their stacks pass through code unloaded by then, which only the slow
// unwinder follows back to the driver.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libsqlite3odbc.so\nleak:psqlodbcw.so\nleak:libodbc.so\nleak:libcom_err.so\nleak:libkrb5.so\n"
           "leak:libgssapi_krb5.so\nleak:libpq.so\n";
}

TEST(AdoSqlite, RecordsReadByNumberInAnyOrder) {
    SqliteDb dir;
    readsByNumberInAnyOrder(dir.connect(), 3000, 1500);
}

// The engine's own tables (of a key that counts up, of statistics) are not
// the data source's.
TEST(AdoSqlite, EnginesOwnTablesAreNotListed) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [Auto] ([K] INTEGER PRIMARY KEY AUTOINCREMENT, [V] TEXT)",
                           "INSERT INTO [Auto] ([V]) VALUES ('a')", "CREATE INDEX [AutoV] ON [Auto] ([V])", "ANALYZE"});
    AdoDb d(dir.connect());
    EXPECT_EQ(d.tables(), std::vector<std::string>{"Auto"});
    EXPECT_EQ(DAT_CheckTableExists(d.h, "sqlite_sequence"), 0);
}

TEST(AdoSqlite, EveryByteAndDateRoundTrips) {
    SqliteDb dir;
    EXPECT_EQ(edgesRoundTrip(dir.connect()), edgesExpected());
    EXPECT_EQ(wideTextsRoundTrip(dir.connect(), "VARCHAR(40)"), kWideTexts);
}

// Names in the letters of the code page are stored in UTF-8, as other
// tools read them, and read back in the code page.
TEST(AdoSqlite, NamesInTheCodePagesLetters) {
    SqliteDb dir;
    EXPECT_EQ(letterNamesRoundTrip(dir.connect()), letterNamesExpected());
    // Beside the program's own record of the runs (a table of its own).
    EXPECT_EQ(queryColumn(dir.connect(), "SELECT hex(name) FROM sqlite_master WHERE type = 'table' AND name != "
                                         "'quorra$runs'"),
              std::vector<std::string>{"54C3A0626CC3A920C398"});
    EXPECT_EQ(queryColumn(dir.connect(), "SELECT hex(p.name) FROM sqlite_master m, pragma_table_info(m.name) p "
                                         "WHERE m.type = 'table' AND m.name != 'quorra$runs'"),
              (std::vector<std::string>{"4BC3A9", "4E616D65C398"}));
}

namespace {

// A run ended by a wait on SQLite's `table` that ran out: its failure `said`
// and the one note told say so.
void expectOutwaited(const std::string &said, const std::string &table) {
    EXPECT_NE(said.find("Another session of the data source held the table '" + table +
                        "' for longer than the data source's Timeout: the run ends, and the table is as it was."),
              std::string::npos)
        << said;
    const std::vector<std::string> &notes = ToldNotes::notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(std::regex_match(notes[0], std::regex("The run waited [0-9]+ s for another session of the data "
                                                      "source, which held the table '" + table +
                                                      "', as long as the data source's Timeout allows\\.")))
        << notes[0];
}

} // namespace

// Another session of the file holds the table: a writer, which holds off
// the run's first change, or a reader in an open transaction, which holds
// off its commit. The run waits no longer than the data source's Timeout
// and ends naming the table, as it was; the trace tells what it waited on.
// A commit held off is taken back at once, so that the source, asked on a
// session of its own, answers that it did not go through (and the run's
// files are put back).
TEST(AdoSqlite, AWaitOnAnotherSessionIsToldAndBounded) {
    for (const char *hold : {"INSERT INTO Held VALUES ('b', 'other')", "SELECT * FROM Held"}) {
        SCOPED_TRACE(hold);
        SqliteDb dir;
        const std::string connect = dir.connect() + "Timeout=500;";
        runSql(connect, {"CREATE TABLE [Held] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                         "INSERT INTO [Held] VALUES ('a', 'old')"});
        std::string question;
        {
            ToldNotes told;
            Holder holder(connect, {hold});
            auto [said, took] = replaceWhileHeld(connect, "Held", 60, &question);
            EXPECT_LT(took, 10);
            expectOutwaited(said, "Held");
            // (Only the reader lets the run come as far as its commit.)
            EXPECT_EQ(question.empty(), hold[0] == 'I');
            if (!question.empty()) {
                auto start = std::chrono::steady_clock::now();
                char why[2048] = "";
                EXPECT_EQ(DATUTIL_CommitWentThrough(question.c_str(), why, sizeof why), 0) << why;
                EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1);
            }
        }
        EXPECT_EQ(queryColumn(connect, "SELECT Name FROM Held"), std::vector<std::string>{"old"});
        EXPECT_EQ(replaceWhileHeld(connect, "Held", 60).first, "");
        EXPECT_EQ(queryColumn(connect, "SELECT Name FROM Held"), std::vector<std::string>{"new"});
    }
}

// Two runs replacing one table: the second, in another process or in this
// one, naming the table in any case, is refused at once, naming it, and
// changes nothing; the first waits on none of them (their transactions
// still open) and commits at once.
TEST(AdoSqlite, ASecondRunIntoATableIsRefusedAtOnce) {
    SqliteDb dir;
    const std::string connect = dir.connect() + "Timeout=20000;";
    runSql(connect, {"CREATE TABLE [Mail] ([K] CHAR(8) PRIMARY KEY, [Name] VARCHAR(20))",
                     "INSERT INTO [Mail] VALUES ('a', 'old')"});
    // go: the first is among its records; done: the others have tried.
    int go[2], done[2], took[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(took), 0);
    odbcSetup();
    pid_t first = fork();
    if (first == 0) {
        AdoDb d(connect);
        if (DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable("Mail", "WS") != 1)
            _exit(3);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("Name", DAT_FT_STRING, 20);
        for (int i = 0; i < 20; ++i) {
            d.set(1, "k" + std::to_string(i));
            d.set(2, "first" + std::to_string(i));
            if (DAT_WriteRecord(d.h) != 1)
                _exit(4);
        }
        char c;
        if (write(go[1], "g", 1) != 1 || read(done[0], &c, 1) != 1)
            _exit(5);
        auto start = std::chrono::steady_clock::now();
        bool committed = DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
        std::string secs =
            std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        _exit(write(took[1], secs.data(), secs.size()) == (ssize_t)secs.size() && committed ? 0 : 6);
    }
    close(go[1]);
    close(done[0]);
    close(took[1]);
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    std::vector<std::unique_ptr<AdoDb>> refused;
    for (const char *name : {"Mail", "MAIL"})
        for (const char *mode : {"WS", "WR"}) {
            SCOPED_TRACE(std::string(name) + " " + mode);
            refused.push_back(std::make_unique<AdoDb>(connect));
            AdoDb &second = *refused.back();
            ASSERT_EQ(DAT_SetProperty(second.h, "Transaction", "Begin", 0), 1);
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(second.openTable(name, mode), 0);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2);
            EXPECT_EQ(DAT_GetStatus(second.h), 27);
            EXPECT_EQ(std::string(DAT_GetStatusMessage(second.h))
                          .find("The table '" + std::string(name) + "' is being written by another run at this "
                                "moment: it is not written until that run has ended"),
                      0u)
                << DAT_GetStatusMessage(second.h);
        }
    EXPECT_EQ(write(done[1], "d", 1), 1);
    char secs[64] = "";
    EXPECT_GT(read(took[0], secs, sizeof secs - 1), 0);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(atof(secs), 2);
    refused.clear();
    for (int fd : {go[0], done[1], took[0]})
        close(fd);
    std::vector<std::string> names = queryColumn(connect, "SELECT Name FROM Mail ORDER BY K");
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names[0], "first0");
    // Once the first has ended, the next goes through.
    EXPECT_EQ(replaceWhileHeld(connect, "Mail", 60).first, "");
}

// A table named in another case than the one the data source holds is
// that table: it is replaced, not made beside it.
TEST(AdoSqlite, ATableNamedInAnotherCaseIsReplaced) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [big] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                           "INSERT INTO [big] VALUES ('a', 'old')"});
    EXPECT_EQ(replaceWhileHeld(dir.connect(), "BIG", 60).first, "");
    EXPECT_EQ(queryColumn(dir.connect(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name != "
                                         "'quorra$runs'"),
              std::vector<std::string>{"BIG"});
    EXPECT_EQ(queryColumn(dir.connect(), "SELECT Name FROM big"), std::vector<std::string>{"new"});
}

// A text with characters the code page has no letter for reads with '?'
// in their places, and is told: a warning naming the field and the
// record (once, however often the record is read), and at the close the
// number of such records.
TEST(AdoSqlite, CharactersBeyondTheCodePageAreTold) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [People] ([K] VARCHAR(4) PRIMARY KEY, [Name] VARCHAR(20))",
                           "INSERT INTO [People] VALUES ('a', 'Plain \xd8')"});
    queryColumn(dir.connect(), "INSERT INTO People VALUES ('b', 'E\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\x98')");
    ToldNotes told;
    AdoDb d(dir.connect());
    ASSERT_EQ(d.openTable("People", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(2), "Plain \xd8");
    DAT_ReadRecord(d.h);
    EXPECT_LT(DAT_GetFullStatus(d.h), 0);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h))
                  .find("The value of field 'Name' in record 2 holds 2 characters that Windows-1252 has no letter "
                        "for; they are read as '?'."),
              std::string::npos)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.value(2), "E? ? \xd8");
    EXPECT_EQ(DAT_MoveToRecord(d.h, 2), 1); // read again: told once
    EXPECT_EQ(d.value(2), "E? ? \xd8");
    EXPECT_EQ(DAT_CloseTable(d.h), 1);
    EXPECT_EQ(told.notes(), std::vector<std::string>{"1 record read from the table 'People' held characters that "
                                                     "Windows-1252 has no letter for: they were read as '?'."});
}

// A database file its user may not write is refused as on the server
// engines: the engine's text first, then what is missing. (Run as root,
// the write is tried by a child of an unprivileged user, since
// permissions do not bind root.)
TEST(AdoSqlite, AFileItsUserMayNotWriteIsNamed) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [Owned] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                           "INSERT INTO [Owned] VALUES ('a', 'old')"});
    bool root = geteuid() == 0;
    chmod(dir.path.c_str(), root ? 0755 : 0555);
    chmod(dir.file("t.db").c_str(), root ? 0644 : 0444);
    auto attempt = [&] {
        std::pair<int, std::string> said = refusal(dir.connect(), "Owned", "AS", false);
        return std::to_string(said.first) + "\n" + said.second;
    };
    std::string said;
    if (!root) {
        said = attempt();
    } else {
        EXPECT_EQ(RunInChild([&] { return setgid(65534) == 0 && setuid(65534) == 0 ? attempt() : std::string(); },
                             said),
                  0);
    }
    chmod(dir.path.c_str(), 0700);
    size_t line = said.find('\n');
    ASSERT_NE(line, std::string::npos) << said;
    expectRightNamed({std::stoi(said.substr(0, line)), said.substr(line + 1)}, "readonly database",
                     "may not write the database file '" + dir.file("t.db") +
                         "': writing needs write permission on the file and on its folder");
    EXPECT_EQ(queryColumn(dir.connect(), "SELECT Name FROM Owned"), std::vector<std::string>{"old"});
}

// A run killed around its data source's commit: the next program in its
// folder leaves the file and the table from one run, replaced or appended
// to. While the source cannot say (its database moved away, so the driver
// opens an empty one) the killed run's files and journal stay as they are,
// and the next program once the source is back ends the commit.
TEST(AdoSqlite, AKilledRunsFilesAndTableAreFromOneRun) {
    SqliteDb db;
    filesAndTableFromOneRun(db.connect(), "Sorted");
    filesAndTableFromOneRun(db.connect(), "Added", true);

    // The journal names the source without its password.
    ScratchDir dir;
    std::string file = dir.write("DEMO.zep", "old");
    runKilledAt(db.connect() + "PWD={hush;hush};", "Sorted", false, file, "newer", KilledAt::AFTER_SOURCE);
    ASSERT_EQ(std::rename(db.file("t.db").c_str(), db.file("away.db").c_str()), 0);
    std::vector<std::string> notes = RecoverLeftCommits(file);
    ASSERT_EQ(notes.size(), 1u);
    int journals = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        if (HasCommitJournal(e.path().string())) {
            ++journals;
            std::string journal = fileText(e.path().string() + "/#quorra-journal");
            EXPECT_EQ(journal.find("hush"), std::string::npos);
            EXPECT_EQ(journal.find("6875736"), std::string::npos); // nor in hexadecimal
        }
    EXPECT_EQ(journals, 1);
    EXPECT_NE(notes[0].find("whether that commit went through cannot be told now: the table 'Sorted' of the data "
                            "source 'DSN=QuorraLite;Database=" + db.file("t.db") + ";' holds neither"),
              std::string::npos)
        << notes[0];
    EXPECT_TRUE(journalLeftIn(dir.path.string()));
    EXPECT_EQ(fileText(file), "newer");
    ASSERT_EQ(std::rename(db.file("away.db").c_str(), db.file("t.db").c_str()), 0);
    notes = RecoverLeftCommits(file);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("its commit was finished now"), std::string::npos) << notes[0];
    EXPECT_FALSE(journalLeftIn(dir.path.string()));
    EXPECT_EQ(fileText(file), "newer");
    EXPECT_EQ(queryColumn(db.connect(), "SELECT Name FROM Sorted"), std::vector<std::string>{"newer"});
}

// A run's records go several at a time: each arrives once and exactly,
// a refused one is told with its number and keeps the old table, and so
// does a transaction ended with records on their way.
TEST(AdoSqlite, BatchedRecords) {
    SqliteDb dir;
    batchedRecordsArriveExactly(dir.connect());
    batchedNullsAndALastRecordAlone(dir.connect());
    batchedRefusalIsToldAndKeepsTheOldTable(dir.connect(), "UNIQUE constraint failed");
    batchedWritesEndedMidwayKeepTheOldTable(dir.connect());
}

namespace {

// Writes "sorted" anew inside a batched transaction, as a run writes its
// output: `n` records of a key and a name ("<name> <i>"), then the close
// and the commit. The first failure's status text; "" when all went
// through. `wide`: eight such texts of 250 characters instead of the name,
// about 2 KB a record. `written` counts the records written so far, for
// another thread.
std::string runInto(const std::string &connect, const std::string &name, long n, bool wide = false,
                    std::atomic<long> *written = nullptr) {
    AdoDb d(connect);
    EXPECT_EQ(DAT_SetProperty(d.h, "LockWait", "60", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.openTable("sorted", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("ID", DAT_FT_STRING, 8, 0x0C00);
    const int texts = wide ? 8 : 1;
    for (int f = 0; f < texts; ++f)
        d.define(wide ? std::string(1, (char)('A' + f)).c_str() : "Name", DAT_FT_STRING, wide ? 250 : 60);
    bool done = true;
    for (long i = 0; i < n && done; ++i) {
        d.set(1, std::to_string(i));
        for (int f = 2; f <= texts + 1; ++f)
            d.set(f, name + " " + std::to_string(i) + std::string(wide ? 230 : 40, '.'));
        done = DAT_WriteRecord(d.h) == 1;
        if (written)
            *written = i + 1;
    }
    done = done && DAT_CloseTable(d.h) == 1;
    done = done && DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
    if (done)
        return "";
    std::string said = DAT_GetStatusMessage(d.h);
    // Whatever the caller does next, nothing more is written.
    DAT_CloseTable(d.h);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
    DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
    return said;
}

// Wide records that outgrow SQLite's cache twice over, which then sends
// pages to the file before the commit.
constexpr long kSpillingRecords = 16000;

} // namespace

// A record repeating a key of a table whose key says to replace or to
// ignore a row that repeats it is refused like any other, alone or in a
// batch (the middle of the first of 500 records): it neither takes the
// other record's place nor is left out, and nothing is committed.
TEST(AdoSqlite, ARecordRepeatingAKeyIsRefusedWhateverTheTablesConflictClause) {
    SqliteDb dir;
    for (const char *clause : {"REPLACE", "IGNORE"})
        for (bool batched : {false, true}) {
            SCOPED_TRACE(std::string(clause) + (batched ? ", batched" : ", alone"));
            runSql(dir.connect(), {"DROP TABLE IF EXISTS [T]",
                                   std::string("CREATE TABLE [T] ([K] VARCHAR(8) PRIMARY KEY ON CONFLICT ") + clause +
                                       ", [N] VARCHAR(10))",
                                   "INSERT INTO [T] VALUES ('old', 'old')"});
            AdoDb d(dir.connect());
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
            if (batched) {
                ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
            }
            ASSERT_EQ(d.openTable("T", "AS"), 1) << DAT_GetStatusMessage(d.h);
            bool refused = false;
            for (int i = 1; i <= 600 && !refused; ++i) {
                d.set(1, i == 250 ? "old" : std::to_string(i));
                d.set(2, "new");
                refused = DAT_WriteRecord(d.h) != 1;
            }
            refused = refused || DAT_CloseTable(d.h) != 1;
            EXPECT_TRUE(refused);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("UNIQUE constraint failed"), std::string::npos)
                << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(std::string(DAT_GetAction(d.h)).rfind("WriteRecord 250 ", 0), 0u) << DAT_GetAction(d.h);
            DAT_CloseTable(d.h);
            DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
            EXPECT_EQ(queryColumn(dir.connect(), "SELECT K || '|' || N FROM T"), std::vector<std::string>{"old|old"});
        }
}

// A run that does not fit on the disk fails saying so, and the old table
// is as it was, row for row: SQLite takes back its transaction by itself
// on a full disk, and nothing after that may write outside it.
TEST(AdoSqlite, ARunThatDoesNotFitKeepsTheOldTable) {
    // With the write-ahead log, the run's pages go to the file (the log)
    // as it writes: the disk fills in the middle of the run, and SQLite
    // takes back its transaction there; without, at the commit, or in the
    // middle where the run outgrows SQLite's cache (wide records).
    struct Case {
        const char *journal;
        bool wide;
    };
    for (const Case &c : {Case{"", false}, Case{"JournalMode=WAL;", false}, Case{"", true}}) {
        const char *journal = c.journal;
        SCOPED_TRACE(std::string(journal) + (c.wide ? " wide" : ""));
        SmallDisk disk(2 << 20);
        std::string connect = "DSN=QuorraLite;Database=" + disk.file("t.db") + ";" + journal;
        ASSERT_EQ(runInto(connect, "Old", 3000), "");
        const std::vector<std::string> before = queryColumn(connect, "SELECT ID || '|' || Name FROM sorted ORDER BY ID");
        ASSERT_EQ(before.size(), 3000u);
        disk.fill();
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
            std::string said = runInto(connect, "New", c.wide ? kSpillingRecords : 100000, c.wide);
            EXPECT_NE(said.find(disk.full() ? "database or disk is full" : "disk I/O error"), std::string::npos) << said;
            EXPECT_EQ(said.find("UNIQUE"), std::string::npos) << said;
            EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted ORDER BY ID"), before);
        }
    }
}

// A field no column takes (a Memo) is refused before anything is made,
// by the first write, again by the close, and a transaction then does not
// commit: the old table stays, never one of the keys alone.
TEST(AdoSqlite, AFieldNoColumnTakesIsRefusedBeforeTheTableIsMade) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [T] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(5))",
                           "INSERT INTO [T] VALUES ('old', 'old')"});
    for (bool transaction : {true, false}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "no transaction");
        AdoDb d(dir.connect());
        if (transaction) {
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        }
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 6, 0x0C00);
        d.define("Notes", DAT_FT_MEMO, 10);
        d.set(1, "new");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 21) << DAT_GetStatusMessage(d.h);
        flddesc f{};
        EXPECT_EQ(DAT_GetFieldInError(d.h, &f), 1);
        EXPECT_STREQ(f.name, "Notes");
        EXPECT_EQ(DAT_CloseTable(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 21) << DAT_GetStatusMessage(d.h);
        if (transaction) {
            EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
            EXPECT_EQ(queryColumn(dir.connect(), "SELECT K || '|' || Name FROM T"), std::vector<std::string>{"old|old"});
        } else {
            // Written anew without a transaction, the old table went at the open.
            EXPECT_EQ(queryColumn(dir.connect(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'T'"),
                      std::vector<std::string>{"0"});
        }
    }
}

// A table a user made with columns whose declared types make SQLite keep a
// text that looks like a number as that number (STRING, ZIPCODE, POINT,
// AMOUNT), which the library reads as text fields: a text written into
// one reads back as written, or its record is refused naming the column,
// and the table holds none of it; a TEXT column keeps every text.
TEST(AdoSqlite, TextsInColumnsThatKeepNumbersReadBackAsWrittenOrAreRefused) {
    SqliteDb dir;
    runSql(dir.connect(), {"CREATE TABLE [N] ([K] CHAR(6) PRIMARY KEY, [S] STRING, [Z] ZIPCODE, [P] POINT, "
                           "[A] AMOUNT, [T] TEXT)"});
    struct Case {
        int field; // 2 S, 3 Z, 4 P, 5 A, 6 T
        const char *text;
        bool kept;
    };
    const Case cases[] = {{2, "007", false},   {2, "1e3", false},   {2, " 12", false},  {2, "12 ", false},
                          {2, "+5", false},    {2, "-0", false},    {2, "12", true},    {2, "-12", true},
                          {2, "abc", true},    {2, "", true},       {2, "0x1F", true},  {2, "1e", true},
                          {3, "02134", false}, {3, "90210", true},  {3, "9223372036854775808", false},
                          {4, "1.5", true},    {4, "1.50", false},  {4, "2.0", false},  {5, "12.30", false},
                          {5, "12.3", true},   {5, "0.1", true},    {5, ".5", false},   {5, "0.10000000000000001", false},
                          {5, "1e-7", false},  {6, "007", true},    {6, " 1e3", true}};
    int key = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " given '" + c.text + "'");
        const std::string k = std::to_string(++key);
        {
            AdoDb d(dir.connect());
            ASSERT_EQ(d.openTable("N", "AS"), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(d.info(c.field).type, DAT_FT_STRING);
            d.set(1, k);
            d.set(c.field, c.text);
            int wrote = DAT_WriteRecord(d.h);
            std::string said = wrote ? "" : DAT_GetStatusMessage(d.h);
            if (wrote && !(wrote = DAT_CloseTable(d.h)))
                said = DAT_GetStatusMessage(d.h);
            EXPECT_EQ(wrote, c.kept ? 1 : 0) << said;
            if (!c.kept) {
                EXPECT_EQ(DAT_GetStatus(d.h), 10);
                EXPECT_NE(said.find("cannot be stored in the column " + std::string(1, "KSZPAT"[c.field - 1]) +
                                    " as written"),
                          std::string::npos)
                    << said;
            }
        }
        std::string found;
        AdoDb d(dir.connect());
        ASSERT_EQ(d.openTable("N", "RS"), 1) << DAT_GetStatusMessage(d.h);
        while (DAT_ReadRecord(d.h))
            if (d.value(1) == k)
                for (int f = 1; f <= 6; ++f)
                    found += (f > 1 ? "|" : "") + d.value(f);
        if (!c.kept) {
            EXPECT_EQ(found, "");
            continue;
        }
        std::string expected = k;
        for (int f = 2; f <= 6; ++f)
            expected += "|" + std::string(f == c.field ? c.text : "");
        EXPECT_EQ(found, expected);
    }
}

// A new table whose key is any of its fields (its first, its middle, its
// last) is made whole, keyed by that field, on SQLite, which cannot add a
// key to a table; one with two keys is refused with status 34, naming the
// second, before anything is made. No table is left by a refusal.
TEST(AdoSqlite, ANewTablesKeyStandsAnywhereAndARefusedOneLeavesNoTable) {
    SqliteDb dir;
    for (int keyAt : {1, 2, 3}) {
        SCOPED_TRACE("key at " + std::to_string(keyAt));
        {
            AdoDb d(dir.connect());
            ASSERT_EQ(d.openTable("k3", "WS"), 1) << DAT_GetStatusMessage(d.h);
            const char *others[] = {"A", "B"}, **other = others;
            for (int f = 1; f <= 3; ++f)
                d.define(f == keyAt ? "K" : *other++, DAT_FT_STRING, 10, f == keyAt ? 0x0C00 : 0);
            for (int f = 1; f <= 3; ++f)
                d.set(f, f == keyAt ? "key" : "v" + std::to_string(f));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        // The key is the table's own: a second record of that key is refused.
        EXPECT_EQ(queryColumn(dir.connect(), "SELECT name FROM pragma_table_info('k3') WHERE pk = 1"),
                  std::vector<std::string>{"K"});
        EXPECT_EQ(queryColumn(dir.connect(), "SELECT COUNT(*) FROM k3 WHERE K = 'key'"), std::vector<std::string>{"1"});
    }
    for (bool transaction : {false, true}) {
        SCOPED_TRACE(transaction ? "in a transaction" : "no transaction");
        runSql(dir.connect(), {"DROP TABLE IF EXISTS [k3]"});
        AdoDb d(dir.connect());
        if (transaction) {
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        }
        ASSERT_EQ(d.openTable("k3", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("A", DAT_FT_STRING, 10);
        d.define("K", DAT_FT_STRING, 10, 0x0C00);
        d.define("J", DAT_FT_STRING, 10, 0x0C00);
        d.set(2, "key");
        d.set(3, "key2");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 34) << DAT_GetStatusMessage(d.h);
        flddesc f{};
        EXPECT_EQ(DAT_GetFieldInError(d.h, &f), 1);
        EXPECT_STREQ(f.name, "J");
        DAT_CloseTable(d.h);
        if (transaction) {
            DAT_SetProperty(d.h, "Transaction", "Commit", 0);
        }
        EXPECT_EQ(queryColumn(dir.connect(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'k3'"),
                  std::vector<std::string>{"0"});
    }
}

// A run of many records while another session reads the file: SQLite
// would wait for the reader each time its cache sends pages to the file;
// the run waits once, at its commit, as long as the Timeout says, tells
// the wait, and the table is as it was.
TEST(AdoSqlite, AReaderHoldsALongRunOnlyAsLongAsTheTimeout) {
    SqliteDb dir;
    const std::string connect = dir.withOldSorted(1000);
    ToldNotes told;
    Holder reader(connect, {"SELECT * FROM sorted"});
    auto start = std::chrono::steady_clock::now();
    std::string said = runInto(connect, "New", 60000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(said.find("Another session of the data source held the table 'sorted' for longer than the data "
                        "source's Timeout"),
              std::string::npos)
        << said;
    // Its writes and two waits of 1 s, where each of the many times pages
    // went to the file waited 1 s.
    EXPECT_LT(took, 30);
    EXPECT_EQ(told.notes().size(), 1u);
    EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted"), std::vector<std::string>{"a|old"});
}

namespace {

// Ends `reader`'s read transaction `ms` milliseconds from now.
void releaseAfter(SqliteReader &reader, int ms) {
    auto seen = std::chrono::steady_clock::now();
    WaitUntil([&] { return std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(ms); });
    reader.Release();
}

// The seconds of the one note told, of a wait on the table 'sorted' that
// went through (`what`: what the other session held, as the note names
// it); -1 where no such note was told alone.
int toldWaitOnSorted(const std::string &what = "the table 'sorted'") {
    const std::vector<std::string> &notes = ToldNotes::notes();
    EXPECT_EQ(notes.size(), 1u);
    std::smatch m;
    if (notes.size() != 1 || !std::regex_match(notes[0], m,
                                               std::regex("The run waited ([0-9]+) s for another session of the "
                                                          "data source, which held " + what + "\\."))) {
        ADD_FAILURE() << (notes.empty() ? std::string("nothing told") : notes[0]);
        return -1;
    }
    return std::stoi(m[1]);
}

} // namespace

// A reader in another process holding its read transaction while a run
// commits, then letting go well within the Timeout: the run goes through,
// and tells that it waited, how long and on what.
TEST(AdoSqlite, AWaitThatEndsInTimeIsToldWithItsLength) {
    SqliteDb dir;
    const std::string connect = dir.withOldSorted(60000);
    SqliteReader reader(dir.file("t.db"), "sorted");
    if (!reader.Reading())
        GTEST_SKIP() << "the sqlite3 shell is not installed here";
    ToldNotes told;
    std::string said = "not ended";
    std::thread run([&] { said = runInto(connect, "New", 50); });
    // Let go once the commit has waited longer than a wait the run tells.
    ASSERT_TRUE(WaitUntil([&] { return SqliteCommitWaits(dir.file("t.db")); }));
    releaseAfter(reader, 1500);
    run.join();
    EXPECT_EQ(said, "");
    EXPECT_GE(toldWaitOnSorted(), 2);
    EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM sorted WHERE Name LIKE 'New %'"),
              std::vector<std::string>{"50"});
}


// A run that outgrows SQLite's cache while a reader of the file, in
// another process or in this one, holds its read transaction throughout:
// the run waits no longer than the data source's Timeout in all, however
// many of its pages wait for the reader, tells it, and ends before its
// commit, the table as it was.
TEST(AdoSqlite, ARunOutgrowingTheCacheUnderAReaderEndsWithinTheTimeout) {
    for (bool otherProcess : {true, false}) {
        SCOPED_TRACE(otherProcess ? "reader in another process" : "reader in this process");
        SqliteDb dir;
        const std::string connect = dir.withOldSorted(1000);
        ToldNotes told;
        std::unique_ptr<SqliteReader> reader;
        std::unique_ptr<Holder> holder;
        if (otherProcess) {
            reader = std::make_unique<SqliteReader>(dir.file("t.db"), "sorted");
            if (!reader->Reading())
                GTEST_SKIP() << "the sqlite3 shell is not installed here";
        } else {
            holder = std::make_unique<Holder>(connect, std::vector<std::string>{"SELECT * FROM sorted"});
        }
        std::atomic<long> written{0};
        auto start = std::chrono::steady_clock::now();
        std::string said = runInto(connect, "New", kSpillingRecords, true, &written);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(written, kSpillingRecords);
        // Its writes and a second of waits, where each page that waited
        // for the reader would wait a second.
        EXPECT_LT(took, 20);
        expectOutwaited(said, "sorted");
        reader.reset();
        holder.reset();
        EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted"), std::vector<std::string>{"a|old"});
        EXPECT_EQ(runInto(connect, "New", kSpillingRecords, true, &written), "");
    }
}

// A run that outgrows SQLite's cache goes through whole with nobody else
// on the file, and with a reader that lets go within the Timeout while the
// run's pages wait for it: that wait is told with its length once.
TEST(AdoSqlite, ARunOutgrowingTheCacheGoesThroughWhenNoReaderOutlastsTheTimeout) {
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "a reader lets go" : "no reader");
        SqliteDb dir;
        const std::string connect = dir.withOldSorted(60000);
        SqliteReader reader(dir.file("t.db"), "sorted");
        if (!reader.Reading())
            GTEST_SKIP() << "the sqlite3 shell is not installed here";
        if (!reading)
            reader.Release();
        ToldNotes told;
        std::atomic<long> written{0};
        std::string said = "not ended";
        std::thread run([&] { said = runInto(connect, "New", kSpillingRecords, true, &written); });
        bool pagesWaited = false;
        if (reading) {
            // Let go once the run's pages have waited longer than a wait
            // the run tells, before its last record. SQLite sends pages to
            // the file only when it can take it, and keeps them in memory
            // otherwise: on a busy machine its tries may all come while
            // the file is not to be had, and the run's rows all go without
            // a wait; the run then waits at its statements after the rows,
            // and is let go there.
            EXPECT_TRUE(
                WaitUntil([&] { return SqliteCommitWaits(dir.file("t.db")) || written == kSpillingRecords; }));
            pagesWaited = written < kSpillingRecords;
            releaseAfter(reader, 2000);
        }
        run.join();
        EXPECT_EQ(said, "");
        EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM sorted WHERE ID <> 'a'"),
                  std::vector<std::string>{std::to_string(kSpillingRecords)});
        if (!reading) {
            EXPECT_TRUE(told.notes().empty());
            continue;
        }
        // (The time the run itself took between its pages' waits is not
        // counted.)
        EXPECT_GE(toldWaitOnSorted(pagesWaited ? "the table 'sorted'"
                                               : "(the table 'sorted'|what the statement .* needs)"),
                  1);
    }
}

// A run killed once pages of its new table went to the file before its
// commit (it outgrew SQLite's cache): the next session of the file finds
// the old table as it was, and the next run goes through.
TEST(AdoSqlite, ARunKilledAfterItsPagesWentToTheFileLeavesTheOldTable) {
    SqliteDb dir;
    const std::string connect = dir.withOldSorted(60000);
    auto size = [&] {
        struct stat st;
        return ::stat(dir.file("t.db").c_str(), &st) == 0 ? (long long)st.st_size : 0LL;
    };
    const long long before = size();
    odbcSetup();
    pid_t child = fork();
    if (child == 0) {
        std::atomic<long> written{0};
        runInto(connect, "New", 4 * kSpillingRecords, true, &written);
        _exit(0);
    }
    EXPECT_TRUE(WaitUntil([&] { return size() > before + (8 << 20); }));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted"), std::vector<std::string>{"a|old"});
    EXPECT_EQ(runInto(connect, "New", 10), "");
    EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM sorted"), std::vector<std::string>{"10"});
}

// Tables declared as their owners declare them take a run's records as
// sent: an integer column of any declared width keeps 64 bits, a STRICT
// table's ANY column keeps a text as it is, a time keeps its fraction, a
// TEXT and a VARCHAR keep 100,000 characters (read back whole), the
// columns the run does not write get their generation or default, and a
// trigger that changes a row keeps it as the trigger made it. A trigger
// that drops a row (RAISE(IGNORE)), one at a time or batched, and a view
// are refused, the table as it was.
TEST(AdoSqlite, AUsersTableTakesItsRecordsAsSent) {
    SqliteDb dir;
    const std::string big = longText(100000);
    // Records 1 to 1,200, the trigger dropping the second: batched, it is
    // one of a whole batch's rows.
    std::vector<std::vector<std::string>> dropped;
    for (int i = 1; i <= 1200; ++i)
        dropped.push_back({std::to_string(i), i == 2 ? "drop" : "r" + std::to_string(i)});
    const std::vector<OwnedCase> cases = {
        {"64-bit integers",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, i INTEGER, s SMALLINT)"},
         {"k", "i", "s"},
         {{"1", "3000000000", "9223372036854775807"}, {"2", "-2147483649", "-9223372036854775808"}},
         "SELECT k || '|' || i || '|' || s || '|' || typeof(s) FROM owned ORDER BY k",
         {"1|3000000000|9223372036854775807|integer", "2|-2147483649|-9223372036854775808|integer"}},
        {"a STRICT table's ANY column",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, v ANY) STRICT"},
         {"k", "v"},
         {{"1", "007"}, {"2", "1e3"}},
         "SELECT k || '|' || v || '|' || typeof(v) FROM owned ORDER BY k",
         {"1|007|text", "2|1e3|text"}},
        {"a time with a fraction",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, t TIME)"},
         {"k", "t"},
         {{"1", "13:00:00.5"}},
         "SELECT k || '|' || t FROM owned",
         {"1|13:00:00.5"}},
        {"long texts",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, t TEXT, v VARCHAR)"},
         {"k", "t", "v"},
         {{"1", big, big}},
         "SELECT k || '|' || length(t) || '|' || length(v) || '|' || (t = v) FROM owned",
         {"1|100000|100000|1"}},
        {"a generated column and a default",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, a INTEGER, g INTEGER AS (a * 2), v TEXT DEFAULT 'preset')"},
         {"k", "a"},
         {{"1", "5"}},
         "SELECT k || '|' || a || '|' || g || '|' || v FROM owned",
         {"1|5|10|preset"}},
        {"a trigger that drops a row",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, v TEXT)", "INSERT INTO owned VALUES (0, 'old')",
          "CREATE TRIGGER owned_skip BEFORE INSERT ON owned WHEN NEW.v = 'drop' BEGIN SELECT RAISE(IGNORE); END"},
         {"k", "v"},
         dropped,
         "SELECT k || '|' || v FROM owned ORDER BY k",
         {},
         true,
         "the data source added"},
        {"a trigger that changes a row",
         {"CREATE TABLE owned (k INTEGER PRIMARY KEY, v TEXT)",
          "CREATE TRIGGER owned_upper AFTER INSERT ON owned BEGIN UPDATE owned SET v = upper(v) WHERE k = NEW.k; END"},
         {"k", "v"},
         {{"1", "a"}, {"2", "b"}},
         "SELECT k || '|' || v FROM owned ORDER BY k",
         {"1|A", "2|B"}},
        viewCase("k INTEGER PRIMARY KEY, v TEXT", "SELECT k || '|' || v FROM base"),
    };
    auto drop = [&] {
        // (A view's drop refuses a table, and a table's a view.)
        for (const char *sql : {"DROP VIEW IF EXISTS owned", "DROP TABLE IF EXISTS owned", "DROP TABLE IF EXISTS base"})
            try {
                runSql(dir.connect(), {sql});
            } catch (const ado::ComError &) {
            }
    };
    EXPECT_EQ(ownedTablesTakeRowsAsSent(dir.connect(), cases, drop), std::vector<std::string>{});
    // What the table holds reads back as written through the library too.
    EXPECT_EQ(ownedTablesTakeRowsAsSent(dir.connect(), {cases[0]}, drop), std::vector<std::string>{});
    EXPECT_EQ(ownedTexts(dir.connect(), "s"), (std::vector<std::string>{"9223372036854775807",
                                                                        "-9223372036854775808"}));
    EXPECT_EQ(ownedTablesTakeRowsAsSent(dir.connect(), {cases[3]}, drop), std::vector<std::string>{});
    std::vector<std::string> read = ownedTexts(dir.connect(), "t");
    EXPECT_TRUE(read == std::vector<std::string>{big}) << (read.empty() ? 0 : read[0].size());
}

namespace {

// A number of `whole` digits before the point and `places` after it, as
// a DECIMAL(whole + places, places) column holds at its edges: all nines,
// the least step, a power of ten, or random digits; a sign at random.
std::string edgeNumber(std::mt19937 &rng, int whole, int places) {
    auto digits = [&](int n, char fill) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += fill ? fill : (char)('0' + rng() % 10);
        return t;
    };
    std::string w, f;
    switch (rng() % 4) {
    case 0: // the largest
        w = digits(whole, '9');
        f = digits(places, '9');
        break;
    case 1: // the least step
        w = "0";
        f = places ? digits(places - 1, '0') + "1" : "";
        if (!places)
            w = "1";
        break;
    case 2: // a power of ten
        w = "1" + digits(std::max(0, whole - 1), '0');
        f = digits(places, '0');
        break;
    default:
        w = digits(std::max(1, whole), 0);
        f = digits(places, 0);
        break;
    }
    while (w.size() > 1 && w[0] == '0')
        w.erase(0, 1);
    // SQLite keeps a double's 15 digits exactly; what goes beyond is not
    // what these columns are about.
    std::string t = w + (f.empty() ? "" : "." + f);
    return (rng() % 2 ? "-" : "") + t;
}

} // namespace

// SQLite's DECIMAL(p,s), DEC, NUMERIC(p,s) and REAL(p,s) columns are of
// numeric affinity whatever their precision, which SQLite keeps no bound
// of: numbers at their declared precision's edges, and past it, are stored
// as the numbers sent (Python's sqlite3 reading them) and read back so
// through the library, one at a time and batched. (Its driver takes a
// DECIMAL(10,2) for a text of 10 characters.)
TEST(AdoSqlite, NumbersOfEveryDeclaredPrecisionAreStoredAsSent) {
    SqliteDb dir;
    const char *const columns[] = {"d DECIMAL(10,2)", "n NUMERIC(10,2)", "r REAL(10,2)",
                                   "e DECIMAL(5)",    "f DEC(15, 4)",    "m decimal"};
    const int whole[] = {8, 8, 8, 5, 11, 7}, places[] = {2, 2, 2, 0, 4, 6};
    std::mt19937 rng(126);
    std::vector<std::vector<std::string>> records;
    for (int i = 1; i <= 300; ++i) {
        std::vector<std::string> r{std::to_string(i)};
        for (size_t c = 0; c < 6; ++c)
            r.push_back(i % 10 == 0 ? "0.123456789" : edgeNumber(rng, whole[c], places[c]));
        records.push_back(r);
    }
    records[0] = {"1", "99999999.99", "99999999.99", "99999999.99", "99999", "99999999999.9999", "-1234567.89"};
    records[1] = {"2", "-1234567.89", "-1234567.89", "-1234567.89", "-99999", "0.0001", "0.123456789"};
    records[2] = {"3", "123456789012.5", "123456789012.5", "1e300", "123456", "1", "0"};
    std::string make = "CREATE TABLE owned (k INTEGER PRIMARY KEY";
    for (const char *c : columns)
        make += std::string(", ") + c;
    make += ")";
    const std::vector<std::string> fields{"k", "d", "n", "r", "e", "f", "m"};
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one at a time");
        runSql(dir.connect(), {"DROP TABLE IF EXISTS owned", make});
        OwnedCase c{"numbers", {}, fields, records, "", {}};
        ASSERT_EQ(appendOwned(dir.connect(), c, batched), "");
        // Each value as the number Python's sqlite3 reads, against the
        // number of the text sent.
        std::string stored = dir.independently("SELECT * FROM owned ORDER BY k",
                                               "'|'.join(repr(float(v)) for v in r)");
        std::string sent;
        for (auto &r : records) {
            std::string line;
            for (auto &v : r)
                line += (line.empty() ? "" : "|") + v;
            sent += line + "\n";
        }
        std::string expected;
        ASSERT_EQ(runTool({"python3", "-c",
                           "import sys\n"
                           "for l in sys.argv[1].split():\n"
                           "    print('|'.join(repr(float(v)) for v in l.split('|')))",
                           sent},
                          std::string(), &expected),
                  0);
        EXPECT_EQ(stored, expected);
        // Read back through the library: the same numbers.
        for (size_t f = 1; f < fields.size(); ++f) {
            std::vector<std::string> read = ownedTexts(dir.connect(), fields[f].c_str());
            ASSERT_EQ(read.size(), records.size());
            for (size_t r = 0; r < records.size(); ++r)
                EXPECT_EQ(std::stod(read[r]), std::stod(records[r][f])) << fields[f] << " of " << r + 1 << ": "
                                                                         << read[r];
        }
    }
}

// Another program holds the database file for itself (BEGIN EXCLUSIVE in
// the sqlite3 shell) while the library opens it, checks for its table,
// reads it, appends to it or replaces it. Held for longer than the data
// source's Timeout: each refuses, saying that the file is in use, within
// the Timeout once (never taking the table for missing, nor for one of
// no fields), and the table is as it was. Let go within the Timeout: each
// goes through, within the Timeout.
TEST(AdoSqlite, AFileAnotherProgramHoldsIsInUseNeverAbsent) {
    constexpr long kTimeout = 1500;
    struct Step {
        const char *what;
        // Whether it went through; `said` the library's text where not.
        // `take` has the other program take the file.
        std::function<bool(const std::string &connect, std::string &said, const std::function<void()> &take)> run;
        std::vector<std::string> after; // the table once it went through
    };
    auto failed = [](DbHandle &d, std::string &said) {
        said = DAT_GetStatusMessage(d.h);
        return false;
    };
    // `late`: the file taken once the database is open.
    auto write = [&](const std::string &connect, const char *mode, std::string &said,
                     const std::function<void()> &take, bool late = false) {
        AdoDb d(connect, false);
        if (!late)
            take();
        if (DAT_OpenDatabase(d.h) != 1)
            return failed(d, said);
        if (late)
            take();
        if (DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable("sorted", mode) != 1)
            return failed(d, said);
        if (mode[0] == 'W') {
            d.define("ID", DAT_FT_STRING, 8, 0x0C00);
            d.define("Name", DAT_FT_STRING, 60);
        } else if (DAT_GetTableFieldCount(d.h) != 2) {
            said = "fields: " + std::to_string(DAT_GetTableFieldCount(d.h));
            return false;
        }
        d.set(1, "b");
        d.set(2, "new");
        if (DAT_WriteRecord(d.h) != 1 || DAT_CloseTable(d.h) != 1 ||
            DAT_SetProperty(d.h, "Transaction", "Commit", 0) != 1)
            return failed(d, said);
        return true;
    };
    const std::vector<Step> steps = {
        {"open and check",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             AdoDb d(connect, false);
             take();
             if (DAT_OpenDatabase(d.h) != 1)
                 return failed(d, said);
             int there = DAT_CheckTableExists(d.h, "sorted");
             if (there != 1)
                 said = "CheckTableExists " + std::to_string(there) + ", status " + std::to_string(DAT_GetStatus(d.h));
             return there == 1;
         },
         {"a|old"}},
        {"read",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             AdoDb d(connect, false);
             take();
             if (DAT_OpenDatabase(d.h) != 1 || d.openTable("sorted", "RS") != 1 || DAT_ReadRecord(d.h) != 1)
                 return failed(d, said);
             return true;
         },
         {"a|old"}},
        {"read, the file taken once the database is open",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             AdoDb d(connect);
             take();
             if (d.openTable("sorted", "RS") != 1 || DAT_ReadRecord(d.h) != 1)
                 return failed(d, said);
             return true;
         },
         {"a|old"}},
        {"append",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             return write(connect, "AS", said, take);
         },
         {"a|old", "b|new"}},
        {"append, the file taken once the database is open",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             return write(connect, "AS", said, take, true);
         },
         {"a|old", "b|new"}},
        {"replace",
         [&](const std::string &connect, std::string &said, const std::function<void()> &take) {
             return write(connect, "WS", said, take);
         },
         {"b|new"}},
    };
    for (const Step &step : steps)
        for (long holdMs : {0L, kTimeout / 3}) {
            SCOPED_TRACE(std::string(step.what) + (holdMs ? ", let go within the Timeout" : ", held throughout"));
            SqliteDb dir;
            const std::string connect = dir.withOldSorted(kTimeout);
            std::unique_ptr<SqliteReader> holder;
            std::thread letGo;
            auto start = std::chrono::steady_clock::now();
            auto take = [&] {
                holder = std::make_unique<SqliteReader>(dir.file("t.db"), "sorted", true);
                ASSERT_TRUE(holder->Reading()) << "the sqlite3 shell did not take the file";
                start = std::chrono::steady_clock::now();
                if (holdMs)
                    letGo = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                        holder->Release();
                    });
            };
            std::string said;
            bool through = step.run(connect, said, take);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (letGo.joinable())
                letGo.join();
            holder.reset();
            EXPECT_LT(took, kTimeout / 1000.0 + 1.0);
            if (holdMs) {
                EXPECT_TRUE(through) << said;
                EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted ORDER BY ID"), step.after);
                continue;
            }
            EXPECT_FALSE(through);
            EXPECT_NE(said.find("The database file '" + dir.file("t.db") +
                                "' is in use by another program, which held it for longer than the data source's "
                                "Timeout"),
                      std::string::npos)
                << said;
            EXPECT_EQ(queryColumn(connect, "SELECT ID || '|' || Name FROM sorted"), std::vector<std::string>{"a|old"});
        }
}

// SQLite's driver would gather a whole result in its memory before giving
// the first row (about 400 bytes a record). A table of 200,000 generated
// records (a fixed seed: texts of accented letters, quotes and commas,
// some long, some NULL; whole numbers of the 32-bit range; reals from
// 1e-20 to 1e12) is read whole in 64 MB of address space beyond what the process
// held, every value as Python's sqlite3 module reads it (a whole real in
// its digits, without ".0", as a double field gives it).
TEST(AdoSqlite, ALargeTableIsReadInBoundedMemoryAsAnotherReaderReadsIt) {
    SqliteDb dir;
    odbcSetup(); // here, so that the set-up's folder is removed when the tests end
    std::string made;
    ASSERT_EQ(dir.byPython("r = random.Random(128)\n"
                           "words = ['Caf\\u00e9', 'M\\u00fcller', 'Stra\\u00dfe', \"O'Neil\", '\"Quoted\"', 'Leeds, UK',\n"
                           "         'Flat 2', '1234', 'na\\u00efve', '\\u00c5se']\n"
                           "def text(long):\n"
                           "    if r.random() < 0.05: return None\n"
                           "    n = r.randint(10, 40) if long and r.random() < 0.05 else r.randint(1, 3)\n"
                           "    return ' '.join(r.choice(words) for _ in range(n))\n"
                           "def real():\n"
                           "    k = r.random()\n"
                           "    if k < 0.1: return None\n"
                           "    if k < 0.3: return float(r.randint(-10**6, 10**6))\n"
                           "    if k < 0.6: return r.randint(-4 * 10**6, 4 * 10**6) / 4\n"
                           "    return r.uniform(-1, 1) * 10 ** r.randint(-20, 12)\n"
                           "db.execute('CREATE TABLE big (K INTEGER, Name VARCHAR(60), Amount DOUBLE, Note TEXT, "
                           "Town VARCHAR(40))')\n"
                           "db.executemany('INSERT INTO big VALUES (?, ?, ?, ?, ?)', ((r.randint(-2**31, 2**31 - 1), "
                           "text(False), real(), text(True), text(False)) for _ in range(200000)))\n",
                           made),
              0)
        << made;
    std::string read;
    int status = RunInChild(
        [&] {
            AdoDb d(dir.connect());
            if (d.openTable("big", "RS") != 1)
                return std::string("not opened: ") + DAT_GetStatusMessage(d.h);
            std::string all;
            int n = DAT_GetTableFieldCount(d.h);
            while (DAT_ReadRecord(d.h) == 1)
                for (int i = 1; i <= n; ++i)
                    all += Latin1ToUtf8(d.value(i)) + (i < n ? "|" : "\n");
            if (DAT_GetStatus(d.h) != 13)
                all += std::string("ended: ") + DAT_GetStatusMessage(d.h) + "\n";
            return all;
        },
        read, 300, addressSpaceMb() + 64);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << read.substr(0, 200);
    std::string theirs = dir.independently("SELECT * FROM big",
                                           "'|'.join('' if v is None else str(v) if not isinstance(v, float) "
                                           "else repr(v) if v != int(v) else str(int(v)) for v in r)");
    EXPECT_EQ(firstDifference(read, theirs), "");
}

// The rows of an SQLite table are kept in a work file in the temporary
// folder while the table is open. A folder that is missing or full fails
// the read, naming the folder, and the file is left free: another program
// writes it at once while the table is still open.
TEST(AdoSqlite, ATemporaryFolderWithoutRoomFailsTheReadAndLeavesTheFileFree) {
    SqliteDb dir;
    odbcSetup(); // made in the usual temporary folder, not the cases' own
    std::string made;
    ASSERT_EQ(dir.byPython("db.execute('CREATE TABLE t (K INTEGER, V TEXT)')\n"
                           "db.executemany('INSERT INTO t VALUES (?, ?)', ((i, 'x' * 200) for i in range(5000)))\n",
                           made),
              0)
        << made;
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full folder" : "a missing folder");
        SmallDisk disk(64 << 10);
        std::string folder = full ? disk.file("") : disk.file("missing");
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        TempFolderAs tmp(folder);
        AdoDb d(dir.connect());
        ASSERT_EQ(d.openTable("t", "RS"), 1) << DAT_GetStatusMessage(d.h);
        if (full)
            disk.fill();
        EXPECT_EQ(DAT_ReadRecord(d.h), 0);
        std::string said = DAT_GetStatusMessage(d.h);
        EXPECT_NE(said.find("the rows read cannot be kept in the temporary folder " + folder + ": "),
                  std::string::npos)
            << said;
        std::string out;
        EXPECT_EQ(dir.byPython("db.execute('UPDATE t SET V = ? WHERE K = 0', (sys.argv[2],))\n", out,
                               full ? "full" : "missing"),
                  0)
            << out;
        DAT_CloseTable(d.h);
    }
    EXPECT_EQ(dir.independently("SELECT V FROM t WHERE K = 0", "r[0]"), "full\n");
}

// A run's output written in batches, generated (a fixed seed): 1,234
// records (two whole batches of these three fields and a part) with keys
// in no order, texts of every length up to their columns' (60 and 24),
// empty ones, quotes, commas, backslashes, accented letters and texts
// that look like numbers. Read by another reader of the file (Python's
// sqlite3 module), the table holds exactly the records sent. The same load
// with one record repeating an earlier one's key (in the first batch, in
// a whole batch's middle, the last of a whole batch, the part batch's
// last) is refused by the write or the close naming that record, and
// leaves the old table as it was.
TEST(AdoSqlite, AGeneratedBatchedLoadArrivesAsSentAndItsRefusedRecordIsNamed) {
    SqliteDb dir;
    const size_t records = 1234;
    std::mt19937 rng(129);
    const std::string pieces[] = {"'", "\"", ",", ";", "\\", " ", "\xE9", "\xC5", "\xDF", "\xFC", "007", "1e3", "-0", "a"};
    auto text = [&](size_t most) {
        size_t n = rng() % 8 == 0 ? most : rng() % 6 == 0 ? 0 : rng() % (most + 1);
        std::string t;
        while (t.size() < n) {
            const std::string &p = pieces[rng() % std::size(pieces)];
            t += t.size() + p.size() <= n ? p : std::string(n - t.size(), 'z');
        }
        // (a field's blanks at its end are not part of its text)
        while (!t.empty() && t.back() == ' ')
            t.back() = 'y';
        return t;
    };
    std::vector<size_t> order(records);
    for (size_t i = 0; i < records; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    struct Record {
        std::string key, t, d;
    };
    std::vector<Record> sent;
    for (size_t i = 0; i < records; ++i)
        sent.push_back({batchedKey(order[i]), text(60), text(24)});

    // Writes the load (record `repeats`, 1-based, with the first's key);
    // the record the write or the close failed on, 0 where none did.
    auto write = [&](size_t repeats, std::string &said) {
        AdoDb d(dir.connect());
        openBatched(d, true);
        for (size_t i = 1; i <= records; ++i) {
            d.set(1, sent[i == repeats ? 0 : i - 1].key);
            d.set(2, sent[i - 1].t);
            d.set(3, sent[i - 1].d);
            if (DAT_WriteRecord(d.h) != 1) {
                said = std::string(DAT_GetAction(d.h)) + ": " + DAT_GetStatusMessage(d.h);
                return i;
            }
        }
        if (DAT_CloseTable(d.h) != 1) {
            said = std::string(DAT_GetAction(d.h)) + ": " + DAT_GetStatusMessage(d.h);
            return records;
        }
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
        return size_t(0);
    };
    const std::string rows = "'\\x1f'.join('<NULL>' if v is None else v for v in r)";

    oldBatched(dir.connect(), true);
    std::string said;
    ASSERT_EQ(write(0, said), 0u) << said;
    std::vector<Record> sorted = sent;
    std::sort(sorted.begin(), sorted.end(), [](const Record &a, const Record &b) { return a.key < b.key; });
    std::string expected;
    for (auto &r : sorted)
        expected += r.key + "\x1f" + Latin1ToUtf8(r.t) + "\x1f" + Latin1ToUtf8(r.d) + "\n";
    EXPECT_EQ(firstDifference(dir.independently("SELECT K, T, D FROM Batched ORDER BY K", rows), expected), "");

    for (size_t repeats : {2, 250, 500, 1000, 1234}) {
        SCOPED_TRACE("record " + std::to_string(repeats) + " repeats the first's key");
        oldBatched(dir.connect(), true);
        said.clear();
        size_t failed = write(repeats, said);
        EXPECT_GE(failed, repeats) << said;
        EXPECT_EQ(said.rfind("WriteRecord " + std::to_string(repeats) + " to <Batched>", 0), 0u) << said;
        EXPECT_NE(said.find("UNIQUE constraint failed"), std::string::npos) << said;
        EXPECT_EQ(dir.independently("SELECT K, T, D FROM Batched", rows), "old\x1fold\x1f" "1\n");
    }
}
