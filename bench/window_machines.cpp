// The window in multi-machine mode with 64 machines transferring at once
// over pseudo-terminals: the even machines send a 3,000-line program (at
// once, without waiting for a start signal) to a control that reads as fast
// as the line goes, the odd ones receive a program that their control sends
// at the line's speed. A 10 ms timer on
// the UI thread measures the longest time the window did not answer.
//
// Usage: bench_window_machines [machines] [seconds] [baud]
//        (default 64 machines, 10 s, 19200 baud)
// Target: no stall over 50 ms.
#include "send_bench.h"

#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <vector>

using namespace dnc;
using namespace dnc::bench;

namespace
{

// The master end is what the control thread reads and writes; the slave's device name goes into
// DNC.ini as a machine's port. -1 marks an end that was not opened.
struct Line {
    int master = -1;
    int slave = -1;
    QString device;
};

// Opens a raw pseudo-terminal (no echo or line editing, via cfmakeraw) and makes the master
// non-blocking, so the control thread's read returns at once when nothing is waiting. On failure
// the Line keeps -1 ends and an empty device name.
Line open_line()
{
    Line l;
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    if (openpty(&l.master, &l.slave, name, &raw, nullptr) == 0) {
        l.device = QString::fromLocal8Bit(name);
        fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
    }
    return l;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int machines = argc > 1 ? std::atoi(argv[1]) : 64;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int baud = argc > 3 ? std::atoi(argv[3]) : 19200;

    QTemporaryDir data;
    std::vector<Line> lines;
    QString ini =
        QStringLiteral("[DUREravur]\nMultiServer=1\nMultiInstance=1\nUseColorHighlight=1\n"
                       "Address1=X\nColor1=clRed\n");
    // Com1..ComN map port numbers to the pseudo-terminals; machine i later uses port i + 1.
    for (int i = 0; i < machines; ++i) {
        lines.push_back(open_line());
        ini += QStringLiteral("Com%1=%2\n").arg(i + 1).arg(lines.back().device);
    }
    // Each [M1]..[MN] section gets its own port, no handshake and WaitForSignal=0, so a sender
    // starts without waiting; DefaultDir is the temporary folder.
    for (int i = 0; i < machines; ++i) {
        ini +=
            QStringLiteral("[M%1]\nCommPort=%2\nCommBaudRate=%3\nCommParity=NONE\nCommDataBits=8\n"
                           "CommStopBits=1\nCommHandshake=0\nPunchType=1\nEOB=0\n"
                           "WaitForSignal=0\nDefaultExt=.nc\nDefaultDir=%4/\nEndChar20=1\n")
                .arg(i + 1)
                .arg(i + 1)
                .arg(baud)
                .arg(data.path());
    }
    {
        QFile file(data.filePath("DNC.ini"));
        file.open(QIODevice::WriteOnly);
        file.write(ini.toUtf8());
    }

    // The window reads the DNC.ini just written in data.path(), so the file must be complete and
    // closed before this line.
    MainWindow window(WindowStartOptions{data.path(), {}, {}, false, false});
    window.start();
    window.show();
    QApplication::processEvents();

    const QStringList program = numbered_program(3000, 30);
    QByteArray sent_program;
    for (const QString &l : program)
        sent_program += l.toLatin1() + "\r\n";
    // Even indexes get the 3,000-line program in their editor and press Send; odd ones press
    // Receive and take what the control thread writes.
    for (int i = 0; i < machines; ++i) {
        if (i % 2 == 0) {
            window.workspace().set_editor_text(i, program);
            window.frame(i)->button(FrameButton::Send)->click();
        } else {
            window.frame(i)->button(FrameButton::Receive)->click();
        }
    }

    // The controls: read everything the senders write, and feed the
    // receivers at the line's speed (10 bits a character) in 20 ms slices.
    std::atomic<bool> stop{false};
    std::atomic<long long> read_bytes{0};
    std::atomic<long long> written_bytes{0};
    std::thread controls([&] {
        std::vector<qsizetype> offset(size_t(machines), 0);
        // Bytes a 20 ms slice may carry: baud / 10 characters a second, 50 slices a second. At
        // 19200 baud that is 19200 / 10 / 50 = 38 bytes; very low rates still get 1.
        const qsizetype slice = std::max<qsizetype>(1, baud / 10 / 50);
        char buf[65536];
        while (!stop) {
            const auto tick = Clock::now();
            for (int i = 0; i < machines; ++i) {
                const int fd = lines[size_t(i)].master;
                // Drains everything the machine has written so far; the non-blocking master gives
                // 0 or -1 when empty, which ends the loop.
                for (;;) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    read_bytes += n;
                }
                // Only odd machines are fed, from where the last write stopped; the offset
                // advances by what write accepted, so a short write resumes next tick.
                if (i % 2 == 1 && offset[size_t(i)] < sent_program.size()) {
                    const qsizetype n = std::min(slice, sent_program.size() - offset[size_t(i)]);
                    const ssize_t w =
                        ::write(fd, sent_program.constData() + offset[size_t(i)], size_t(n));
                    if (w > 0) {
                        offset[size_t(i)] += w;
                        written_bytes += w;
                    }
                }
            }
            // Sleeping until the tick's start plus 20 ms keeps the period fixed instead of adding
            // the loop's own time to each slice.
            std::this_thread::sleep_until(tick + std::chrono::milliseconds(20));
        }
    });

