/*
 * Runs each send body as a fiber on an event loop and chains the runs, so a new fiber first waits
 * until the run it replaced says it has ended. A shared Run holds one run's stop flag and its
 * ended state, with a condition that announces the end. current_, guarded by mutex_, points at the
 * newest run. stop(), running() and wait() act only on that run.
 */
#include "engine/send_worker.h"

#include "comm/event_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace dnc
{

// The fiber and the worker share this through shared_ptr, so it outlives whichever lets go last.
// ended changes only under mutex and is announced through ended_cv.
struct SendWorker::Run {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    FiberCondition ended_cv;
    bool ended = false;
};

SendWorker::~SendWorker()
{
    // stop() comes before wait(), since wait() has no time limit and would otherwise block until
    // the body returned by itself.
    stop();
    wait();
}

bool SendWorker::start(Body body, EventLoop *loop, QString *problem)
{
    auto run = std::make_shared<Run>();
    std::shared_ptr<Run> previous;
    {
        std::lock_guard lock(mutex_);
        // The new run becomes current before its fiber exists, so a stop() from here on reaches it
        // and not the replaced run.
        previous = current_;
        current_ = run;
    }
    if (previous)
        previous->stop = true;
    EventLoop *on = loop ? loop : EventPool::instance().least_loaded();
    FiberHandle fiber;
    if (on) {
        fiber = on->spawn([run, previous, body = std::move(body)]() mutable {
            if (previous) {
                std::unique_lock lock(previous->mutex);
                // The new fiber parks here until the replaced run sets ended, which is what keeps
                // two bodies from overlapping.
                previous->ended_cv.wait(lock, [&] { return previous->ended; });
            }
            previous.reset();
            // A stop that came while this run waited for the previous one skips the body, but the
            // run is still marked ended below.
            if (!run->stop)
                body(run->stop);
            body = nullptr; // what the body holds goes before the run is said to end
            std::lock_guard lock(run->mutex);
            run->ended = true;
            run->ended_cv.notify_all();
        });
    }
    if (!fiber) {
        // The replaced run stays the one to wait for.
        {
            std::lock_guard lock(mutex_);
            // current_ is put back only if no later start() has replaced it since.
            if (current_ == run)
                current_ = previous;
        }
        // ENOMEM when a loop was found but spawning failed; EAGAIN when there was no loop at all.
        if (problem)
            *problem = QString::fromLocal8Bit(std::strerror(on ? ENOMEM : EAGAIN));
        return false;
    }
    return true;
}

void SendWorker::stop()
{
    std::lock_guard lock(mutex_);
    if (current_)
        current_->stop = true;
}

bool SendWorker::running() const
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        run = current_;
    }
    if (!run)
        return false;
    std::lock_guard lock(run->mutex);
    return !run->ended;
}

bool SendWorker::wait(int timeout_ms)
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        run = current_;
    }
    if (!run)
        return true;
    using Clock = std::chrono::steady_clock;
    // The deadline is only checked when timeout_ms >= 0, so -1 waits without limit. A timeout of 0
    // returns false at once unless the run has already ended.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const bool pump_events = QCoreApplication::instance() &&
                             QThread::currentThread() == QCoreApplication::instance()->thread();
    std::unique_lock lock(run->mutex);
    while (!run->ended) {
        if (timeout_ms >= 0 && Clock::now() >= deadline)
            return false;
        if (pump_events) {
            // run->mutex is released while events are handled, so the fiber can take it to set
            // ended. Each round is about 5 ms of events and then a 2 ms wait; other threads wake
            // at least every 50 ms to check the deadline.
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            lock.lock();
            run->ended_cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return run->ended; });
        } else {
            run->ended_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return run->ended; });
        }
    }
    return true;
}

} // namespace dnc
