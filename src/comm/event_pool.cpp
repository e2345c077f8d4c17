#include "comm/event_pool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <system_error>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define DNC_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DNC_TSAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DNC_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DNC_ASAN_FIBERS 1
#endif
#endif

#ifdef DNC_TSAN_FIBERS
#include <sanitizer/tsan_interface.h>
#endif

// On x86-64 a fiber switch saves and loads the callee-saved registers and
// the stack pointer, and nothing else: swapcontext() also saves and sets the
// signal mask, two system calls per switch, which with a thousand lines
// cost more than the sends' writes. The sanitizers' builds and other
// processors keep ucontext.
#if defined(__x86_64__) && !defined(DNC_TSAN_FIBERS) && !defined(DNC_ASAN_FIBERS)
#define DNC_OWN_FIBER_SWITCH 1
extern "C" void dnc_fiber_switch(void **save_sp, void *load_sp);
asm(R"(
    .text
    .globl dnc_fiber_switch
    .hidden dnc_fiber_switch
    .type dnc_fiber_switch,@function
dnc_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw 12(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr 8(%rsp)
    fldcw 12(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size dnc_fiber_switch,.-dnc_fiber_switch
    .section .note.GNU-stack,"",@progbits
    .text
)");
#endif
#ifdef DNC_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace dnc
{

// One fiber: its stack and context, and its scheduling state (under its
// loop's mutex).
struct FiberState {
    EventLoop *loop = nullptr;
    std::function<void()> body;
#ifdef DNC_OWN_FIBER_SWITCH
    void *stack_pointer = nullptr; // where its registers were saved
#else
    ucontext_t context{};
#endif
    char *mapping = nullptr; // the stack with a guard page below it
    std::size_t mapping_size = 0;

    bool queued = false;       // in the loop's ready list
    bool parked = false;       // waiting to be woken
    bool pending_wake = false; // woken while it ran: its next park returns
    bool done = false;

    // Loop thread only.
    std::vector<std::pair<const void *, const void *>> locals;
    void *sanitizer_fiber = nullptr;
    void *asan_fake_stack = nullptr;
};

namespace
{

// A send's stack. The send path keeps little on it (scripts run on the UI
// thread); only the pages it touches take memory.
constexpr std::size_t kStackSize = 256 * 1024;
constexpr std::uint64_t kWakeTag = ~std::uint64_t(0);
constexpr std::uint64_t kTimerTag = ~std::uint64_t(0) - 1;

thread_local EventLoop *t_loop = nullptr;
thread_local FiberState *t_fiber = nullptr;
thread_local std::vector<std::pair<const void *, const void *>> t_thread_locals;
#ifdef DNC_ASAN_FIBERS
thread_local const void *t_main_stack_bottom = nullptr;
thread_local std::size_t t_main_stack_size = 0;
#endif

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "dncserver: event loop: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

void set_slot(std::vector<std::pair<const void *, const void *>> &table, const void *key,
              const void *value)
{
    for (auto &slot : table) {
        if (slot.first == key) {
            slot.second = value;
            return;
        }
    }
    table.emplace_back(key, value);
}

const void *get_slot(const std::vector<std::pair<const void *, const void *>> &table,
                     const void *key)
{
    for (const auto &slot : table) {
        if (slot.first == key)
            return slot.second;
    }
    return nullptr;
}

} // namespace

// The first code a fiber runs, on its own stack.
void fiber_entry()
{
    FiberState *self = t_fiber;
#ifdef DNC_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &t_main_stack_bottom, &t_main_stack_size);
#endif
    try {
        self->body();
    } catch (...) {
        // As an exception leaving a thread: nothing may unwind past the
        // fiber's first frame.
        std::terminate();
    }
    self->body = nullptr;
    EventLoop *loop = self->loop;
    {
        std::lock_guard lock(loop->mutex_);
        self->done = true;
    }
#ifdef DNC_TSAN_FIBERS
    __tsan_switch_to_fiber(loop->sanitizer_fiber_, 0);
#endif
#ifdef DNC_ASAN_FIBERS
    __sanitizer_start_switch_fiber(nullptr, t_main_stack_bottom, t_main_stack_size);
#endif
#ifdef DNC_OWN_FIBER_SWITCH
    void *unused = nullptr;
    dnc_fiber_switch(&unused, loop->main_stack_pointer_);
#else
    setcontext(static_cast<ucontext_t *>(loop->main_context_));
#endif
    std::abort(); // not reached
}

// ------------------------------------------------------------------ loop

EventLoop::EventLoop(int number) : number_(number)
{
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0 || timer_fd_ < 0)
        fail("cannot create its descriptors");
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    epoll_event timer{};
    timer.events = EPOLLIN;
    timer.data.u64 = kTimerTag;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0 ||
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &timer) != 0)
        fail("cannot watch its descriptors");
    main_context_ = new ucontext_t{};
    std::mutex started;
    std::condition_variable started_cv;
    bool running = false;
    try {
        thread_ = std::thread([&] {
            {
                // Told under the lock: the constructor's locals are gone as
                // soon as it sees `running`.
                std::lock_guard lock(started);
                thread_id_ = std::this_thread::get_id();
                running = true;
                started_cv.notify_all();
            }
            run();
        });
    } catch (const std::system_error &) {
        ::close(epoll_fd_);
        ::close(wake_fd_);
        ::close(timer_fd_);
        delete static_cast<ucontext_t *>(main_context_);
        throw;
    }
    std::unique_lock lock(started);
    started_cv.wait(lock, [&] { return running; });
}

