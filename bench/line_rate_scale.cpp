// A shop full of machines: N machines, each on its own pseudo-terminal at
// one baud rate with XON/XOFF, send a program at the same time; then the
// same N machines wait idle in auto-serve and answer their controls' get
// requests.
//
// The bench plays every control from one epoll thread: each control has an
// input buffer that it executes at 90% of the line rate, sends DC3 when the
// buffer holds half of it and DC1 when it has drained to a quarter, and
// checks every byte. The server (the engine in this process, on its event
// threads) is measured without the bench's control side: that thread's CPU
// is taken out of the process's and shown apart.
//
// Usage: bench_line_rate_scale [machines] [baud] [seconds of program per machine]
//        (default 256 115200 5; the common drip-feed case is 1000 19200 5)
// Targets: every byte on every machine; each machine at >= 95% of the line
//          rate while its control lets it send; the server under 100% of
//          one core in all and under 300 MB resident, its threads and open
//          files not growing with the machines beyond one descriptor per line;
//          idle in auto-serve under 0.5% of one core and under 150 MB, and a
//          get request answered within 10 ms (median) of the control's read
//          signal (DC1) after it.
#include "send_bench.h"

#include "engine/receiving.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <vector>

using namespace dnc;
using namespace dnc::bench;

namespace
{

constexpr int kControlBuffer = 256;
constexpr int kControlHigh = 128;  // DC3 when the buffer holds this much
constexpr int kControlLow = 64;    // DC1 when it has drained to this
constexpr double kExecShare = 0.9; // of the line rate

double now_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The controls of many pseudo-terminals, played by one epoll thread.
class Controls
{
public:
    Controls(int count, double chars_per_second)
        : lines_(std::size_t(count)), exec_rate_(chars_per_second * kExecShare)
    {
        termios raw{};
        cfmakeraw(&raw);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            Line &line = lines_[i];
            char name[256] = {};
            if (openpty(&line.master, &line.slave, name, &raw, nullptr) != 0) {
                std::perror("openpty");
                std::exit(2);
            }
            line.device = QString::fromLocal8Bit(name);
            fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, line.master, &event);
        }
    }
    ~Controls()
    {
        stop();
        for (const Line &line : lines_) {
            ::close(line.master);
            ::close(line.slave);
        }
        ::close(epoll_);
    }
    Controls(const Controls &) = delete;
    Controls &operator=(const Controls &) = delete;

    QString device(int i) const { return lines_[std::size_t(i)].device; }
    long long bytes(int i) const
    {
        std::lock_guard lock(mutex_);
        return lines_[std::size_t(i)].bytes;
    }
    unsigned long long hash(int i) const
    {
        std::lock_guard lock(mutex_);
        return lines_[std::size_t(i)].hash;
    }
    // Characters per second on line i while its control let it send.
    double sending_rate(int i) const
    {
        std::lock_guard lock(mutex_);
        const Line &line = lines_[std::size_t(i)];
        const double span = line.last_byte_at - line.first_byte_at - line.held_time;
        return span > 0 ? double(line.bytes) / span : 0;
    }
    std::vector<long> after_dc3() const
    {
        std::lock_guard lock(mutex_);
        std::vector<long> all;
        for (const Line &line : lines_)
            all.insert(all.end(), line.after_dc3.begin(), line.after_dc3.end());
        return all;
    }
    long long overflow() const
    {
        std::lock_guard lock(mutex_);
        long long total = 0;
        for (const Line &line : lines_)
            total += line.overflow;
        return total;
    }
    // The control side's own CPU time, in seconds (after stop()).
    double cpu_seconds() const { return cpu_seconds_; }
    // The same while it runs.
    double cpu_seconds_now()
    {
        clockid_t clock = 0;
        timespec cpu{};
        if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &cpu) != 0)
            return cpu_seconds_;
        return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
    }

    // The control of line i sends `bytes` (a request, or its read signal);
    // with `timed`, the time of the last byte is kept, and the time the
    // first answer byte arrives after it.
    void send(int i, const QByteArray &bytes, bool timed)
    {
        Line &line = lines_[std::size_t(i)];
        {
            // Timed from just before the write: an answer may come before
            // the write has returned.
            std::lock_guard lock(mutex_);
            line.request_at = timed ? now_seconds() : 0;
            line.answer_at = 0;
        }
        write_all(line.master, bytes);
    }
    // Seconds from the end of the last request to its first answer byte;
    // -1 while none came.
    double answer_delay(int i) const
    {
        std::lock_guard lock(mutex_);
        const Line &line = lines_[std::size_t(i)];
        return line.answer_at > 0 && line.request_at > 0 ? line.answer_at - line.request_at : -1;
    }

    void start()
    {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "bench-controls");
            run();
        });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct Line {
        int master = -1;
        int slave = -1;
        QString device;
        long long bytes = 0;
        unsigned long long hash = 1469598103934665603ULL;
        double first_byte_at = 0;
        double last_byte_at = 0;
        // The control's buffer.
        double fill = 0;
        double filled_at = 0;
        bool held = false; // DC3 sent, DC1 not yet
        double held_since = 0;
        double held_time = 0;
        long after = 0;
        std::vector<long> after_dc3;
        long long overflow = 0;
        // A request and its answer.
        double request_at = 0;
        double answer_at = 0;
    };

    void drain(Line &line, double now)
    {
        line.fill = std::max(0.0, line.fill - (now - line.filled_at) * exec_rate_);
        line.filled_at = now;
    }

    void control(Line &line, char byte) { write_all(line.master, QByteArray(1, byte)); }

    void run()
    {
        std::vector<epoll_event> events(1024);
        std::vector<std::size_t> held;
        char buf[65536];
        while (!stop_) {
            const int n =
                epoll_wait(epoll_, events.data(), int(events.size()), held.empty() ? 10 : 1);
            const double now = now_seconds();
            std::lock_guard lock(mutex_);
            for (int e = 0; e < n; ++e) {
                Line &line = lines_[std::size_t(events[std::size_t(e)].data.u64)];
                const ssize_t got = ::read(line.master, buf, sizeof buf);
                if (got <= 0)
                    continue;
                unsigned long long h = line.hash;
                for (ssize_t k = 0; k < got; ++k)
                    h = (h ^ (unsigned char)buf[k]) * 1099511628211ULL;
                line.hash = h;
                if (line.bytes == 0)
                    line.first_byte_at = now;
                line.bytes += got;
                line.last_byte_at = now;
                if (line.request_at > 0 && line.answer_at == 0)
                    line.answer_at = now;
                drain(line, now);
                line.fill += double(got);
                if (line.fill > kControlBuffer) {
                    line.overflow += (long long)(line.fill - kControlBuffer);
                    line.fill = kControlBuffer;
                }
                if (line.held) {
                    line.after += long(got);
                } else if (line.fill >= kControlHigh) {
                    control(line, '\x13');
                    line.held = true;
                    line.held_since = now;
                    line.after = 0;
                    held.push_back(std::size_t(events[std::size_t(e)].data.u64));
                }
            }
            // Only the held lines wait for their DC1: with a thousand lines
            // a pass over all of them at every wake-up would cost the bench
            // more than the server.
            for (std::size_t k = 0; k < held.size();) {
                Line &line = lines_[held[k]];
                drain(line, now);
                if (line.fill <= kControlLow) {
                    control(line, '\x11');
                    line.held = false;
                    line.held_time += now - line.held_since;
                    line.after_dc3.push_back(line.after);
                    held[k] = held.back();
                    held.pop_back();
                } else {
                    ++k;
                }
            }
        }
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        cpu_seconds_ = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
    }

    std::vector<Line> lines_;
    const double exec_rate_;
    int epoll_ = -1;
    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_seconds_{0};
};

