// A Unix socket between the library and a server for the tests that pass
// every byte of a session on as it is, but for what a test's proxy does
// with the client's messages: the server's bytes go as they come, the
// client's pile up until fromClient, the test proxy's own, passes them on
// (or holds them back, or ends the session).
#ifndef DATACCESS_SOCKETPROXY_H
#define DATACCESS_SOCKETPROXY_H

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SocketProxy {
public:
    SocketProxy(const SocketProxy &) = delete;
    SocketProxy &operator=(const SocketProxy &) = delete;
    virtual ~SocketProxy() { stop(); }

protected:
    struct Session {
        int client, server;
        std::string pending; // what the client sent that is not passed on yet
        bool marked;         // the test proxy's own mark of the session
    };
    SocketProxy() = default;
    // Serves `path`, each session a connection to the socket `server`.
    void start(const std::string &server, const std::string &path) {
        server_ = server;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at = address(path);
        unlink(path.c_str());
        EXPECT_EQ(bind(listener_, (sockaddr *)&at, sizeof at), 0) << path;
        EXPECT_EQ(listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    // Ends every session; the test proxy's destructor calls it first,
    // before what fromClient uses goes.
    void stop() {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
        for (auto &s : sessions_) {
            close(s.client);
            close(s.server);
        }
        sessions_.clear();
        close(listener_);
    }
    // Passes the session's pending messages on as the test proxy wants;
    // false ends the session. Called on the proxy's thread whenever the
    // client sent something, and at least every 20 ms.
    virtual bool fromClient(Session &s) = 0;
    static bool sendAll(int fd, const char *p, size_t n) {
        for (ssize_t w; n > 0; p += w, n -= (size_t)w)
            if ((w = send(fd, p, n, MSG_NOSIGNAL)) <= 0)
                return false;
        return true;
    }

private:
    static sockaddr_un address(const std::string &path) {
        sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
        return at;
    }
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto &s : sessions_) {
                fds.push_back({s.client, POLLIN, 0});
                fds.push_back({s.server, POLLIN, 0});
            }
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un at = address(server_);
                if (client >= 0 && connect(server, (sockaddr *)&at, sizeof at) == 0)
                    sessions_.push_back({client, server, std::string(), false});
                else {
                    close(client);
                    close(server);
                }
            }
            std::vector<size_t> ended;
            // (A session accepted just now is polled from the next turn on.)
            for (size_t i = 0; i < (fds.size() - 1) / 2; ++i) {
                Session &s = sessions_[i];
                bool alive = true;
                char buf[65536];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(s.client, buf, sizeof buf, 0);
                    alive = n > 0;
                    if (alive)
                        s.pending.append(buf, (size_t)n);
                }
                alive = alive && fromClient(s);
                if (alive && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = recv(s.server, buf, sizeof buf, 0);
                    alive = n > 0 && sendAll(s.client, buf, (size_t)n);
                }
                if (!alive)
                    ended.push_back(i);
            }
            for (size_t k = ended.size(); k-- > 0;) {
                close(sessions_[ended[k]].client);
                close(sessions_[ended[k]].server);
                sessions_.erase(sessions_.begin() + (long)ended[k]);
            }
        }
    }

    std::string server_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<Session> sessions_;
    std::thread thread_;
};

#endif
