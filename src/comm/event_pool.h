// The server's event threads: a fixed pool of event loops, one per core (at
// least two), that carry every open serial line and every running send, so
// that a thousand machines cost two threads and not three thousand.
//
// A loop waits in epoll for its lines' input and work posted from other
// threads, and until its earliest timer (to the microsecond). A send runs as a
// fiber on the loop of its machine's line: its code reads as a plain
// sequence of steps, and where it would wait (for the machine's XON, for the
// wire, for room in the output buffer, a character delay) it parks instead,
// and the loop serves the other lines meanwhile. The machine's DC3 and the
// send's next write are then on one thread: the loop looks at the line's
// input before it resumes the send, so a DC3 that has arrived is always seen
// before the next byte goes out.
//
// Rules for code that runs on a loop (line events, timers, fibers):
//   - never hold a mutex while parking: wait through FiberCondition, which
//     gives the mutex up while it waits, as std::condition_variable does;
//   - a handler that waits for the UI thread holds up the loop's other lines
//     for that long: keep such waits rare and short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QObject;

namespace dnc
{

class EventLoop;
struct FiberState;

// A fiber that may be woken: held by whoever may wake it (a condition's
// waiter list, a timer). Waking a fiber that has ended does nothing.
using FiberHandle = std::shared_ptr<FiberState>;

class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    using WatchId = std::uint64_t;
    using TimerId = std::uint64_t;

    explicit EventLoop(int number);
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // True on this loop's own thread (in a fiber of it too).
    bool in_loop() const { return std::this_thread::get_id() == thread_id_; }
    int number() const { return number_; }

    // Runs `task` on the loop soon. Any thread.
    void post(Task task);

    // Calls `on_ready` with the epoll events on the loop whenever `fd` has
    // input, has hung up or failed. Any thread. 0 when `fd` cannot be
    // watched.
    using Handler = std::function<void(std::uint32_t events)>;
    WatchId watch(int fd, Handler on_ready);
    // Ends a watch: its handler is not called again. With `wait`, when it
    // returns the handler is not running either, unless it is called on the
    // loop itself (from the handler, say), where the current call simply is
    // the last one; while it waits on the program's UI thread, that thread's
    // queued calls are served, since the handler may be waiting for one.
    void unwatch(WatchId id, bool wait = true);

    // Runs `task` on the loop at `when` (at once if that has passed).
    TimerId call_at(Clock::time_point when, Task task);
    // A timer that has not fired yet will not. Any thread.
    void cancel(TimerId id);

    // Runs `body` as a fiber of this loop. Any thread.
    FiberHandle spawn(std::function<void()> body);

    // What the pool counts to spread the load: lines and sends on the loop.
    int load() const { return load_.load(std::memory_order_relaxed); }
    void add_load(int delta) { load_.fetch_add(delta, std::memory_order_relaxed); }
    // Sends that pace themselves by the baud rate on this loop right now
    // (see paced_lead_time()).
    void add_paced(int delta) { paced_.fetch_add(delta, std::memory_order_relaxed); }
    int paced() const { return paced_.load(std::memory_order_relaxed); }

    // Fiber scheduling, for FiberCondition and fiber::*.
    void make_ready(const FiberHandle &fiber);
    void park_current();
    // The fiber running on this loop now (loop thread only).
    const FiberHandle &running_fiber() const { return current_; }

private:
    struct Watch {
        int fd = -1;
        Handler on_ready;
    };
    struct Timer {
        TimerId id = 0;
        Task task;
    };

    void run();
    void wake_thread();
    void arm_timer_locked();
    void run_timers();
    void run_posted();
    void run_fibers();
    void resume(const FiberHandle &fiber);
    void handle_watch(WatchId id, std::uint32_t events);

    const int number_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;  // eventfd: posted work, ready fibers
    int timer_fd_ = -1; // the earliest timer
    std::thread thread_;
    std::thread::id thread_id_;
    std::atomic<int> load_{0};
    std::atomic<int> paced_{0};

