#include "remote/bounded_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace dnc
{

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After refusing a request, the server reads and drops what the client
// still sends for this long (or this much) before it closes: a socket
// closed with unread bytes is reset, and the reset can destroy the refusal
// before the client has read it.
constexpr milliseconds kLingerTime(1000);
constexpr size_t kLingerBytes = 1024 * 1024;

// Waits until `fd` has `events` (POLLIN or POLLOUT) or `timeout` passed.
// A hang-up or error counts as ready: the read or write then reports it.
bool wait_for(int fd, short events, milliseconds timeout)
{
    pollfd p{fd, events, 0};
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        const int n = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

void address_of(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ip.clear();
    port = -1;
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

std::string client_of(int fd)
{
    std::string ip;
    int port = -1;
    address_of(fd, true, ip, port);
    return ip;
}

// Sends a whole short reply, waiting at most `timeout` for the client.
void send_all(int fd, std::string_view bytes, milliseconds timeout)
{
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, timeout))
            return;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 && !(n < 0 && errno == EAGAIN))
            return;
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string refusal(int status, const char *reason)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Ends the sending side, then drops what the client still sends for a
// moment, so that the reply already sent is not destroyed by a reset.
void linger_and_close(int fd)
{
    ::shutdown(fd, SHUT_WR);
    const Clock::time_point end = Clock::now() + kLingerTime;
    size_t dropped = 0;
    char sink[16384];
    while (dropped < kLingerBytes) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !wait_for(fd, POLLIN, left))
            break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
        if (n > 0)
            dropped += static_cast<size_t>(n);
    }
}

// One request's view of a connection. Reading the request must finish
// before its deadline, and no read waits longer than the read timeout.
// Bytes received beyond the request stay in the connection's buffer for
// the next request.
//
// The stream also holds the request to the size limits as httplib takes
// its bytes (the request line and the headers one byte at a time, the body
// in pieces): the moment a part grows past its limit, the client is
// answered 414, 431 or 413 here, and every later read and write fails, so
// httplib gives the request up without reading (or holding) any more of it.
class RequestStream final : public httplib::Stream
{
public:
    RequestStream(int fd, const HttpLimits &limits, std::string &buffer, Clock::time_point deadline)
        : fd_(fd), limits_(limits), deadline_(deadline), buffer_(buffer)
    {
    }

    bool is_readable() const override
    {
        return !refused_ && (!buffer_.empty() || wait_for(fd_, POLLIN, read_wait()));
    }

    bool is_writable() const override
    {
        return !refused_ && wait_for(fd_, POLLOUT, limits_.write_timeout);
    }