EventLoop::~EventLoop()
{
    // The pool lives as long as the program; its loops are never taken down.
    thread_.detach();
}

void EventLoop::wake_thread()
{
    eventfd_write(wake_fd_, 1);
}

void EventLoop::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    if (!in_loop())
        wake_thread();
}

EventLoop::WatchId EventLoop::watch(int fd, Handler on_ready)
{
    std::lock_guard lock(mutex_);
    const WatchId id = next_watch_++;
    watches_.emplace(id, Watch{fd, std::move(on_ready)});
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        watches_.erase(id);
        return 0;
    }
    return id;
}

void EventLoop::unwatch(WatchId id, bool wait)
{
    if (id == 0)
        return;
    std::unique_lock lock(mutex_);
    const auto it = watches_.find(id);
    if (it != watches_.end()) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        watches_.erase(it);
    }
    if (!wait || in_loop())
        return;
    // The handler may wait for the UI thread: serve it meanwhile.
    const bool serve_events = QCoreApplication::instance() &&
                              QThread::currentThread() == QCoreApplication::instance()->thread();
    while (running_watch_ == id) {
        if (serve_events) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            lock.lock();
            watch_done_cv_.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            watch_done_cv_.wait(lock);
        }
    }
}

EventLoop::TimerId EventLoop::call_at(Clock::time_point when, Task task)
{
    bool wake = false;
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_++;
        const auto it = timers_.emplace(when, Timer{id, std::move(task)});
        timer_index_.emplace(id, it);
        if (when < armed_for_) {
            if (timer_fd_mode_)
                arm_timer_locked();
            else if (!in_loop())
                wake = true; // the loop waits for a later time: it must look again
            // On the loop itself the wait's time is worked out anew before it waits.
        }
    }
    if (wake)
        wake_thread();
    return id;
}

void EventLoop::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    const auto it = timer_index_.find(id);
    if (it == timer_index_.end())
        return;
    timers_.erase(it->second);
    timer_index_.erase(it);
}

