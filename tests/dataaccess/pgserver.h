// A private PostgreSQL server for the tests: a cluster in a scratch folder
// (a Unix socket, no TCP listener, no fsync), stopped and removed when the
// object goes, whatever the tests' outcome.
#ifndef DATACCESS_PGSERVER_H
#define DATACCESS_PGSERVER_H

#include "adotest.h"
#include "testutil.h"

#include <pwd.h>
#include <sys/stat.h>

#include <memory>
#include <string>

class PgServer {
public:
    static constexpr const char *kMissing = "PostgreSQL";
    static bool installed() { return !firstMatch("/usr/lib/postgresql/*/bin/initdb").empty(); }
    // `walDir`: where the server keeps its write-ahead log (made by the
    // server's user), in segments of 1 MB; the data folder's own else.
    bool start(const std::string &walDir = std::string()) {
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
        std::vector<std::string> init = {bin_ + "initdb", "-D", data, "-A", "trust", "-U", "quorra", "-E", "UTF8",
                                           "--locale=C", "--no-sync"};
        if (!walDir.empty())
            init.insert(init.end(), {"-X", walDir, "--wal-segsize=1"});
        if (runTool(init, user_) != 0)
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
    // What the server's own client prints for a statement: unaligned,
    // values between '|', one line a row.
    std::string psql(const std::string &sql) const {
        std::string out;
        runTool({bin_ + "psql", "-X", "-q", "-A", "-t", "-h", dir_->path.string(), "-U", "quorra", "-d", "postgres",
                 "-c", sql},
                std::string(), &out);
        return out;
    }
    ~PgServer() { stop(); }

private:
    std::unique_ptr<ScratchDir> dir_;
    std::string bin_, user_;
    bool started_ = false;
};

#endif