    mutable std::mutex mutex_;
    std::condition_variable watch_done_cv_;
    std::unordered_map<WatchId, Watch> watches_;
    WatchId next_watch_ = 1;
    WatchId running_watch_ = 0; // the handler on its way, 0 none
    std::multimap<Clock::time_point, Timer> timers_;
    std::unordered_map<TimerId, std::multimap<Clock::time_point, Timer>::iterator> timer_index_;
    TimerId next_timer_ = 1;
    // The time the loop's wait ends at by itself (its earliest timer).
    Clock::time_point armed_for_ = Clock::time_point::max();
    bool timer_fd_mode_ = false; // the kernel has no epoll_pwait2: timers use timer_fd_
    std::vector<Task> posted_;
    std::vector<FiberHandle> ready_;
    bool thread_asleep_ = false; // in epoll_wait with nothing else to do

    // Loop thread only.
    FiberHandle current_;
    void *main_context_ = nullptr;       // the loop's own context (ucontext_t)
    void *main_stack_pointer_ = nullptr; // the same, with the own fiber switch
    void *sanitizer_fiber_ = nullptr;    // ThreadSanitizer's name of it
    friend void fiber_entry();
};

// The pool: created at first use, one loop per core and at least two; it
// lives as long as the program. A loop whose thread the system does not
// give (a task limit) is tried again the next time a loop is asked for.
class EventPool
{
public:
    static EventPool &instance();
    // The loop with the least lines and sends on it; null while the system
    // has given no thread for any loop.
    EventLoop *least_loaded();
    int size() const;
    EventLoop &loop(int i);

private:
    EventPool();
    void start_missing_loops(); // with mutex_ held
    int wanted_ = 2;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<EventLoop>> loops_; // never shrinks
};

namespace fiber
{

using Clock = std::chrono::steady_clock;

// True when the caller runs in a fiber.
bool active();
// The calling fiber (empty outside one).
FiberHandle current();
// The loop of the calling fiber, or the loop whose thread this is.
EventLoop *current_loop();
// Makes the fiber ready to run; a fiber that is running now returns from its
// next park() at once. Any thread.
void wake(const FiberHandle &fiber);
// Parks the calling fiber until it is woken (returns at once if a wake came
// since it last parked). Callers check their condition again after it.
void park();
// In a fiber: parks until `when` (its loop goes on meanwhile). Elsewhere
// the thread sleeps.
void sleep_until(Clock::time_point when);
inline void sleep_for(Clock::duration duration)
{
    sleep_until(Clock::now() + duration);
}
// Runs `work` on the thread of `context` (a QObject) and waits for it, as a
// blocking queued call does; a fiber parks meanwhile instead of holding up
// its loop. The wait also ends when Qt drops the call (the object went).
// The caller must not run on the thread of `context`.
void call_blocking(QObject *context, const std::function<void()> &work);
// Fiber-local slot for a pointer (one per `key`); outside a fiber a
// thread-local slot.
void set_local(const void *key, const void *value);
const void *local(const void *key);

} // namespace fiber

// A condition variable for code that runs in fibers and in plain threads
// alike: a fiber parks (its loop goes on with other work), a thread sleeps.
// Used with a std::mutex like std::condition_variable: change the state
// under the mutex, then notify.
class FiberCondition
{
public:
    using Clock = std::chrono::steady_clock;

    void notify_all();

    // Waits until `done()` or `deadline`; returns done(). The lock is held
    // when done() is called and on return.
    template <class Pred>
    bool wait_until(std::unique_lock<std::mutex> &lock, Clock::time_point deadline, Pred done)
    {
        while (!done()) {
            if (Clock::now() >= deadline)
                return done();
            wait_once(lock, deadline);
        }
        return true;
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(std::unique_lock<std::mutex> &lock, std::chrono::duration<Rep, Period> timeout,
                  Pred done)
    {
        return wait_until(lock, Clock::now() + timeout, std::move(done));
    }
    template <class Pred> void wait(std::unique_lock<std::mutex> &lock, Pred done)
    {
        while (!done())
            wait_once(lock, Clock::time_point::max());
    }
    // One wait, which may end early (spuriously) like the standard one's.
    void wait_once(std::unique_lock<std::mutex> &lock, Clock::time_point deadline);

private:
    std::condition_variable threads_;
    std::mutex fibers_mutex_;
    std::vector<FiberHandle> fibers_;
};

} // namespace dnc
