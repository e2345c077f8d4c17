// How fast a receive goes when the line is no limit: a program of 1,000,000
// lines of 30 characters written into a pseudo-terminal as fast as it takes
// them, received into the headless editor model and, as a direct receive,
// straight into a file.
//
// Usage: bench_receive_throughput [lines]   (default 1000000)
// Target: at least 100,000 lines/s into the headless editor model.
#include "send_bench.h"

#include "engine/receiving.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

using namespace dnc;
using namespace dnc::bench;

namespace
{

// Measures receive speed over a pseudo-terminal with no line limit. main builds an LF-terminated
// program ending in DC4, and run_receive takes it once into the editor model and once as a direct
// receive into a file. print turns each Result into lines and bytes per second. A Result counts
// only when its run finished within the limit and, for the editor, the line count matched.
struct Result {
    double seconds = 0;
    bool complete = false;
};

void print(const char *what, const Result &r, int lines, qint64 bytes, const char *target)
{
    if (!r.complete) {
        std::printf("%-14s did not complete\n", what);
        return;
    }
    // For example, 1,000,000 lines in 5 s prints 200000 lines/s.
    std::printf("%-14s %9.0f lines/s  %7.2f MB/s  (%.2f s)%s\n", what, lines / r.seconds,
                bytes / r.seconds / 1e6, r.seconds, target);
}

Result run_receive(const QByteArray &bytes, int lines, const QString &direct_file)
{
    FastReader line;
    BenchEngine bench(1, 115200, HandshakeNone);
    QTemporaryDir data;
    const auto receiving =
        install_receiving(bench.engine(), ReceivingOptions{data.path() + QLatin1Char('/'), {}, {}});
    bench.set_devices({{1, line.device()}});
    Machine &machine = bench.machine(0);
    if (direct_file.isEmpty())
        receiving->receive_start(machine);
    else
        receiving->start_direct_receive(machine, direct_file);

    // Timing starts before the writer thread, so thread start-up is included along with the whole
    // transfer.
    const auto start = Clock::now();
    std::thread control([&] { write_all(line.master_fd(), bytes); });
    Result r;
    r.complete = run_until(
        [&] {
            // A direct receive is done when direct_file is cleared; an editor receive is done when
            // the receiving flag is down and enough lines have arrived.
            if (!direct_file.isEmpty())
                return !machine.record().direct_file.load();
            return !machine.record().receiving_flag &&
                   bench.workspace().editor(0)->line_count() >= lines;
        },
        300);
    r.seconds = seconds_since(start);
    control.join();
    // The wait accepts at least lines, but only an exact count marks the editor run complete.
    if (direct_file.isEmpty())
        r.complete = r.complete && bench.workspace().editor(0)->line_count() == lines;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    QByteArray bytes;
    for (const QString &line : numbered_program(lines, 30))
        bytes += line.toLatin1() + '\n';
    // The size is taken before the DC4 is appended, so MB/s and the direct-file check count
    // program bytes only.
    const qint64 program_size = bytes.size();
    bytes += '\x14';
    std::printf("receive: %d lines of 30 characters, %.1f MB, unlimited line speed\n", lines,
                program_size / 1e6);

    print("editor model", run_receive(bytes, lines, QString()), lines, program_size,
          "  target >= 100000 lines/s");
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("direct.nc"));
    const Result direct = run_receive(bytes, lines, file);
    print("direct file", direct, lines, program_size, "");
    if (direct.complete && QFileInfo(file).size() != program_size)
        std::printf("direct file: %lld bytes written, %lld expected\n",
                    static_cast<long long>(QFileInfo(file).size()),
                    static_cast<long long>(program_size));
    return 0;
}
