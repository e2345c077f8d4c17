#include "comm/fd_serial_line.h"

#include "comm/report_once.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace dnc
{

namespace
{

constexpr int kReadChunk = 65536;
// How often a blocked writer looks at its abort flag, which nobody can wake
// it for.
constexpr int kAbortCheckMs = 20;
// How long bytes wait in the output buffer for more to come.
constexpr std::chrono::milliseconds kTailDelay(1);
// A driver that takes no more (its buffer is full) is tried again this
// often by a writer in a fiber: the full buffer keeps the wire busy
// meanwhile.
constexpr int kFullDriverRetryMs = 2;

} // namespace

FdSerialLine::FdSerialLine()
{
    start_threads(nullptr);
}

bool FdSerialLine::start_threads(QString *problem)
{
    // The line's work runs on one of the pool's event loops: its input as a
    // watch, its output and its status lines as fibers. The loops' threads
    // are the only threads a line needs; without one the line is not served
    // until the system gives it (open() tries again).
    if (writer_spawned_)
        return true;
    if (!loop_) {
        loop_ = EventPool::instance().least_loaded();
        if (!loop_) {
            if (problem)
                *problem = QStringLiteral("not served: the system gave no thread for the line (%1)")
                               .arg(QString::fromLocal8Bit(std::strerror(EAGAIN)));
            return false;
        }
        loop_->add_load(1);
    }
    if (!spawn_line_fiber(&FdSerialLine::writer_loop)) {
        if (problem)
            *problem = QStringLiteral("not served: the system gave no memory for the line (%1)")
                           .arg(QString::fromLocal8Bit(std::strerror(ENOMEM)));
        return false;
    }
    writer_spawned_ = true;
    return true;
}

FdSerialLine::~FdSerialLine()
{
    shut_down();
    if (loop_)
        loop_->add_load(-1);
}

bool FdSerialLine::spawn_line_fiber(void (FdSerialLine::*body)())
{
    {
        std::lock_guard lock(out_mutex_);
        ++line_fibers_;
    }
    const FiberHandle fiber = loop_->spawn([this, body] {
        (this->*body)();
        // Told under the buffer's lock: once it is given up, shut_down()
        // may end the line, and this fiber touches nothing of it again.
        std::lock_guard lock(out_mutex_);
        --line_fibers_;
        out_cv_.notify_all();
    });
    if (!fiber) {
        std::lock_guard lock(out_mutex_);
        --line_fibers_;
        out_cv_.notify_all();
        return false;
    }
    return true;
}

void FdSerialLine::shut_down()
{
    if (stop_.exchange(true))
        return;
    close();
    EventLoop::WatchId last_watch = 0;
    {
        std::unique_lock lock(fd_mutex_);
        last_watch = last_watch_;
    }
    {
        std::lock_guard lock(out_mutex_);
        writer_stop_ = true;
    }
    writer_cv_.notify_all();
    wake_writers();
    // The line's fibers and its input handler may wait for this (the UI)
    // thread; keep serving this thread's events until they have left.
    const bool serve_events = QCoreApplication::instance() &&
                              QThread::currentThread() == QCoreApplication::instance()->thread();
    {
        std::unique_lock lock(out_mutex_);
        while (line_fibers_ > 0) {
            if (serve_events) {
                lock.unlock();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                lock.lock();
            }
            out_cv_.wait_for(lock, std::chrono::milliseconds(serve_events ? 1 : 50),
                             [&] { return line_fibers_ == 0; });
        }
    }
    if (loop_)
        loop_->unwatch(last_watch, true);
}

void FdSerialLine::set_events(SerialEvents events)
{
    std::lock_guard lock(events_mutex_);
    events_ = std::move(events);
}

SerialEvents FdSerialLine::events_copy() const
{
    std::lock_guard lock(events_mutex_);
    return events_;
}

bool FdSerialLine::open(const SerialConfig &config, QString *error)
{
    close();
    QString no_thread;
    if (!start_threads(&no_thread)) {
        if (error)
            *error = no_thread;
        return false;
    }
    QStringList refused;
    QString open_error;
    const int fd = open_fd(config, &open_error, &refused);
    if (fd < 0) {
        if (error)
            *error = open_error;
        return false;
    }
    bool spawn = false;
    QStringList news;
    for (const QString &item : refused) {
        if (first_report(config.device + QStringLiteral(": ") + item))
            news.append(item);
    }
    {
        std::lock_guard lock(events_mutex_);
        limits_ = news.join(QStringLiteral(", "));
    }
    {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    {
        std::unique_lock lock(fd_mutex_);
        fd_ = fd;
        const quint64 generation = ++generation_;
        watch_ = loop_->watch(
            fd, [this, generation](std::uint32_t events) { on_ready(generation, events); });
        last_watch_ = watch_;
        if (watch_ == 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            before_close(fd);
            ::close(fd);
            fd_ = -1;
            if (error)
                *error = reason;
            return false;
        }
    }
    baud_ = std::max(50, config.baud);
    queue_visible_ = driver_queue_visible();
    {
        std::lock_guard lock(out_mutex_);
        out_.clear();
        in_flight_ = 0;
        ++out_epoch_;
        out_capacity_ = std::max(1, config.out_buffer);
        out_open_ = true;
        if (poll_interval_ms() >= 0 && !status_fiber_) {
            status_fiber_ = true;
            spawn = true;
        }
    }
    if (spawn && !spawn_line_fiber(&FdSerialLine::status_loop)) {
        // Without its status fiber the line still works; the next open tries again.
        std::lock_guard lock(out_mutex_);
        status_fiber_ = false;
    }
    wake_writers();
    return true;
}

void FdSerialLine::close()
{
    if (is_open())
        hand_over_output();
    close_generation(0);
}

void FdSerialLine::hand_over_output()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(out_mutex_);
    out_open_ = false;
    qsizetype left = qsizetype(out_.size()) + in_flight_;
    auto last_progress = std::chrono::steady_clock::now();
    while (left > 0) {
        out_cv_.wait_once(lock, std::chrono::steady_clock::now() + 10ms);
        const qsizetype now_left = qsizetype(out_.size()) + in_flight_;
        if (now_left < left) {
            left = now_left;
            last_progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_progress > 250ms) {
            break; // the line does not take them: the machine stopped it
        }
    }
}

void FdSerialLine::drop_output()
{
    {
        std::lock_guard lock(out_mutex_);
        out_.clear();
        in_flight_ = 0;
        ++out_epoch_;
    }
    out_cv_.notify_all();
    wake_writers();
}

bool FdSerialLine::close_generation(quint64 generation)
{
    closing_ = true;
    wake_writers();
    bool closed = false;
    {
        std::unique_lock lock(fd_mutex_);
        if (fd_ >= 0 && (generation == 0 || generation == generation_)) {
            // Out of the loop's watch before the number can be reused.
            loop_->unwatch(watch_, false);
            watch_ = 0;
            before_close(fd_);
            ::close(fd_);
            fd_ = -1;
            closed = true;
        }
        closing_ = false;
    }
    if (closed) {
        {
            std::lock_guard lock(out_mutex_);
            out_open_ = false;
        }
        drop_output();
    }
    return closed;
}

bool FdSerialLine::is_open() const
{
    std::shared_lock lock(fd_mutex_);
    return fd_ >= 0;
}

qint64 FdSerialLine::write(const char *data, qint64 size, const std::atomic<bool> *abort)
{
    qint64 done = 0;
    while (done < size) {
        // What the driver still holds counts against the output buffer too
        // (read before taking the buffer's lock: the writers take the two
        // in the other order).
        const int driver =
            queue_visible_ ? std::max(0, with_fd([&](int fd) { return queued_bytes(fd); }, 0)) : 0;
        bool hand_over = false;
        {
            std::unique_lock lock(out_mutex_);
            if (!out_open_ || (abort && abort->load()))
                break;
            const qsizetype room = out_capacity_ - qsizetype(out_.size()) - in_flight_ - driver;
            if (room > 0) {
                const qsizetype n = std::min<qint64>(room, size - done);
                out_.insert(out_.end(), data + done, data + done + n);
                done += n;
                last_append_ = std::chrono::steady_clock::now();
                if (writer_idle_) {
                    writer_idle_ = false;
                    writer_cv_.notify_all();
                }
                continue;
            }
            if (out_.empty() && in_flight_ > 0) {
                // Another writer is handing over a piece (perhaps held by
                // the machine's DC3): wait for it, looking at the abort
                // flag, which nobody can wake us for, every 20 ms.
                out_cv_.wait_once(lock, std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(kAbortCheckMs));
                continue;
            }
            hand_over = !out_.empty();
        }
        if (hand_over) {
            // The buffer is full: hand it to the driver here.
            if (!flush_buffer(abort))
                break;
            continue;
        }
        // Everything written is with the driver: wait for the wire.
        const int char_us = 11 * 1000000 / std::max(baud_.load(), 50);
        const int wait_ms =
            std::clamp(int(qint64(driver - out_capacity_ + 1) * char_us / 1000), 1, kAbortCheckMs);
        std::unique_lock stop_lock(stop_mutex_);
        stop_cv_.wait_for(stop_lock, std::chrono::milliseconds(wait_ms),
                          [&] { return closing_ || stop_; });
    }
    return done;
}

qint64 FdSerialLine::write_now(const char *data, qint64 size, const std::atomic<bool> *abort)
{
    quint64 epoch = 0;
    {
        std::unique_lock lock(out_mutex_);
        // Bytes already in the buffer, or a piece on its way, go first: then
        // these queue behind them. Otherwise they go straight to the driver,
        // without waking the line's writer thread for them.
        if (!out_open_ || !out_.empty() || handing_over_ || (abort && abort->load())) {
            lock.unlock();
            const qint64 accepted = write(data, size, abort);
            flush(abort);
            return accepted;
        }
        handing_over_ = true;
        in_flight_ = qsizetype(size);
        epoch = out_epoch_;
    }
    const qsizetype written = write_to_driver(data, qsizetype(size), epoch, abort);
    {
        std::lock_guard lock(out_mutex_);
        handing_over_ = false;
        if (out_epoch_ == epoch)
            in_flight_ = 0;
    }
    out_cv_.notify_all();
    return written;
}

void FdSerialLine::flush(const std::atomic<bool> *abort)
{
    {
        std::lock_guard lock(out_mutex_);
        if (out_.empty())
            return;
    }
    flush_buffer(abort);
}

bool FdSerialLine::flush_buffer(const std::atomic<bool> *abort)
{
    std::vector<char> piece;
    quint64 epoch = 0;
    {
        std::unique_lock lock(out_mutex_);
        // Another thread may be handing over the previous piece (and wait
        // for the machine's XON): look at the abort flag meanwhile.
        while (handing_over_) {
            if (closing_ || stop_ || (abort && abort->load()))
                return false;
            out_cv_.wait_once(lock, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(kAbortCheckMs));
        }
        handing_over_ = true;
        piece.swap(out_);
        out_.swap(spare_);
        in_flight_ = qsizetype(piece.size());
        epoch = out_epoch_;
    }
    const qsizetype total = qsizetype(piece.size());
    const qsizetype written = write_to_driver(piece.data(), total, epoch, abort);
    {
        std::lock_guard lock(out_mutex_);
        handing_over_ = false;
        if (out_epoch_ == epoch)
            in_flight_ = 0;
        piece.clear();
        if (spare_.capacity() < piece.capacity())
            spare_.swap(piece);
    }
    out_cv_.notify_all();
    return written == total;
}

void FdSerialLine::writer_loop()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(out_mutex_);
    for (;;) {
        // Idle while there is nothing to hand over; a writer that fills the
        // buffer says so. (Marked again after every wake-up: the buffer may
        // have been filled and handed over before this thread got the lock.)
        while (!writer_stop_ && out_.empty()) {
            writer_idle_ = true;
            writer_cv_.wait_once(lock, clock::time_point::max());
        }
        writer_idle_ = false;
        // A sender writing line after line fills the buffer and hands it
        // over itself; bytes left alone for a millisecond go out from here.
        while (!writer_stop_ && !out_.empty() && clock::now() - last_append_ < kTailDelay)
            writer_cv_.wait_once(lock, last_append_ + kTailDelay);
        if (writer_stop_)
            return;
        if (out_.empty())
            continue;
        lock.unlock();
        flush_buffer(nullptr);
        lock.lock();
    }
}