void EventLoop::arm_timer_locked()
{
    itimerspec spec{};
    if (timers_.empty()) {
        armed_for_ = Clock::time_point::max();
    } else {
        armed_for_ = timers_.begin()->first;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(armed_for_.time_since_epoch())
                .count();
        // 0 would disarm the timer: a time long past is "at once".
        const auto at = std::max<long long>(ns, 1);
        spec.it_value.tv_sec = time_t(at / 1'000'000'000);
        spec.it_value.tv_nsec = long(at % 1'000'000'000);
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

FiberHandle EventLoop::spawn(std::function<void()> body)
{
    auto fiber = std::make_shared<FiberState>();
    fiber->loop = this;
    fiber->body = std::move(body);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    fiber->mapping_size = kStackSize + page;
    void *mapping = mmap(nullptr, fiber->mapping_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return {}; // no memory for a stack: the caller says the work cannot start
    fiber->mapping = static_cast<char *>(mapping);
    mprotect(fiber->mapping, page, PROT_NONE); // overflow faults instead of corrupting
#ifdef DNC_OWN_FIBER_SWITCH
    // The stack as dnc_fiber_switch() leaves a fiber it switched away from:
    // the floating-point control words, six registers, and fiber_entry as
    // the address to return to, with the stack aligned as at a call.
    auto *top = reinterpret_cast<std::uint64_t *>(fiber->mapping + fiber->mapping_size);
    std::uint64_t *sp = top - 10;
    std::memset(sp, 0, 10 * sizeof *sp);
    const std::uint32_t mxcsr = 0x1F80; // all exceptions masked, round to nearest
    const std::uint16_t fpu_control = 0x037F;
    std::memcpy(reinterpret_cast<char *>(sp) + 8, &mxcsr, sizeof mxcsr);
    std::memcpy(reinterpret_cast<char *>(sp) + 12, &fpu_control, sizeof fpu_control);
    sp[8] = reinterpret_cast<std::uint64_t>(&fiber_entry); // sp[2..7]: the registers
    fiber->stack_pointer = sp;
#else
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = fiber->mapping + page;
    fiber->context.uc_stack.ss_size = kStackSize;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, fiber_entry, 0);
#endif
#ifdef DNC_TSAN_FIBERS
    fiber->sanitizer_fiber = __tsan_create_fiber(0);
#endif
    add_load(1);
    {
        std::lock_guard lock(mutex_);
        fiber->queued = true;
        ready_.push_back(fiber);
    }
    if (!in_loop())
        wake_thread();
    return fiber;
}

void EventLoop::make_ready(const FiberHandle &fiber)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (fiber->done || fiber->queued)
            return;
        if (fiber->parked) {
            fiber->parked = false;
            fiber->queued = true;
            ready_.push_back(fiber);
            wake = true;
        } else {
            fiber->pending_wake = true;
        }
    }
    if (wake && !in_loop())
        wake_thread();
}

void EventLoop::park_current()
{
    FiberState *self = t_fiber;
    {
        std::lock_guard lock(mutex_);
        if (self->pending_wake) {
            self->pending_wake = false;
            return;
        }
        self->parked = true;
    }
#ifdef DNC_TSAN_FIBERS
    __tsan_switch_to_fiber(sanitizer_fiber_, 0);
#endif
#ifdef DNC_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&self->asan_fake_stack, t_main_stack_bottom, t_main_stack_size);
#endif
#ifdef DNC_OWN_FIBER_SWITCH
    dnc_fiber_switch(&self->stack_pointer, main_stack_pointer_);
#else
    swapcontext(&self->context, static_cast<ucontext_t *>(main_context_));
#endif
#ifdef DNC_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(self->asan_fake_stack, &t_main_stack_bottom,
                                    &t_main_stack_size);
#endif
}

void EventLoop::resume(const FiberHandle &fiber)
{
    t_fiber = fiber.get();
    current_ = fiber;
#ifdef DNC_TSAN_FIBERS
    __tsan_switch_to_fiber(fiber->sanitizer_fiber, 0);
#endif
#ifdef DNC_ASAN_FIBERS
    void *fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, fiber->mapping + fiber->mapping_size - kStackSize,
                                   kStackSize);
#endif
#ifdef DNC_OWN_FIBER_SWITCH
    dnc_fiber_switch(&main_stack_pointer_, fiber->stack_pointer);
#else
    swapcontext(static_cast<ucontext_t *>(main_context_), &fiber->context);
#endif
#ifdef DNC_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
    t_fiber = nullptr;
    current_.reset();
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        done = fiber->done;
    }
    if (done) {
#ifdef DNC_TSAN_FIBERS
        __tsan_destroy_fiber(fiber->sanitizer_fiber);
        fiber->sanitizer_fiber = nullptr;
#endif
        munmap(fiber->mapping, fiber->mapping_size);
        fiber->mapping = nullptr;
        fiber->locals.clear();
        add_load(-1);
    }
}

