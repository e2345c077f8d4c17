// Restart at the last block of a long program: a control asks the headless
// server (a process, one served machine on a pseudo-terminal) for
// "(B*O1000 N<last>)" of a 1,000,000-line program, and the time from the
// end of its request (the start signal DC1 going out right behind it) to
// the first byte of the answer is measured, several times. Beside it, the
// time the answer takes to build in this process (read the file, find the
// block, the restart header, the answer's lines).
//
// Usage: bench_restart_large [lines] [runs]   (default 1000000, 5)
// Target: the first byte in under 1 s.
#include "config/machine_settings_record.h"
#include "engine/request_programs.h"
#include "served_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr double kTargetSeconds = 1.0;

// A mill program that sets its modal state at the top and then moves for
// `lines` lines, every block numbered.
QByteArray long_program(int lines)
{
    QByteArray program = "%\nO1000 (LONG SURFACE)\n(T1 BALL D6)\n"
                         "N1 G54 G17 G21 G90 G94\nN2 T1 M6\nN3 G0 X0 Y0 S8000 M3\n"
                         "N4 G43 H1 Z5. M8\nN5 G1 Z-1. F1200.\n";
    program.reserve(qsizetype(lines) * 28);
    for (int n = 6; n <= lines; ++n) {
        program += 'N';
        program += QByteArray::number(n);
        program += " X";
        program += QByteArray::number((n % 2000) * 0.05, 'f', 3);
        program += " Y";
        program += QByteArray::number((n / 2000) * 0.1, 'f', 3);
        program += '\n';
    }
    program += "M30\n%\n";
    return program;
}

// Reads what is there on `fd` into `got`, waiting up to `ms` for it.
void read_some(int fd, QByteArray &got, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        got.append(buffer, n);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    QTemporaryDir data;
    const QString folder = data.path() + QLatin1Char('/');
    const QByteArray last = "N" + QByteArray::number(lines);
    if (!dnc::bench::write_file(folder + QStringLiteral("O1000.NC"), long_program(lines))) {
        std::fprintf(stderr, "cannot write the program into %s\n", qPrintable(folder));
        return 1;
    }

    // In this process: the answer alone.
    dnc::MachineSettingsRecord record;
    record.LogProgNumber = QStringLiteral("O0099");
    std::vector<double> build_ms;
    qsizetype answer_lines = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const dnc::RestartAnswer answer = dnc::answer_restart_request(
            folder + QStringLiteral("O1000.NC"), QString::fromLatin1(last), record, {});
        build_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        answer_lines = answer.found ? answer.program.size() : -1;
    }

    dnc::bench::ServedServer served;
    if (!served.start(folder, folder))
        return 1;
    const int master = served.master();
    dncsim::ChildProcess &server = served.process();

    // Over the line: the request, its end and the start signal at once.
    const QByteArray request = "%\n(B*O1000 " + last + ")\n%\n\x14\x11";
    const QByteArray expected_start = "%\nO1000 (LONG SURFACE)\n(T1 BALL D6)\n(RESTART AT " + last +
                                      ")\nG54 G17 G21 G90 G94\nT1 M6\nS8000 M3\nM8\n"
                                      "G43 H1\n" +
                                      last + " G1 X";
    std::vector<double> first_byte_ms;
    QByteArray failure;
    for (int run = 0; run < runs && failure.isEmpty(); ++run) {
        QByteArray got;
        if (write(master, request.constData(), size_t(request.size())) != request.size()) {
            failure = "the request could not be written";
            break;
        }
        QElapsedTimer clock;
        clock.start();
        double first = -1;
        const QDeadlineTimer deadline(30000);
        while (!got.contains('\x14') && !deadline.hasExpired()) {
            read_some(master, got, 10);
            if (first < 0 && !got.isEmpty())
                first = double(clock.nsecsElapsed()) / 1e6;
            server.read_some(0);
            server.take_output();
        }
        if (!got.startsWith(expected_start) || !got.contains("M30\n%\n"))
            failure = "unexpected answer: " + got.left(400);
        else
            first_byte_ms.push_back(first);
    }
    served.stop();

    std::sort(build_ms.begin(), build_ms.end());
    std::printf("restart at the last block of a %d-line program (%s), headless server, pty\n",
                lines, last.constData());
    std::printf("answer built in this process: median %.0f ms, worst %.0f ms (%lld lines)\n",
                build_ms[build_ms.size() / 2], build_ms.back(), qlonglong(answer_lines));
    if (!failure.isEmpty()) {
        std::printf("FAILED: %s\n", failure.constData());
        return 1;
    }
    std::sort(first_byte_ms.begin(), first_byte_ms.end());
    const double worst = first_byte_ms.back();
    std::printf("first byte of the answer after the request's end: median %.0f ms, worst %.0f ms "
                "(target below %.0f ms): %s\n",
                first_byte_ms[first_byte_ms.size() / 2], worst, kTargetSeconds * 1000,
                worst < kTargetSeconds * 1000 ? "met" : "NOT MET");
    return worst < kTargetSeconds * 1000 ? 0 : 1;
}
