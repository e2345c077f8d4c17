// The auto-serve soak: the headless server as a process (dncserver
// --headless, everything it starts with), one served machine on a pseudo-
// terminal, and a control that never waits for it: each get request goes
// out with its start signal the moment the last answer's DC4 arrived, every
// fourth cycle is a save request followed at once by its program. Every
// answer and every saved program is compared byte for byte; the server's
// resident memory (VmRSS) and open descriptors are read from /proc after
// the warm-up cycles and at the end.
//
// Usage: bench_auto_serve_soak [cycles]   (default 1000)
// Targets: every request answered byte-exact; descriptors the same at the
// end as after the warm-up; resident memory grows less than 1 MB.
#include "served_server.h"
#include "support/back_to_back_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using dnc::test::BackToBackControl;

namespace
{

// Counted once the cycle before (a get request) was answered: a save may
// still have its file open a moment after its program came.
constexpr int kWarmUp = 101;
static_assert(!BackToBackControl::is_save_cycle(kWarmUp - 1));
constexpr long kMemoryGrowthTargetKb = 1024;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(kWarmUp + 1, std::atoi(argv[1])) : 1000;

    QTemporaryDir data;
    const QString folder = data.path() + QLatin1Char('/');
    const QByteArray program = "%\nO1000\nG01 X1. Y2.\nG01 X3. Y4.\nM30\n%\n";

    if (!dnc::bench::write_file(folder + QStringLiteral("O1000.NC"), program)) {
        std::fprintf(stderr, "cannot write the data folder %s\n", qPrintable(folder));
        return 1;
    }
    dnc::bench::ServedServer served;
    if (!served.start(folder, folder))
        return 1;
    const int master = served.master();
    dncsim::ChildProcess &server = served.process();
    // The notes are read as they come and dropped: the soak's own memory
    // stays as it was.
    qsizetype note_bytes = 0;
    BackToBackControl control(master, folder, program + "\x14", [&] {
        server.read_some(0);
        note_bytes += server.take_output().size();
    });

    long rss_warm = 0;
    int fds_warm = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 warm_ms = 0;
    int done = 0;
    for (; done < cycles; ++done) {
        if (done == kWarmUp) {
            rss_warm = dnc::test::resident_kb(server.pid());
            fds_warm = dnc::test::open_descriptors(server.pid());
            warm_ms = clock.elapsed();
        }
        if (!control.run_cycle(done))
            break;
    }
    const bool answered = done == cycles;
    const bool saved = answered && control.saves_complete(cycles, 10000);
    // The last save's log and backup are written a moment after its file:
    // a descriptor still open a second later has leaked.
    const QDeadlineTimer settled(1000);
    while (dnc::test::open_descriptors(server.pid()) != fds_warm && !settled.hasExpired())
        QThread::msleep(10);
    const long rss_end = dnc::test::resident_kb(server.pid());
    const int fds_end = dnc::test::open_descriptors(server.pid());
    const double seconds = double(clock.elapsed() - warm_ms) / 1000.0;

    std::printf("auto-serve soak: %d cycles back to back (%d get, %d save), headless server, "
                "pty\n",
                done, done - done / 4, done / 4);
    if (!answered || !saved)
        std::printf("FAILED: %s\n", qPrintable(control.failure()));
    else
        std::printf("every answer and every saved program byte-exact\n");
    std::printf("cycles after warm-up: %.0f per second\n",
                seconds > 0 ? double(cycles - kWarmUp) / seconds : 0.0);
    std::printf("VmRSS after %d cycles %ld kB, at the end %ld kB: grew %ld kB (target below "
                "%ld kB)\n",
                kWarmUp, rss_warm, rss_end, rss_end - rss_warm, kMemoryGrowthTargetKb);
    std::printf("descriptors after %d cycles %d, at the end %d (target: the same)\n", kWarmUp,
                fds_warm, fds_end);
    std::printf("notes written: %lld bytes\n", static_cast<long long>(note_bytes));

    const bool stopped = served.stop();
    if (!stopped)
        std::printf("the server did not stop in order\n");
    return answered && saved && stopped ? 0 : 1;
}