qsizetype FdSerialLine::write_to_driver(const char *data, qsizetype size, quint64 epoch,
                                        const std::atomic<bool> *abort)
{
    qsizetype done = 0;
    QString failed;
    quint64 failed_generation = 0;
    while (done < size) {
        int wait_ms = 0;
        {
            std::shared_lock lock(fd_mutex_);
            if (fd_ < 0 || closing_ || stop_ || out_epoch_ != epoch || (abort && abort->load()))
                break;
            if (output_stopped()) {
                wait_ms = kAbortCheckMs;
            } else {
                const qint64 n = raw_write(fd_, data + done, size - done);
                if (n > 0) {
                    done += n;
                    {
                        std::lock_guard out_lock(out_mutex_);
                        if (out_epoch_ == epoch)
                            in_flight_ -= n;
                    }
                    out_cv_.notify_all();
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (!(n < 0 && errno == EAGAIN)) {
                    // The device failed (unplugged, connection reset): the
                    // line is lost now, not once its loop gets to the
                    // hang-up, which a send on the same loop would keep it
                    // from until the whole program had gone nowhere.
                    failed = n < 0 && errno != EIO ? QString::fromLocal8Bit(std::strerror(errno))
                                                   : QStringLiteral("the line hung up");
                    failed_generation = generation_;
                    break;
                }
                if (!fiber::active()) {
                    // A thread waits for room in the driver itself.
                    pollfd p{fd_, POLLOUT, 0};
                    ::poll(&p, 1, kAbortCheckMs);
                    continue;
                }
                wait_ms = kFullDriverRetryMs;
            }
        }
        // Without the descriptor's lock: a close must not wait for the wire.
        std::unique_lock stop_lock(stop_mutex_);
        stop_cv_.wait_for(stop_lock, std::chrono::milliseconds(wait_ms),
                          [&] { return closing_ || stop_; });
    }
    if (!failed.isEmpty())
        lose(failed_generation, failed);
    return done;
}

QByteArray FdSerialLine::read_pending()
{
    std::lock_guard lock(pending_mutex_);
    QByteArray bytes;
    bytes.swap(pending_);
    return bytes;
}

bool FdSerialLine::purge(bool input, bool output)
{
    if (input) {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    if (output)
        drop_output();
    return with_fd(
        [&](int fd) {
            bool ok = true;
            if (input)
                ok = flush_input(fd) && ok;
            if (output)
                ok = flush_output(fd) && ok;
            return ok;
        },
        false);
}

int FdSerialLine::output_queue() const
{
    qsizetype buffered = 0;
    {
        std::lock_guard lock(out_mutex_);
        buffered = qsizetype(out_.size()) + in_flight_;
    }
    const int driver = with_fd([&](int fd) { return queued_bytes(fd); }, 0);
    return int(buffered) + std::max(0, driver);
}

int FdSerialLine::wire_queue() const
{
    if (queue_visible_)
        return output_queue();
    std::lock_guard lock(out_mutex_);
    return int(qsizetype(out_.size()) + in_flight_);
}

QString FdSerialLine::limits_reported() const
{
    std::lock_guard lock(events_mutex_);
    return limits_;
}

void FdSerialLine::wake_writers()
{
    {
        std::lock_guard lock(stop_mutex_);
    }
    stop_cv_.notify_all();
}

void FdSerialLine::fire_cts(bool cts)
{
    status_events_.push_back({StatusEvent::Cts, cts, {}});
}

void FdSerialLine::fire_break()
{
    status_events_.push_back({StatusEvent::Break, false, {}});
}

void FdSerialLine::fire_line_error(const QString &what)
{
    status_events_.push_back({StatusEvent::LineError, false, what});
}

void FdSerialLine::on_ready(quint64 generation, std::uint32_t events)
{
    // One read buffer per loop thread, not one per line.
    thread_local QByteArray buffer(kReadChunk, Qt::Uninitialized);
    QByteArray data;
    QString lost_reason;
    {
        std::shared_lock lock(fd_mutex_);
        if (fd_ < 0 || closing_ || generation_ != generation)
            return; // closed (and perhaps opened again) since the event came
        if (events & EPOLLIN) {
            while (data.size() < kReadChunk) {
                const ssize_t n = ::read(fd_, buffer.data(), size_t(kReadChunk - data.size()));
                if (n > 0) {
                    data.append(buffer.constData(), n);
                } else if (n == 0) {
                    lost_reason = QStringLiteral("the line hung up");
                    break;
                } else {
                    if (errno != EAGAIN && errno != EINTR)
                        lost_reason = QString::fromLocal8Bit(std::strerror(errno));
                    break;
                }
            }
        } else if (events & (EPOLLHUP | EPOLLERR)) {
            lost_reason = QStringLiteral("the line hung up");
        }
        if (!data.isEmpty())
            data = decode_received(fd_, data);
        if (!data.isEmpty())
            bytes_arrived(data);
        if (lost_reason.isEmpty())
            check_line_status(fd_);
    }
    deliver(data);
    if (!lost_reason.isEmpty())
        lose(generation, lost_reason);
}

void FdSerialLine::status_loop()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(stop_mutex_);
    while (!stop_) {
        const int interval = is_open() ? poll_interval_ms() : -1;
        stop_cv_.wait_once(lock, interval < 0 ? clock::time_point::max()
                                              : clock::now() + std::chrono::milliseconds(interval));
        if (stop_ || interval < 0)
            continue;
        lock.unlock();
        bool looked = false;
        {
            std::shared_lock fd_lock(fd_mutex_);
            if (fd_ >= 0 && !closing_) {
                check_line_status(fd_);
                looked = true;
            }
        }
        if (looked)
            deliver({});
        lock.lock();
    }
}

void FdSerialLine::deliver(const QByteArray &data)
{
    if (data.isEmpty() && status_events_.empty())
        return;
    const SerialEvents events = events_copy();
    if (!data.isEmpty()) {
        if (events.received) {
            events.received(data);
        } else {
            std::lock_guard lock(pending_mutex_);
            pending_.append(data.constData(), data.size()); // a copy, not a shared buffer
        }
    }
    std::vector<StatusEvent> status;
    status.swap(status_events_);
    for (const StatusEvent &event : status) {
        switch (event.kind) {
        case StatusEvent::Cts:
            if (events.cts_changed)
                events.cts_changed(event.cts);
            break;
        case StatusEvent::Break:
            if (events.break_detected)
                events.break_detected();
            break;
        case StatusEvent::LineError:
            if (events.line_error)
                events.line_error(event.text);
            break;
        }
    }
}

void FdSerialLine::lose(quint64 generation, const QString &reason)
{
    if (!close_generation(generation))
        return;
    const SerialEvents events = events_copy();
    if (events.lost)
        events.lost(reason);
}

} // namespace dnc
