// Helpers for the ADO driver's tests: an ODBC set-up of the tests' own
// (odbcinst.ini and odbc.ini in a scratch folder, named by ODBCSYSINI
// before the driver manager starts), a fixed locale, and a handle on one
// ODBC database.
#ifndef DATACCESS_ADOTEST_H
#define DATACCESS_ADOTEST_H

#include "util/commitset.h"
#include "util/diag.h"
#include "util/heldfolder.h"
#include "filedb.h"
#include "dataaccess/twkdat32.h"
#include "platform/ado/provider.h"
#include "tests/firstmatch.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <memory>
#include <random>
#include <regex>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>


// Becomes the program of `args` (its path, or found on PATH), or ends the
// process when it cannot.
[[noreturn]] inline void execArgs(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// A test suite that shares one private server (a `Server` with a static
// installed() and kMissing, and start()): started before the suite's first
// test and stopped after its last. Its tests skip only where the server is
// not installed here.
template <class Server>
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Server::installed())
            return;
        server_ = new Server();
        if (!server_->start()) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!Server::installed())
            GTEST_SKIP() << Server::kMissing << " is not installed here";
        ASSERT_NE(server_, nullptr) << "the private server did not start";
    }
    static inline Server *server_ = nullptr;
};

// Runs a program with its arguments (no shell), as `user` when given. Its
// standard output goes to `out` when given, else nowhere. The exit code;
// -1 when it did not exit.
inline int runTool(std::vector<std::string> args, const std::string &user = std::string(),
                   std::string *out = nullptr) {
    if (!user.empty())
        args.insert(args.begin(), {"runuser", "-u", user, "--"});
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The tools' chatter goes nowhere (a server a tool leaves running
        // must not hold the pipe open), or where it is asked for.
        int to = out ? dup(fds[1]) : open("/dev/null", O_WRONLY);
        dup2(to, 1);
        close(to);
        close(fds[0]);
        close(fds[1]);
        execArgs(args);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder holding the tests' odbcinst.ini; made once per process and
// removed when it ends.
struct OdbcSetupFolder {
    std::string path;
    ~OdbcSetupFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline const std::string &odbcSetup() {
    static OdbcSetupFolder folder{[] {
        setlocale(LC_ALL, "C.UTF-8");
        if (getenv("ADO_TEST_LOG"))
            DIAG_SetOutput(DIAG_STDERR); // the driver's diagnostic lines
        std::string tmpl = (std::filesystem::temp_directory_path() / "odbcXXXXXX").string();
        std::string d = mkdtemp(tmpl.data());
        std::ofstream inst(d + "/odbcinst.ini");
        inst << "[QuorraSQLite]\nDriver=" << firstMatch("/usr/lib/*/odbc/libsqlite3odbc.so") << "\n\n"
             << "[QuorraPG]\nDriver=" << firstMatch("/usr/lib/*/odbc/psqlodbcw.so") << "\n\n"
             << "[QuorraMaria]\nDriver=" << firstMatch("/usr/lib/*/odbc/libmaodbc.so") << "\n";
        std::ofstream ini(d + "/odbc.ini");
        ini << "[QuorraLite]\nDriver=QuorraSQLite\nSyncPragma=OFF\n";
        setenv("ODBCSYSINI", d.c_str(), 1);
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        return d;
    }()};
    // Named again where a test that set a set-up of its own has put the
    // environment back as it found it (none named), not over such a set-up.
    if (!getenv("ODBCSYSINI")) {
        setenv("ODBCSYSINI", folder.path.c_str(), 1);
        setenv("ODBCINI", (folder.path + "/odbc.ini").c_str(), 1);
    }
    return folder.path;
}

// A handle on one ADO database, opened; closed and freed at the end.
struct AdoDb : DbHandle {
    explicit AdoDb(const std::string &connect, bool open = true) {
        odbcSetup();
        DAT_Initialise();
        h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(h, "ODB"), 1);
        EXPECT_EQ(DAT_SetProperty(h, "ODBCConnect", connect.c_str(), 0), 1);
        if (open) {
            EXPECT_EQ(DAT_OpenDatabase(h), 1) << DAT_GetStatusMessage(h);
        }
    }
};

// What the library says when one record of a key "K" and a "Name" is
// written into `table` in `mode` ("RS": the table read instead), inside a
// transaction or not: the status and its text; status 0 when it went
// through.
inline std::pair<int, std::string> refusal(const std::string &connect, const char *table, const char *mode,
                                           bool inTransaction) {
    AdoDb d(connect);
    if (inTransaction) {
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    int done = d.openTable(table, mode);
    if (done && mode[0] == 'R') {
        done = DAT_ReadRecord(d.h);
    } else if (done) {
        if (DAT_GetTableFieldCount(d.h) == 0) {
            d.define("K", DAT_FT_STRING, 6, 0x0C00);
            d.define("Name", DAT_FT_STRING, 10);
        }
        d.set(1, "new");
        d.set(2, "new");
        done = DAT_WriteRecord(d.h) && DAT_CloseTable(d.h) &&
               (!inTransaction || DAT_SetProperty(d.h, "Transaction", "Commit", 0));
    }
    if (done)
        return {0, ""};
    std::pair<int, std::string> said{DAT_GetStatus(d.h), DAT_GetStatusMessage(d.h)};
    if (inTransaction)
        DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
    return said;
}

// A refusal for want of a right: the read-only status, told with the
// engine's text first (`engine`), then the right that was missing
// (`right`).
inline void expectRightNamed(const std::pair<int, std::string> &said, const std::string &engine,
                             const std::string &right) {
    EXPECT_EQ(said.first, 23) << said.second;
    size_t e = said.second.find(engine), r = said.second.find(right),
           status = said.second.find("The database or table is read-only");
    EXPECT_NE(e, std::string::npos) << said.second;
    EXPECT_NE(r, std::string::npos) << said.second;
    EXPECT_NE(status, std::string::npos) << said.second;
    EXPECT_LT(e, r) << said.second;
    EXPECT_LT(r, status) << said.second;
}

// Runs commands on an ODBC database directly ("[name]" quoting), for
// tables of column types the library does not make itself.
inline void runSql(const std::string &connect, const std::vector<std::string> &commands) {
    odbcSetup();
    ado::RegisterStandardProviders();
    auto conn = std::make_shared<ado::Connection>();
    conn->Open(ado::ToWide(connect));
    for (auto &c : commands)
        conn->Execute(ado::ToWide(c));
    conn->Close();
}

// A table of a money, a number and a date column, and its records as the
// driver reads them: "price|number|date" per record.
inline const std::vector<std::string> kAmountTable = {
    "CREATE TABLE [Prices] ([K] VARCHAR(4) PRIMARY KEY, [Price] MONEY, [Exact] NUMERIC(10,2), [Day] DATE)",
    "INSERT INTO [Prices] VALUES ('a', 1234.5, 12.25, '2026-12-14')",
    "INSERT INTO [Prices] VALUES ('b', -0.75, -3.50, NULL)"};

inline std::vector<std::string> readAmounts(const std::string &connect) {
    runSql(connect, kAmountTable);
    AdoDb d(connect);
    std::vector<std::string> out;
    EXPECT_EQ(d.openTable("Prices", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(2).type, DAT_FT_STRING); // an amount reads as a text
    while (DAT_ReadRecord(d.h))
        out.push_back(d.value(2) + "|" + d.value(3) + "|" + d.value(4));
    return out;
}

// Reals through an engine's own double and numeric columns: a table the
// engine fills from the digits of realCases() (double) and of `exact`
// (numeric), and each record as the driver reads it, "double|numeric".
inline std::vector<std::string> readReals(const std::string &connect, const std::string &doubleType,
                                          const std::vector<std::string> &exact) {
    std::vector<std::string> sql = {"CREATE TABLE [Reals] ([K] INTEGER PRIMARY KEY, [D] " + doubleType +
                                    ", [N] NUMERIC)"};
    size_t n = std::max(realCases().size(), exact.size());
    for (size_t i = 0; i < n; ++i)
        sql.push_back("INSERT INTO [Reals] VALUES (" + std::to_string(i) + ", " +
                      (i < realCases().size() ? realCases()[i].text : "NULL") + ", " +
                      (i < exact.size() ? exact[i] : "NULL") + ")");
    runSql(connect, sql);
    AdoDb d(connect);
    std::vector<std::string> out;
    EXPECT_EQ(d.openTable("Reals", "RS"), 1) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(d.info(2).type, DAT_FT_DOUBLE);
    EXPECT_EQ(d.info(3).type, DAT_FT_DOUBLE);
    while (DAT_ReadRecord(d.h))
        out.push_back(d.value(2) + "|" + d.value(3));
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    return out;
}

// What readReals must give.
inline std::vector<std::string> realsExpected(const std::vector<std::string> &exact) {
    std::vector<std::string> out;
    for (size_t i = 0; i < std::max(realCases().size(), exact.size()); ++i)
        out.push_back(std::string(i < realCases().size() ? realCases()[i].text : "") + "|" +
                      (i < exact.size() ? exact[i] : ""));
    return out;
}

// ---- a table of every field type the library maps ----
struct TypeRow {
    const char *name;
    int type;
    int length;
    int flags;
};
inline const TypeRow kAllTypes[] = {
    {"Id", DAT_FT_STRING, 10, 0x0C00}, // the key, made as CHAR(10)
    {"Flag", DAT_FT_BOOLEAN, 1, 0},
    {"Small", DAT_FT_BYTE, 1, 0},
    {"Short", DAT_FT_INT16, 2, 0},
    {"Long", DAT_FT_INT32, 4, 0},
    {"Name", DAT_FT_STRING, 40, 0},
    {"Ratio", DAT_FT_SINGLE, 4, 0},
    {"Amount", DAT_FT_DOUBLE, 8, 0},
    {"Seen", DAT_FT_DATE, 19, 0},
    {"Big", DAT_FT_INT64, 8, 0},
    {"Notes", DAT_FT_STRING, 0, 0x0001}, // a long text: VARCHAR(254) through ODBC
};
constexpr int kAllTypeCount = sizeof kAllTypes / sizeof kAllTypes[0];

inline std::string recordKey(int r) {
    char b[16];
    snprintf(b, sizeof b, "K%06d", r);
    return b;
}

// Record r's values as written, and as the conversions read them back
// (in the C locale the tests fix).
inline std::vector<std::string> recordValues(int r) {
    char date[32];
    snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d", r % 12 + 1, r % 28 + 1, 1990 + r % 30, r % 23 + 1,
             r % 60, (r * 7) % 60);
    return {recordKey(r),
            r % 2 ? "-1" : "0",
            std::to_string(r % 200),
            std::to_string(r % 30000 - 15000),
            std::to_string(r * 1000 - 7),
            "Name \xe9\x80 " + std::to_string(r), // Windows-1252 bytes pass through
            std::to_string(r % 100) + ".5",
            std::to_string(r) + ".25",
            date,
            std::to_string(5000000000LL + r),
            std::string(200 + r % 50, 'x')};
}

// Writes `records` records of every type to a new table, reads them back
// and checks the values and the column types (`types`, as the engine
// reports them).
inline void roundTrip(const std::string &connect, const int *types, int records) {
    {
        AdoDb d(connect);
        ASSERT_EQ(d.openTable("People", "WS"), 1) << DAT_GetStatusMessage(d.h);
        for (auto &t : kAllTypes)
            d.define(t.name, t.type, t.length, t.flags);
        for (int r = 0; r < records; ++r) {
            std::vector<std::string> v = recordValues(r);
            for (size_t i = 0; i < v.size(); ++i)
                d.set((int)i + 1, v[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_GetRecordNumber(d.h), records);
    }
    AdoDb d(connect);
    EXPECT_EQ(DAT_CheckTableExists(d.h, "People"), 1);
    ASSERT_EQ(d.openTable("People", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), kAllTypeCount);
    for (int i = 0; i < kAllTypeCount; ++i)
        EXPECT_EQ(d.info(i + 1).type, types[i]) << kAllTypes[i].name;
    EXPECT_EQ(d.info(1).flags & 0x0C00, 0x0C00);
    for (int r = 0; r < records; ++r) {
        ASSERT_EQ(DAT_ReadRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        std::vector<std::string> v = recordValues(r);
        if (r % 1000 == 0 || r == records - 1) {
            for (size_t i = 0; i < v.size(); ++i) {
                std::string got = d.value((int)i + 1);
                if (i == 0) // a CHAR(n) key may come back padded to its width
                    got.erase(got.find_last_not_of(' ') + 1);
                EXPECT_EQ(got, v[i]) << "record " << r << " field " << kAllTypes[i].name;
            }
        } else {
            ASSERT_EQ(d.value(1).substr(0, 7), v[0]);
        }
    }
    EXPECT_EQ(DAT_GetRecordCount(d.h, 0), records);
    EXPECT_EQ(DAT_ReadRecord(d.h), 0);
    EXPECT_EQ(DAT_GetStatus(d.h), 13);
}

// The fields of a table of a key ("K", 6 characters) and a name, the key
// first or last (made by its own statement after the other columns).
inline void defineKeyAndName(AdoDb &d, bool keyLast, int nameLength) {
    if (!keyLast)
        d.define("K", DAT_FT_STRING, 6, 0x0C00);
    d.define("Name", DAT_FT_STRING, nameLength);
    if (keyLast)
        d.define("K", DAT_FT_STRING, 6, 0x0C00);
}

// A table "Kept" holding the name "old", then replaced inside a
// transaction by "new1" and "new2" (the key first, or last: made by its
// own statement after the other columns), the transaction ended with `end`
// ("Commit", "Rollback", or null: the connection closes first). The names
// the table then holds, read through a new connection.
inline std::vector<std::string> namesAfterReplacement(const std::string &connect, const char *end, bool keyLast) {
    auto write = [&](AdoDb &d, const std::vector<std::string> &names) {
        EXPECT_EQ(d.openTable("Kept", "WS"), 1) << DAT_GetStatusMessage(d.h);
        defineKeyAndName(d, keyLast, 5);
        for (size_t i = 0; i < names.size(); ++i) {
            d.set(keyLast ? 2 : 1, "k" + std::to_string(i));
            d.set(keyLast ? 1 : 2, names[i]);
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    };
    {
        AdoDb d(connect);
        write(d, {"old"});
    }
    {
        AdoDb d(connect);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        write(d, {"new1", "new2"});
        if (end) {
            EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", end, 0), 1) << DAT_GetStatusMessage(d.h);
        }
    }
    AdoDb d(connect);
    std::vector<std::string> names;
    EXPECT_EQ(d.openTable("Kept", "RS"), 1) << DAT_GetStatusMessage(d.h);
    while (DAT_ReadRecord(d.h))
        names.push_back(d.value(keyLast ? 1 : 2));
    return names;
}


// ---- reading by number, as a run's write step does ----
// A table "Recs" of `n` records that the engine makes (a name and a number;
// records 10 to 14 all alike), read through in order; then one record is
// changed by another connection (the one numbered `changed`), and every
// record is read by its number in a shuffled order that starts with the
// last: each is the record read in order with the same checksum, but the
// changed one, which reads as it is now, with another checksum.
inline void readsByNumberInAnyOrder(const std::string &connect, long n, long changed) {
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS [Recs]", "CREATE TABLE [Recs] ([Name] VARCHAR(20), [N] INTEGER)"};
    std::string insert;
    for (long i = 1; i <= n; ++i) {
        bool alike = i >= 10 && i <= 14;
        insert += (insert.empty() ? "INSERT INTO [Recs] VALUES " : ", ") +
                  (alike ? std::string("('alike', 0)") : "('name " + std::to_string(i) + "', " + std::to_string(i) + ")");
        if (i % 500 == 0 || i == n) {
            sql.push_back(insert);
            insert.clear();
        }
    }
    runSql(connect, sql);
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Recs", "RR"), 1) << DAT_GetStatusMessage(d.h);
    std::vector<std::string> values(1);
    std::vector<uint32_t> crcs(1);
    while (DAT_ReadRecord(d.h)) {
        values.push_back(d.value(1) + "|" + d.value(2));
        crcs.push_back(DAT_GetRecordCRC32(d.h));
    }
    ASSERT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ((long)values.size(), n + 1);
    EXPECT_EQ(values[12], "alike|0");
    runSql(connect, {"UPDATE [Recs] SET [Name] = 'changed' WHERE [N] = " + std::to_string(changed)});
    std::vector<long> order;
    for (long i = 1; i < n; ++i)
        order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    order.insert(order.begin(), n);
    for (long r : order) {
        ASSERT_EQ(DAT_MoveToRecord(d.h, r), 1) << r << ": " << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_GetRecordNumber(d.h), r);
        if (r == changed) {
            EXPECT_EQ(d.value(1) + "|" + d.value(2), "changed|" + std::to_string(changed));
            EXPECT_NE(DAT_GetRecordCRC32(d.h), crcs[(size_t)r]);
        } else {
            ASSERT_EQ(d.value(1) + "|" + d.value(2), values[(size_t)r]) << "record " << r;
            ASSERT_EQ(DAT_GetRecordCRC32(d.h), crcs[(size_t)r]) << "record " << r;
        }
    }
}

// ---- texts and dates at the edges of what a field holds ----

// Every byte of the Windows-1252 code page (but NUL), in texts of 40, and
// the names MariaDB once corrupted (its bytes D8 to DB).
inline std::vector<std::string> everyByteTexts() {
    std::vector<std::string> out = {"Bob S\xd8rensen", "J\xdalia \xd8rsted", "S\xd8RENSEN", "\xd9\xda\xdb\xd8"};
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += (char)b;
    for (size_t at = 0; at < all.size(); at += 40)
        out.push_back(all.substr(at, 40));
    return out;
}

// Dates of every century a date field holds, as written and read back.
inline const std::vector<std::string> kEdgeDates = {"01/01/0001", "12/30/1899", "05/01/1950 13:45:10",
                                                    "01/20/2038", "01/01/2100", "12/31/9999 23:59:59"};

// Writes a table "Edges" of a key, a 40-character text and a date, one
// record per text and date, then reads it back through a new connection:
// each record as "text|date".
inline std::vector<std::string> edgesRoundTrip(const std::string &connect) {
    std::vector<std::string> texts = everyByteTexts();
    size_t n = std::max(texts.size(), kEdgeDates.size());
    {
        AdoDb d(connect);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.openTable("Edges", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 4, 0x0C00);
        d.define("Name", DAT_FT_STRING, 40);
        d.define("Day", DAT_FT_DATE, 19);
        for (size_t i = 0; i < n; ++i) {
            char key[24];
            snprintf(key, sizeof key, "%03zu", i);
            d.set(1, key);
            d.set(2, i < texts.size() ? texts[i] : "");
            d.set(3, i < kEdgeDates.size() ? kEdgeDates[i] : "");
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << i << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    AdoDb d(connect);
    std::vector<std::string> out;
    EXPECT_EQ(d.openTable("Edges", "RS"), 1) << DAT_GetStatusMessage(d.h);
    while (DAT_ReadRecord(d.h) == 1)
        out.push_back(d.value(2) + "|" + d.value(3));
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    return out;
}

inline std::vector<std::string> edgesExpected() {
    std::vector<std::string> texts = everyByteTexts(), out;
    for (size_t i = 0; i < std::max(texts.size(), kEdgeDates.size()); ++i)
        out.push_back((i < texts.size() ? texts[i] : "") + "|" + (i < kEdgeDates.size() ? kEdgeDates[i] : ""));
    return out;
}

// Texts beyond the code page (a character of four UTF-8 bytes among
// others) written and read through the data objects: what reads back.
inline const std::vector<ado::bstr> kWideTexts = {u"S\u00d8ren \U0001F600 \u00d9\u00da\u00db",
                                                  u"\u20ac\u0160\u017d", u"\U0001D11E clef", u"\u4e2d\u6587"};

inline std::vector<ado::bstr> wideTextsRoundTrip(const std::string &connect, const std::string &textType) {
    const std::vector<ado::bstr> &texts = kWideTexts;
    runSql(connect, {"DROP TABLE IF EXISTS [Wide]", "CREATE TABLE [Wide] ([K] INTEGER PRIMARY KEY, [T] " + textType + ")"});
    odbcSetup();
    ado::RegisterStandardProviders();
    auto conn = std::make_shared<ado::Connection>();
    conn->Open(ado::ToWide(connect));
    {
        auto rs = std::make_shared<ado::Recordset>();
        rs->Open(u"Wide", conn, ado::adOpenForwardOnly, ado::adLockOptimistic, ado::adCmdTable);
        for (size_t i = 0; i < texts.size(); ++i) {
            rs->AddNew();
            rs->GetFields()->Item(0L)->put_Value(ado::Variant::I4((int32_t)i));
            rs->GetFields()->Item(1L)->put_Value(ado::Variant::Str(texts[i]));
            rs->Update();
        }
        rs->Close();
    }
    std::vector<ado::bstr> out;
    auto rs = std::make_shared<ado::Recordset>();
    rs->Open(u"Wide", conn, ado::adOpenForwardOnly, ado::adLockOptimistic, ado::adCmdTable);
    for (; !rs->EOF_(); rs->MoveNext())
        out.push_back(rs->GetFields()->Item(1L)->Value().str);
    rs->Close();
    conn->Close();
    return out;
}

// ---- names in the letters of the code page ----
// A table and columns named in Windows-1252 ("T\xe0bl\xe9 \xd8", key
// "K\xe9", "Name\xd8"), replaced twice inside a transaction and read back
// through a new connection: the table list, the field names and each
// record as "key|name" (the key without the blanks that fill it). In a
// process of the C locale, as a program started without one runs: a
// driver that takes texts for the locale's must not see them.
inline const char *const kLetterTable = "T\xe0" "bl\xe9 \xd8";
inline std::vector<std::string> letterNamesRoundTrip(const std::string &connect) {
    odbcSetup();
    struct CLocale {
        CLocale() { setlocale(LC_CTYPE, "C"); }
        ~CLocale() { setlocale(LC_CTYPE, "C.UTF-8"); }
    } inC;
    for (const char *prefix : {"old", "new"}) {
        AdoDb d(connect);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(d.openTable(kLetterTable, "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K\xe9", DAT_FT_STRING, 4, 0x0C00);
        d.define("Name\xd8", DAT_FT_STRING, 20, 0x0800);
        for (int i = 0; i < 3; ++i) {
            d.set(1, "k" + std::to_string(i));
            d.set(2, prefix + std::string("\xe9") + std::to_string(i));
            EXPECT_EQ(DAT_WriteRecord(d.h), 1) << i << ": " << DAT_GetStatusMessage(d.h);
        }
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    AdoDb d(connect);
    std::vector<std::string> out;
    for (auto &t : d.tables())
        if (t.compare(0, 2, kLetterTable, 2) == 0) // a database shared with other tests
            out.push_back("table " + t);
    EXPECT_EQ(d.openTable(kLetterTable, "RS"), 1) << DAT_GetStatusMessage(d.h);
    for (int i = 1; i <= DAT_GetTableFieldCount(d.h); ++i)
        out.push_back(std::string("field ") + d.info(i).name);
    while (DAT_ReadRecord(d.h) == 1) {
        std::string key = d.value(1);
        out.push_back(key.substr(0, key.find_last_not_of(' ') + 1) + "|" + d.value(2));
    }
    EXPECT_EQ(DAT_GetStatus(d.h), 13) << DAT_GetStatusMessage(d.h);
    return out;
}

inline std::vector<std::string> letterNamesExpected() {
    return {std::string("table ") + kLetterTable, "field K\xe9", "field Name\xd8", "k0|new\xe9" "0",
            "k1|new\xe9" "1", "k2|new\xe9" "2"};
}

// The first column of each row a query gives, as text, straight through
// the driver (the engine's own catalogue, for instance; ASCII queries).
inline std::vector<std::string> queryColumn(const std::string &connect, const std::string &sql) {
    odbcSetup();
    std::vector<std::string> out;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                       SQL_DRIVER_NOPROMPT))) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            char buf[1024] = "";
            SQLLEN ind = 0;
            SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
            out.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
    } else {
        ADD_FAILURE() << "cannot connect: " << connect;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return out;
}

// ---- another session holding a table ----
// A connection of its own, straight through the driver, that runs
// `statements` inside a transaction it keeps open until it ends (and then
// takes back).
struct Holder {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    Holder(const std::string &connect, const std::vector<std::string> &statements) {
        odbcSetup();
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT)));
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
        for (auto &sql : statements)
            run(sql);
    }
    void run(const std::string &sql) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    ~Holder() {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// A replacement of `table` (a key and a name, `n` records) inside a
// transaction, every wait bounded to `seconds`, while another session
// holds the table as `hold` does: it fails after about that bound, naming
// the table, and tells first that it waits; the table is as it was.
// Returns what the failure said, and the seconds it took; `question`,
// when given, gets the commit's question to the source (for the next
// program to ask), taken just before the commit.
inline std::pair<std::string, double> replaceWhileHeld(const std::string &connect, const char *table, int seconds,
                                                       std::string *question = nullptr) {
    AdoDb d(connect);
    EXPECT_EQ(DAT_SetProperty(d.h, "LockWait", std::to_string(seconds).c_str(), 0), 1) << DAT_GetStatusMessage(d.h);
    auto start = std::chrono::steady_clock::now();
    std::string said;
    bool failed = DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable(table, "WS") != 1;
    if (failed)
        said = DAT_GetStatusMessage(d.h);
    else {
        d.define("K", DAT_FT_STRING, 6, 0x0C00);
        d.define("Name", DAT_FT_STRING, 10);
        d.set(1, "n");
        d.set(2, "new");
        bool written = DAT_WriteRecord(d.h) == 1;
        if (written && question) {
            std::vector<char> text(8192, '\0');
            written = DAT_CloseTable(d.h) == 1 &&
                      DAT_GetProperty(d.h, "CommitQuestion", text.data(), (int)text.size(), 0) == 1;
            *question = text.data();
        }
        if (!written || DAT_SetProperty(d.h, "Transaction", "Commit", 0) != 1)
            said = DAT_GetStatusMessage(d.h);
    }
    DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
    return {said, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// Three records appended to `table` (K, Name) inside a transaction, one
// at a time or batched, every wait bounded to `seconds`, while another
// session holds the table (a lock of the whole table, rows taken for
// update): the append fails after one such wait, naming the table in the
// program's words, and the table is as it was. Returns what the failure
// said, and the seconds it took.
inline std::pair<std::string, double> appendWhileHeld(const std::string &connect, const char *table, int seconds,
                                                      bool batched) {
    AdoDb d(connect);
    EXPECT_EQ(DAT_SetProperty(d.h, "LockWait", std::to_string(seconds).c_str(), 0), 1) << DAT_GetStatusMessage(d.h);
    auto start = std::chrono::steady_clock::now();
    bool done = DAT_SetProperty(d.h, "Transaction", "Begin", 0) == 1 &&
                (!batched || DAT_SetProperty(d.h, "BatchWrites", "1", 0) == 1) && d.openTable(table, "AS") == 1;
    for (int i = 1; done && i <= 3; ++i) {
        d.set(1, "n" + std::to_string(i));
        d.set(2, "new");
        done = DAT_WriteRecord(d.h) == 1;
    }
    done = done && DAT_CloseTable(d.h) == 1 && DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
    std::string said = done ? std::string() : DAT_GetStatusMessage(d.h);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
    return {said, took};
}

// appendWhileHeld one at a time and batched, bounded to 2 s, while a
// session of its own holds the table "Held" by `hold`: each ends after
// one wait of the bound, in the program's words.
inline void expectAppendsWaitOnce(const std::string &connect, const std::string &hold) {
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one at a time");
        Holder holder(connect, {hold});
        auto [said, took] = appendWhileHeld(connect, "Held", 2, batched);
        EXPECT_NE(said.find("Another session of the data source held the table 'Held' for longer than 2 s, the "
                            "longest the run waits: it ends, and the table is as it was."),
                  std::string::npos)
            << said;
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 3.5);
    }
}

// A replacement of `table` while another session holds it as `hold`
// does, the session letting go once the run has told that it waits and
// `waits` (a question to the server) has seen it wait on for a while
// after that: the run goes through, and tells that it waits, then how
// long it waited.
inline void waitThatEndsInTime(const std::string &connect, const char *table, const std::string &hold,
                               const std::string &waits) {
    ToldNotes told;
    auto holder = std::make_unique<Holder>(connect, std::vector<std::string>{hold});
    std::string said = "not ended";
    std::thread run([&] { said = replaceWhileHeld(connect, table, 60).first; });
    // The wait is told once the moment the run waits unseen went by; the
    // statement then waits again.
    auto waiting = [&] {
        return ToldNotes::told("The run waits for another session") &&
               queryColumn(connect, waits) == std::vector<std::string>{"1"};
    };
    auto start = std::chrono::steady_clock::now();
    while (!waiting() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(waiting());
    // Held on a while: the wait told afterwards is at least this long.
    auto seen = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - seen < std::chrono::milliseconds(1500))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.reset();
    run.join();
    EXPECT_EQ(said, "");
    std::string all;
    for (auto &n : told.notes())
        all += n + "\n";
    // (The drop of the table put aside may yet meet the engine's own
    // background work, which a very loaded machine can keep past the
    // unseen second: that wait would be told too, and is not counted.)
    ASSERT_GE(told.notes().size(), 2u) << all;
    EXPECT_EQ(told.notes()[0], "The run waits for another session of the data source, which holds the table '" +
                                   std::string(table) + "', for at most 60 s.");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(told.notes()[1], m,
                                 std::regex("The run waited ([0-9]+) s for another session of the data source, which "
                                            "held the table '" + std::string(table) + "'\\.")))
        << all;
    for (size_t i = 2; i < told.notes().size(); ++i)
        EXPECT_EQ(told.notes()[i].find("The run waited"), std::string::npos) << all;
    // The unseen second counts, and the 1.5 s held after the wait was told.
    EXPECT_GE(std::stoi(m[1]), 3);
}

// ---- a run killed around its data source's commit ----
// Where a run is killed: after its files went in place and before its data
// source's commit; after that commit, before its journal goes; after both.
enum class KilledAt { BEFORE_SOURCE, AFTER_SOURCE, AFTER_ALL };

// A run as the sorting program's ends it, in a child killed (SIGKILL) at
// `at`: the table `table` written anew (or appended to) in a transaction
// with a record named `name`, and the file `file` put in place by a commit
// set with the source's question, the source committed after the files.
inline void runKilledAt(const std::string &connect, const char *table, bool append, const std::string &file,
                        const std::string &name, KilledAt at) {
    // Made here, not first in the child that is killed, which would leave
    // it behind: this process removes it when it ends.
    odbcSetup();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AdoDb d(connect);
        if (DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable(table, append ? "AS" : "WS") != 1)
            _exit(3);
        if (!append) {
            d.define("K", DAT_FT_STRING, 6, 0x0C00);
            d.define("Name", DAT_FT_STRING, 10);
        }
        d.set(1, append ? "k" + name : "k");
        d.set(2, name);
        if (DAT_WriteRecord(d.h) != 1 || DAT_CloseTable(d.h) != 1)
            _exit(4);
        std::vector<char> question(8192, '\0');
        if (DAT_GetProperty(d.h, "CommitQuestion", question.data(), (int)question.size(), 0) != 1)
            _exit(5);
        std::string folder = std::filesystem::path(file).parent_path().string(), stage;
        int fd = -1;
        if (!MakeHeldFolder(folder, ".quorra-run.", &stage, &fd))
            _exit(6);
        std::ofstream(stage + "/new", std::ios::binary) << name;
        CommitSet set;
        set.Move(stage, stage + "/new", file);
        set.AskSource(question.data());
        if (!set.Apply(nullptr, nullptr, true))
            _exit(7);
        if (at == KilledAt::BEFORE_SOURCE)
            raise(SIGKILL);
        if (DAT_SetProperty(d.h, "Transaction", "Commit", 0) != 1)
            _exit(8);
        if (at == KilledAt::AFTER_SOURCE)
            raise(SIGKILL);
        set.Finish();
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
}

inline std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a commit's journal is left in `folder`.
inline bool journalLeftIn(const std::string &folder) {
    for (auto &e : std::filesystem::directory_iterator(folder))
        if (HasCommitJournal(e.path().string()))
            return true;
    return false;
}

// A run of a table and a file, killed at each step around its data
// source's commit, then the next program in the file's folder: the file
// and the table are from one run (the earlier one's "old", or the killed
// one's "new"), and the commit's journal is gone. Appending (`append`)
// the table holds the records of both runs or of the earlier alone.
// `quote`: the engine's quote of names in SQL.
inline void filesAndTableFromOneRun(const std::string &connect, const char *table, bool append = false,
                                    const std::string &quote = "") {
    ScratchDir dir;
    std::string file = dir.file("DEMO.zep");
    std::string names = "SELECT " + quote + "Name" + quote + " FROM " + quote + table + quote + " ORDER BY " +
                        quote + "K" + quote;
    for (KilledAt at : {KilledAt::BEFORE_SOURCE, KilledAt::AFTER_SOURCE, KilledAt::AFTER_ALL}) {
        SCOPED_TRACE("killed at step " + std::to_string((int)at));
        {
            AdoDb d(connect);
            ASSERT_EQ(d.openTable(table, "WS"), 1) << DAT_GetStatusMessage(d.h);
            d.define("K", DAT_FT_STRING, 6, 0x0C00);
            d.define("Name", DAT_FT_STRING, 10);
            d.set(1, "k");
            d.set(2, "old");
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(DAT_CloseTable(d.h), 1);
        }
        dir.write("DEMO.zep", "old");
        runKilledAt(connect, table, append, file, "new", at);
        std::vector<std::string> notes = RecoverLeftCommits(file);
        EXPECT_FALSE(journalLeftIn(dir.path.string()));
        bool committed = at != KilledAt::BEFORE_SOURCE;
        EXPECT_EQ(fileText(file), committed ? "new" : "old");
        std::vector<std::string> expected{committed ? "new" : "old"};
        if (append && committed)
            expected = {"old", "new"};
        EXPECT_EQ(queryColumn(connect, names), expected);
        ASSERT_EQ(notes.size(), at == KilledAt::AFTER_ALL ? 0u : 1u);
        if (at == KilledAt::AFTER_SOURCE) {
            EXPECT_NE(notes[0].find("its commit was finished now: " + file), std::string::npos) << notes[0];
        }
        if (at == KilledAt::BEFORE_SOURCE) {
            EXPECT_NE(notes[0].find("its commit was taken back now"), std::string::npos) << notes[0];
        }
    }
}

#endif