int entries_in(const char *folder)
{
    int count = 0;
    if (DIR *dir = opendir(folder)) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

int thread_count()
{
    return entries_in("/proc/self/task");
}

// Busy and total time of the whole computer so far (all cores, in clock
// ticks), from /proc/stat.
std::pair<double, double> computer_ticks()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    double total = 0;
    double idle = 0;
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        total += fields[i].toDouble();
        if (i == 4 || i == 5) // idle, iowait
            idle += fields[i].toDouble();
    }
    return {total - idle, total};
}

// CPU seconds of each thread of the process so far, by thread name.
std::map<QString, double> cpu_by_thread()
{
    std::map<QString, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return cpu;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString folder = QStringLiteral("/proc/self/task/") + QLatin1String(entry->d_name);
        QFile comm(folder + QStringLiteral("/comm"));
        QFile stat(folder + QStringLiteral("/stat"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        const QByteArray text = stat.readAll();
        // Fields after the name in parentheses: utime and stime are the
        // 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            cpu[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    closedir(tasks);
    return cpu;
}

// Open files of the process, without the bench's own: two per
// pseudo-terminal and its epoll descriptor.
int server_open_files(int machines)
{
    return entries_in("/proc/self/fd") - 2 * machines - 1;
}

// A "Vm..." figure of /proc/self/status, in MB.
double status_mb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').first().toDouble() /
                   1024.0;
    }
    return 0;
}

