// A program far larger than an editor holds, sent with "Send Text" by one
// machine and received with "Receive Text" by another over two pseudo-
// terminals joined by a cable thread, as fast as the lines go: the time, and
// the memory of the whole process before, during and after, which must not
// grow with the program.
//
// Usage: bench_direct_transfer [megabytes]   (default 200)
// Target: memory growth below 16 MB, whatever the program's size.
#include "send_bench.h"

#include "engine/direct_transfer.h"
#include "engine/receiving.h"
#include "support/big_transfer.h"
#include "support/pty_pair.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

using namespace dnc;
using namespace dnc::bench;
using dnc::test::Cable;
using dnc::test::file_hash;
using dnc::test::PtyPair;
using dnc::test::status_kb;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A missing, zero or unreadable argument still yields at least 1 MB, because std::max lifts
    // anything below 1 up to 1.
    const long long megabytes = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 200;
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("big.nc"));
    const QString target = folder.filePath(QStringLiteral("received.nc"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Megabytes become bytes by shifting left 20 bits, so 200 gives 209,715,200.
        const qint64 size = megabytes << 20;
        QByteArray piece;
        // file.size() only counts what has been flushed, so the test adds the pending piece. The
        // loop stops at the first line that reaches the target, so the program ends slightly above
        // it, followed by M30. Lines look like "N5 G01 X5.125 Y-5.5 F1500", with X cycling modulo
        // 977 and Y modulo 313.
        for (qint64 n = 1; file.size() + piece.size() < size; ++n) {
            piece += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 977) +
                     ".125 Y-" + QByteArray::number(n % 313) + ".5 F1500\n";
            // Flushing about every megabyte keeps the generator's own buffer small, so building
            // the file does not inflate the process's memory.
            if (piece.size() > (1 << 20)) {
                file.write(piece);
                piece.clear();
            }
        }
        file.write(piece + "M30\n");
    }
    // The size is read after the scoped QFile has closed, so every buffered write is counted.
    const qint64 program_size = QFileInfo(source).size();

    PtyPair sender_line;
    PtyPair receiver_line;
    BenchEngine bench(2, 115200, HandshakeNone);
    const auto receiving =
        install_receiving(bench.engine(), ReceivingOptions{folder.path() + QLatin1Char('/'), {}, {}});
    bench.set_devices({{1, sender_line.slave_path()}, {2, receiver_line.slave_path()}});
    bench.machine(1).record().EndChar20 = true;
    bench.machine(0).port().port_start();
    bench.machine(1).port().port_start();
    // The cable thread copies between the two master ends, so what the sending machine writes
    // reaches the receiving machine's line.
    Cable cable(sender_line.master_fd(), receiver_line.master_fd());

    std::printf("direct transfer: %.1f MB program, \"Send Text\" on one machine, \"Receive Text\" "
                "on another, over pseudo-terminals\n",
                program_size / 1048576.0);
    // The baseline is taken after the engine, ports and cable exist, so only the transfer itself
    // counts as growth.
    const long long rss_before = status_kb("VmRSS:");
    long long rss_peak = rss_before;
    const auto start = Clock::now();
    // The receive starts before the send, so the receiver is ready before the first byte comes.
    start_direct_receive(bench.machine(1), target);
    start_direct_send(bench.machine(0), source);
    auto last_sample = Clock::now();
    const bool complete = run_until(
        [&] {
            // The predicate is polled far more often than this, so VmRSS is sampled at most every
            // 100 ms to keep /proc reads from dominating.
            if (Clock::now() - last_sample > std::chrono::milliseconds(100)) {
                last_sample = Clock::now();
                rss_peak = std::max(rss_peak, status_kb("VmRSS:"));
            }
            // The transfer counts as finished once neither machine holds a direct_file any more.
            // The limit is 1800, the same unit as the timeouts run_until gets elsewhere.
            return !bench.machine(0).record().direct_file.load() &&
                   !bench.machine(1).record().direct_file.load();
        },
        1800);
    const double seconds = seconds_since(start);
    // VmHWM is the kernel's own peak, so it also catches spikes that fall between the 100 ms
    // samples.
    const long long hwm = status_kb("VmHWM:");
    const long long rss_after = status_kb("VmRSS:");
    // The cheap size check comes first, and both files are hashed only when the sizes agree.
    const bool same = QFileInfo(target).size() == program_size &&
                      file_hash(target) == file_hash(source);

    std::printf("%s in %.1f s, %.1f MB/s; received file %s the sent one\n",
                complete ? "complete" : "NOT complete", seconds, program_size / seconds / 1e6,
                same ? "equals" : "DIFFERS FROM");
    std::printf("VmRSS before %lld KiB, highest sample during %lld KiB, after %lld KiB; "
                "VmHWM %lld KiB\n",
                rss_before, rss_peak, rss_after, hwm);
    // The growth is VmHWM minus the baseline; for example, 50,000 KiB before and a 62,000 KiB peak
    // gives 12,000, under the 16,384 target.
    std::printf("growth %lld KiB for a program of %lld KiB  target < 16384 KiB\n",
                hwm - rss_before, static_cast<long long>(program_size / 1024));
    // The exit status depends only on completion and an equal file; the memory growth is printed
    // but not tested.
    return complete && same ? 0 : 1;
}
