// The ADO driver over ODBC with a private MariaDB server, an engine that
// commits at every change of a table: one server for the whole program (a
// Unix socket in a scratch folder, no TCP listener), started once and
// killed at the end, also when the program dies. Each test works in a
// database of its own. What the tables hold is read with the server's own
// client, not through the library.
#include "adotest.h"
#include "batchedwrites.h"
#include "ownedtables.h"
#include "socketproxy.h"
#include "storedvalues.h"
#include "testutil.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

const char *const kServer = "/usr/sbin/mariadbd";
const char *const kInstall = "/usr/bin/mariadb-install-db";
const char *const kClient = "/usr/bin/mariadb";

class MariaServer {
public:
    static constexpr const char *kMissing = "MariaDB (mariadb-server, odbc-mariadb)";
    static bool installed() {
        return access(kServer, X_OK) == 0 && access(kInstall, X_OK) == 0 && access(kClient, X_OK) == 0 &&
               !firstMatch("/usr/lib/*/odbc/libmaodbc.so").empty();
    }

    bool start() {
        dir_ = std::make_unique<ScratchDir>();
        std::string data = dir_->file("data");
        // The server runs as root only when told to; the tests' scratch
        // folder belongs to whoever runs them.
        bool root = geteuid() == 0;
        // Temporary files in the scratch folder too: a server starting
        // removes every temporary table file it finds in its folder for
        // them, other servers' as well, which then fail.
        std::string tmp = "--tmpdir=" + dir_->path.string();
        std::vector<std::string> install = {kInstall, "--no-defaults", "--datadir=" + data, tmp, "--skip-test-db",
                                            "--auth-root-authentication-method=normal"};
        if (root)
            install.push_back("--user=root");
        if (runTool(install) != 0)
            return false;
        std::vector<std::string> args = {kServer,
                                         "--no-defaults",
                                         "--datadir=" + data,
                                         tmp,
                                         "--socket=" + socket(),
                                         "--skip-networking",
                                         "--pid-file=" + dir_->file("pid"),
                                         "--log-error=" + dir_->file("log"),
                                         "--character-set-server=utf8mb4",
                                         "--collation-server=utf8mb4_general_ci",
                                         "--innodb-flush-log-at-trx-commit=0",
                                         "--open-files-limit=1024"};
        if (root)
            args.push_back("--user=root");
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with this program, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            execArgs(args); // (its answers unbuffered, line by line)
        }
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            struct stat st;
            if (::stat(socket().c_str(), &st) == 0 && client("SELECT 1") == "1\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    ~MariaServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL); // its data goes with the scratch folder
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string socket() const { return dir_->file("sock"); }

    // The connection to `database`, with a statement each connection runs first.
    std::string connect(const std::string &database, const std::string &first = std::string()) const {
        std::string s = "Driver=QuorraMaria;Socket=" + socket() + ";User=root;Database=" + database + ";";
        if (!first.empty())
            s += "InitStmt=" + first + ";";
        return s;
    }

    // What the server's client prints for statements: one line per row,
    // values between tabs.
    std::string client(const std::string &sql) const {
        std::string out;
        runTool({kClient, "--no-defaults", "-S", socket(), "-u", "root", "-N", "-B", "-e", sql}, std::string(),
                &out);
        return out;
    }

private:
    std::unique_ptr<ScratchDir> dir_;
    pid_t pid_ = -1;
};

class AdoMariaDb : public ServerSuite<MariaServer> {
protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A database named after the test.
        db_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server_->client("DROP DATABASE IF EXISTS `" + db_ + "`; CREATE DATABASE `" + db_ + "`");
    }
    std::string connect(const std::string &first = std::string()) const { return server_->connect(db_, first); }
    // The test's database through the ADO layer itself.
    ado::ConnectionPtr open() const {
        odbcSetup();
        ado::RegisterStandardProviders();
        auto conn = std::make_shared<ado::Connection>();
        conn->Open(ado::ToWide(connect()));
        return conn;
    }
    std::string client(const std::string &sql) const { return server_->client("USE `" + db_ + "`; " + sql); }
    // The tables of the test's database, as the server lists them.
    std::string tables() const { return client("SHOW TABLES"); }
    // Waits (up to 60 s) until no other session uses the test's database:
    // the server ends a killed client's session only once it notices, and
    // until then that session holds the table's lock, as the program's own
    // check of a killed run waits for.
    void waitForOtherSessionsToEnd() const {
        const std::string count = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                                  "AND ID <> CONNECTION_ID()";
        for (int i = 0; i < 600 && client(count) != "0\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(client(count), "0\n") << "another session still uses the database";
    }

    std::string db_;
};

// A table "Mail" of a key and a name, the key first or last.
void defineMail(AdoDb &d, bool keyLast) {
    if (!keyLast)
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
    d.define("Name", DAT_FT_STRING, 20);
    if (keyLast)
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
}

// Writes record i ("K<i>", "<prefix><i>"); false with the library's text.
bool writeMail(AdoDb &d, bool keyLast, const std::string &prefix, long i) {
    char key[32];
    snprintf(key, sizeof key, "K%07ld", i);
    d.set(keyLast ? 2 : 1, key);
    d.set(keyLast ? 1 : 2, prefix + std::to_string(i));
    return DAT_WriteRecord(d.h) == 1;
}

// "Mail" written anew, outside a transaction, with `n` records.
void fillMail(const std::string &connect, bool keyLast, const std::string &prefix, long n) {
    AdoDb d(connect);
    ASSERT_EQ(d.openTable("Mail", "WS"), 1) << DAT_GetStatusMessage(d.h);
    defineMail(d, keyLast);
    for (long i = 0; i < n; ++i)
        ASSERT_TRUE(writeMail(d, keyLast, prefix, i)) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
}

// "Mail" replaced inside a transaction by `n` records, committed.
void replaceMail(const std::string &connect, bool keyLast, const std::string &prefix, long n) {
    AdoDb d(connect);
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(d.openTable("Mail", "WS"), 1) << DAT_GetStatusMessage(d.h);
    defineMail(d, keyLast);
    for (long i = 0; i < n; ++i)
        ASSERT_TRUE(writeMail(d, keyLast, prefix, i)) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
}

// How a replacement of "Mail" ends.
enum class End { COMMIT, ROLLBACK, CLOSED, EXIT, KILLED_BEFORE_WRITES, KILLED_WHILE_WRITING };

// Replaces "Mail" inside a transaction in a process of its own, which
// ends as told after 50 new records (before any, when killed before its
// writes; going on writing, when killed while writing: once it has
// written 20 more).
void replaceInChild(const std::string &connect, bool keyLast, End end) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        AdoDb d(connect);
        if (DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable("Mail", "WS") != 1)
            _exit(3);
        defineMail(d, keyLast);
        long n = end == End::KILLED_BEFORE_WRITES ? 0 : 50;
        for (long i = 0; i < n; ++i)
            if (!writeMail(d, keyLast, "new", i))
                _exit(4);
        switch (end) {
        case End::COMMIT:
        case End::ROLLBACK:
            if (DAT_SetProperty(d.h, "Transaction", end == End::COMMIT ? "Commit" : "Rollback", 0) != 1)
                _exit(5);
            _exit(0);
        case End::CLOSED:
            DAT_CloseDatabase(d.h);
            _exit(0);
        case End::EXIT:
            _exit(0);
        case End::KILLED_BEFORE_WRITES:
        case End::KILLED_WHILE_WRITING:
            if (write(ready[1], "r", 1) != 1)
                _exit(6);
            for (long i = n; end == End::KILLED_WHILE_WRITING; ++i) {
                writeMail(d, keyLast, "new", i);
                if (i == n + 20 && write(ready[1], "w", 1) != 1)
                    _exit(6);
            }
            pause();
            _exit(7);
        }
    }
    close(ready[1]);
    int status = 0;
    if (end == End::KILLED_BEFORE_WRITES || end == End::KILLED_WHILE_WRITING) {
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        if (end == End::KILLED_WHILE_WRITING) {
            EXPECT_EQ(read(ready[0], &c, 1), 1);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
    } else {
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replacing process failed: " << status;
    }
    close(ready[0]);
}

// The tables "Mail" and a new table the replacement of it left.
bool isLeftover(const std::string &tables) {
    const std::string stem = "Mail\nMail$unfinished$";
    return tables.size() == stem.size() + 9 && tables.compare(0, stem.size(), stem) == 0 &&
           tables.find_first_not_of("0123456789abcdef", stem.size()) == tables.size() - 1;
}

} // namespace

