// A shop full of machines: 256 machines, each on its own pseudo-terminal at
// 115200 baud with XON/XOFF (the server paces itself to the baud rate),
// send a program at the same time; then the same 256 machines wait idle in
// auto-serve for their controls' requests.
//
// One bench thread reads every machine's line as fast as it comes and checks
// every byte. Reported: whether every byte arrived unchanged, how close each
// machine came to the line rate, the server's CPU per machine (the reader's
// own CPU taken out), its threads and its memory; and for the idle machines
// the CPU used while nothing moves.
//
// Usage: bench_line_rate_scale [machines] [seconds of program per machine]
//        (default 256 and 5)
// Targets: every byte on every machine; each machine at least 95% of the
//          line rate; idle in auto-serve below 1% of one core for all.
#include "send_bench.h"

#include "engine/receiving.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <vector>

using namespace dnc;
using namespace dnc::bench;

namespace
{

constexpr int kBaud = 115200;
constexpr double kCharsPerSecond = kBaud / 10.0; // 8N1: ten bits a character

// The machine side of many pseudo-terminals, read by one thread.
class LineReaders
{
public:
    explicit LineReaders(int count) : lines_(std::size_t(count))
    {
        termios raw{};
        cfmakeraw(&raw);
        for (Line &line : lines_) {
            char name[256] = {};
            if (openpty(&line.master, &line.slave, name, &raw, nullptr) != 0) {
                std::perror("openpty");
                std::exit(2);
            }
            line.device = QString::fromLocal8Bit(name);
            fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~LineReaders()
    {
        stop();
        for (const Line &line : lines_) {
            ::close(line.master);
            ::close(line.slave);
        }
    }
    LineReaders(const LineReaders &) = delete;
    LineReaders &operator=(const LineReaders &) = delete;

    QString device(int i) const { return lines_[std::size_t(i)].device; }
    long long bytes(int i) const { return lines_[std::size_t(i)].bytes; }
    unsigned long long hash(int i) const { return lines_[std::size_t(i)].hash; }
    // Characters per second on line i, from its first byte to its last.
    double rate(int i) const
    {
        const Line &line = lines_[std::size_t(i)];
        const double span = line.last_byte_at - line.first_byte_at;
        return span > 0 ? double(line.bytes) / span : 0;
    }
    // The reader thread's own CPU time, in seconds.
    double cpu_seconds() const { return cpu_seconds_; }

    void start()
    {
        started_ = Clock::now();
        thread_ = std::thread([this] { run(); });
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
        std::atomic<long long> bytes{0};
        std::atomic<unsigned long long> hash{1469598103934665603ULL};
        std::atomic<double> first_byte_at{0};
        std::atomic<double> last_byte_at{0};
    };

    void run()
    {
        std::vector<pollfd> polls;
        for (const Line &line : lines_)
            polls.push_back(pollfd{line.master, POLLIN, 0});
        char buf[65536];
        while (!stop_) {
            if (::poll(polls.data(), polls.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
                if (n <= 0)
                    continue;
                Line &line = lines_[i];
                unsigned long long h = line.hash;
                for (ssize_t k = 0; k < n; ++k)
                    h = (h ^ (unsigned char)buf[k]) * 1099511628211ULL;
                line.hash = h;
                const double now = seconds_since(started_);
                if (line.bytes == 0)
                    line.first_byte_at = now;
                line.bytes += n;
                line.last_byte_at = now;
            }
        }
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        cpu_seconds_ = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
    }

    std::vector<Line> lines_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_seconds_{0};
    Clock::time_point started_{};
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

// Open files of the server, without the bench's own two per pseudo-terminal.
int server_open_files(int machines)
{
    return entries_in("/proc/self/fd") - 2 * machines;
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

// A pseudo-terminal pair, a QThread and a worker per machine want more open
// files than the usual soft limit of 1024.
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

bool send_at_line_rate(int machines, double seconds)
{
    LineReaders readers(machines);
    QMap<int, QString> devices;
    for (int i = 0; i < machines; ++i)
        devices.insert(i + 1, readers.device(i));
    BenchEngine bench(machines, kBaud, HandshakeXonXoff);
    bench.set_devices(devices);
    const int lines = std::max(1, int(kCharsPerSecond * seconds / 32));
    std::vector<QByteArray> expected;
    for (int i = 0; i < machines; ++i) {
        QStringList program = numbered_program(lines, 30);
        program.first() = QStringLiteral("O%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        expected.push_back(program_bytes(program));
        bench.set_program(i, program);
    }
    const double ideal = double(expected.front().size()) / kCharsPerSecond;

    readers.start();
    const int threads_before = thread_count();
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    for (int i = 0; i < machines; ++i)
        frame_send(bench.machine(i));
    int peak_threads = 0;
    const bool done = run_until(
        [&] {
            peak_threads = std::max(peak_threads, thread_count());
            for (int i = 0; i < machines; ++i) {
                if (readers.bytes(i) < expected[std::size_t(i)].size() || !bench.finished(i))
                    return false;
            }
            return true;
        },
        ideal * 4 + 60);
    const double wall = seconds_since(start);
    readers.stop();
    const double cpu = process_cpu_seconds() - cpu_before - readers.cpu_seconds();

    int exact = 0;
    int at_rate = 0;
    double slowest = 1e9;
    for (int i = 0; i < machines; ++i) {
        const QByteArray &want = expected[std::size_t(i)];
        if (readers.bytes(i) == want.size() && readers.hash(i) == fnv1a(want))
            ++exact;
        const double rate = readers.rate(i);
        slowest = std::min(slowest, rate);
        at_rate += rate >= 0.95 * kCharsPerSecond;
    }

    std::printf("== %d machines sending at once, %d baud XON/XOFF, %.1f KB each (%.1f s at line "
                "rate) ==\n",
                machines, kBaud, expected.front().size() / 1e3, ideal);
    std::printf("%s in %.2f s; every byte arrived unchanged on %d of %d machines "
                "(target: all)\n",
                done ? "finished" : "NOT finished", wall, exact, machines);
    std::printf("at line rate (>= 95%% of %.0f chars/s): %d of %d machines, slowest %.0f "
                "chars/s (target: all)\n",
                kCharsPerSecond, at_rate, machines, slowest);
    std::printf("server CPU %.2f s = %.1f%% of one core in all, %.3f%% per machine\n", cpu,
                100.0 * cpu / wall, 100.0 * cpu / wall / machines);
    std::printf("threads: %d at the peak (%d before the sends), %.1f per sending machine\n",
                peak_threads, threads_before, double(peak_threads - threads_before) / machines);
    std::printf("memory: peak resident %.0f MB, virtual %.0f MB\n", status_mb("VmHWM:"),
                status_mb("VmSize:"));
    return done && exact == machines && at_rate == machines;
}

bool idle_in_auto_serve(int machines, double seconds)
{
    LineReaders readers(machines);
    QTemporaryDir data;
    const QString folder = data.path() + QLatin1Char('/');
    QMap<int, QString> devices;
    for (int i = 0; i < machines; ++i)
        devices.insert(i + 1, readers.device(i));
    BenchEngine bench(machines, kBaud, HandshakeXonXoff);
    bench.set_devices(devices);
    QList<PortSession *> sessions;
    for (int i = 0; i < machines; ++i) {
        bench.machine(i).record().auto_dnc_flag = true;
        bench.machine(i).record().DefaultReadDirectory = folder;
        bench.machine(i).record().DefaultSaveDirectory = folder;
        sessions << &bench.machine(i).port();
    }
    install_receiving(bench.engine(), ReceivingOptions{folder, {}, {}});
    const int threads_before = thread_count();
    const int files_before = server_open_files(machines);
    open_all_ports(sessions);
    int open = 0;
    for (PortSession *session : sessions)
        open += session->is_open();
    // Let the ports settle into waiting before measuring.
    serve_events_for(1.0);

    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    serve_events_for(seconds);
    const double wall = seconds_since(start);
    const double cpu = process_cpu_seconds() - cpu_before;
    const int threads = thread_count();
    const int files = server_open_files(machines);

    std::printf("== %d machines idle in auto-serve, %.0f s ==\n", machines, wall);
    std::printf("ports open: %d of %d\n", open, machines);
    std::printf("CPU %.3f s = %.2f%% of one core in all (target: below 1%%)\n", cpu,
                100.0 * cpu / wall);
    std::printf("threads: %d (%d before the ports opened), %.1f per waiting machine\n", threads,
                threads_before, double(threads - threads_before) / machines);
    std::printf("open files: %d (%d before the ports opened), %.1f per waiting machine\n", files,
                files_before, double(files - files_before) / machines);
    std::printf("memory: resident %.0f MB\n", status_mb("VmRSS:"));
    return open == machines && cpu / wall < 0.01;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int machines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 5.0;
    raise_open_file_limit();
    const bool sent = send_at_line_rate(machines, seconds);
    const bool idle = idle_in_auto_serve(machines, seconds);
    return sent && idle ? 0 : 1;
}
