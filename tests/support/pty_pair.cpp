/*
 * Gives a test the machine's end of a raw pseudo-terminal, whose other end the server opens by
 * name. The master is non-blocking, so send and the reads are loops of write or read plus poll
 * against one deadline for the whole call. MachineReader drains a master on its own thread and
 * meters its reads by a credit of character times, so the pty fills up and the server's writes
 * stall as they would at a real baud rate. Its readers take the same mutex the thread appends
 * under.
 */
#include "support/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace dnc::test
{

namespace
{
using clock = std::chrono::steady_clock;

// Clamped at 0 so that a passed deadline gives poll a zero timeout; a negative one would make poll
// wait forever.
int remaining_ms(clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return int(std::max<long long>(0, left));
}
} // namespace

PtyPair::PtyPair()
{
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    // Raw mode keeps the line discipline from echoing, editing or translating bytes. On failure
    // both ends are -1, so ok() is false and send and the reads see a closed line.
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    // Non-blocking: a full or empty pty gives EAGAIN instead of hanging, and the loops below then
    // poll until the deadline.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A server started as a child process must not hold the machine's end:
    // closing it here would then hang nothing up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slave_path_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    close_master();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PtyPair::send(const QByteArray &bytes, int timeout_ms)
{
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (master_ < 0)
            return false;
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN and EINTR mean wait and retry; any other error, such as EIO after a hang-up,
        // fails at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{master_, POLLOUT, 0};
        // The deadline covers the whole send, not each chunk: 0 from poll means time is up with
        // bytes still unsent.
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0)
            return false;
    }
    return true;
}

QByteArray PtyPair::read_for(int ms)
{
    // No count can be reached, so only the time ends the read.
    return read_up_to(std::numeric_limits<qsizetype>::max(), ms);
}

QByteArray PtyPair::read_exactly(qsizetype count, int timeout_ms)
{
    return read_up_to(count, timeout_ms);
}

QByteArray PtyPair::read_up_to(qsizetype count, int timeout_ms)
{
    QByteArray out;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    // Each read asks for no more than is still missing. For example, with count 100 and 60 bytes
    // in hand, the next read asks for at most 40.
    while (master_ >= 0 && out.size() < count) {
        const ssize_t n =
            ::read(master_, buf, size_t(std::min<qsizetype>(sizeof buf, count - out.size())));
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        // A hard error such as EIO ends the read with whatever had arrived.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const int left = remaining_ms(deadline);
        if (left == 0)
            break;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, left);
    }
    return out;
}

void PtyPair::close_master()
{
    if (master_ >= 0)
        ::close(master_);
    // Set to -1 so that a second call, or the destructor after this one, does not close the
    // descriptor again.
    master_ = -1;
}

MachineReader::MachineReader(int fd, int baud) : fd_(fd), baud_(baud)
{
    thread_ = std::thread([this] { run(); });
}

MachineReader::~MachineReader()
{
    stop();
}

void MachineReader::set_baud(int baud)
{
    // baud_ is atomic and run() loads it once per turn, so a new rate applies from the next read.
    baud_ = baud;
}

QByteArray MachineReader::received() const
{
    std::lock_guard lock(mutex_);
    return data_;
}

qsizetype MachineReader::received_size() const
{
    std::lock_guard lock(mutex_);
    return data_.size();
}

bool MachineReader::wait_for(qsizetype count, int timeout_ms) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return data_.size() >= count; });
}

void MachineReader::stop()
{
    stop_ = true;
    // joinable() turns a second stop, such as the destructor's after an explicit stop(), into a
    // no-op.
    if (thread_.joinable())
        thread_.join();
}

void MachineReader::run()
{
    char buf[65536];
    // Credit grows by elapsed seconds × baud / 10 and shrinks by each character read. At 9600 baud
    // that is 960 characters a second, so 10 ms adds 9.6 and allows a read of 9.
    double credit = 0; // characters the UART may take in now
    auto last = clock::now();
    while (!stop_) {
        qsizetype want = qsizetype(sizeof buf);
        const int baud = baud_;
        if (baud > 0) {
            const auto now = clock::now();
            // A UART does not save up time while the line is idle: at most
            // 20 ms worth of characters (or 64) may arrive at once.
            const double cap = std::max(64.0, baud / 10.0 * 0.02);
            credit = std::min(
                credit + std::chrono::duration<double>(now - last).count() * baud / 10.0, cap);
            last = now;
            want = qsizetype(credit);
            if (want == 0) {
                // Not even one character time has passed: wait for it.
                const double wait_ms = std::max(1.0, (1.0 - credit) * 10000.0 / baud);
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait_ms));
                continue;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        // The short poll lets the loop see stop_ within about 10 ms.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        // Only POLLERR and POLLNVAL end the thread. A hang-up is left to the read below, which
        // returns 0 or an error that is then waited out.
        if (p.revents & (POLLERR | POLLNVAL))
            break;
        const ssize_t n = ::read(fd_, buf, size_t(want));
        if (n > 0) {
            credit -= double(n);
            std::lock_guard lock(mutex_);
            data_.append(buf, n);
            arrived_.notify_all();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The server's end hung up; a pty master reports it as EIO while
            // nobody holds the slave. Keep listening: it may open again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

} // namespace dnc::test