// A Unix socket between the library and the server that loses the
// connection at the n-th statement that makes or changes a table (CREATE,
// ALTER) and whose text holds `marker`: before the
// server has it, or (`sent`) once the server has it, so that the server
// carries it out and its answer never arrives. Every other byte passes as
// it is; the statements are the protocol's commands (a query, or a
// statement prepared), each the first packet of its exchange.
class CuttingProxy : public SocketProxy {
public:
    CuttingProxy(const std::string &server, const std::string &path, const std::string &marker, int nth, bool sent)
        : marker_(marker), nth_(nth), sent_(sent) {
        start(server, path);
    }
    ~CuttingProxy() override { stop(); }
    bool cut() const { return cut_; }

private:
    // Passes the client's whole packets on; false once the session is cut.
    bool fromClient(Session &p) override {
        while (p.pending.size() >= 4) {
            size_t length = (unsigned char)p.pending[0] | (unsigned char)p.pending[1] << 8 |
                            (unsigned char)p.pending[2] << 16;
            if (p.pending.size() < 4 + length)
                break;
            std::string packet = p.pending.substr(0, 4 + length);
            p.pending.erase(0, 4 + length);
            bool statement = packet[3] == 0 && length > 1 && (packet[4] == 0x03 || packet[4] == 0x16) &&
                             (packet.compare(5, 6, "CREATE") == 0 || packet.compare(5, 5, "ALTER") == 0) &&
                             packet.find(marker_, 5) != std::string::npos;
            if (statement && !cut_ && ++seen_ == nth_) {
                if (sent_)
                    sendAll(p.server, packet.data(), packet.size());
                cut_ = true;
                return false;
            }
            if (!sendAll(p.server, packet.data(), packet.size()))
                return false;
        }
        return true;
    }

    std::string marker_;
    int nth_;
    bool sent_;
    int seen_ = 0;
    std::atomic<bool> cut_{false};
};

// Only a replacement that commits takes the old table's place; one that
// ends any other way leaves its 100 records, and at most the new table
// under a name that says what it is, which the next replacement removes.
TEST_F(AdoMariaDb, OldTableStaysUnlessTheReplacementCommits) {
    const struct {
        End end;
        const char *name;
    } cases[] = {{End::COMMIT, "committed"},        {End::ROLLBACK, "rolled back"},
                 {End::CLOSED, "connection closed"}, {End::EXIT, "_exit"},
                 {End::KILLED_BEFORE_WRITES, "SIGKILL before its writes"},
                 {End::KILLED_WHILE_WRITING, "SIGKILL while writing"}};
    for (bool keyLast : {false, true})
        for (auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keyLast ? ", key last" : ""));
            fillMail(connect(), keyLast, "old", 100);
            replaceInChild(connect(), keyLast, c.end);
            waitForOtherSessionsToEnd();
            if (c.end == End::COMMIT) {
                EXPECT_EQ(client("SELECT COUNT(*), MIN(Name), MAX(Name) FROM Mail"), "50\tnew0\tnew9\n");
                EXPECT_EQ(tables(), "Mail\n");
                continue;
            }
            EXPECT_EQ(client("SELECT COUNT(*), MIN(Name), MAX(Name) FROM Mail"), "100\told0\told99\n");
            std::string left = tables();
            EXPECT_TRUE(left == "Mail\n" || isLeftover(left)) << left;
            // A replacement that goes through takes its place and removes
            // what the last one left.
            replaceMail(connect(), keyLast, "next", 3);
            EXPECT_EQ(client("SELECT COUNT(*), MIN(Name), MAX(Name) FROM Mail"), "3\tnext0\tnext2\n");
            EXPECT_EQ(tables(), "Mail\n");
        }
}