    // A read gave up waiting: the client is too slow and the connection is
    // closed after the reply (httplib answers 400).
    bool timed_out() const { return timed_out_; }
    // The request crossed a size limit and was answered here.
    bool refused() const { return refused_; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (refused_)
            return -1;
        if (buffer_.empty()) {
            if (!wait_for(fd_, POLLIN, read_wait())) {
                timed_out_ = true;
                return -1;
            }
            char chunk[4096];
            ssize_t n;
            do {
                n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        const size_t n = std::min(size, buffer_.size());
        if (!account(buffer_.data(), n))
            return -1;
        buffer_.copy(ptr, n);
        buffer_.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (refused_ || !is_writable())
            return -1;
        ssize_t n;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        address_of(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    milliseconds read_wait() const
    {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
        return std::clamp(left, milliseconds(0), limits_.read_timeout);
    }

    // Counts the bytes httplib takes against the limits of the part they
    // belong to; false (and the client answered) when one is crossed.
    bool account(const char *bytes, size_t n)
    {
        size_t i = 0;
        while (in_head_ && i < n) {
            ++head_bytes_;
            ++line_bytes_;
            if (bytes[i++] == '\n') {
                // A line of just CR LF (or LF) ends the head.
                if (lines_ > 0 && line_bytes_ <= 2)
                    in_head_ = false;
                ++lines_;
                line_bytes_ = 0;
            }
            if (lines_ == 0 && head_bytes_ > limits_.max_request_line)
                return refuse(414, "URI Too Long");
            if (head_bytes_ > limits_.max_head || lines_ > limits_.max_header_lines + 1)
                return refuse(431, "Request Header Fields Too Large");
        }
        body_bytes_ += n - i;
        if (body_bytes_ > limits_.max_body)
            return refuse(413, "Payload Too Large");
        return true;
    }

    bool refuse(int status, const char *reason)
    {
        send_all(fd_, refusal(status, reason), limits_.write_timeout);
        refused_ = true;
        return false;
    }

    const int fd_;
    const HttpLimits &limits_;
    const Clock::time_point deadline_;
    std::string &buffer_;
    bool timed_out_ = false;
    bool refused_ = false;
    bool in_head_ = true;
    size_t head_bytes_ = 0;
    size_t line_bytes_ = 0;
    int lines_ = 0;
    size_t body_bytes_ = 0;
};

} // namespace

BoundedHttpServer::BoundedHttpServer(const HttpLimits &limits) : limits_(limits)
{
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

BoundedHttpServer::~BoundedHttpServer()
{
    shut_down();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

bool BoundedHttpServer::start(const std::string &host, int port)
{
    if (!bind_to_port(host, port))
        return false;
    // httplib listens with a queue of 5: a burst of connections beyond that
    // is dropped by the kernel and each client retries only after a second.
    ::listen(svr_sock_, SOMAXCONN);
    try {
        accept_thread_ = std::thread([this] { accept_loop(); });
    } catch (const std::system_error &e) {
        // The system gives no more threads (a task limit): the remote stays
        // off, and says why.
        errno = e.code().value();
        return false;
    }
    return true;
}

int BoundedHttpServer::bound_port() const
{
    std::string ip;
    int port = -1;
    const socket_t fd = svr_sock_;
    if (fd != INVALID_SOCKET)
        address_of(fd, false, ip, port);
    return port;
}

void BoundedHttpServer::shut_down()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto &[fd, connection] : connections_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    ::eventfd_write(wake_fd_, 1);
    work_ready_.notify_all();
    if (accept_thread_.joinable())
        accept_thread_.join();
    for (std::thread &t : threads)
        t.join();
    const socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET)
        ::close(listener);
}

void BoundedHttpServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = {{svr_sock_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            return;
        const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or a connection reset before it was taken:
            // give the system a moment rather than spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(&fds[1], 1, 10);
            continue;
        }
        admit(fd);
    }
}

void BoundedHttpServer::admit(int fd)
{
    const std::string client = client_of(fd);
    const char *refused = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Connections being closed to make room count no more.
        int serving = 0;
        int of_client = 0;
        for (const auto &[other, connection] : connections_) {
            if (connection.evicted)
                continue;
            ++serving;
            of_client += connection.client == client ? 1 : 0;
        }
        bool made_room = false;
        if (of_client >= limits_.max_connections_per_client) {
            made_room = evict_idle_connection(client);
            if (!made_room)
                refused = "client holds its share of connections";
        } else if (serving >= limits_.max_connections) {
            made_room = evict_idle_connection({});
            if (!made_room)
                refused = "every connection busy";
        }
        if (!refused) {
            // A thread takes the newcomer: one waiting for work, the thread
            // of the connection just closed to make room, or a new one.
            bool taken = made_room || idle_threads_ > static_cast<int>(waiting_.size()) ||
                         static_cast<int>(threads_.size()) >= limits_.max_connections;
            if (!taken) {
                try {
                    threads_.emplace_back([this] { connection_thread(); });
                    taken = true;
                } catch (const std::system_error &) {
                    refused = "no thread to serve it";
                }
            }
            if (taken) {
                const Clock::time_point now = Clock::now();
                connections_[fd] = Connection{client, now, false, false, false, now, nullptr};
                waiting_.push_back(fd);
                work_ready_.notify_one();
            }
        }
    }
    if (refused) {
        // Answered here, without a thread: the client may try again soon.
        static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                                        "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

bool BoundedHttpServer::evict_idle_connection(const std::string &client)
{
    // A connection that never showed the access token goes first, then the
    // one that has waited longest.
    const auto goes_before = [this](const Connection &a, const Connection &b) {
        const bool a_unknown = vouching_required_ && !a.vouched;
        const bool b_unknown = vouching_required_ && !b.vouched;
        if (a_unknown != b_unknown)
            return a_unknown;
        return a.idle_since < b.idle_since;
    };
    auto chosen = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection &c = it->second;
        if (!c.idle || c.evicted || (!client.empty() && c.client != client))
            continue;
        if (chosen == connections_.end() || goes_before(c, chosen->second))
            chosen = it;
    }
    if (chosen == connections_.end())
        return false;
    chosen->second.evicted = true;
    // Its thread wakes from the wait for the next request and ends it.
    ::shutdown(chosen->first, SHUT_RDWR);
    return true;
}

void BoundedHttpServer::connection_thread()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_threads_;
        work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        --idle_threads_;
        if (waiting_.empty())
            return;
        const int fd = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        serve_connection(fd);
        end_connection(fd);
        lock.lock();
    }
}

void BoundedHttpServer::serve_connection(int fd)
{
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string buffered;
    for (int count = std::max(limits_.keep_alive_max_count, 1); count > 0; --count) {
        if (!wait_for_next_request(fd, buffered))
            return;
        RequestStream stream(
            fd, limits_, buffered,
            std::min(Clock::now() + limits_.request_timeout, vouching_deadline(fd)));
        bool connection_closed = false;
        const bool ok =
            process_request(stream, count == 1, connection_closed,
                            [this, fd](httplib::Request &request) { set_request(fd, &request); });
        set_request(fd, nullptr);
        if (stream.refused()) {
            linger_and_close(fd);
            return;
        }
        if (!ok || connection_closed || stream.timed_out())
            return;
    }
}

bool BoundedHttpServer::wait_for_next_request(int fd, const std::string &buffered)
{
    const Clock::time_point deadline = vouching_deadline(fd);
    const Clock::time_point now = Clock::now();
    if (deadline <= now)
        return false;
    if (!buffered.empty())
        return true;
    auto wait = limits_.keep_alive_timeout;
    if (deadline != Clock::time_point::max())
        wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
    // While it waits the connection may be closed to make room for another
    // client (see evict_idle_connection()).
    set_idle(fd, true);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    set_idle(fd, false);
    return ready > 0 && !fds[1].revents;
}

void BoundedHttpServer::set_idle(int fd, bool idle)
{
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    it->second.idle = idle;
    it->second.idle_since = Clock::now();
}

void BoundedHttpServer::set_request(int fd, const httplib::Request *request)
{
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(fd);
    if (it != connections_.end())
        it->second.request = request;
}

void BoundedHttpServer::vouch_for(const httplib::Request &request)
{
    std::lock_guard lock(mutex_);
    for (auto &[fd, connection] : connections_) {
        if (connection.request == &request)
            connection.vouched = true;
    }
}

BoundedHttpServer::Clock::time_point BoundedHttpServer::vouching_deadline(int fd)
{
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(fd);
    if (!vouching_required_ || it == connections_.end() || it->second.vouched)
        return Clock::time_point::max();
    return it->second.accepted + limits_.request_timeout;
}

void BoundedHttpServer::end_connection(int fd)
{
    {
        std::lock_guard lock(mutex_);
        connections_.erase(fd);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace dnc