void EventLoop::handle_watch(WatchId id, std::uint32_t events)
{
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = watches_.find(id);
        if (it == watches_.end())
            return; // ended after the event was read
        handler = it->second.on_ready;
        running_watch_ = id;
    }
    handler(events);
    {
        std::lock_guard lock(mutex_);
        running_watch_ = 0;
    }
    watch_done_cv_.notify_all();
}

void EventLoop::run_timers()
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first > Clock::now()) {
                const Clock::time_point next =
                    timers_.empty() ? Clock::time_point::max() : timers_.begin()->first;
                if (timer_fd_mode_ && (next != armed_for_ || next == Clock::time_point::max()))
                    arm_timer_locked();
                return;
            }
            const auto first = timers_.begin();
            task = std::move(first->second.task);
            timer_index_.erase(first->second.id);
            timers_.erase(first);
        }
        task();
    }
}

void EventLoop::run_posted()
{
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (Task &task : tasks)
        task();
}

void EventLoop::run_fibers()
{
    std::vector<FiberHandle> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(ready_);
        for (const FiberHandle &fiber : ready)
            fiber->queued = false;
    }
    for (const FiberHandle &fiber : ready)
        resume(fiber);
}

void EventLoop::run()
{
    t_loop = this;
    // Timers wake the loop within a microsecond of their time (the default
    // slack of 50 us is half a character at 115200 baud).
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    // Named for top and perf: "dnc-loop-0", "dnc-loop-1", ...
    const std::string name = "dnc-loop-" + std::to_string(number_);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#ifdef DNC_TSAN_FIBERS
    sanitizer_fiber_ = __tsan_get_current_fiber();
#endif
    epoll_event events[128];
    for (;;) {
        // The earliest timer is the wait's time limit, to the nanosecond
        // (epoll_pwait2): no timerfd to set again for every sleep of every
        // send. A kernel without it has the timerfd do it.
        timespec limit{};
        const timespec *timeout = &limit;
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty() || !ready_.empty()) {
                armed_for_ = Clock::time_point::min();
            } else if (timer_fd_mode_ || timers_.empty()) {
                timeout = nullptr;
                if (!timer_fd_mode_)
                    armed_for_ = Clock::time_point::max();
            } else {
                armed_for_ = timers_.begin()->first;
                const auto wait = std::max(Clock::duration::zero(), armed_for_ - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                limit.tv_sec = time_t(ns / 1'000'000'000);
                limit.tv_nsec = long(ns % 1'000'000'000);
            }
        }
        int n = 0;
        if (timer_fd_mode_) {
            n = epoll_wait(epoll_fd_, events, 128, timeout ? 0 : -1);
        } else {
            n = epoll_pwait2(epoll_fd_, events, 128, timeout, nullptr);
            if (n < 0 && errno == ENOSYS) {
                std::lock_guard lock(mutex_);
                timer_fd_mode_ = true;
                arm_timer_locked();
                continue;
            }
        }
        if (n < 0 && errno != EINTR)
            fail("epoll_wait");
        // The lines' input first: a machine's DC3 is seen before the send
        // that its timer resumes writes again.
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                eventfd_t value;
                eventfd_read(wake_fd_, &value);
            } else if (tag == kTimerTag) {
                std::uint64_t expirations;
                [[maybe_unused]] const ssize_t r =
                    ::read(timer_fd_, &expirations, sizeof expirations);
            } else {
                handle_watch(tag, events[i].events);
            }
        }
        run_timers();
        run_posted();
        run_fibers();
    }
}

// ------------------------------------------------------------------ pool

EventPool::EventPool() : wanted_(std::max(2, int(std::thread::hardware_concurrency())))
{
    std::lock_guard lock(mutex_);
    start_missing_loops();
}

void EventPool::start_missing_loops()
{
    while (int(loops_.size()) < wanted_) {
        try {
            loops_.push_back(std::make_unique<EventLoop>(int(loops_.size())));
        } catch (const std::system_error &) {
            return; // no thread now: tried again when a loop is next asked for
        }
    }
}

int EventPool::size() const
{
    std::lock_guard lock(mutex_);
    return int(loops_.size());
}

