// Collects what a serial line's events deliver, from whichever thread they
// come, for a test to wait on and look at.
#pragma once

#include "comm/serial_line.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dnc::test
{

class LineEvents
{
public:
    SerialEvents events()
    {
        SerialEvents events;
        events.received = [this](const QByteArray &b) {
            std::lock_guard lock(mutex_);
            bytes_ += b;
            thread_ = std::this_thread::get_id();
            cv_.notify_all();
        };
        events.lost = [this](const QString &reason) {
            std::lock_guard lock(mutex_);
            lost_ = reason.isEmpty() ? QStringLiteral("?") : reason;
            cv_.notify_all();
        };
        return events;
    }

    // Waits up to 5 s until `count` bytes have arrived.
    bool wait_bytes(qsizetype count)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5),
                            [&] { return bytes_.size() >= count; });
    }
    // Waits up to 5 s until the line was reported lost.
    bool wait_lost()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !lost_.isEmpty(); });
    }

    QByteArray bytes() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // The thread that delivered the last bytes.
    std::thread::id thread() const
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    QByteArray bytes_;
    std::thread::id thread_;
    QString lost_;
};

} // namespace dnc::test