// A replacement that wrote nothing leaves no table, as where a transaction
// keeps the old table's drop; a new table is made by the rename alone.
TEST_F(AdoMariaDb, ReplacementsOfNoRecordsAndOfNewTables) {
    fillMail(connect(), false, "old", 5);
    {
        AdoDb d(connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(d.openTable("Mail", "WS"), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(client("SELECT COUNT(*) FROM Mail"), "5\n");
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(tables(), "");
    }
    EXPECT_EQ(namesAfterReplacement(connect(), "Commit", false), (std::vector<std::string>{"new1", "new2"}));
    EXPECT_EQ(tables(), "Kept\n");
}

// The table list holds the connected database's tables only, while others
// ("event" is also a table of the server's own database) hold tables; the
// library makes, reads and replaces its own table of such a name.
TEST_F(AdoMariaDb, TablesOfTheConnectedDatabaseOnly) {
    server_->client("DROP DATABASE IF EXISTS other; CREATE DATABASE other; CREATE TABLE other.event (a INT, b INT); "
                    "INSERT INTO other.event VALUES (1, 2)");
    AdoDb d(connect());
    EXPECT_EQ(d.tables(), std::vector<std::string>{});
    EXPECT_EQ(DAT_CheckTableExists(d.h, "event"), 0);
    for (const char *prefix : {"first", "second"}) {
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(d.openTable("event", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("Name", DAT_FT_STRING, 20);
        for (long i = 0; i < 2; ++i) {
            d.set(1, "k" + std::to_string(i));
            d.set(2, prefix + std::to_string(i));
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(d.tables(), std::vector<std::string>{"event"});
    ASSERT_EQ(d.openTable("event", "RS"), 1) << DAT_GetStatusMessage(d.h);
    ASSERT_EQ(DAT_GetTableFieldCount(d.h), 2);
    EXPECT_STREQ(d.info(2).name, "Name");
    ASSERT_EQ(DAT_ReadRecord(d.h), 1);
    EXPECT_EQ(d.value(2), "second0");
    EXPECT_EQ(server_->client("SELECT * FROM other.event"), "1\t2\n");
    AdoDb again(connect());
    EXPECT_EQ(again.tables(), std::vector<std::string>{"event"});
}

// An unsigned 64-bit value reads as its digits, and the other extremes
// the engine stores exactly; a value no field carries is told, never read
// as another.
TEST_F(AdoMariaDb, ValuesReadAsStoredOrTold) {
    readsAsStoredOrTells(connect(), {{"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
                                     {"BIGINT UNSIGNED", "9223372036854775808", "9223372036854775808"},
                                     {"INT UNSIGNED", "4294967295", "4294967295"},
                                     {"SMALLINT UNSIGNED", "65535", "65535"},
                                     {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
                                     {"TINYINT", "-5", "-5"},
                                     {"TINYINT UNSIGNED", "255", "255"},
                                     {"BOOLEAN", "-1", "-1"},
                                     {"TIME", "'-01:30:00'", "-01:30:00"},
                                     {"TIME", "'838:59:59'", "838:59:59"},
                                     {"TIME", "'23:59:59'", "23:59:59"},
                                     {"DATETIME(6)", "'2024-01-01 12:00:00.999999'", "2024-01-01 12:00:00.999999"},
                                     {"BLOB", "'a\\0b'", "97,0,98"},
                                     {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
                                      "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
                                     {"INET6", "'::1'", "::1"},
                                     {"DATE", "'0001-01-01'", "01/01/0001"},
                                     {"DATETIME", "'9999-12-31 23:59:59'", "12/31/9999 23:59:59"},
                                     {"DECIMAL(38,10)", "1234567890123456789012345678.0123456789",
                                      "1234567890123456789012345678.0123456789"},
                                     {"DOUBLE", "2.2250738585072014e-308", "2.2250738585072014e-308"}});
    refusedWhenWritten(connect(), {{DAT_FT_DOUBLE, "abc"}, {DAT_FT_DOUBLE, "nan"}, {DAT_FT_INT32, "2147483648"}});
}

// Every field type's extremes read back as written, through the library
// and through the server's own client: a Byte's column holds 0 to 255, a
// Boolean's reads back as a Boolean, true stored as 1; a Byte beyond its
// range is refused as on every engine.
TEST_F(AdoMariaDb, FieldsReadBackAsWritten) {
    EXPECT_EQ(extremesWrittenAndRead(connect()), kExtremesRead);
    EXPECT_EQ(client("SELECT K, B, Y, S, I, L FROM Extremes ORDER BY K"),
              "k1\t0\t0\t-32768\t-2147483648\t-9223372036854775808\n"
              "k2\t1\t255\t32767\t2147483647\t9223372036854775807\n"
              "k3\t1\t128\t-1\t-1\t-1\nk4\t1\t200\t0\t0\t0\nk5\t1\t1\t1\t1\t1\nk6\t0\t127\t2\t2\t2\n"
              "k7\t1\t3\t3\t3\t3\nk8\t0\t4\t4\t4\t4\n");
    refusedWhenWritten(connect(), {{DAT_FT_BYTE, "256"}, {DAT_FT_BYTE, "-1"}});
    eachUnreadableValueTold(connect(), "DATE", "'0000-00-00'", 3);
}

// Texts that break statements built by hand pass through unchanged, also
// in a table whose name holds them, whatever the session's SQL mode.
TEST_F(AdoMariaDb, HostileTextsReadBackExactly) {
    const std::vector<std::string> hostile = {
        "O'Brien",       "say \"hi\"",         "back\\slash\\",   "semi;colon; DROP TABLE x; --",
        "",              "tab\there\t",        "\xe9t\xe9 \x80 \x9c\x9f \xdf\xff", "`tick` ]]",
        "\\'; --",       "percent % under _", "  spaced  ",       "a\\nb",
    };
    const std::string table = "Mail `a' \"b\"; ]c";
    for (const char *mode : {"", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES"}) {
        SCOPED_TRACE(mode);
        std::string first = *mode ? std::string("SET SESSION sql_mode='") + mode + "'" : std::string();
        auto text = [&](long r, int field) { return hostile[(size_t)(r * 3 + field) % hostile.size()]; };
        // Written twice: the second replaces the first.
        for (int pass = 0; pass < 2; ++pass) {
            AdoDb d(connect(first));
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1) << DAT_GetStatusMessage(d.h);
            ASSERT_EQ(d.openTable(table.c_str(), "WS"), 1) << DAT_GetStatusMessage(d.h);
            d.define("K", DAT_FT_STRING, 8, 0x0C00);
            d.define("Short", DAT_FT_STRING, 60);
            d.define("Long", DAT_FT_STRING, 0, 0x0001);
            d.define("Other", DAT_FT_STRING, 40);
            for (long r = 0; r < 1000; ++r) {
                char key[32];
                snprintf(key, sizeof key, "%c%06ld", pass ? 'N' : 'O', r);
                d.set(1, key);
                for (int f = 0; f < 3; ++f)
                    d.set(f + 2, text(r, f));
                ASSERT_EQ(DAT_WriteRecord(d.h), 1) << r << ": " << DAT_GetStatusMessage(d.h);
            }
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(d.h);
        }
        AdoDb d(connect(first));
        EXPECT_EQ(d.tables(), std::vector<std::string>{table});
        ASSERT_EQ(d.openTable(table.c_str(), "RS"), 1) << DAT_GetStatusMessage(d.h);
        long r = 0;
        for (; DAT_ReadRecord(d.h) == 1; ++r) {
            char key[32];
            snprintf(key, sizeof key, "N%06ld", r);
            ASSERT_EQ(d.value(1), key);
            for (int f = 0; f < 3; ++f)
                ASSERT_EQ(d.value(f + 2), text(r, f)) << "record " << r << " field " << f + 2;
        }
        EXPECT_EQ(r, 1000);
        EXPECT_EQ(DAT_GetStatus(d.h), 13);
    }
}

// A record the server refuses is told with the server's text when it is
// written and, inside a transaction, again when the table closes; a
// replacement that lacks it is not committed, unless its caller, told at
// the close, commits all the same.
TEST_F(AdoMariaDb, RefusedRecordStopsTheCommit) {
    const struct {
        const char *name;
        bool transaction;
        bool closeFirst;
        const char *after; // what "Dup" then holds
    } cases[] = {
        {"commit at once", true, false, "3\told0\told2\n"},
        {"commit after the close told", true, true, "2\tnew0\tnew1\n"},
        {"no transaction", false, true, "2\tnew0\tnew1\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        client("DROP TABLE IF EXISTS Dup; CREATE TABLE Dup (K CHAR(8) PRIMARY KEY, Name VARCHAR(20)); "
               "INSERT INTO Dup VALUES ('a', 'old0'), ('b', 'old1'), ('c', 'old2')");
        AdoDb d(connect());
        if (c.transaction) {
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        }
        ASSERT_EQ(d.openTable("Dup", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 8, 0x0C00);
        d.define("Name", DAT_FT_STRING, 20);
        const char *keys[] = {"k1", "k2", "k1"};
        for (int i = 0; i < 3; ++i) {
            d.set(1, keys[i]);
            d.set(2, "new" + std::to_string(i));
            EXPECT_EQ(DAT_WriteRecord(d.h), i < 2 ? 1 : 0);
        }
        EXPECT_EQ(DAT_GetStatus(d.h), 10);
        EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Duplicate entry 'k1'"), std::string::npos)
            << DAT_GetStatusMessage(d.h);
        if (!c.transaction) {
            EXPECT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h); // each record was kept as written
        } else if (c.closeFirst) {
            EXPECT_EQ(DAT_CloseTable(d.h), 0);
            EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Duplicate entry 'k1'"), std::string::npos)
                << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(DAT_CloseTable(d.h), 1); // told once
        }
        if (c.transaction) {
            int committed = DAT_SetProperty(d.h, "Transaction", "Commit", 0);
            EXPECT_EQ(committed, c.closeFirst ? 1 : 0);
            if (!committed) {
                EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Duplicate entry 'k1'"), std::string::npos)
                    << DAT_GetStatusMessage(d.h);
            }
        }
        EXPECT_EQ(client("SELECT COUNT(*), MIN(Name), MAX(Name) FROM Dup"), c.after);
        EXPECT_EQ(tables(), "Dup\n");
    }
}

// The server's own text reaches the caller whole and with every
// character, however many bytes each takes, and nothing after it.
TEST_F(AdoMariaDb, ServerTextsKeepTheirCharacters) {
    client("SET NAMES utf8mb4; CREATE TABLE Refuse (K VARCHAR(8)); CREATE TRIGGER T BEFORE INSERT ON Refuse "
           "FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Refus\xc3\xa9 \xc3\x98\xc3\x9b \xe2\x82\xac "
           "\xe4\xb8\xad end'");
    auto conn = open();
    EXPECT_THROW(conn->Execute(u"INSERT INTO Refuse VALUES ('k')"), ado::ComError);
    ASSERT_GE(conn->Errors()->Count(), 1);
    const ado::bstr text = conn->Errors()->Item(0L)->Description(), tail = u"]Refus\u00e9 \u00d8\u00db \u20ac \u4e2d end";
    EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << ado::WideToUtf8(text);
}

// Texts short and long among other columns read back as stored: NULL
// apart from empty, a short one that fills its column with characters of
// four bytes, a long one of many pieces, whatever columns lie between.
TEST_F(AdoMariaDb, TextsAmongOtherColumnsReadAsStored) {
    std::string e3000;
    for (int i = 0; i < 3000; ++i)
        e3000 += "\xc3\xa9";
    client("SET NAMES utf8mb4; CREATE TABLE Mixed (K INTEGER PRIMARY KEY, A VARCHAR(3), N INTEGER, L TEXT, "
           "B VARCHAR(10)) CHARACTER SET utf8mb4; INSERT INTO Mixed VALUES (1, NULL, 5, 'long', ''), "
           "(2, '', NULL, NULL, 'x'), (3, '\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80', 7, "
           "REPEAT('\xc3\xa9', 3000), NULL), (4, 'a\xc3\x98', -1, '', '\xe4\xb8\xad')");
    auto conn = open();
    auto rs = std::make_shared<ado::Recordset>();
    rs->Open(u"Mixed", conn, ado::adOpenForwardOnly, ado::adLockOptimistic, ado::adCmdTable);
    std::vector<std::string> got;
    for (; !rs->EOF_(); rs->MoveNext()) {
        std::string row;
        for (long f = 0; f < 5; ++f) {
            ado::Variant v = rs->GetFields()->Item(f)->Value();
            std::string text;
            row += (f ? "|" : "") + (v.vt == ado::VT_NULL ? std::string("NULL")
                                     : v.vt == ado::VT_BSTR ? "'" + ado::WideToUtf8(v.str) + "'"
                                     : ado::VariantText(v, text) ? text : "?");
        }
        got.push_back(row);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1|NULL|5|'long'|''", "2|''|NULL|NULL|'x'",
                                             "3|'\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80'|7|'" + e3000 + "'|NULL",
                                             "4|'a\xc3\x98'|-1|''|'\xe4\xb8\xad'"}));
}

TEST_F(AdoMariaDb, RecordsReadByNumberInAnyOrder) { readsByNumberInAnyOrder(connect(), 3000, 1500); }

// Two runs replacing one table at once: the second is refused at once,
// naming the table, and changes nothing; the first's table is whole.
// Tables under names a replacement once used, or uses, that no run made
// are the user's: they stay (and are not in the table list).
TEST_F(AdoMariaDb, OverlappingReplacementsKeepTheTable) {
    fillMail(connect(), false, "old", 30);
    client("CREATE TABLE `Mail$replaced` (a INT); INSERT INTO `Mail$replaced` VALUES (7); "
           "CREATE TABLE `Mail$unfinished` (a INT); CREATE TABLE `Mail$unfinished$0badf00d` (a INT)");
    AdoDb first(connect());
    EXPECT_EQ(first.tables(), (std::vector<std::string>{"Mail", "Mail$replaced", "Mail$unfinished"}));
    ASSERT_EQ(DAT_SetProperty(first.h, "Transaction", "Begin", 0), 1);
    ASSERT_EQ(first.openTable("Mail", "WS"), 1) << DAT_GetStatusMessage(first.h);
    defineMail(first, false);
    for (long i = 0; i < 20; ++i)
        ASSERT_TRUE(writeMail(first, false, "first", i)) << DAT_GetStatusMessage(first.h);
    for (const char *mode : {"WS", "WR"}) {
        AdoDb second(connect());
        ASSERT_EQ(DAT_SetProperty(second.h, "Transaction", "Begin", 0), 1);
        EXPECT_EQ(second.openTable("Mail", mode), 0);
        EXPECT_EQ(DAT_GetStatus(second.h), 27);
        EXPECT_EQ(std::string(DAT_GetStatusMessage(second.h)).find("The table 'Mail' is being written by another run"),
                  0u)
            << DAT_GetStatusMessage(second.h);
        EXPECT_EQ(DAT_SetProperty(second.h, "Transaction", "Rollback", 0), 1);
    }
    ASSERT_EQ(DAT_SetProperty(first.h, "Transaction", "Commit", 0), 1) << DAT_GetStatusMessage(first.h);
    EXPECT_EQ(client("SELECT COUNT(*), MIN(Name), MAX(Name) FROM Mail"), "20\tfirst0\tfirst9\n");
    EXPECT_EQ(tables(), "Mail\nMail$replaced\nMail$unfinished\nMail$unfinished$0badf00d\n");
    EXPECT_EQ(client("SELECT * FROM `Mail$replaced`"), "7\n");
    // Once the first has ended, the next goes through.
    replaceMail(connect(), false, "next", 1);
    EXPECT_EQ(client("SELECT COUNT(*) FROM Mail"), "1\n");
}

// Two processes each replace the table, the second starting while the
// first is in the middle of its records: one commits its records whole,
// the other is refused, and the table is never without records.
TEST_F(AdoMariaDb, OverlappingProcessesLeaveOneTableWhole) {
    fillMail(connect(), false, "old", 300);
    // go: the first is among its records; done: the second has looked.
    // The first commits only then, however slow the machine.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t slow = fork();
    if (slow == 0) {
        close(go[0]);
        close(done[1]);
        AdoDb d(connect());
        if (DAT_SetProperty(d.h, "Transaction", "Begin", 0) != 1 || d.openTable("Mail", "WS") != 1)
            _exit(3);
        defineMail(d, false);
        for (long i = 0; i < 200; ++i) {
            if (!writeMail(d, false, "slow", i))
                _exit(4);
            if (i == 10 && write(go[1], "g", 1) != 1)
                _exit(5);
        }
        char seen;
        if (read(done[0], &seen, 1) != 1)
            _exit(7);
        _exit(DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1 ? 0 : 6);
    }
    close(go[1]);
    close(done[0]);
    char c;
    ASSERT_EQ(read(go[0], &c, 1), 1);
    close(go[0]);
    {
        AdoDb d(connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        EXPECT_EQ(d.openTable("Mail", "WS"), 0);
        EXPECT_EQ(DAT_GetStatus(d.h), 27) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(client("SELECT COUNT(*) FROM Mail"), "300\n");
    }
    EXPECT_EQ(write(done[1], "d", 1), 1);
    close(done[1]);
    int status = 0;
    waitpid(slow, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(client("SELECT COUNT(*), MIN(Name) FROM Mail"), "200\tslow0\n");
    EXPECT_EQ(tables(), "Mail\n");
}

// A view of the output's name, and a table other tables refer to by
// foreign keys, are refused before anything is written, naming them.
TEST_F(AdoMariaDb, ViewsAndReferencedTablesAreRefused) {
    client("CREATE TABLE Parent (K CHAR(8) PRIMARY KEY, Name VARCHAR(20)) ENGINE=InnoDB; "
           "INSERT INTO Parent VALUES ('a', 'kept'); "
           "CREATE TABLE Child (C INT PRIMARY KEY, P CHAR(8), FOREIGN KEY (P) REFERENCES Parent (K)) ENGINE=InnoDB; "
           "INSERT INTO Child VALUES (1, 'a'); CREATE VIEW v_sorted AS SELECT K, Name FROM Parent; "
           "CREATE TABLE Lone (K CHAR(8) PRIMARY KEY) ENGINE=InnoDB; "
           "DROP DATABASE IF EXISTS elsewhere; CREATE DATABASE elsewhere; "
           "CREATE TABLE elsewhere.Remote (C INT PRIMARY KEY, P CHAR(8), FOREIGN KEY (P) REFERENCES `" + db_ +
           "`.Lone (K)) ENGINE=InnoDB");
    const std::string before = client("SHOW FULL TABLES");
    const struct {
        const char *table;
        const char *said;
    } cases[] = {{"v_sorted", "'v_sorted' is a view of the data source, not a table"},
                 {"Parent", "The table 'Parent' is not replaced: the table 'Child' refers to it by a foreign key"},
                 {"Lone", "The table 'Lone' is not replaced: the table 'elsewhere.Remote' refers to it by a foreign "
                          "key"}};
    for (auto &c : cases)
        for (bool transaction : {true, false}) {
            SCOPED_TRACE(std::string(c.table) + (transaction ? "" : ", no transaction"));
            AdoDb d(connect());
            if (transaction) {
                ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
            }
            EXPECT_EQ(d.openTable(c.table, "WS"), 0);
            EXPECT_EQ(std::string(DAT_GetStatusMessage(d.h)).find(c.said), 0u)
                << DAT_GetStatusMessage(d.h);
            EXPECT_EQ(client("SHOW FULL TABLES"), before);
        }
    EXPECT_EQ(client("SELECT * FROM v_sorted"), "a\tkept\n");
}

// Every byte of the code page, the names the driver's wide calls once
// corrupted, and dates of every century read back as written; the server
// holds the names as UTF-8, and texts beyond the code page pass too.
TEST_F(AdoMariaDb, EveryByteAndDateRoundTrips) {
    EXPECT_EQ(edgesRoundTrip(connect()), edgesExpected());
    EXPECT_EQ(client("SELECT HEX(Name) FROM Edges WHERE K = '000'"), "426F622053C39872656E73656E\n");
    EXPECT_EQ(client("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                     "TABLE_NAME = 'Edges' AND COLUMN_NAME = 'Day'"),
              "datetime\n");
    EXPECT_EQ(wideTextsRoundTrip(connect(), "VARCHAR(40) CHARACTER SET utf8mb4"), kWideTexts);
}

// What a replacement keeps of the old table: the grants, held by the
// table's name; not its other indexes, triggers, defaults, engine or
// character set, which come from the fields and the database.
TEST_F(AdoMariaDb, WhatAReplacementKeeps) {
    fillMail(connect(), false, "old", 3);
    client("CREATE INDEX ByName ON Mail (Name); "
           "CREATE TRIGGER MailIns BEFORE INSERT ON Mail FOR EACH ROW SET NEW.Name = UPPER(NEW.Name); "
           "ALTER TABLE Mail ALTER Name SET DEFAULT 'x'; ALTER TABLE Mail ENGINE=MyISAM; "
           "ALTER TABLE Mail CONVERT TO CHARACTER SET latin1; "
           "CREATE USER IF NOT EXISTS 'reader'@'localhost'; GRANT SELECT ON `" + db_ + "`.`Mail` TO 'reader'@'localhost'");
    replaceMail(connect(), false, "new", 1);
    EXPECT_EQ(client("SELECT Name FROM Mail"), "new0\n");
    EXPECT_EQ(client("SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                     "TABLE_NAME = 'Mail'"),
              "PRIMARY\n");
    EXPECT_EQ(client("SHOW TRIGGERS"), "");
    EXPECT_EQ(client("SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                     "TABLE_NAME = 'Mail' AND COLUMN_NAME = 'Name'"),
              "NULL\n");
    EXPECT_EQ(client("SELECT ENGINE, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME = 'Mail'"),
              "InnoDB\tutf8mb4_general_ci\n");
    EXPECT_NE(client("SHOW GRANTS FOR 'reader'@'localhost'").find("`Mail`"), std::string::npos);
    client("DROP USER 'reader'@'localhost'");
}

// Names in the letters of the code page reach the server once converted:
// the catalogue holds them under their right names.
TEST_F(AdoMariaDb, NamesInTheCodePagesLetters) {
    EXPECT_EQ(letterNamesRoundTrip(connect()), letterNamesExpected());
    EXPECT_EQ(client("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"),
              "54C3A0626CC3A920C398\n");
    EXPECT_EQ(client("SELECT HEX(COLUMN_NAME) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                     "ORDER BY ORDINAL_POSITION"),
              "4BC3A9\n4E616D65C398\n");
}

namespace {
std::vector<std::string> g_notes;
void keepNote(const char *text) { g_notes.push_back(text); }
} // namespace

// What the next replacement removes is only what a run is proven to have
// left: its new table marked with its own run, and the old table a run set
// aside whose table stands in its place; each removal is told. A user's
// tables of such names, holding records, stay, and are told as kept.
TEST_F(AdoMariaDb, OnlyTablesARunMadeAreRemoved) {
    fillMail(connect(), false, "old", 3);
    // A run killed right after its rename, and one killed while writing.
    client("ALTER TABLE Mail COMMENT = 'quorra run 0000abcd'; CREATE TABLE `Mail$replaced$0000abcd` (a INT); "
           "CREATE TABLE `Mail$unfinished$0000abce` (a INT) COMMENT = 'quorra run 0000abce'; "
           "CREATE TABLE `Mail$unfinished$0badf00d` (a INT) COMMENT = 'mine'; "
           "INSERT INTO `Mail$unfinished$0badf00d` VALUES (1); "
           "CREATE TABLE `Mail$replaced$0badf00e` (a INT); INSERT INTO `Mail$replaced$0badf00e` VALUES (2); "
           "CREATE TABLE `Mail$unfinished$0000abcf` (a INT) COMMENT = 'quorra run 0000abc0'");
    g_notes.clear();
    DATUTIL_SetNoteHook(keepNote);
    replaceMail(connect(), false, "new", 2);
    DATUTIL_SetNoteHook(nullptr);
    EXPECT_EQ(tables(), "Mail\nMail$replaced$0badf00e\nMail$unfinished$0000abcf\nMail$unfinished$0badf00d\n");
    EXPECT_EQ(client("SELECT * FROM `Mail$unfinished$0badf00d`; SELECT * FROM `Mail$replaced$0badf00e`"), "1\n2\n");
    EXPECT_EQ(client("SELECT COUNT(*), MIN(Name) FROM Mail"), "2\tnew0\n");
    std::sort(g_notes.begin(), g_notes.end());
    EXPECT_EQ(g_notes, (std::vector<std::string>{
                           "The table 'Mail$replaced$0000abcd', the old table a run replaced and did not remove before "
                           "it ended, was removed.",
                           "The table 'Mail$replaced$0badf00e' is named as a table a run works under, but no run of "
                           "this program made it: it is kept.",
                           "The table 'Mail$unfinished$0000abce', which a run that did not end left unfinished, was "
                           "removed.",
                           "The table 'Mail$unfinished$0000abcf' is named as a table a run works under, but no run of "
                           "this program made it: it is kept.",
                           "The table 'Mail$unfinished$0badf00d' is named as a table a run works under, but no run of "
                           "this program made it: it is kept."}));
}

// A run whose connection is lost at any statement that makes its new table
// (the key first or last, an index beside it), before the server has the
// statement or after it carried it out: the table left carries the run's
// mark, and the next run removes it, saying only that. No table of a run
// stays, and none is told as another's.
TEST_F(AdoMariaDb, ATableOfARunWhoseConnectionWasLostGoesWithTheNext) {
    ScratchDir dir;
    std::string proxied = connect();
    proxied.replace(proxied.find(server_->socket()), server_->socket().size(), dir.file("proxy"));
    auto define = [](AdoDb &d, bool keyLast) {
        defineMail(d, keyLast);
        d.define("Town", DAT_FT_STRING, 12, 0x0800);
    };
    // A replacement of three records; false where it failed.
    auto replace = [&](const std::string &through, bool keyLast, const char *prefix) {
        AdoDb d(through);
        bool ok = DAT_SetProperty(d.h, "Transaction", "Begin", 0) == 1 && d.openTable("Mail", "WS") == 1;
        if (ok)
            define(d, keyLast);
        for (long i = 0; ok && i < 3; ++i) {
            d.set(3, "t");
            ok = writeMail(d, keyLast, prefix, i);
        }
        ok = ok && DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
        if (!ok)
            DAT_SetProperty(d.h, "Transaction", "Rollback", 0);
        return ok;
    };
    for (bool keyLast : {false, true})
        for (bool sent : {false, true})
            for (int n = 1;; ++n) {
                SCOPED_TRACE("statement " + std::to_string(n) + (sent ? " carried out" : " not sent") +
                             (keyLast ? ", key last" : ""));
                ASSERT_LT(n, 20);
                bool lost = false, replaced = false;
                {
                    CuttingProxy proxy(server_->socket(), dir.file("proxy"), "$unfinished$", n, sent);
                    replaced = replace(proxied, keyLast, "cut");
                    lost = proxy.cut();
                }
                EXPECT_NE(replaced, lost);
                waitForOtherSessionsToEnd();

                g_notes.clear();
                DATUTIL_SetNoteHook(keepNote);
                EXPECT_TRUE(replace(connect(), keyLast, "next"));
                DATUTIL_SetNoteHook(nullptr);
                EXPECT_EQ(tables(), "Mail\n");
                EXPECT_EQ(client("SELECT COUNT(*), MIN(Name) FROM Mail"), "3\tnext0\n");
                for (auto &note : g_notes)
                    EXPECT_EQ(note.find("no run of this program made it"), std::string::npos) << note;
                if (!lost)
                    break;
            }
}

// Another session reading the table in an open transaction: the rename
// that puts the new table in place tells that it waits, waits no longer
// than its bound, and ends the run with the table as it was.
TEST_F(AdoMariaDb, AWaitOnAnotherSessionIsToldAndBounded) {
    client("CREATE TABLE Held (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Held VALUES ('a', 'old')");
    {
        ToldNotes told;
        Holder hold(connect(), {"SELECT * FROM Held"});
        auto [said, took] = replaceWhileHeld(connect(), "Held", 1);
        // The rename at the end waits on the table it replaces, named so.
        EXPECT_NE(said.find("Another session of the data source held the table 'Held' for longer than 1 s"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("for longer than 1 s, the longest the run waits"), std::string::npos) << said;
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 10);
        ASSERT_EQ(told.notes().size(), 1u);
        EXPECT_EQ(told.notes()[0], "The run waits for another session of the data source, which holds the table "
                                   "'Held', for at most 1 s.");
    }
    EXPECT_EQ(client("SELECT Name FROM Held"), "old\n");
    EXPECT_EQ(tables(), "Held\n");
    EXPECT_EQ(replaceWhileHeld(connect(), "Held", 1).first, "");
    EXPECT_EQ(client("SELECT Name FROM Held"), "new\n");
}

// Another session holding the table's rows for update (SELECT ... FOR
// UPDATE) while a run appends to it, one record at a time or batched: the
// run waits once, no longer than its bound (a batch refused is not sent
// again row by row, which would wait as long again), and ends in the
// program's words naming the table, as a replacement does; the table is
// as it was.
TEST_F(AdoMariaDb, AnAppendIntoALockedTableWaitsOnceAndSaysSo) {
    client("CREATE TABLE Held (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Held VALUES ('a', 'old')");
    expectAppendsWaitOnce(connect(), "SELECT * FROM Held FOR UPDATE");
    EXPECT_EQ(client("SELECT CONCAT(K, Name) FROM Held"), "aold\n");
}

// The session letting go while the rename waits: the run goes through
// and tells how long it waited.
TEST_F(AdoMariaDb, AWaitThatEndsInTimeIsToldWithItsLength) {
    client("CREATE TABLE Held (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Held VALUES ('a', 'old')");
    waitThatEndsInTime(connect(), "Held", "SELECT * FROM Held",
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'");
    EXPECT_EQ(client("SELECT Name FROM Held"), "new\n");
}

// A table name longer than the engine keeps is refused when the table is
// opened, before anything is written; one of 64 characters is written.
TEST_F(AdoMariaDb, ALongTableNameIsRefusedAtTheOpen) {
    AdoDb d(connect());
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
    EXPECT_EQ(d.openTable(std::string(65, 'n').c_str(), "WS"), 0);
    EXPECT_EQ(std::string(DAT_GetStatusMessage(d.h)).find("The table name '" + std::string(65, 'n') +
                                                          "' is too long: MariaDB keeps table names of at most 64 "
                                                          "characters; this one has 65"),
              0u)
        << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Rollback", 0), 1);
    EXPECT_EQ(replaceWhileHeld(connect(), std::string(64, 'n').c_str(), 60).first, "");
    EXPECT_EQ(tables(), std::string(64, 'n') + "\n");
}

// A user without the rights a run needs is refused with the server's text
// first and then the right it lacks, as on the other engines.
TEST_F(AdoMariaDb, ARefusedRightIsNamed) {
    client("CREATE TABLE Owned (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Owned VALUES ('a', 'old'); "
           "DROP USER IF EXISTS 'lesser'@'localhost'; CREATE USER 'lesser'@'localhost'; "
           "GRANT SELECT ON `" + db_ + "`.* TO 'lesser'@'localhost'");
    std::string lesser = connect();
    lesser.replace(lesser.find("User=root"), 9, "User=lesser");
    expectRightNamed(refusal(lesser, "Fresh", "WS", false), "CREATE command denied to user 'lesser'",
                     "The user 'lesser' lacks the right to make the table 'Fresh': CREATE on the database.");
    expectRightNamed(refusal(lesser, "Owned", "WS", false), "DROP command denied to user 'lesser'",
                     "The user 'lesser' lacks the right to drop the table 'Owned': DROP on it.");
    expectRightNamed(refusal(lesser, "Owned", "AS", false), "INSERT command denied to user 'lesser'",
                     "The user 'lesser' lacks the right to write records into the table 'Owned': INSERT on it.");
    // A run's replacement is made under a working name first, which the
    // user is not told.
    std::pair<int, std::string> aside = refusal(lesser, "Owned", "WS", true);
    expectRightNamed(aside, "CREATE command denied to user 'lesser'",
                     "The user 'lesser' lacks the right to make the table 'Owned': CREATE on the database.");
    EXPECT_EQ(aside.second.find("$unfinished$"), std::string::npos) << aside.second;
    EXPECT_EQ(client("SELECT Name FROM Owned"), "old\n");
    EXPECT_EQ(tables(), "Owned\n");
    client("DROP USER 'lesser'@'localhost'");
}

// A run killed around its data source's commit: the next program in its
// folder leaves the file and the table from one run (the new table carries
// the run's mark into the rename that puts it in place).
TEST_F(AdoMariaDb, AKilledRunsFilesAndTableAreFromOneRun) {
    filesAndTableFromOneRun(connect(), "Sorted");
}

// A session the server ends once the rename that put the new table in
// place went through, before the count that confirms it: the commit is not
// confirmed, and the source, asked again on a session of its own, answers
// by the new table's mark that it went through.
TEST_F(AdoMariaDb, ASessionLostAfterItsRenameIsAskedAgain) {
    fillMail(connect(), false, "old", 3);
    AdoDb d(connect());
    ASSERT_EQ(DAT_SetProperty(d.h, "LockWait", "60", 0), 1);
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
    ASSERT_EQ(d.openTable("Mail", "WS"), 1) << DAT_GetStatusMessage(d.h);
    defineMail(d, false);
    for (long i = 0; i < 5; ++i)
        ASSERT_TRUE(writeMail(d, false, "new", i)) << DAT_GetStatusMessage(d.h);
    std::vector<char> question(8192, '\0');
    ASSERT_EQ(DAT_GetProperty(d.h, "CommitQuestion", question.data(), (int)question.size(), 0), 1);
    // The session waiting on a table's lock with `statement`, once there.
    auto waiting = [&](const std::string &statement) {
        std::string id;
        for (int i = 0; i < 300 && id.empty(); ++i) {
            id = client("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND INFO LIKE '" +
                        statement + "%' AND STATE LIKE 'Waiting for table%'");
            if (id.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(id, "") << statement;
        return id.empty() ? id : id.substr(0, id.size() - 1);
    };
    // One session holds the old table, so that the rename waits; a second
    // asks for the table after the rename, gets the new one once the first
    // lets go, and holds it so that the run's count of it waits; that
    // session of the run is then ended.
    Holder reading(connect(), {"LOCK TABLES Mail READ"});
    // The rename is tried first waiting a second, unseen; the run tells
    // that it waits before it tries again, waiting, ahead of the second
    // session.
    static std::atomic<bool> told;
    told = false;
    DATUTIL_SetNoteHook([](const char *text) { told = told || strstr(text, "The run waits for another") != nullptr; });
    std::string said;
    int committed = -1;
    std::thread run([&] {
        committed = DAT_SetProperty(d.h, "Transaction", "Commit", 0);
        said = DAT_GetStatusMessage(d.h);
    });
    for (int i = 0; i < 3000 && !told; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(told) << "the run did not tell that it waits";
    waiting("RENAME TABLE");
    std::atomic<bool> done{false};
    std::thread writing([&] {
        Holder hold(connect(), {"LOCK TABLES Mail WRITE"});
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold.run("UNLOCK TABLES");
    });
    waiting("LOCK TABLES");
    reading.run("UNLOCK TABLES");
    std::string counting = waiting("SELECT COUNT(*)");
    if (!counting.empty())
        client("KILL " + counting);
    run.join();
    DATUTIL_SetNoteHook(nullptr);
    done = true;
    writing.join();
    EXPECT_EQ(committed, 0);
    EXPECT_NE(said.find("The data source did not confirm the commit of the table 'Mail'"), std::string::npos) << said;
    char why[2048] = "";
    EXPECT_EQ(DATUTIL_CommitWentThrough(question.data(), why, sizeof why), 1) << why;
    EXPECT_EQ(client("SELECT Name FROM Mail ORDER BY K"), "new0\nnew1\nnew2\nnew3\nnew4\n");
    EXPECT_EQ(tables(), "Mail\n");
}

// Records appended inside a transaction go with it: a run that fails (its
// transaction taken back) leaves the table as it was, one that goes
// through adds them.
TEST_F(AdoMariaDb, RecordsAppendedGoWithTheTransaction) {
    client("CREATE TABLE Ap (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Ap VALUES ('a', 'old')");
    for (const char *end : {"Rollback", "Commit"}) {
        SCOPED_TRACE(end);
        AdoDb d(connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(d.openTable("Ap", "AS"), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, std::string(1, end[0]));
        d.set(2, "new");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", end, 0), 1) << DAT_GetStatusMessage(d.h);
    }
    EXPECT_EQ(queryColumn(connect(), "SELECT K FROM Ap ORDER BY K"), (std::vector<std::string>{"a", "C"}));
}

// A run's records go several at a time: each arrives once and exactly,
// a refused one is told with its number and keeps the old table, and so
// does a transaction ended with records on their way.
TEST_F(AdoMariaDb, BatchedRecords) {
    batchedRecordsArriveExactly(connect());
    batchedNullsAndALastRecordAlone(connect());
    batchedRefusalIsToldAndKeepsTheOldTable(connect(), "Duplicate entry '00001'");
    batchedWritesEndedMidwayKeepTheOldTable(connect());
}

// Every byte of a text, a NUL among them; a bit as a Boolean; a time of
// day, midnight too.
TEST_F(AdoMariaDb, ValuesOfEveryDeclaredTypeReadExactly) {
    EXPECT_EQ(valuesReadExactly(connect(), {{"VARCHAR(10)", "x'610062'", std::string("a\0b", 3)},
                                            {"BOOLEAN", "TRUE", "-1"},
                                            {"BIT(1)", "b'1'", "-1"},
                                            {"BIT(1)", "b'0'", "0"},
                                            {"TIME", "'00:00:00'", "00:00:00"},
                                            {"TIME", "'00:00:01'", "00:00:01"}}),
              std::vector<std::string>{});
}

// Values written into columns a user declared, on a server whose own mode
// would change them (an empty text stored as NULL, a CHAR read padded, a
// fraction of a second rounded): each stored as sent and read back so,
// also by the server's client, or refused naming its column.
TEST_F(AdoMariaDb, ValuesIntoAUsersColumnsAreStoredAsSentOrRefused) {
    std::string was = server_->client("SELECT @@GLOBAL.sql_mode");
    was.erase(was.find_last_not_of('\n') + 1);
    server_->client("SET GLOBAL sql_mode = 'EMPTY_STRING_IS_NULL,PAD_CHAR_TO_FULL_LENGTH,TIME_ROUND_FRACTIONAL'");
    EXPECT_EQ(storedAsSentOrRefused(connect(),
                                    {{"VARCHAR(3)", "", false},
                                     {"CHAR(8)", "0", false},
                                     {"CHAR(8)", " 0", false},
                                     {"CHAR(8)", "0 ", true},
                                     {"DECIMAL(5,2)", "1.005", true},
                                     {"DECIMAL(5,2)", "1.001", true},
                                     {"DECIMAL(5,2)", "1.5", false, "1.50"},
                                     {"DECIMAL(5,2)", "-123.45", false},
                                     {"DECIMAL(5,2)", "1234.5", true},
                                     {"DECIMAL(5,2)", "NaN", true},
                                     {"DATETIME", "2024-01-02 10:00:00.5", true},
                                     {"DATETIME(6)", "2024-01-02 10:00:00.5", false, "2024-01-02 10:00:00.500000"},
                                     {"DATETIME(1)", "2024-01-02 10:00:00.25", true},
                                     {"TIMESTAMP", "2024-01-02 10:00:00.5", true},
                                     {"DATE", "2024-01-02 13:00", true},
                                     {"DATE", "2024-01-02", false, "01/02/2024"},
                                     {"BINARY(4)", "abcd", false, "97,98,99,100"},
                                     {"BINARY(4)", "ab", true}}),
              std::vector<std::string>{});
    // As the server's own client reads them: the empty text not NULL, the
    // CHAR value as written.
    EXPECT_EQ(client("SET SESSION sql_mode = ''; SELECT CONCAT('[', V, ']') FROM sent0 UNION ALL "
                     "SELECT CONCAT('[', V, ']') FROM sent1 UNION ALL SELECT HEX(V) FROM sent16"),
              "[]\n[0]\n61626364\n");
    server_->client("SET GLOBAL sql_mode = '" + was + "'");
}

// Values the server would take with a warning (a text that is no number
// into a SMALLINT, a member a SET does not define) or change without one
// (1.5 into an INT) are refused, naming the record and the field, with
// and without a transaction, written one at a time (each by its own
// write) or in batches (by a later write or the close, and the commit
// then fails); every record told written is in the table as written.
TEST_F(AdoMariaDb, ValuesTheServerWouldChangeAreRefused) {
    const std::vector<std::vector<std::string>> records = {
        {"k0", "1", "a", "1"},  {"k1", "2", "b", "2"},  {"k2", "3", "a,b", "3"}, {"k3", "12abc", "a", "4"},
        {"k4", "5", "zz", "5"}, {"k5", "6", "a", "1.5"}, {"k6", "7", "b", "7"}};
    const char *refusedField[] = {nullptr, nullptr, nullptr, "S", "M", "I", nullptr};
    auto namesField = [](const std::string &said, const std::string &f) {
        return said.find("column '" + f + "'") != std::string::npos || said.find("column " + f + ",") != std::string::npos;
    };
    // (`serverOnly`: only the value the server refuses itself, which a
    // batch tells after it went.)
    const struct {
        const char *name;
        bool transaction, batched, serverOnly;
    } cases[] = {{"no transaction", false, false, false},
                 {"transaction", true, false, false},
                 {"batched", true, true, false},
                 {"batched, the server's refusal", true, true, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        client("DROP TABLE IF EXISTS Warn; CREATE TABLE Warn (K CHAR(4) PRIMARY KEY, S SMALLINT, M SET('a','b'), "
               "I INT); INSERT INTO Warn VALUES ('old', 0, 'a', 0)");
        AdoDb d(connect());
        if (c.transaction) {
            ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        }
        if (c.batched) {
            ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1);
        }
        ASSERT_EQ(d.openTable("Warn", "AS"), 1) << DAT_GetStatusMessage(d.h);
        std::string kept, firstSaid, firstAction;
        long written = 0;
        for (size_t r = 0; r < records.size(); ++r) {
            if (c.serverOnly && refusedField[r] && std::string(refusedField[r]) != "M")
                continue;
            for (int f = 0; f < 4; ++f)
                d.set(f + 1, records[r][f]);
            bool wrote = DAT_WriteRecord(d.h) == 1;
            std::string said = DAT_GetStatusMessage(d.h);
            if (wrote) {
                ++written;
                kept += records[r][0] + "\t" + records[r][1] + "\t" + records[r][2] + "\t" + records[r][3] + "\n";
            } else if (firstSaid.empty()) {
                firstSaid = said;
                firstAction = DAT_GetAction(d.h);
            }
            if (!c.batched && refusedField[r]) {
                // The record is numbered as the library counts the ones written.
                EXPECT_FALSE(wrote) << records[r][0];
                EXPECT_TRUE(namesField(said, refusedField[r])) << said;
                EXPECT_EQ(std::string(DAT_GetAction(d.h)),
                          "WriteRecord " + std::to_string(written + 1) + " to <Warn> in <" + connect() + ">");
            }
        }
        bool closed = DAT_CloseTable(d.h) == 1;
        if (!closed && firstSaid.empty()) {
            firstSaid = DAT_GetStatusMessage(d.h);
            firstAction = DAT_GetAction(d.h);
        }
        bool committed = !c.transaction || DAT_SetProperty(d.h, "Transaction", "Commit", 0) == 1;
        if (c.batched) {
            // The first refused record (k3, or k4) is told: the fourth written.
            EXPECT_TRUE(namesField(firstSaid, c.serverOnly ? "M" : "S")) << firstSaid;
            EXPECT_EQ(firstAction, "WriteRecord 4 to <Warn> in <" + connect() + ">");
            EXPECT_FALSE(committed);
        }
        if (!committed)
            kept.clear();
        kept += "old\t0\ta\t0\n"; // (last in the key's order)
        EXPECT_EQ(client("SELECT K, S, M, I FROM Warn ORDER BY K"), kept);
    }
    // In whole batches, which go while the next is filled: the record is
    // named by the server's count of the batch's rows.
    for (long refused : {300L, 777L}) {
        SCOPED_TRACE("record " + std::to_string(refused) + " of 1200 in batches");
        client("DELETE FROM Warn WHERE K <> 'old'");
        AdoDb d(connect());
        ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
        ASSERT_EQ(DAT_SetProperty(d.h, "BatchWrites", "1", 0), 1);
        ASSERT_EQ(d.openTable("Warn", "AS"), 1) << DAT_GetStatusMessage(d.h);
        bool failed = false;
        for (long r = 1; r <= 1200 && !failed; ++r) {
            d.set(1, std::to_string(r));
            d.set(2, "1");
            d.set(3, r == refused ? "zz" : "b");
            d.set(4, "1");
            failed = DAT_WriteRecord(d.h) != 1;
        }
        failed = failed || DAT_CloseTable(d.h) != 1;
        EXPECT_TRUE(failed);
        EXPECT_TRUE(namesField(DAT_GetStatusMessage(d.h), "M")) << DAT_GetStatusMessage(d.h);
        EXPECT_EQ(std::string(DAT_GetAction(d.h)),
                  "WriteRecord " + std::to_string(refused) + " to <Warn> in <" + connect() + ">");
        DAT_CloseTable(d.h);
        EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
        EXPECT_EQ(client("SELECT COUNT(*) FROM Warn"), "1\n");
    }
}

// A transaction the server takes back by itself (a deadlock's victim):
// the write that met it fails with the server's text and says so, every
// write after it, the close and the commit fail the same way, nothing is
// written outside the transaction, and the table is as it was.
TEST_F(AdoMariaDb, ATransactionTheServerTookBackFailsEveryWriteAfterIt) {
    client("CREATE TABLE Dl (K CHAR(8) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Dl VALUES ('old', 'old')");
    AdoDb d(connect());
    ASSERT_EQ(DAT_SetProperty(d.h, "Transaction", "Begin", 0), 1);
    ASSERT_EQ(d.openTable("Dl", "AS"), 1) << DAT_GetStatusMessage(d.h);
    auto write = [&](const char *key) {
        d.set(1, key);
        d.set(2, "run");
        return DAT_WriteRecord(d.h);
    };
    ASSERT_EQ(write("x1"), 1) << DAT_GetStatusMessage(d.h);
    // Another session, which has written more (so that the server takes
    // this one's transaction back), waits for "x1" while holding "y1".
    std::thread other([&] {
        Holder b(connect(), {"INSERT INTO Dl VALUES ('y1', 'other')",
                             "INSERT INTO Dl SELECT CONCAT('b', seq), 'other' FROM seq_1_to_200",
                             "INSERT INTO Dl VALUES ('x1', 'other')"});
    });
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'";
    for (int i = 0; i < 600 && client(waiting) != "1\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(client(waiting), "1\n");
    EXPECT_EQ(write("y1"), 0);
    other.join();
    const std::string first = DAT_GetStatusMessage(d.h);
    EXPECT_NE(first.find("Deadlock"), std::string::npos) << first;
    EXPECT_NE(first.find("took back the whole transaction"), std::string::npos) << first;
    EXPECT_EQ(write("z1"), 0);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Deadlock"), std::string::npos) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(DAT_CloseTable(d.h), 0);
    EXPECT_EQ(DAT_SetProperty(d.h, "Transaction", "Commit", 0), 0);
    EXPECT_NE(std::string(DAT_GetStatusMessage(d.h)).find("Deadlock"), std::string::npos) << DAT_GetStatusMessage(d.h);
    EXPECT_EQ(client("SELECT K, Name FROM Dl"), "old\told\n");
}

// Tables declared as their owners declare them take a run's records as
// sent: the columns the run does not write get their automatic number,
// generation (virtual or stored) or default; MEDIUMTEXT and LONGTEXT keep
// 100,000 characters, read back whole; TIME(3) keeps its fraction. A
// table of an engine without transactions (MyISAM), which a failing run
// would leave holding the records before the failure, and a view are
// refused before anything is written.
TEST_F(AdoMariaDb, AUsersTableTakesItsRecordsAsSent) {
    const std::string big = longText(100000);
    const std::vector<OwnedCase> cases = {
        {"an automatic key",
         {"CREATE TABLE owned (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20))",
          "INSERT INTO owned (name) VALUES ('old')"},
         {"name"},
         {{"a"}, {"b"}},
         "SELECT CONCAT(id, '|', name) FROM owned ORDER BY id",
         {"1|old", "2|a", "3|b"}},
        {"generated columns and defaults",
         {"CREATE TABLE owned (k INT PRIMARY KEY, a INT, g INT AS (a * 2) VIRTUAL, p INT AS (a + 1) PERSISTENT, "
          "v VARCHAR(10) DEFAULT 'preset', n INT NOT NULL DEFAULT 7)",
          "INSERT INTO owned (k, a) VALUES (1, 1)"},
         {"k", "a"},
         {{"2", "5"}, {"3", "7"}},
         "SELECT CONCAT_WS('|', k, a, g, p, v, n) FROM owned ORDER BY k",
         {"1|1|2|2|preset|7", "2|5|10|6|preset|7", "3|7|14|8|preset|7"}},
        {"long texts",
         {"CREATE TABLE owned (k INT PRIMARY KEY, t MEDIUMTEXT, l LONGTEXT, s TEXT)"},
         {"k", "t", "l", "s"},
         {{"1", big, big, big.substr(0, 60000)}},
         "SELECT CONCAT_WS('|', k, CHAR_LENGTH(t), CHAR_LENGTH(l), CHAR_LENGTH(s), t = l, LEFT(t, 60000) = s) "
         "FROM owned",
         {"1|100000|100000|60000|1|1"}},
        {"a time with a fraction",
         {"CREATE TABLE owned (k INT PRIMARY KEY, t TIME(3))"},
         {"k", "t"},
         {{"1", "13:00:00.5"}},
         "SELECT CONCAT(k, '|', t) FROM owned",
         {"1|13:00:00.500"}},
        {"a MyISAM table",
         {"CREATE TABLE owned (k INT PRIMARY KEY, v VARCHAR(10)) ENGINE=MyISAM", "INSERT INTO owned VALUES (0, 'old')"},
         {"k", "v"},
         {{"1", "a"}, {"2", "b"}, {"0", "dup"}, {"4", "d"}},
         "SELECT CONCAT(k, '|', v) FROM owned ORDER BY k",
         {},
         true,
         "The table 'owned' is kept by the engine MyISAM, which cannot take back the records it was given"},
        viewCase("k INT PRIMARY KEY, v VARCHAR(10)", "SELECT CONCAT(k, '|', v) FROM base"),
    };
    auto drop = [&] { client("DROP VIEW IF EXISTS owned; DROP TABLE IF EXISTS owned, base"); };
    EXPECT_EQ(ownedTablesTakeRowsAsSent(connect(), cases, drop), std::vector<std::string>{});
    EXPECT_EQ(ownedTablesTakeRowsAsSent(connect(), {cases[2]}, drop), std::vector<std::string>{});
    for (const char *field : {"t", "l"}) {
        std::vector<std::string> read = ownedTexts(connect(), field);
        EXPECT_TRUE(read == std::vector<std::string>{big}) << field << " " << (read.empty() ? 0 : read[0].size());
    }
}

// MariaDB's own words for two refusals are put in the program's: a text
// of 40,000 characters of two bytes each (80,000 bytes) for a TEXT, which
// holds 65,535 bytes, is too long for its column (the server says
// "Incorrect string value"), one of 30,000 is stored; a table with no room
// left (the server says only "The table 'owned' is full") is told as such.
TEST_F(AdoMariaDb, RefusalsAreToldInTheProgramsWords) {
    const std::vector<OwnedCase> cases = {
        {"a text of more bytes than its column holds",
         {"CREATE TABLE owned (k INT PRIMARY KEY, s TEXT)", "INSERT INTO owned VALUES (0, 'old')"},
         {"k", "s"},
         {{"1", std::string(40000, '\xE9')}},
         "SELECT CONCAT(k, '|', CHAR_LENGTH(s)) FROM owned ORDER BY k",
         {},
         true,
         "the text for the column s is too long for it: 80000 bytes, where the column holds at most 65535"},
        {"a text of as many bytes as its column holds",
         {"CREATE TABLE owned (k INT PRIMARY KEY, s TEXT)"},
         {"k", "s"},
         {{"1", std::string(30000, '\xE9') + std::string(5535, 'e')}},
         "SELECT CONCAT(k, '|', CHAR_LENGTH(s), '|', LENGTH(s)) FROM owned ORDER BY k",
         {"1|35535|65535"}},
    };
    auto drop = [&] { client("DROP TABLE IF EXISTS owned"); };
    EXPECT_EQ(ownedTablesTakeRowsAsSent(connect(), cases, drop), std::vector<std::string>{});
    // A MEMORY table made no larger than 16 KB: full after a few records.
    drop();
    client("SET max_heap_table_size = 16384; CREATE TABLE owned (k INT PRIMARY KEY, s VARCHAR(200)) ENGINE=MEMORY");
    AdoDb d(connect());
    ASSERT_EQ(d.openTable("owned", "AS"), 1) << DAT_GetStatusMessage(d.h);
    bool written = true;
    for (int i = 1; i <= 1000 && written; ++i) {
        d.set(1, std::to_string(i));
        d.set(2, std::string(200, 'x'));
        written = DAT_WriteRecord(d.h) == 1;
    }
    ASSERT_FALSE(written);
    std::string said = DAT_GetStatusMessage(d.h);
    EXPECT_NE(said.find("The server has no room left on its disk for more of the table's records (or the table is "
                        "as large as its engine lets it grow): nothing more is written into it."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("The table 'owned' is full"), std::string::npos) << said;
}

// A run killed while it held its table keeps the table's lock until the
// server has ended its session, taking back what that session wrote (its
// command reads "Killed" meanwhile): the next run waits for that, told,
// within its bound, and goes through, where a run still at work refuses
// it at once.
TEST_F(AdoMariaDb, ARunStartedRightAfterAKilledOneWaitsForItsSessionToEnd) {
    client("CREATE TABLE Held (K CHAR(6) PRIMARY KEY, Name VARCHAR(10)); INSERT INTO Held VALUES ('a', 'old'); "
           "CREATE TABLE Big (K INT PRIMARY KEY, V VARCHAR(100))");
    // The killed run: a client holding the table's lock, as a run does,
    // with 1,000,000 rows written in its open transaction.
    ScratchDir scratch;
    std::string out = scratch.file("out");
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t run = fork();
    if (run == 0) {
        dup2(feed[0], 0);
        close(feed[1]);
        int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(to, 1);
        std::vector<std::string> args = {kClient, "--no-defaults", "-S", server_->socket(), "-u", "root", "-N", "-B", "-n",
                                         db_};
        execArgs(args); // (its answers unbuffered, line by line)
    }
    close(feed[0]);
    std::string script = "SELECT GET_LOCK(CONCAT('quorra:', SHA1(CONCAT(DATABASE(), '/', LOWER(HEX('Held'))))), 0); "
                         "START TRANSACTION; INSERT INTO Big SELECT seq, REPEAT('x', 90) FROM seq_1_to_1000000; "
                         "SELECT 'written';\n";
    ASSERT_EQ(write(feed[1], script.data(), script.size()), (ssize_t)script.size());
    auto written = [&] {
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("written") != std::string::npos;
    };
    for (int i = 0; i < 1200 && !written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(written());
    EXPECT_EQ(refusal(connect(), "Held", "WS", true).second.find("The table 'Held' is being written by another run"),
              0u);
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    close(feed[1]);
    const std::string ending = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Killed'";
    for (int i = 0; i < 50 && client(ending) != "1\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(client(ending), "1\n") << "the server ended the killed run's session too soon to be waited for";
    ToldNotes told;
    EXPECT_EQ(replaceWhileHeld(connect(), "Held", 60).first, "");
    EXPECT_TRUE(told.told("The run waits for the server to end the session of a run that was stopped, which holds "
                          "the table 'Held', for at most 60 s."));
    EXPECT_EQ(client("SELECT Name FROM Held; SELECT COUNT(*) FROM Big"), "new\n0\n");
}
