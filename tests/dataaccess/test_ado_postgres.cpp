// The ADO driver over ODBC with a private PostgreSQL server: each test
// suite starts one in a scratch folder (a Unix socket, no TCP listener, no
// fsync) and stops it at the end, whatever the tests' outcome.
#include "adotest.h"
#include "batchedwrites.h"
#include "ownedtables.h"
#include "pggate.h"
#include "pgserver.h"
#include "smalldisk.h"
#include "storedvalues.h"
#include "testutil.h"

#include <pwd.h>
#include <random>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

class AdoPostgres : public ServerSuite<PgServer> {};

// "Kept" written anew (outside a transaction) with `n` names "<prefix><i>".
void fillKept(const std::string &connect, const std::string &prefix, int n) {
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Kept", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("K", DAT_FT_STRING, 6, 0x0C00);
    d.define("Name", DAT_FT_STRING, 10);
    for (int i = 0; i < n; ++i) {
        d.set(1, "k" + std::to_string(i));
        d.set(2, prefix + std::to_string(i));
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

// "Kept" replaced in a transaction left open by five names "new<i>".
void replaceKeptUncommitted(AdoDb &d) {
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(d.openTable("Kept", "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("K", DAT_FT_STRING, 6, 0x0C00);
    d.define("Name", DAT_FT_STRING, 10);
    for (int i = 0; i < 5; ++i) {
        d.set(1, "k" + std::to_string(i));
        d.set(2, "new" + std::to_string(i));
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

// The names "Kept" holds, read through a new connection.
std::vector<std::string> keptNames(const std::string &connect) {
    AdoDb d(connect);
    std::vector<std::string> names;
    EXPECT_EQ(d.openTable("Kept", "RS"), 1) << DAT_GetStatusMessage(d.h);
    while (DAT_ReadRecord(d.h) == 1)
        names.push_back(d.value(2));
    return names;
}

// `n` records of a key and two texts written to `table` anew, batched in
// a transaction or each on its own: texts that are marks of an array's
// text (quotes, backslashes, braces, commas, the word NULL, blanks, line
// ends), letters beyond ASCII, and empty texts, which the first text
// column stores as none.
void writeAwkwardTexts(const std::string &connect, const char *table, bool batched, size_t n) {
    static const char *const texts[] = {"",      "\"",         "\\",          "\\\"",       "\"\\",
                                        "{a,b}", "{",          "}",           ",",            "NULL",
                                        "null",  "\"NULL\"",   "  blanks  ",  "a, \"b\" {c}", "line\r\nend",
                                        "tab\t", "caf\xe9 \x80", "\xd8re 'q'", "x"};
    const size_t count = sizeof texts / sizeof texts[0];
    AdoDb d(connect);
    if (batched) {
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(d.openTable(table, "WS"), 1) << DAT_GetStatusMessage(d.h);
    d.define("K", DAT_FT_STRING, 8, 0x0C00);
    d.define("T", DAT_FT_STRING, 40, 0x0040); // an empty text is none
    d.define("U", DAT_FT_STRING, 40);
    for (size_t i = 0; i < n; ++i) {
        d.set(1, batchedKey(i));
        d.set(2, texts[i % count]);
        d.set(3, texts[(i + 7) % count]);
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    if (batched) {
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
}

} // namespace

TEST_F(AdoPostgres, EveryFieldTypeRoundTrips) {
    // (The engine has no one-byte integer: a Byte field's column is a
    // 16-bit one held to 0 to 255, which reads back as a Byte.)
    const int types[] = {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_BYTE, DAT_FT_INT16, DAT_FT_INT32, DAT_FT_STRING,
                         DAT_FT_SINGLE, DAT_FT_DOUBLE,  DAT_FT_DATE,  DAT_FT_INT64, DAT_FT_STRING};
    roundTrip(server_->connect(), types, 10000);
}

TEST_F(AdoPostgres, KeyColumnNotFirst) {
    {
        AdoDb d(server_->connect());
        ASSERT_EQ(d.openTable("Orders", "WS"), 1);
        d.define("Customer", DAT_FT_STRING, 20);
        d.define("Town", DAT_FT_STRING, 20, 0x0880); // required, indexed
        d.define("OrderNo", DAT_FT_STRING, 8, 0x0C00);
        d.define("Qty", DAT_FT_INT32, 4);
        const char *rows[][4] = {{"Ann", "Leeds", "A1", "3"}, {"Bob", "York", "A2", "5"}};
        for (auto &r : rows) {
            for (int i = 0; i < 4; ++i)
                d.set(i + 1, r[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        d.set(1, "Cy");
        d.set(2, "Hull");
        d.set(3, "A1");
        d.set(4, "1");
        EXPECT_EQ(DAT_WriteRecord(d.h), 0); // the key holds
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
    }
    AdoDb d(server_->connect());
    ASSERT_EQ(d.openTable("Orders", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 4);
    const char *names[] = {"Customer", "Town", "OrderNo", "Qty"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(d.info(i + 1).name, names[i]);
    EXPECT_EQ(d.info(3).flags & 0x0C80, 0x0C80); // the key: primary, indexed, required
    EXPECT_EQ(d.info(2).flags & 0x0880, 0x0880);
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(1), "Ann");
    EXPECT_EQ(d.value(3), "A1"); // as written, without the pad of its CHAR(8)
    EXPECT_EQ(d.value(4), "3");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(2), "York");
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

// A table replaced inside a transaction stays as it was until the
// transaction is committed, also when its key is added by a statement of
// its own.
TEST_F(AdoPostgres, ReplacementIsKeptOnlyWhenCommitted) {
    const struct {
        const char *end;
        std::vector<std::string> names;
    } cases[] = {{"Commit", {"new1", "new2"}}, {"Rollback", {"old"}}, {nullptr, {"old"}}};
    for (bool keyLast : {false, true})
        for (auto &c : cases) {
            SCOPED_TRACE(std::string(c.end ? c.end : "closed") + (keyLast ? ", key last" : ""));
            runSql(server_->connect(), {"DROP TABLE IF EXISTS [Kept]"});
            EXPECT_EQ(namesAfterReplacement(server_->connect(), c.end, keyLast), c.names);
        }
}

TEST_F(AdoPostgres, RealsReadWithEveryDigit) {
    // A numeric keeps its digits as written, beyond what a double holds.
    const std::vector<std::string> exact = {"12345.67", "51.501234", "-0.125", "0.1", "1234567.8901234567",
                                            "36007000100.5", "0.0001", "0.0000001",
                                            "12345678901234567890.123456789"};
    EXPECT_EQ(readReals(server_->connect(), "DOUBLE PRECISION", exact), realsExpected(exact));
}

// Values the engine stores that no field of the library carries (an
// infinite date, a date before year 1, a NaN) are told, never read as
// another; the extremes it shares with the fields read exactly.
TEST_F(AdoPostgres, ValuesReadAsStoredOrTold) {
    readsAsStoredOrTells(server_->connect(),
                         {{"DATE", "'infinity'", nullptr},
                          {"DATE", "'-infinity'", nullptr},
                          {"DATE", "'4713-01-01 BC'", nullptr},
                          {"TIMESTAMP", "'infinity'", nullptr},
                          {"DATE", "'0001-01-01'", "01/01/0001"},
                          {"DATE", "'9999-12-31'", "12/31/9999"},
                          {"DOUBLE PRECISION", "'NaN'", nullptr},
                          {"DOUBLE PRECISION", "'-Infinity'", nullptr},
                          {"DOUBLE PRECISION", "4.9406564584124654e-324", "5e-324"},
                          {"DOUBLE PRECISION", "'-0'", "-0"},
                          {"REAL", "'-0'", "-0"},
                          {"NUMERIC", "'NaN'", nullptr},
                          {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
                          {"INTEGER", "-2147483648", "-2147483648"},
                          {"DECIMAL(38,10)", "1234567890123456789012345678.0123456789",
                           "1234567890123456789012345678.0123456789"}});
    refusedWhenWritten(server_->connect(), {{DAT_FT_DOUBLE, "abc"},
                                            {DAT_FT_DOUBLE, "nan"},
                                            {DAT_FT_INT32, "2147483648"}});
    EXPECT_EQ(realsDiffering({-0.0}, realsWrittenAndRead(server_->connect(), {-0.0})), std::vector<std::string>{});
}

// Values written into columns a user declared: each stored as sent, or
// refused naming its column, never rounded, cut or padded in silence.
TEST_F(AdoPostgres, ValuesIntoAUsersColumnsAreStoredAsSentOrRefused) {
    EXPECT_EQ(storedAsSentOrRefused(server_->connect(),
                                    {{"NUMERIC(5,2)", "1.005", true},
                                     {"NUMERIC(5,2)", "1.001", true},
                                     {"NUMERIC(5,2)", "1.5", false, "1.50"},
                                     {"NUMERIC(5,2)", "123.45", false},
                                     {"NUMERIC(5,2)", "1234.5", true},
                                     {"NUMERIC", "NaN", true},
                                     {"NUMERIC", "-Infinity", true},
                                     {"NUMERIC", "1.00000000000000000001", false},
                                     {"MONEY", "1.005", true},
                                     {"MONEY", "1.5", false, "1.5"},
                                     {"TIMESTAMP", "2024-01-02 10:00:00.5", false},
                                     {"TIMESTAMP(0)", "2024-01-02 10:00:00.5", true},
                                     {"DATE", "2024-01-02 13:00", true},
                                     {"DATE", "2024-01-02", false, "01/02/2024"},
                                     {"TIME", "2024-01-02 13:00", true},
                                     {"TIME", "13:00", false, "13:00:00"},
                                     {"CHAR(8)", "0", false},
                                     {"CHAR(8)", " 0", false}}),
              std::vector<std::string>{});
}

// The server's write-ahead log on a full disk stops the server: the write
// that met it fails saying that the connection was lost, with the
// server's reason, and so does every write after it; the table is not
// there.
TEST(AdoPostgresWal, AFullWriteAheadLogIsALostConnection) {
    if (!PgServer::installed())
        GTEST_SKIP() << PgServer::kMissing << " is not installed here";
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one by one");
        SmallDisk disk(64 << 20);
        if (!disk.full())
            GTEST_SKIP() << "a file system of the test's own is mounted only by root";
        PgServer server;
        ASSERT_TRUE(server.start(disk.file("wal")));
        // The log's disk filled but for 3 MB once the server runs.
        {
            std::ofstream filler(disk.file("filler"), std::ios::binary);
            std::string block(1 << 20, '\0');
            struct statvfs fs {};
            while (statvfs(disk.file("").c_str(), &fs) == 0 && fs.f_bavail * fs.f_frsize > (3u << 20) && filler)
                filler.write(block.data(), (std::streamsize)block.size()).flush();
        }
        AdoDb d(server.connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        if (batched) {
            ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(d.openTable("Full", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("Name", DAT_FT_STRING, 200);
        std::string said;
        for (int r = 0; r < 100000 && said.empty(); ++r) {
            d.set(1, std::to_string(r));
            d.set(2, std::string(150, (char)('a' + r % 26)));
            if (DAT_WriteRecord(d.h) != 1)
                said = DAT_GetStatusMessage(d.h);
        }
        if (said.empty() && DAT_CloseTable(d.h) != 1)
            said = DAT_GetStatusMessage(d.h);
        for (int step = 0; step < 2; ++step) {
            EXPECT_EQ(said.find("[ODBC] The connection to the data source was lost.\n"), 0u) << said;
            // The server's reason, where the session met it, else why the
            // server ended the session (a statement alone meets it at the
            // driver's own savepoint, which the driver tells only as
            // "internal SAVEPOINT failed").
            EXPECT_TRUE(!batched || said.find("No space left on device") != std::string::npos ||
                        said.find("after another of its processes failed") != std::string::npos)
                << said;
            EXPECT_EQ(said.find("took back the whole transaction"), std::string::npos) << said;
            // The commit after it fails the same way.
            EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
            said = DAT_GetStatusMessage(d.h);
        }
    }
}

// A time of day reads as its time, midnight too.
TEST_F(AdoPostgres, ValuesOfEveryDeclaredTypeReadExactly) {
    EXPECT_EQ(valuesReadExactly(server_->connect(), {{"TIME", "'00:00:00'", "00:00:00"},
                                                     {"TIME", "'00:00:01'", "00:00:01"},
                                                     {"BOOLEAN", "TRUE", "-1"}}),
              std::vector<std::string>{});
}

// Values no other field carries read as stored: amounts of every digit
// (never through a double, never wrapped), fractions of a second, a time
// past the day's clock, a uuid as its text; each unreadable value told.
TEST_F(AdoPostgres, ValuesReadAsStoredBeyondTheirFields) {
    readsAsStoredOrTells(server_->connect(),
                         {{"MONEY", "343109075554.28", "343109075554.28"},
                          {"MONEY", "92233720368547.75", "92233720368547.75"},
                          {"MONEY", "922337203685477.57", "922337203685477.57"},
                          {"MONEY", "92233720368547758.07", "92233720368547758.07"},
                          {"MONEY", "-92233720368547758.08", "-92233720368547758.08"},
                          {"MONEY", "-0.01", "-0.01"},
                          {"TIMESTAMP", "'2024-01-01 12:00:00.5'", "2024-01-01 12:00:00.5"},
                          {"TIMESTAMP(6)", "'9999-12-31 23:59:59.999999'", "9999-12-31 23:59:59.999999"},
                          {"TIMESTAMP", "'2024-01-01 12:00:00.000'", "01/01/2024 12:00:00"},
                          {"TIME", "'24:00:00'", "24:00:00"},
                          {"TIME", "'13:30:15'", "13:30:15"},
                          {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
                          {"BYTEA", "'a\\000b'::bytea", "97,0,98"},
                          {"BOOLEAN", "true", "-1"}});
    eachUnreadableValueTold(server_->connect(), "DATE", "'infinity'", 6);
    // Amounts of every size read as the server's client reads them.
    runSql(server_->connect(), {"CREATE TABLE [Amounts] ([K] INTEGER PRIMARY KEY, [M] MONEY)",
                                "SELECT setseed(0.91)",
                                "INSERT INTO [Amounts] SELECT g, CAST(CAST((random() - 0.5) * power(10, random() * 19) "
                                "AS NUMERIC(20, 0)) / 100 AS MONEY) FROM generate_series(1, 3000) g"});
    std::string independent = server_->psql("SELECT CAST(\"M\" AS NUMERIC) FROM \"Amounts\" ORDER BY \"K\"");
    AdoDb d(server_->connect());
    ASSERT_EQ(d.openTable("Amounts", "RS"), 1) << DAT_GetStatusMessage(d.h);
    std::string read;
    while (DAT_ReadRecord(d.h) == 1) {
        std::string m = d.value(2);
        // The server's client writes every amount with two decimals.
        size_t dot = m.find('.');
        m += dot == std::string::npos ? ".00" : std::string(3 - (m.size() - dot), '0');
        read += m + "\n";
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(read, independent);
}

// Every field type's extremes read back as written, through the library
// and through the server's own client; a Byte beyond 0 to 255 is refused
// as on every engine.
TEST_F(AdoPostgres, FieldsReadBackAsWritten) {
    EXPECT_EQ(extremesWrittenAndRead(server_->connect()), kExtremesRead);
    EXPECT_EQ(server_->psql("SELECT \"K\", \"B\", \"Y\", \"S\", \"I\", \"L\" FROM \"Extremes\" ORDER BY \"K\""),
              "k1|f|0|-32768|-2147483648|-9223372036854775808\n"
              "k2|t|255|32767|2147483647|9223372036854775807\n"
              "k3|t|128|-1|-1|-1\nk4|t|200|0|0|0\nk5|t|1|1|1|1\nk6|f|127|2|2|2\n"
              "k7|t|3|3|3|3\nk8|f|4|4|4|4\n");
    refusedWhenWritten(server_->connect(), {{DAT_FT_BYTE, "256"}, {DAT_FT_BYTE, "-1"}});
}

// A text PostgreSQL cannot hold (a NUL in it) is refused, naming its
// record and field, on its own and among a batch of texts sent as arrays,
// whose other records are stored.
TEST_F(AdoPostgres, ATextWithANulIsTold) {
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one by one");
        AdoDb d(server_->connect());
        if (batched) {
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(d.openTable("Nul", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("T", DAT_FT_STRING, 8);
        for (int i = 1; i <= 5; ++i) {
            d.set(1, std::to_string(i));
            std::string text = i == 3 ? std::string("a\0b", 3) : "t" + std::to_string(i);
            d.set(2, text);
            int wrote = DAT_WriteRecord(d.h);
            if (i != 3) {
                EXPECT_EQ(wrote, 1) << i << ": " << DAT_GetStatusMessage(d.h);
                continue;
            }
            EXPECT_EQ(wrote, 0);
            std::string said = DAT_GetStatusMessage(d.h);
            EXPECT_NE(said.find("NUL"), std::string::npos) << said;
            // The action names the data source, which has no path.
            EXPECT_EQ(std::string(DAT_GetAction(d.h)).rfind("WriteRecord 3 to <Nul> in <Driver=QuorraPG;", 0), 0u)
                << DAT_GetAction(d.h);
            flddesc f{};
            EXPECT_EQ(DAT_GetFieldInError(d.h, &f), 1);
            EXPECT_STREQ(f.name, "T");
        }
        if (!batched) {
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(server_->psql("SELECT string_agg(\"T\", ',' ORDER BY \"K\") FROM \"Nul\""), "t1,t2,t4,t5\n");
            continue;
        }
        // A replacement that lacks a record is not committed: the old
        // table stays.
        EXPECT_EQ(DAT_CloseTable(d.h), 0);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("NUL"), std::string::npos) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
        EXPECT_EQ(server_->psql("SELECT string_agg(\"T\", ',' ORDER BY \"K\") FROM \"Nul\""), "t1,t2,t4,t5\n");
    }
}

TEST_F(AdoPostgres, AmountsAndDatesInTheLocalesForm) {
    EXPECT_EQ(readAmounts(server_->connect()), (std::vector<std::string>{"1234.5|12.25|12/14/2026", "-0.75|-3.50|"}));
}

// (The engine writes a changed row anew at the table's end, where the last
// one keeps its place.)
TEST_F(AdoPostgres, RecordsReadByNumberInAnyOrder) { readsByNumberInAnyOrder(server_->connect(), 3000, 3000); }

// A session the server ended after the last record (an idle timeout
// shorter than the reports, an administrator) commits nothing: the commit
// fails saying why, and the old table stays.
TEST_F(AdoPostgres, ALostSessionIsNoCommit) {
    const struct {
        const char *name;
        std::string connect;
        bool terminate;
    } cases[] = {
        {"idle timeout", server_->connect() + "ConnSettings=SET idle_in_transaction_session_timeout=1000;", false},
        {"ended by the server", server_->connect(), true}};
    // Other than the asking one, a session in a transaction: the run's
    // until the server has ended it.
    const std::string open = "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND backend_type = "
                             "'client backend' AND xact_start IS NOT NULL";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fillKept(server_->connect(), "old", 3);
        AdoDb d(c.connect);
        ASSERT_NO_FATAL_FAILURE(replaceKeptUncommitted(d));
        if (c.terminate)
            runSql(server_->connect(), {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> "
                                        "pg_backend_pid() AND backend_type = 'client backend'"});
        for (int i = 0; i < 3000 && !queryColumn(server_->connect(), open).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("The table 'Kept' was not committed"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("The connection to the data source was lost."),
                  std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(keptNames(server_->connect()), (std::vector<std::string>{"old0", "old1", "old2"}));
    }
}

// A session the server ends once its commit went through, before the
// count that confirms it: the commit is not confirmed, and the source,
// asked again on a session of its own (as the run does then), answers by
// the table's mark that it went through.
TEST_F(AdoPostgres, ASessionLostAfterItsCommitIsAskedAgain) {
    fillKept(server_->connect(), "old", 3);
    PgGate gate(server_->connect());
    AdoDb d(gate.connect());
    ASSERT_NO_FATAL_FAILURE(replaceKeptUncommitted(d));
    std::vector<char> question(8192, '\0');
    ASSERT_EQ(DAT_GetProperty(d.h, "CommitQuestion", question.data(), (int)question.size(), 0), 1);
    // The commit puts a new table in the old one's place, which no other
    // session can wait for before the commit: the run's session is held at
    // the gate once its commit went through, another session takes the new
    // table, and the run's count of it waits; there the server ends the
    // run's session.
    gate.holdAfterCommit();
    std::thread other([&] {
        endOnceItWaitsAfterCommit(gate, server_->connect(), "LOCK TABLE \"Kept\" IN ACCESS EXCLUSIVE MODE", "\"Kept\"");
    });
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
    other.join();
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("The data source did not confirm the commit of the table "
                                                          "'Kept'"),
              std::string::npos)
        << DAT_GetStatusMessage(d.h);
    char why[2048] = "";
    EXPECT_EQ(DATUTIL_CommitWentThrough(question.data(), why, sizeof why), 1) << why;
    EXPECT_EQ(keptNames(server_->connect()), (std::vector<std::string>{"new0", "new1", "new2", "new3", "new4"}));
}

// A second replacement of a table being replaced is refused at once,
// naming it; so is a view, a table others refer to by foreign keys, and
// a name longer than the engine keeps (it would make a table of the name
// cut). Nothing changes.
TEST_F(AdoPostgres, ReplacementsThatCannotBeAreRefused) {
    fillKept(server_->connect(), "old", 2);
    AdoDb first(server_->connect());
    ASSERT_EQ(DAT_SetProperty(first.h, "Transaction", "Begin", 0), 1);
    ASSERT_EQ(first.openTable("Kept", "WS"), 1) << DAT_GetStatusMessage(first.h);
    {
        AdoDb second(server_->connect());
        ASSERT_EQ(DAT_SetProperty(second.h, "Transaction", "Begin", 0), 1);
        EXPECT_EQ(second.openTable("Kept", "WS"), 0);
        EXPECT_EQ(DAT_GetStatus(second.h), 27);
        EXPECT_EQ(std::string(DAT_GetStatusMessage(second.h)).find("The table 'Kept' is being written by another run"),
                  0u)
            << DAT_GetStatusMessage(second.h);
    }
    ASSERT_EQ(DAT_SetProperty(first.h, "Transaction", "Rollback", 0), 1);
    EXPECT_EQ(keptNames(server_->connect()), (std::vector<std::string>{"old0", "old1"}));

    runSql(server_->connect(),
           {"DROP VIEW IF EXISTS [v_sorted]", "DROP TABLE IF EXISTS [Child]", "DROP TABLE IF EXISTS [Parent]",
            "CREATE TABLE [Parent] ([K] CHAR(8) PRIMARY KEY)", "INSERT INTO [Parent] VALUES ('a')",
            "CREATE TABLE [Child] ([C] INTEGER PRIMARY KEY, [P] CHAR(8) REFERENCES [Parent] ([K]))",
            "CREATE VIEW [v_sorted] AS SELECT [K] FROM [Parent]"});
    const std::string longName(64, 'n');
    const struct {
        std::string table;
        std::string said;
    } cases[] = {{"v_sorted", "'v_sorted' is a view of the data source, not a table"},
                 {"Parent", "The table 'Parent' is not replaced: the table 'Child' refers to it by a foreign key"},
                 {longName, "The table name '" + longName +
                                "' is too long: PostgreSQL keeps table names of at most 63 bytes; this one has 64"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.table);
        AdoDb d(server_->connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        int opened = d.openTable(c.table.c_str(), "WS");
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 27);
        EXPECT_EQ(std::string(DAT_GetStatusMessage(d.h)).find(c.said), 0u)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Rollback", 0), 1);
    }
    AdoDb d(server_->connect());
    EXPECT_EQ(d.openTable("v_sorted", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CheckTableExists(d.h, longName.substr(0, 63).c_str()), 0);
}

// The table list holds the tables a bare name reaches (the search path's
// schemas), not those of other schemas nor the engine's own.
TEST_F(AdoPostgres, TablesOfTheSearchPathOnly) {
    runSql(server_->connect(), {"DROP SCHEMA IF EXISTS [other] CASCADE", "CREATE SCHEMA [other]",
                                "CREATE TABLE [other].[hidden] ([a] INTEGER)", "DROP TABLE IF EXISTS [Listed]",
                                "CREATE TABLE [Listed] ([a] INTEGER PRIMARY KEY)"});
    AdoDb d(server_->connect());
    std::vector<std::string> listed = d.tables();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Listed"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "hidden"), listed.end());
    for (auto &t : listed)
        EXPECT_NE(t.compare(0, 3, "pg_"), 0) << t;
    EXPECT_EQ(DAT_CheckTableExists(d.h, "hidden"), 0);
}

TEST_F(AdoPostgres, EveryByteAndDateRoundTrips) {
    EXPECT_EQ(edgesRoundTrip(server_->connect()), edgesExpected());
    EXPECT_EQ(wideTextsRoundTrip(server_->connect(), "VARCHAR(40)"), kWideTexts);
}

// A failure of the server (a login refused) is told with the server's own
// text first; the status stays the library's.
TEST_F(AdoPostgres, AFailureLeadsWithTheServersText) {
    std::string connect = server_->connect();
    connect.replace(connect.find("Username=quorra"), 15, "Username=nobody_here");
    AdoDb d(connect, false);
    EXPECT_EQ(DAT_OpenDatabase(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 10);
    std::string said = DAT_GetStatusMessage(d.h);
    EXPECT_NE(said.find("role \"nobody_here\" does not exist"), std::string::npos) << said;
    EXPECT_LT(said.find("nobody_here"), said.find("A file read/write operation failed")) << said;
}

// Names in the letters of the code page: the catalogue holds them under
// their right names.
TEST_F(AdoPostgres, NamesInTheCodePagesLetters) {
    EXPECT_EQ(letterNamesRoundTrip(server_->connect()), letterNamesExpected());
    EXPECT_EQ(queryColumn(server_->connect(),
                          "SELECT encode(convert_to(c.relname, 'UTF8'), 'hex') || ' ' || encode(convert_to(a.attname, "
                          "'UTF8'), 'hex') FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid WHERE c.relname "
                          "LIKE 'T%' AND c.relkind = 'r' AND a.attnum > 0 ORDER BY a.attnum"),
              (std::vector<std::string>{"54c3a0626cc3a920c398 4bc3a9", "54c3a0626cc3a920c398 4e616d65c398"}));
}

namespace {

// "Moved" replaced inside a transaction by `n` records "<prefix><i>",
// the key first or last; the commit's result.
int replaceMoved(const std::string &connect, const std::string &prefix, int n, bool keyLast,
                 const char *table = "Moved") {
    AdoDb d(connect);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.openTable(table, "WS"), 1) << DAT_GetStatusMessage(d.h);
    defineKeyAndName(d, keyLast, 10);
    for (int i = 0; i < n; ++i) {
        d.set(keyLast ? 2 : 1, "k" + std::to_string(i));
        d.set(keyLast ? 1 : 2, prefix + std::to_string(i));
        EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    int committed = DAT_SetProperty(d.h, "Transaction", "Commit", 0);
    EXPECT_EQ(committed, 1) << DAT_GetStatusMessage(d.h);
    return committed;
}

} // namespace

// A table of one name in two schemas of the search path: the first
// schema's is replaced where it is, the other's stays as it was, whether
// the path is the role's or the connection's own.
TEST_F(AdoPostgres, TheFirstSchemasTableOfANameIsReplaced) {
    std::string twin = server_->connect();
    twin.replace(twin.find("Username=quorra"), 15, "Username=twin");
    runSql(server_->connect(),
           {"DROP SCHEMA IF EXISTS other CASCADE", "DROP TABLE IF EXISTS [Twin]", "DROP ROLE IF EXISTS twin",
            "CREATE ROLE twin LOGIN", "CREATE SCHEMA other AUTHORIZATION twin",
            "ALTER ROLE twin SET search_path = other, public", "GRANT USAGE, CREATE ON SCHEMA public TO twin"});
    for (const char *schema : {"public", "other"})
        runSql(server_->connect(),
               {std::string("CREATE TABLE ") + schema + ".[Twin] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                std::string("INSERT INTO ") + schema + ".[Twin] VALUES ('a', '" + schema + "')",
                std::string("ALTER TABLE ") + schema + ".[Twin] OWNER TO twin"});
    const std::string ownPath = server_->connect() + "ConnSettings={SET search_path TO other, public;};";
    for (const std::string &connect : {twin, ownPath}) {
        SCOPED_TRACE(connect);
        ASSERT_EQ(replaceMoved(connect, connect == twin ? "role" : "own", 2, false, "Twin"), 1);
        EXPECT_EQ(queryColumn(server_->connect(), "SELECT string_agg(\"Name\", ',' ORDER BY \"Name\") FROM other.\"Twin\""),
                  std::vector<std::string>{connect == twin ? "role0,role1" : "own0,own1"});
        EXPECT_EQ(queryColumn(server_->connect(), "SELECT string_agg(\"Name\", ',') FROM public.\"Twin\""),
                  std::vector<std::string>{"public"});
    }
}

// A role whose search path puts a schema of its own before "public"
// replaces a table of "public" where it is, and a run of another role
// writing the same table at that moment is refused.
TEST_F(AdoPostgres, ReplacementStaysInTheTablesSchema) {
    std::string mover = server_->connect();
    mover.replace(mover.find("Username=quorra"), 15, "Username=mover");
    runSql(server_->connect(), {"DROP TABLE IF EXISTS [Moved]", "DROP SCHEMA IF EXISTS elsewhere CASCADE",
                                "DROP ROLE IF EXISTS mover", "CREATE ROLE mover LOGIN",
                                "CREATE SCHEMA elsewhere AUTHORIZATION mover",
                                "ALTER ROLE mover SET search_path = elsewhere, public",
                                "GRANT USAGE, CREATE ON SCHEMA public TO mover",
                                "CREATE TABLE [Moved] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                                "INSERT INTO [Moved] VALUES ('a', 'old')", "ALTER TABLE [Moved] OWNER TO mover"});
    const std::string where = "SELECT table_schema || ' ' || table_name FROM information_schema.tables WHERE "
                              "table_name = 'Moved'";
    for (bool keyLast : {false, true}) {
        SCOPED_TRACE(keyLast ? "key last" : "key first");
        EXPECT_EQ(replaceMoved(mover, keyLast ? "last" : "first", 2, keyLast), 1);
        EXPECT_EQ(queryColumn(server_->connect(), where), std::vector<std::string>{"public Moved"});
        EXPECT_EQ(queryColumn(server_->connect(), "SELECT min(\"Name\") || ' ' || count(*) FROM public.\"Moved\""),
                  std::vector<std::string>{keyLast ? "last0 2" : "first0 2"});
    }
    for (bool moverFirst : {false, true}) {
        SCOPED_TRACE(moverFirst ? "the role of the other path holds it" : "the owner of the path holds it");
        AdoDb first(moverFirst ? mover : server_->connect());
        ASSERT_EQ(DAT_SetProperty(first.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(first.openTable("Moved", "WS"), 1) << DAT_GetStatusMessage(first.h);
        AdoDb second(moverFirst ? server_->connect() : mover);
        ASSERT_EQ(DAT_SetProperty(second.h, "Transaction", "Begin", 0), 1);
        EXPECT_EQ(second.openTable("Moved", "WS"), 0);
        EXPECT_NE(std::string(DAT_GetStatusMessage(second.h)).find("The table 'Moved' is being written by another run"),
                  std::string::npos)
            << DAT_GetStatusMessage(second.h);
        EXPECT_EQ(DAT_SetProperty(second.h, "Transaction", "Rollback", 0), 1);
        EXPECT_EQ(DAT_SetProperty(first.h, "Transaction", "Rollback", 0), 1);
    }
    EXPECT_EQ(queryColumn(server_->connect(), where), std::vector<std::string>{"public Moved"});
}

// Another session holding the output table in an open transaction: the
// run tells that it waits, waits no longer than its bound, and ends naming
// the table, which is as it was; once the session has let go, the next
// replacement goes through.
TEST_F(AdoPostgres, AWaitOnAnotherSessionIsToldAndBounded) {
    runSql(server_->connect(), {"DROP TABLE IF EXISTS [Held]", "CREATE TABLE [Held] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                                "INSERT INTO [Held] VALUES ('a', 'old')"});
    {
        ToldNotes told;
        Holder hold(server_->connect(), {"SELECT * FROM \"Held\""});
        auto [said, took] = replaceWhileHeld(server_->connect(), "Held", 1);
        EXPECT_NE(said.find("Another session of the data source held the table 'Held' for longer than 1 s"),
                  std::string::npos)
            << said;
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 10);
        EXPECT_EQ(told.notes(), std::vector<std::string>{"The run waits for another session of the data source, which "
                                                         "holds the table 'Held', for at most 1 s."});
    }
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"Name\" FROM \"Held\""), std::vector<std::string>{"old"});
    EXPECT_EQ(replaceWhileHeld(server_->connect(), "Held", 1).first, "");
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"Name\" FROM \"Held\""), std::vector<std::string>{"new"});
}

// Another session holding the table locked (LOCK TABLE ... IN EXCLUSIVE
// MODE) while a run appends to it, one record at a time or batched: the
// run waits once, no longer than its bound (a batch refused is not sent
// again row by row, which would wait as long again), and ends in the
// program's words naming the table, as a replacement does; the table is
// as it was.
TEST_F(AdoPostgres, AnAppendIntoALockedTableWaitsOnceAndSaysSo) {
    runSql(server_->connect(), {"DROP TABLE IF EXISTS [Held]", "CREATE TABLE [Held] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                                "INSERT INTO [Held] VALUES ('a', 'old')"});
    expectAppendsWaitOnce(server_->connect(), "LOCK TABLE \"Held\" IN EXCLUSIVE MODE");
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"K\" || \"Name\" FROM \"Held\""), std::vector<std::string>{"aold"});
}

// The session letting go while the run waits: the run goes through and
// tells how long it waited.
TEST_F(AdoPostgres, AWaitThatEndsInTimeIsToldWithItsLength) {
    runSql(server_->connect(), {"DROP TABLE IF EXISTS [Held]", "CREATE TABLE [Held] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                                "INSERT INTO [Held] VALUES ('a', 'old')"});
    waitThatEndsInTime(server_->connect(), "Held", "SELECT * FROM \"Held\"",
                       "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"Name\" FROM \"Held\""), std::vector<std::string>{"new"});
}

// A role without the rights a run needs is refused with the server's text
// first and then the right it lacks: CREATE on the schema to make a table,
// ownership to drop one, INSERT to add records, SELECT to read.
TEST_F(AdoPostgres, ARefusedRightIsNamed) {
    std::string lesser = server_->connect();
    lesser.replace(lesser.find("Username=quorra"), 15, "Username=lesser");
    runSql(server_->connect(), {"DROP TABLE IF EXISTS [Owned]", "DROP ROLE IF EXISTS lesser", "CREATE ROLE lesser LOGIN",
                                "REVOKE CREATE ON SCHEMA public FROM PUBLIC",
                                "CREATE TABLE [Owned] ([K] CHAR(6) PRIMARY KEY, [Name] VARCHAR(10))",
                                "INSERT INTO [Owned] VALUES ('a', 'old')", "GRANT SELECT ON [Owned] TO lesser"});
    expectRightNamed(refusal(lesser, "Fresh", "WS", false), "permission denied for schema public",
                     "The user 'lesser' lacks the right to make the table 'Fresh': CREATE on its schema.");
    expectRightNamed(refusal(lesser, "Owned", "WS", true), "must be owner of table Owned",
                     "The user 'lesser' lacks the right to drop the table 'Owned': ownership of it");
    expectRightNamed(refusal(lesser, "Owned", "AS", false), "permission denied for table Owned",
                     "The user 'lesser' lacks the right to write records into the table 'Owned': INSERT on it.");
    runSql(server_->connect(), {"REVOKE SELECT ON [Owned] FROM lesser"});
    expectRightNamed(refusal(lesser, "Owned", "RS", false), "permission denied for table Owned",
                     "The user 'lesser' lacks the right to read the table 'Owned': SELECT on it.");
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"Name\" FROM \"Owned\""), std::vector<std::string>{"old"});
}

// A run killed around its data source's commit: the next program in its
// folder leaves the file and the table from one run (the table's comment
// is set in the transaction that swaps it).
TEST_F(AdoPostgres, AKilledRunsFilesAndTableAreFromOneRun) {
    filesAndTableFromOneRun(server_->connect(), "Sorted", false, "\"");
}

// While another session holds the table (a run writing it in another
// process, or the killed run's own session the server has not ended yet),
// whether the killed run committed cannot be told: its files and journal
// stay. Once the table is free, or held only by this process itself (a
// run of it that has opened the table), the next program ends the commit.
TEST_F(AdoPostgres, AKilledRunsCommitWaitsWhileAnotherSessionHoldsTheTable) {
    ScratchDir dir;
    std::string file = dir.write("DEMO.zep", "old");
    runKilledAt(server_->connect(), "Held", false, file, "new", KilledAt::AFTER_SOURCE);
    {
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            AdoDb other(server_->connect());
            if (DAT_SetProperty(other.h, "Transaction", "Begin", 0) != 1 || other.openTable("Held", "WS") != 1)
                _exit(3);
            char c;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) < 0)
                _exit(4);
            DAT_SetProperty(other.h, "Transaction", "Rollback", 0);
            DAT_CloseDatabase(other.h);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        std::vector<std::string> notes = RecoverLeftCommits(file);
        close(go[1]);
        close(ready[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("cannot be told now: another session of the data source '" +
                                server_->connect() + "' holds the table 'Held'"),
                  std::string::npos)
            << notes[0];
        EXPECT_TRUE(journalLeftIn(dir.path.string()));
        EXPECT_EQ(fileText(file), "new");
    }
    {
        AdoDb own(server_->connect());
        ASSERT_EQ(DAT_SetProperty(own.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(own.openTable("Held", "WS"), 1) << DAT_GetStatusMessage(own.h);
        std::vector<std::string> notes = RecoverLeftCommits(file);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("its commit was finished now"), std::string::npos) << notes[0];
        EXPECT_EQ(DAT_SetProperty(own.h, "Transaction", "Rollback", 0), 1);
    }
    EXPECT_FALSE(journalLeftIn(dir.path.string()));
    EXPECT_EQ(fileText(file), "new");
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT \"Name\" FROM \"Held\""), std::vector<std::string>{"new"});
}

// A run's records go several at a time: each arrives once and exactly,
// a refused one is told with its number and keeps the old table, and so
// does a transaction ended with records on their way.
TEST_F(AdoPostgres, BatchedRecords) {
    batchedRecordsArriveExactly(server_->connect());
    batchedNullsAndALastRecordAlone(server_->connect());
    batchedRefusalIsToldAndKeepsTheOldTable(server_->connect(), "duplicate key value violates unique constraint");
    batchedWritesEndedMidwayKeepTheOldTable(server_->connect());
    // A table of texts only, whose batches go as one array a column.
    batchedRefusalIsToldAndKeepsTheOldTable(server_->connect(), "duplicate key value violates unique constraint",
                                            true);
    batchedWritesEndedMidwayKeepTheOldTable(server_->connect(), true);
}

// The key of a table filled in batches is made once its rows are in: the
// table ends as one written a record at a time (its key made with it)
// ends, column for column and row for row, and its key is the same
// constraint.
TEST_F(AdoPostgres, ABatchedTablesKeyMadeAfterItsRowsIsTheKeyOfOneWrittenRecordByRecord) {
    const std::string connect = server_->connect();
    for (const std::string table : {"Batched", "Single"}) {
        SCOPED_TRACE(table);
        runSql(connect, {"DROP TABLE IF EXISTS [" + table + "]"});
        AdoDb d(connect);
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        if (table == "Batched") {
            ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(d.openTable(table.c_str(), "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("T", DAT_FT_STRING, 60);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("D", DAT_FT_DOUBLE, 8);
        for (size_t i = 0; i < 1234; ++i) {
            d.set(1, batchedText(i));
            d.set(2, batchedKey(i * 7919 % 1234));
            d.set(3, i % 7 ? std::to_string(i) + ".5" : std::string());
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
        const std::string regclass = "'\"" + table + "\"'::regclass";
        EXPECT_EQ(queryColumn(connect, "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod) || ' ' || "
                                       "attnotnull || ' ' || (d.adbin IS NOT NULL), ', ' "
                                       "ORDER BY attnum) FROM pg_attribute LEFT JOIN pg_attrdef d ON d.adrelid = "
                                       "attrelid AND d.adnum = attnum WHERE attrelid = " +
                                           regclass + " AND attnum > 0 AND NOT attisdropped"),
                  std::vector<std::string>{"T character varying(60) false false, K character(8) true true, "
                                           "D double precision false false"});
        EXPECT_EQ(queryColumn(connect, "SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
                                       "WHERE conrelid = " +
                                           regclass),
                  std::vector<std::string>{table + "_pkey PRIMARY KEY (\"K\")"});
        EXPECT_EQ(queryColumn(connect, "SELECT indexdef FROM pg_indexes WHERE tablename = '" + table + "'"),
                  std::vector<std::string>{"CREATE UNIQUE INDEX \"" + table + "_pkey\" ON public.\"" + table +
                                           "\" USING btree (\"K\")"});
    }
    EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM \"Batched\""), std::vector<std::string>{"1234"});
    EXPECT_EQ(queryColumn(connect,
                          "SELECT COUNT(*) FROM ((SELECT * FROM \"Batched\" EXCEPT ALL SELECT * FROM \"Single\") "
                          "UNION ALL (SELECT * FROM \"Single\" EXCEPT ALL SELECT * FROM \"Batched\")) AS d"),
              std::vector<std::string>{"0"});
}

// Generated loads (fixed seed) of batched records, some with records
// repeating an earlier one's key, some with keys that differ from another
// only in case or a blank in front: the first record that repeats a key
// is the one told, by its write or by the close, with the server's text,
// and nothing is committed; a load with none commits every record.
TEST_F(AdoPostgres, GeneratedLoadsTellTheFirstRecordThatRepeatsAKey) {
    const std::string connect = server_->connect();
    std::mt19937 random(128);
    auto pick = [&](size_t n) { return (size_t)(random() % n); };
    for (int load = 0; load < 40; ++load) {
        size_t records = 1 + pick(1300);
        std::vector<std::string> keys;
        for (size_t i = 0; i < records; ++i)
            keys.push_back("k" + batchedKey(i));
        // Near misses, never the same key: another case, a blank in front.
        for (int n = (int)pick(3); n > 0 && records > 1; --n) {
            size_t a = pick(records), b = pick(records);
            if (a != b) {
                keys[b] = keys[a];
                keys[b][0] = pick(2) ? 'K' : ' ';
            }
        }
        // Repeats, each at a random later record.
        for (int n = (int)pick(3); n > 0 && records > 1; --n) {
            size_t b = 1 + pick(records - 1);
            keys[b] = keys[pick(b)];
        }
        // The reference: the first key that came before.
        size_t repeat = 0;
        std::set<std::string> seen;
        for (size_t i = 0; i < records && !repeat; ++i)
            if (!seen.insert(keys[i]).second)
                repeat = i + 1;
        SCOPED_TRACE("load " + std::to_string(load) + ": " + std::to_string(records) + " records, repeat at " +
                     std::to_string(repeat));
        oldBatched(connect, false);
        AdoDb d(connect);
        openBatched(d);
        bool failed = false;
        for (size_t i = 0; i < records && !failed; ++i) {
            d.set(1, keys[i]);
            d.set(2, batchedText(i));
            d.set(3, "0.5");
            failed = DAT_WriteRecord(d.h) != 1;
        }
        failed = failed || DAT_CloseTable(d.h) != 1;
        if (!repeat) {
            ASSERT_FALSE(failed) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(queryColumn(connect, "SELECT COUNT(*) FROM \"Batched\""),
                      std::vector<std::string>{std::to_string(records)});
            continue;
        }
        ASSERT_TRUE(failed);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("duplicate key value violates unique constraint"),
                  std::string::npos)
            << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(std::string(DAT_GetAction(d.h)).rfind("WriteRecord " + std::to_string(repeat) + " to <Batched>", 0),
                  0u)
            << DAT_GetAction(d.h);
        DAT_CloseTable(d.h);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
        EXPECT_EQ(batchedKeys(connect), std::vector<std::string>{"old"});
    }
}

// Awkward texts batched (two whole batches and a part) are stored as the
// same records written one at a time store them: row for row, none as
// none and empty as empty.
TEST_F(AdoPostgres, BatchedTextsAreStoredAsSentOneByOne) {
    const size_t n = 2345;
    writeAwkwardTexts(server_->connect(), "Batched", true, n);
    writeAwkwardTexts(server_->connect(), "Single", false, n);
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT COUNT(*) FROM \"Batched\""),
              std::vector<std::string>{std::to_string(n)});
    EXPECT_EQ(queryColumn(server_->connect(), "SELECT COUNT(*) - COUNT(\"T\") FROM \"Batched\""),
              std::vector<std::string>{std::to_string((n + 18) / 19)});
    EXPECT_EQ(queryColumn(server_->connect(),
                          "SELECT COUNT(*) FROM ((SELECT * FROM \"Batched\" EXCEPT ALL SELECT * FROM \"Single\") "
                          "UNION ALL (SELECT * FROM \"Single\" EXCEPT ALL SELECT * FROM \"Batched\")) AS d"),
              std::vector<std::string>{"0"});
}

// A driver set to take back the whole transaction on a failure
// (Protocol=7.4-1): the refused batch is told as the failure that ended
// the transaction, nothing is sent again (it would be committed outside
// it, into the old table the rollback brought back), the commit fails,
// and the old table is as it was.
TEST_F(AdoPostgres, ATransactionTheDriverTookBackFailsEveryWriteAfterIt) {
    const std::string connect = server_->connect() + "Protocol=7.4-1;";
    oldBatched(connect, false);
    AdoDb d(connect);
    openBatched(d);
    bool failed = false;
    for (size_t i = 1; i <= 1200 && !failed; ++i) {
        d.set(1, batchedKey(i == 300 ? 1 : i));
        d.set(2, batchedText(i));
        d.set(3, "0.5");
        failed = DAT_WriteRecord(d.h) != 1;
    }
    failed = failed || DAT_CloseTable(d.h) != 1;
    ASSERT_TRUE(failed);
    std::string said = DAT_GetStatusMessage(d.h);
    EXPECT_NE(said.find("duplicate key value violates unique constraint"), std::string::npos) << said;
    EXPECT_NE(said.find("took back the whole transaction"), std::string::npos) << said;
    EXPECT_EQ(DAT_CloseTable(d.h), 0);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
    EXPECT_EQ(batchedKeys(connect), std::vector<std::string>{"old"});
}

// Tables declared as their owners declare them take a run's records as
// sent: the columns the run does not write get their sequence, identity,
// generation or default; a text and a varchar of no length keep 100,000
// characters, which read back whole; a time keeps its fraction. A trigger
// that drops a row, a text longer than a declared length and a view are
// refused, the table as it was.
TEST_F(AdoPostgres, AUsersTableTakesItsRecordsAsSent) {
    const std::string big = longText(100000);
    const std::vector<OwnedCase> cases = {
        {"a serial key",
         {"CREATE TABLE owned (id serial PRIMARY KEY, name text)", "INSERT INTO owned (name) VALUES ('old')"},
         {"name"},
         {{"a"}, {"b"}},
         "SELECT id || '|' || name FROM owned ORDER BY id",
         {"1|old", "2|a", "3|b"}},
        {"an identity key",
         {"CREATE TABLE owned (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text)",
          "INSERT INTO owned (name) VALUES ('old')"},
         {"name"},
         {{"a"}, {"b"}},
         "SELECT id || '|' || name FROM owned ORDER BY id",
         {"1|old", "2|a", "3|b"}},
        {"a generated column and defaults",
         {"CREATE TABLE owned (k int PRIMARY KEY, a int, g int GENERATED ALWAYS AS (a * 2) STORED, "
          "v text DEFAULT 'preset', n int NOT NULL DEFAULT 7)",
          "INSERT INTO owned (k, a) VALUES (1, 1)"},
         {"k", "a"},
         {{"2", "5"}, {"3", "7"}},
         "SELECT k || '|' || a || '|' || g || '|' || v || '|' || n FROM owned ORDER BY k",
         {"1|1|2|preset|7", "2|5|10|preset|7", "3|7|14|preset|7"}},
        {"long texts",
         {"CREATE TABLE owned (k int PRIMARY KEY, t text, v varchar)"},
         {"k", "t", "v"},
         {{"1", big, big}},
         "SELECT k || '|' || length(t) || '|' || length(v) || '|' || (t = v) FROM owned",
         {"1|100000|100000|true"}},
        {"a text longer than its declared length",
         {"CREATE TABLE owned (k int PRIMARY KEY, v varchar(20))", "INSERT INTO owned VALUES (0, 'old')"},
         {"k", "v"},
         {{"1", std::string(21, 'x')}},
         "SELECT k || '|' || v FROM owned ORDER BY k",
         {},
         true,
         "The data is larger than the field can hold"},
        {"times with fractions",
         {"CREATE TABLE owned (k int PRIMARY KEY, t time, t3 time(3))"},
         {"k", "t", "t3"},
         {{"1", "13:00:00.5", "13:00:00.25"}},
         "SELECT k || '|' || t || '|' || t3 FROM owned",
         {"1|13:00:00.5|13:00:00.25"}},
        {"a trigger that drops a row",
         {"CREATE TABLE owned (k int PRIMARY KEY, v text)", "INSERT INTO owned VALUES (0, 'old')",
          "CREATE FUNCTION owned_skip() RETURNS trigger AS $$ BEGIN IF NEW.v = 'drop' THEN RETURN NULL; END IF; "
          "RETURN NEW; END $$ LANGUAGE plpgsql",
          "CREATE TRIGGER owned_skip BEFORE INSERT ON owned FOR EACH ROW EXECUTE FUNCTION owned_skip()"},
         {"k", "v"},
         {{"1", "a"}, {"2", "drop"}, {"3", "c"}},
         "SELECT k || '|' || v FROM owned ORDER BY k",
         {},
         true,
         "the data source added"},
        viewCase("k int PRIMARY KEY, v text", "SELECT k || '|' || v FROM base"),
    };
    auto drop = [&] {
        // (A view's drop refuses a table, and a table's a view.)
        for (const char *sql : {"DROP VIEW IF EXISTS owned", "DROP TABLE IF EXISTS owned", "DROP TABLE IF EXISTS base",
                                "DROP FUNCTION IF EXISTS owned_skip()"})
            server_->psql(sql);
    };
    EXPECT_EQ(ownedTablesTakeRowsAsSent(server_->connect(), cases, drop), std::vector<std::string>{});
    // The long texts read back whole through the library too.
    EXPECT_EQ(ownedTablesTakeRowsAsSent(server_->connect(), {cases[3]}, drop), std::vector<std::string>{});
    std::vector<std::string> read = ownedTexts(server_->connect(), "t");
    EXPECT_TRUE(read == std::vector<std::string>{big}) << (read.empty() ? 0 : read[0].size());
    read = ownedTexts(server_->connect(), "v");
    EXPECT_TRUE(read == std::vector<std::string>{big}) << (read.empty() ? 0 : read[0].size());
}

// A column of each of PostgreSQL's types whose catalogue gives it no
// length (citext, json, jsonb, xml, arrays, tsvector, bit varying, a
// domain over text) takes a text of 100,000 characters, one at a time and
// batched, and reads it back whole through the library, as psql reads
// it; a declared length (bit varying(8), a domain over varchar(5)) bounds
// the field, and an array's elements are the server's to bound. (Its driver reports 255 for them, where a text was cut.)
TEST_F(AdoPostgres, ColumnsOfEveryTypeTakeTheLengthsTheirTypesHold) {
    server_->psql("CREATE EXTENSION IF NOT EXISTS citext");
    server_->psql("DROP DOMAIN IF EXISTS longname CASCADE");
    server_->psql("DROP DOMAIN IF EXISTS shortname CASCADE");
    server_->psql("CREATE DOMAIN longname AS text");
    server_->psql("CREATE DOMAIN shortname AS varchar(5)");
    std::string words, bits;
    for (int i = 0; words.size() < 100000; ++i) {
        char w[16];
        snprintf(w, sizeof w, "%sw%06d", i ? " " : "", i);
        words += w;
    }
    for (int i = 0; i < 100000; ++i)
        bits += (char)('0' + (i * 7 / 3) % 2);
    struct Kind {
        const char *type;
        std::string value;
        bool asWritten; // read back as written (tsvector quotes its words)
    };
    const std::vector<Kind> kinds = {
        {"citext", longText(100000), true},
        {"json", "\"" + longText(99998) + "\"", true},
        {"jsonb", "\"" + longText(99998) + "\"", true},
        {"xml", "<a>" + std::string(99993, 'x') + "</a>", true},
        {"text ARRAY", "{" + std::string(99998, 'x') + "}", true},
        {"varchar(3) ARRAY", "{" + std::string(99998 / 4 * 4 - 1, 'x') + "}", false},
        {"tsvector", words, false},
        {"bit varying", bits, true},
        {"longname", longText(100000), true},
        {"citext", std::string(300, 'c'), true},
        {"jsonb", "[\"" + std::string(296, 'j') + "\"]", true},
        {"text ARRAY", "{" + std::string(298, 't') + "}", true},
    };
    auto drop = [&] { server_->psql("DROP TABLE IF EXISTS owned"); };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(std::string(k.type) + " of " + std::to_string(k.value.size()));
        OwnedCase c{k.type, {"CREATE TABLE owned (k int PRIMARY KEY, v " + std::string(k.type) + ")"},
                    {"k", "v"}, {{"1", k.value}}, "SELECT k FROM owned", {"1"}};
        // (varchar(3) ARRAY holds no element of more than 3 characters: the
        // server refuses it, whatever the array's length.)
        if (std::string(k.type) == "varchar(3) ARRAY") {
            c.refused = true;
            c.said = "value too long for type character varying(3)";
            c.expect.clear();
        }
        EXPECT_EQ(ownedTablesTakeRowsAsSent(server_->connect(), {c}, drop), std::vector<std::string>{});
        if (c.refused)
            continue;
        drop();
        runSql(server_->connect(), c.make);
        ASSERT_EQ(appendOwned(server_->connect(), c, false), "");
        std::string stored = server_->psql("SELECT v::text FROM owned");
        if (!stored.empty() && stored.back() == '\n')
            stored.pop_back();
        std::vector<std::string> read = ownedTexts(server_->connect(), "v");
        ASSERT_EQ(read.size(), 1u);
        EXPECT_TRUE(read[0] == stored) << read[0].size() << " read, " << stored.size() << " stored";
        if (k.asWritten) {
            EXPECT_TRUE(stored == k.value) << stored.size() << " stored, " << k.value.size() << " sent";
        }
    }
    // A declared length bounds the field.
    for (const char *type : {"bit varying(8)", "shortname", "varchar(5) ARRAY"}) {
        SCOPED_TRACE(type);
        bool array = std::string(type).find("ARRAY") != std::string::npos;
        OwnedCase c{type, {"CREATE TABLE owned (k int PRIMARY KEY, v " + std::string(type) + ")",
                           "INSERT INTO owned VALUES (0, " + std::string(array ? "'{1}'" : "'1'") + ")"},
                    {"k", "v"}, {{"1", array ? "{123456}" : "101010101"}}, "SELECT k FROM owned", {}, true};
        c.said = array ? "value too long for type character varying(5)" : "The data is larger than the field can hold";
        EXPECT_EQ(ownedTablesTakeRowsAsSent(server_->connect(), {c}, drop), std::vector<std::string>{});
    }
}