    std::vector<double> gaps;
    auto last = Clock::now();
    const auto start = Clock::now();
    double longest_at = 0;
    QTimer probe;
    probe.setInterval(10);
    // Each tick records how late it came past its 10 ms interval; a gap larger than every earlier
    // one moves longest_at to the time since start.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count() - 10.0;
        if (gaps.empty() || gap > *std::max_element(gaps.begin(), gaps.end()))
            longest_at = seconds_since(start);
        gaps.push_back(gap);
        last = now;
    });
    const double cpu_start = process_cpu_seconds();
    probe.start();
    last = Clock::now();
    // Keeps the UI event loop running until `seconds` have passed, so the window serves all
    // transfers while the probe samples it.
    run_until([&] { return seconds_since(start) >= seconds; }, seconds + 5);
    probe.stop();
    const double elapsed = seconds_since(start);
    const double cpu = process_cpu_seconds() - cpu_start;
    // The probe stops first; the control thread is joined before its pseudo-terminal ends are
    // closed at the end.
    stop = true;
    controls.join();

    const auto over_target =
        std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 50.0; });
    std::sort(gaps.begin(), gaps.end());
    const double longest = gaps.empty() ? 0 : std::max(gaps.back(), 0.0);
    // After sorting, the 99th percentile sits at index size * 99 / 100: with 1,000 ticks, index
    // 990. Early ticks give negative gaps, shown as 0.
    const double p99 = gaps.empty() ? 0 : std::max(gaps[gaps.size() * 99 / 100], 0.0);
    int sending = 0;
    int received_lines = 0;
    for (int i = 0; i < machines; ++i) {
        // A sender still punching at the end has not finished its program; for receivers, the
        // editor's line count shows how much arrived.
        if (i % 2 == 0)
            sending += window.machine(i)->record().punching ? 1 : 0;
        else
            received_lines += window.workspace().editor_line_count(i);
    }
    std::printf("machines %d at %d baud for %.1f s (process CPU %.1f s)\n", machines, baud, elapsed,
                cpu);
    std::printf("  sent to the controls      %8.0f bytes/s (%d machines still sending)\n",
                read_bytes / elapsed, sending);
    std::printf("  received from controls    %8.0f bytes/s (%d lines in the editors)\n",
                written_bytes / elapsed, received_lines);
    std::printf("  UI thread: longest stall %.1f ms (at %.1f s), 99th percentile %.1f ms, %lld "
                "stalls over 50 ms in %zu ticks (target: no stall over 50 ms)\n",
                longest, longest_at, p99, static_cast<long long>(over_target), gaps.size());
    window.shut_down();
    for (const Line &l : lines) {
        ::close(l.master);
        ::close(l.slave);
    }
    return 0;
}
