// A way in to a private PostgreSQL server for the tests that passes every
// session's messages on unchanged, and can hold a session back once its
// commit went through: the first message that session sends after its
// COMMIT waits at the gate until the test lets it go. What the test does
// in between (another session taking the table just committed) then comes
// before the session's next statement, however busy the machine is.
#ifndef DATACCESS_PGGATE_H
#define DATACCESS_PGGATE_H

#include "adotest.h"
#include "testutil.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PgGate {
public:
    // `connect`: the server's connection string, its Servername the
    // folder of the server's socket.
    explicit PgGate(const std::string &connect) : connect_(connect) {
        std::string port = item("Port");
        socketName_ = ".s.PGSQL." + (port.empty() ? std::string("5432") : port);
        server_ = item("Servername") + "/" + socketName_;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at = address(dir_.file(socketName_));
        EXPECT_EQ(bind(listener_, (sockaddr *)&at, sizeof at), 0) << dir_.file(socketName_);
        EXPECT_EQ(listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~PgGate() {
        stop_ = true;
        thread_.join();
        for (auto &p : pairs_) {
            close(p.client);
            close(p.server);
        }
        close(listener_);
    }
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
        return held_ || cv_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
    }
    // Lets the session held go on; no later commit is held.
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
    }

private:
    struct Pair {
        int client, server;
        std::string pending;    // what the client sent that is not passed on yet
        bool committed = false; // its last message passed on was a COMMIT, held after
    };
    std::string item(const std::string &key) const {
        size_t at = connect_.find(key + "=");
        if (at == std::string::npos)
            return "";
        at += key.size() + 1;
        return connect_.substr(at, connect_.find(';', at) - at);
    }
    static sockaddr_un address(const std::string &path) {
        sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
        return at;
    }
    static bool sendAll(int fd, const char *p, size_t n) {
        for (ssize_t w; n > 0; p += w, n -= (size_t)w)
            if ((w = send(fd, p, n, MSG_NOSIGNAL)) <= 0)
                return false;
        return true;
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
    // Passes the client's whole messages on, but for one held after a
    // COMMIT; false once the pair has ended.
    bool fromClient(Pair &p) {
        while (size_t n = whole(p.pending)) {
            if (p.committed) {
                std::lock_guard<std::mutex> lock(m_);
                if (armed_) {
                    held_ = true;
                    cv_.notify_all();
                    return true;
                }
                p.committed = false;
            }
            if (!sendAll(p.server, p.pending.data(), n))
                return false;
            if (isCommit(p.pending.substr(0, n))) {
                std::lock_guard<std::mutex> lock(m_);
                p.committed = armed_;
            }
            p.pending.erase(0, n);
        }
        return true;
    }
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto &p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            // (A message held is looked at again at least every 20 ms.)
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un at = address(server_);
                if (client >= 0 && ::connect(server, (sockaddr *)&at, sizeof at) == 0)
                    pairs_.push_back({client, server, std::string(), false});
                else {
                    close(client);
                    close(server);
                }
            }
            std::vector<size_t> ended;
            // (A pair accepted just now is polled from the next turn on.)
            for (size_t i = 0; i < (fds.size() - 1) / 2; ++i) {
                Pair &p = pairs_[i];
                bool alive = true;
                char buf[65536];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(p.client, buf, sizeof buf, 0);
                    alive = n > 0;
                    if (alive)
                        p.pending.append(buf, (size_t)n);
                }
                alive = alive && fromClient(p);
                if (alive && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = recv(p.server, buf, sizeof buf, 0);
                    alive = n > 0 && sendAll(p.client, buf, (size_t)n);
                }
                if (!alive)
                    ended.push_back(i);
            }
            for (size_t k = ended.size(); k-- > 0;) {
                close(pairs_[ended[k]].client);
                close(pairs_[ended[k]].server);
                pairs_.erase(pairs_.begin() + (long)ended[k]);
            }
        }
    }

    std::string connect_, socketName_, server_;
    ScratchDir dir_;
    int listener_ = -1;
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false, held_ = false;
    std::atomic<bool> stop_{false};
    std::vector<Pair> pairs_;
    std::thread thread_;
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
