// An HTTP server (cpp-httplib's request handling on connections of our own)
// that no client can wear out:
// - what one request may make the server hold is bounded before it is read:
//   the request line, the header block (size and number of lines) and the
//   body, chunked or not; a request over a limit is answered 414, 431 or
//   413 at the moment it crosses it, and its connection is closed;
// - a client that sends its request slowly, or never finishes it, is
//   dropped after a deadline;
// - connections are served by threads started as clients arrive, up to a
//   limit; one client (one address) holds at most a share of them;
// - when every thread is taken, or the newcomer's address holds its whole
//   share, and another connection arrives, a connection that waits idle
//   for its next kept-alive request is closed to make room (of the whole
//   server, or of that address): first one that never showed the access
//   token, else the one that has waited longest. Only when none is idle is
//   the newcomer answered "503 Service Unavailable", at once rather than
//   after waiting behind slow clients;
// - where the handler asks for an access token (require_vouching()), a
//   connection on which no request has shown it (vouch_for()) is closed
//   when the request deadline after its connect has passed, however it
//   spends that time (waiting, sending slowly, kept alive);
// - a thread that the system cannot give (a task limit) turns the
//   newcomer away with 503 instead of ending the program;
// - stopping ends every open connection at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnc
{

struct HttpLimits {
    // Time a client has to deliver one whole request (line, headers, body).
    std::chrono::milliseconds request_timeout{10000};
    // Longest silence while a request is being read.
    std::chrono::milliseconds read_timeout{5000};
    // Longest wait for the client to take more of a reply.
    std::chrono::milliseconds write_timeout{5000};
    // Longest wait for the next request on a kept-alive connection.
    std::chrono::milliseconds keep_alive_timeout{5000};
    // Requests served on one connection before it is closed.
    int keep_alive_max_count = 1000;
    // Connections served at the same time.
    int max_connections = 64;
    // Connections one client address may hold at the same time.
    int max_connections_per_client = 16;
    // The request line ("GET /?command=... HTTP/1.1").
    size_t max_request_line = 8192;
    // The request line and every header line together, and the number of
    // header lines.
    size_t max_head = 16384;
    int max_header_lines = 100;
    // A request's body as sent (a chunked body with its framing).
    size_t max_body = 64 * 1024;
};

class BoundedHttpServer final : public httplib::Server
{
public:
    explicit BoundedHttpServer(const HttpLimits &limits);
    ~BoundedHttpServer() override;

    // Binds the listening socket (`port` 0: any free port) with a listen
    // queue long enough for a burst of clients, and starts accepting on a
    // thread of its own. False with errno set when the address cannot be
    // bound or no thread can be started.
    bool start(const std::string &host, int port);
    // Stops accepting, ends every open connection (their threads return at
    // once) and waits for the connection threads.
    void shut_down();
    // The port of the bound listening socket, -1 when none.
    int bound_port() const;

    // Connections must be vouched for by a request that shows the access
    // token; until then each lives at most the request deadline. Before
    // start().
    void require_vouching() { vouching_required_ = true; }
    // Called by a handler, on the connection's thread, while it handles
    // `request`: the request showed the access token, and its connection
    // is kept alive as any other.
    void vouch_for(const httplib::Request &request);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        std::string client;
        Clock::time_point accepted;
        bool idle = false; // waiting for its next kept-alive request
        bool evicted = false;
        bool vouched = false;
        Clock::time_point idle_since;
        const httplib::Request *request = nullptr; // the request being handled
    };

    void accept_loop();
    void admit(int fd);
    // Closes an idle connection, of `client` only when it is not empty.
    bool evict_idle_connection(const std::string &client);
    void connection_thread();
    void serve_connection(int fd);
    bool wait_for_next_request(int fd, const std::string &buffered);
    void set_idle(int fd, bool idle);
    void set_request(int fd, const httplib::Request *request);
    // When the connection must be closed for want of the access token;
    // Clock::time_point::max() once it needs none.
    Clock::time_point vouching_deadline(int fd);
    void end_connection(int fd);

    const HttpLimits limits_;
    int wake_fd_ = -1; // eventfd: readable once shut_down() began
    std::thread accept_thread_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<int> waiting_;              // accepted, not yet taken by a thread
    std::map<int, Connection> connections_; // waiting or being served, by socket
    std::vector<std::thread> threads_;
    int idle_threads_ = 0;
    bool stopping_ = false;
    bool vouching_required_ = false;
};

} // namespace dnc