// Many pseudo-terminals want more open files than the usual soft limit.
void raise_open_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Serves Qt events, sleeping while there are none, as the server does.
void serve_events_for(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

long quantile(std::vector<long> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

bool send_at_line_rate(int machines, int baud, double seconds)
{
    const double chars_per_second = baud / 10.0; // 8N1
    Controls controls(machines, chars_per_second);
    QMap<int, QString> devices;
    for (int i = 0; i < machines; ++i)
        devices.insert(i + 1, controls.device(i));
    const int files_at_start = server_open_files(machines);
    const int threads_at_start = thread_count();
    BenchEngine bench(machines, baud, HandshakeXonXoff);
    bench.set_devices(devices);
    const int lines = std::max(1, int(chars_per_second * seconds / 32));
    std::vector<QByteArray> expected;
    for (int i = 0; i < machines; ++i) {
        QStringList program = numbered_program(lines, 30);
        program.first() = QStringLiteral("O%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        expected.push_back(program_bytes(program));
        bench.set_program(i, program);
    }
    const double ideal = double(expected.front().size()) / chars_per_second;

    controls.start();
    const std::map<QString, double> threads_before = cpu_by_thread();
    const auto computer_before = computer_ticks();
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    for (int i = 0; i < machines; ++i)
        frame_send(bench.machine(i));
    int peak_threads = 0;
    int peak_files = 0;
    // Looked at every 10 ms, and the threads and files every 100 ms: the
    // looking is the bench's, but it runs on the server's UI thread and its
    // CPU cannot be told apart from the server's.
    int looks = 0;
    const bool done = run_until(
        [&] {
            if (looks++ % 10 == 0) {
                peak_threads = std::max(peak_threads, thread_count());
                peak_files = std::max(peak_files, server_open_files(machines));
            }
            for (int i = 0; i < machines; ++i) {
                if (controls.bytes(i) < expected[std::size_t(i)].size() || !bench.finished(i))
                    return false;
            }
            return true;
        },
        ideal * 4 + 60, 10);
    const double wall = seconds_since(start);
    const auto computer_after = computer_ticks();
    const std::map<QString, double> threads_after = cpu_by_thread();
    controls.stop();
    const double process_cpu = process_cpu_seconds() - cpu_before;
    const double cpu = process_cpu - controls.cpu_seconds();

    int exact = 0;
    int at_rate = 0;
    double slowest = 1e12;
    long long total_bytes = 0;
    for (int i = 0; i < machines; ++i) {
        const QByteArray &want = expected[std::size_t(i)];
        total_bytes += controls.bytes(i);
        if (controls.bytes(i) == want.size() && controls.hash(i) == fnv1a(want))
            ++exact;
        const double rate = controls.sending_rate(i);
        slowest = std::min(slowest, rate);
        at_rate += rate >= 0.95 * chars_per_second;
    }
    const std::vector<long> after = controls.after_dc3();

    std::printf("== %d machines sending at once, %d baud XON/XOFF, %.1f KB each (%.1f s at "
                "line rate) ==\n",
                machines, baud, expected.front().size() / 1e3, ideal);
    std::printf("controls: buffer %d, DC3 at %d, DC1 at %d, executing at %.0f%% of the line "
                "rate\n",
                kControlBuffer, kControlHigh, kControlLow, kExecShare * 100);
    std::printf("%s in %.2f s; every byte arrived unchanged on %d of %d machines "
                "(target: all)\n",
                done ? "finished" : "NOT finished", wall, exact, machines);
    std::printf("line rate while the control lets it send (>= 95%% of %.0f chars/s): %d of %d "
                "machines, slowest %.0f chars/s (target: all)\n",
                chars_per_second, at_rate, machines, slowest);
    std::printf("DC3 from the controls: %zu; bytes after a DC3: median %ld, 90%% %ld, max %ld; "
                "buffer overflow %lld bytes (target: 0)\n",
                after.size(), quantile(after, 0.5), quantile(after, 0.9), quantile(after, 1.0),
                controls.overflow());
    std::printf("server CPU %.2f s = %.1f%% of one core in all (target: below 100%%); "
                "%.3f%% of a core per machine, %.0f ns per byte sent\n",
                cpu, 100.0 * cpu / wall, 100.0 * cpu / wall / machines,
                total_bytes > 0 ? cpu * 1e9 / double(total_bytes) : 0.0);
    std::printf("the bench's control side: %.1f%% of one core (not counted above)\n",
                100.0 * controls.cpu_seconds() / wall);
    // The server's threads apart (the UI thread carries the bench's name),
    // and the whole computer: the kernel's work for the pseudo-terminals
    // runs in threads of its own.
    QStringList shares;
    for (const auto &[name, seconds] : threads_after) {
        const auto before = threads_before.find(name);
        const double used = seconds - (before == threads_before.end() ? 0.0 : before->second);
        if (used >= 0.005)
            shares << QStringLiteral("%1 %2%").arg(name).arg(100.0 * used / wall, 0, 'f', 1);
    }
    std::printf("by thread (of one core): %s\n", qPrintable(shares.join(QStringLiteral(", "))));
    const double busy = computer_after.first - computer_before.first;
    const double all = computer_after.second - computer_before.second;
    std::printf("the whole computer meanwhile: %.0f%% of its %d cores busy\n",
                all > 0 ? 100.0 * busy / all : 0.0, int(std::thread::hardware_concurrency()));
    std::printf("threads: %d at the peak, %d before the machines existed (target: a fixed "
                "pool, not per machine)\n",
                peak_threads, threads_at_start);
    std::printf("open files of the server: %d at the peak, %d before (%.2f per line; target: "
                "at most 1)\n",
                peak_files, files_at_start, double(peak_files - files_at_start) / machines);
    std::printf("memory: peak resident %.0f MB (target: below 300 MB), virtual %.0f MB\n",
                status_mb("VmHWM:"), status_mb("VmSize:"));
    return done && exact == machines && at_rate == machines && cpu / wall < 1.0 &&
           controls.overflow() == 0;
}

bool idle_in_auto_serve(int machines, int baud, double seconds)
{
    const double chars_per_second = baud / 10.0;
    Controls controls(machines, chars_per_second * 4);
    QTemporaryDir data;
    const QString folder = data.path() + QLatin1Char('/');
    {
        QFile program(folder + QStringLiteral("O1.nc"));
        if (!program.open(QIODevice::WriteOnly))
            return false;
        program.write("%\nO1\nG0 X0 Y0\nM30\n%\n");
    }
    QMap<int, QString> devices;
    for (int i = 0; i < machines; ++i)
        devices.insert(i + 1, controls.device(i));
    const int threads_before = thread_count();
    const int files_before = server_open_files(machines);
    BenchEngine bench(machines, baud, HandshakeXonXoff);
    bench.set_devices(devices);
    QList<PortSession *> sessions;
    for (int i = 0; i < machines; ++i) {
        MachineSettingsRecord &r = bench.machine(i).record();
        r.auto_dnc_flag = true;
        r.WaitForSignalChecked = true; // the answer goes on the control's read signal
        r.DefaultReadDirectory = folder;
        r.DefaultSaveDirectory = folder;
        r.DefaultExtension = QStringLiteral(".nc");
        sessions << &bench.machine(i).port();
    }
    install_receiving(bench.engine(), ReceivingOptions{folder, {}, {}});
    open_all_ports(sessions);
    int open = 0;
    for (PortSession *session : sessions)
        open += session->is_open();
    controls.start();
    // Let the ports settle into waiting before measuring.
    serve_events_for(1.0);

    // The server's CPU: the process's, without the bench's control side.
    const double cpu_before = process_cpu_seconds() - controls.cpu_seconds_now();
    const auto start = Clock::now();
    serve_events_for(seconds);
    const double wall = seconds_since(start);
    const double cpu = process_cpu_seconds() - controls.cpu_seconds_now() - cpu_before;
    const int threads = thread_count();
    const int files = server_open_files(machines);
    const double resident = status_mb("VmRSS:");

    // Get requests from a sample of the machines, one at a time. The
    // control punches the request, then asks to read (DC1) once the server
    // holds the answer: from that DC1 to the answer's first byte.
    const int sample = std::min(machines, 100);
    std::vector<long> delays_us;
    int answered = 0;
    for (int k = 0; k < sample; ++k) {
        const int i = int(qint64(k) * machines / sample);
        controls.send(i, QByteArrayLiteral("%\n(G*O1)\n%\n\x14"), false);
        const MachineSettingsRecord &r = bench.machine(i).record();
        run_until([&] { return r.receive_or_send.load() == RequestGet; }, 5);
        controls.send(i, QByteArrayLiteral("\x11"), true);
        const bool got = run_until([&] { return controls.answer_delay(i) >= 0; }, 5);
        if (got) {
            ++answered;
            delays_us.push_back(long(controls.answer_delay(i) * 1e6));
        }
        // The answer ends before the next request.
        run_until([&] { return bench.finished(i); }, 5);
    }
    controls.stop();

    std::printf("== %d machines idle in auto-serve, %d baud, %.0f s ==\n", machines, baud, wall);
    std::printf("ports open: %d of %d\n", open, machines);
    std::printf("server CPU %.3f s = %.3f%% of one core in all (target: below 0.5%%), the "
                "bench's control side not counted\n",
                cpu, 100.0 * cpu / wall);
    std::printf("memory: resident %.0f MB (target: below 150 MB)\n", resident);
    std::printf("threads: %d (%d before the machines existed)\n", threads, threads_before);
    std::printf("open files: %d (%d before the machines existed), %.2f per waiting machine\n",
                files, files_before, double(files - files_before) / machines);
    std::printf("get requests answered: %d of %d; from the request's end to the answer: "
                "median %.2f ms, 90%% %.2f ms, max %.2f ms (target: median below 10 ms)\n",
                answered, sample, quantile(delays_us, 0.5) / 1e3, quantile(delays_us, 0.9) / 1e3,
                quantile(delays_us, 1.0) / 1e3);
    return open == machines && cpu / wall < 0.005 && resident < 150 && answered == sample &&
           quantile(delays_us, 0.5) < 10000;
}

// Runs one part in a process of its own, so that each part's memory and
// threads are its own.
bool in_child(int argc, char **argv, const std::function<bool()> &part)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        QCoreApplication app(argc, argv);
        raise_open_file_limit();
        const bool ok = part();
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int machines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int baud = argc > 2 ? std::max(300, std::atoi(argv[2])) : 115200;
    const double seconds = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 5.0;
    const bool sent =
        in_child(argc, argv, [&] { return send_at_line_rate(machines, baud, seconds); });
    const bool idle =
        in_child(argc, argv, [&] { return idle_in_auto_serve(machines, baud, seconds); });
    return sent && idle ? 0 : 1;
}
