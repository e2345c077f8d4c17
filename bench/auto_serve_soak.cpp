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
#include "dnc-sim/child_process.h"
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

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(kWarmUp + 1, std::atoi(argv[1])) : 1000;

    QTemporaryDir data;
    QTemporaryDir runtime;
    const QString folder = data.path() + QLatin1Char('/');
    const QByteArray program = "%\nO1000\nG01 X1. Y2.\nG01 X3. Y4.\nM30\n%\n";

    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!write_file(folder + QStringLiteral("O1000.NC"), program) ||
        !write_file(folder + QStringLiteral("DNC.ini"),
                    "[DUREravur]\nMultiInstance=1\nCom1=" + QByteArray(name) +
                        "\n[Mill]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\n"
                        "CommParity=NONE\nCommStopBits=1\nCommHandshake=0\nEOB=2\n"
                        "AutoServe=1\nDefaultExt=NC\nDefaultDir=" +
                        folder.toUtf8() + "\nDefaultSaveDir=" + folder.toUtf8() + "\n")) {
        std::fprintf(stderr, "cannot write the data folder %s\n", qPrintable(folder));
        return 1;
    }

    dncsim::ChildProcess server;
    if (!server.start(QStringLiteral(DNC_SERVER_BINARY),
                      {QStringLiteral("--headless"), QStringLiteral("--data-dir"), folder},
                      {QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()})) {
        std::fprintf(stderr, "cannot start the server: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QDeadlineTimer started(10000);
    while (!server.output().contains("Mill: Waiting for Server Command\n")) {
        if (started.hasExpired() || !server.running()) {
            std::fprintf(stderr, "the server did not start:\n%s%s", server.output().constData(),
                         server.errors().constData());
            return 1;
        }
        server.read_some(10);
    }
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

    server.signal(SIGTERM);
    const bool stopped = server.wait_finished(10000) && server.exit_code() == 0;
    if (!stopped)
        std::printf("the server did not stop in order\n");
    ::close(master);
    ::close(slave);
    return answered && saved && stopped ? 0 : 1;
}