EventLoop &EventPool::loop(int i)
{
    std::lock_guard lock(mutex_);
    return *loops_[std::size_t(i)];
}

EventPool &EventPool::instance()
{
    // Never destroyed: lines and sends may still be on it while the
    // program ends.
    static EventPool *pool = new EventPool();
    return *pool;
}

EventLoop *EventPool::least_loaded()
{
    std::lock_guard lock(mutex_);
    start_missing_loops();
    EventLoop *best = nullptr;
    for (const auto &loop : loops_) {
        if (!best || loop->load() < best->load())
            best = loop.get();
    }
    return best;
}

// ------------------------------------------------------------------ fibers

namespace fiber
{

bool active()
{
    return t_fiber != nullptr;
}

FiberHandle current()
{
    return t_fiber ? t_loop->running_fiber() : FiberHandle();
}

EventLoop *current_loop()
{
    return t_loop;
}

void wake(const FiberHandle &fiber)
{
    if (fiber)
        fiber->loop->make_ready(fiber);
}

void park()
{
    if (t_fiber)
        t_loop->park_current();
}

void sleep_until(Clock::time_point when)
{
    if (!t_fiber) {
        std::this_thread::sleep_until(when);
        return;
    }
    const FiberHandle self = t_loop->running_fiber();
    while (Clock::now() < when) {
        const EventLoop::TimerId timer = t_loop->call_at(when, [self] { wake(self); });
        park();
        self->loop->cancel(timer);
    }
}

void call_blocking(QObject *context, const std::function<void()> &work)
{
    // A fiber parks and a thread waits on the same handoff, which a
    // std::mutex guards: a blocking queued call would signal the end
    // through Qt's own semaphore, which ThreadSanitizer cannot see, and the
    // caller's `work` would look freed while the UI thread still read it.
    struct Handoff {
        std::mutex mutex;
        FiberCondition done_cv;
        bool done = false;
    };
    // The last copy of the queued call, run or dropped, ends the wait.
    struct Done {
        std::shared_ptr<Handoff> handoff;
        ~Done()
        {
            std::lock_guard lock(handoff->mutex);
            handoff->done = true;
            handoff->done_cv.notify_all();
        }
    };
    auto handoff = std::make_shared<Handoff>();
    std::shared_ptr<Done> done(new Done{handoff});
    QMetaObject::invokeMethod(
        context, [&work, done] { work(); }, Qt::QueuedConnection);
    done.reset();
    std::unique_lock lock(handoff->mutex);
    handoff->done_cv.wait(lock, [&] { return handoff->done; });
}

void set_local(const void *key, const void *value)
{
    set_slot(t_fiber ? t_fiber->locals : t_thread_locals, key, value);
}

const void *local(const void *key)
{
    return get_slot(t_fiber ? t_fiber->locals : t_thread_locals, key);
}

} // namespace fiber

// ------------------------------------------------------------------ condition

void FiberCondition::notify_all()
{
    threads_.notify_all();
    std::vector<FiberHandle> woken;
    {
        std::lock_guard lock(fibers_mutex_);
        woken.swap(fibers_);
    }
    for (const FiberHandle &fiber : woken)
        fiber::wake(fiber);
}

void FiberCondition::wait_once(std::unique_lock<std::mutex> &lock, Clock::time_point deadline)
{
    if (!t_fiber) {
        if (deadline == Clock::time_point::max())
            threads_.wait(lock);
        else
            threads_.wait_until(lock, deadline);
        return;
    }
    const FiberHandle self = t_loop->running_fiber();
    {
        std::lock_guard fibers_lock(fibers_mutex_);
        fibers_.push_back(self);
    }
    EventLoop::TimerId timer = 0;
    if (deadline != Clock::time_point::max())
        timer = t_loop->call_at(deadline, [self] { fiber::wake(self); });
    lock.unlock();
    fiber::park();
    if (timer)
        self->loop->cancel(timer);
    {
        std::lock_guard fibers_lock(fibers_mutex_);
        const auto it = std::find(fibers_.begin(), fibers_.end(), self);
        if (it != fibers_.end())
            fibers_.erase(it);
    }
    lock.lock();
}

} // namespace dnc
