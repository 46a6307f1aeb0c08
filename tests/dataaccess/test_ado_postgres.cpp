// The ADO driver over ODBC with a private PostgreSQL server: each test
// suite starts one in a scratch folder (a Unix socket, no TCP listener, no
// fsync) and stops it at the end, whatever the tests' outcome.
#include "adotest.h"
#include "testutil.h"

#include <pwd.h>
#include <sys/stat.h>

namespace {

class PgServer {
public:
    static constexpr const char *kMissing = "PostgreSQL";
    static bool installed() { return !firstMatch("/usr/lib/postgresql/*/bin/initdb").empty(); }
    bool start() {
        std::string initdb = firstMatch("/usr/lib/postgresql/*/bin/initdb");
        bin_ = initdb.substr(0, initdb.size() - 6); // ".../bin/"
        dir_ = std::make_unique<ScratchDir>();
        // The server refuses to run as root: an unprivileged user owns it.
        if (geteuid() == 0) {
            user_ = getpwnam("postgres") ? "postgres" : "nobody";
            struct passwd *pw = getpwnam(user_.c_str());
            if (!pw || chown(dir_->path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                return false;
        }
        chmod(dir_->path.c_str(), 0755);
        std::string data = dir_->file("data");
        if (runTool({bin_ + "initdb", "-D", data, "-A", "trust", "-U", "quorra", "-E", "UTF8", "--locale=C", "--no-sync"},
                user_) != 0)
            return false;
        std::string opts = "-c listen_addresses='' -k " + dir_->path.string() + " -c fsync=off -c synchronous_commit=off";
        started_ = runTool({bin_ + "pg_ctl", "-D", data, "-l", dir_->file("log"), "-w", "-o", opts, "start"}, user_) == 0;
        return started_;
    }
    void stop() {
        if (started_)
            runTool({bin_ + "pg_ctl", "-D", dir_->file("data"), "-m", "immediate", "-w", "stop"}, user_);
        started_ = false;
        dir_.reset();
    }
    std::string connect() const {
        return "Driver=QuorraPG;Servername=" + dir_->path.string() +
               ";Port=5432;Database=postgres;Username=quorra;BoolsAsChar=0;";
    }
    ~PgServer() { stop(); }

private:
    std::unique_ptr<ScratchDir> dir_;
    std::string bin_, user_;
    bool started_ = false;
};

class AdoPostgres : public ServerSuite<PgServer> {};

} // namespace

TEST_F(AdoPostgres, EveryFieldTypeRoundTrips) {
    // (The engine has no one-byte integer: a Byte field comes back 16-bit.)
    const int types[] = {DAT_FT_STRING, DAT_FT_BOOLEAN, DAT_FT_INT16, DAT_FT_INT16, DAT_FT_INT32, DAT_FT_STRING,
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
    EXPECT_EQ(d.value(3), "A1      ");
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

TEST_F(AdoPostgres, AmountsAndDatesInTheLocalesForm) {
    EXPECT_EQ(readAmounts(server_->connect()), (std::vector<std::string>{"1234.5|12.25|12/14/2026", "-0.75|-3.50|"}));
}

// (The engine writes a changed row anew at the table's end, where the last
// one keeps its place.)
TEST_F(AdoPostgres, RecordsReadByNumberInAnyOrder) { readsByNumberInAnyOrder(server_->connect(), 3000, 3000); }
