// A way in to a private PostgreSQL server for the tests that passes every
// session's messages on unchanged, and can hold a session back once its
// commit went through: the first message that session sends after its
// COMMIT waits at the gate until the test lets it go. What the test does
// in between (another session taking the table just committed) then comes
// before the session's next statement, however busy the machine is.
#ifndef DATACCESS_PGGATE_H
#define DATACCESS_PGGATE_H

#include "adotest.h"
#include "socketproxy.h"
#include "testutil.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class PgGate : public SocketProxy {
public:
    // `connect`: the server's connection string, its Servername the
    // folder of the server's socket.
    explicit PgGate(const std::string &connect) : connect_(connect) {
        std::string port = item("Port"), name = ".s.PGSQL." + (port.empty() ? std::string("5432") : port);
        start(item("Servername") + "/" + name, dir_.file(name));
    }
    ~PgGate() override { stop(); }
    // The server's connection string through the gate.
    std::string connect() const {
        std::string out = connect_;
        size_t at = out.find("Servername=") + 11;
        return out.replace(at, out.find(';', at) - at, dir_.path.string());
    }
    // From now on a session that commits is held after its COMMIT.
    void holdAfterCommit() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = true;
        held_ = false;
    }
    // Waits (at most a minute) until a session is held; false if none was.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
    }
    // Lets the session held go on; no later commit is held.
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
    }

private:
    std::string item(const std::string &key) const {
        size_t at = connect_.find(key + "=");
        if (at == std::string::npos)
            return "";
        at += key.size() + 1;
        return connect_.substr(at, connect_.find(';', at) - at);
    }
    // The length of the first whole message of `pending`, 0 while it is
    // not all there. A session's first messages (its start, a request for
    // encryption) have no type byte; their length's first byte is 0, which
    // no type is.
    static size_t whole(const std::string &pending) {
        size_t typed = !pending.empty() && pending[0] != 0 ? 1 : 0;
        if (pending.size() < typed + 4)
            return 0;
        size_t length = 0;
        for (size_t i = typed; i < typed + 4; ++i)
            length = length << 8 | (unsigned char)pending[i];
        return pending.size() >= typed + length ? typed + length : 0;
    }
    // A simple query that is the commit of the session's transaction.
    static bool isCommit(const std::string &message) {
        return message.size() > 5 && message[0] == 'Q' && strcasecmp(message.c_str() + 5, "COMMIT") == 0;
    }
    // Passes the client's whole messages on, but for the first one after a
    // COMMIT while commits are held (the session's mark: its last message
    // passed on was such a COMMIT).
    bool fromClient(Session &s) override {
        while (size_t n = whole(s.pending)) {
            if (s.marked) {
                std::lock_guard<std::mutex> lock(m_);
                if (armed_) {
                    held_ = true;
                    cv_.notify_all();
                    return true;
                }
                s.marked = false;
            }
            if (!sendAll(s.server, s.pending.data(), n))
                return false;
            if (isCommit(s.pending.substr(0, n))) {
                std::lock_guard<std::mutex> lock(m_);
                s.marked = armed_;
            }
            s.pending.erase(0, n);
        }
        return true;
    }

    std::string connect_;
    ScratchDir dir_;
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false, held_ = false;
};

// What another session does to a session held at `gate` after its commit:
// takes the table `table` (a name as SQL writes it) with `lock`, lets the
// held session go on, and ends it as soon as it waits for that table. The
// session is so ended after its commit went through, before it could read
// the table again.
inline void endOnceItWaitsAfterCommit(PgGate &gate, const std::string &connect, const std::string &lock,
                                      const std::string &table) {
    if (!gate.waitHeld()) {
        ADD_FAILURE() << "no session committed through the gate";
        return;
    }
    Holder hold(connect, {lock});
    gate.release();
    const std::string end = "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'relation' AND "
                            "relation = to_regclass('" + table + "') AND NOT granted";
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = !queryColumn(connect, end).empty();
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "no session waited for " << table;
}

#endif
