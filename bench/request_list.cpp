// The program list over a big folder: the headless server as a process
// (dncserver --headless), one served machine on a pseudo-terminal, a read
// folder of 10,000 programs, and a control that asks "(D*)" with its start
// signal (DC1) in the same breath, as a control whose operator presses the
// read key at once does. Timed from the DC1 to the first byte of the answer
// (the server's own flow-control bytes not counted), over many requests;
// every answer is checked: 200 file lines and "(AND 9800 MORE)". Measured
// twice: on an open server and on one locked down to its data folder
// (AllowedFolders), which checks each file it lists.
//
// Usage: bench_request_list [programs] [requests]   (default 10000, 30)
// Target: the first byte within 100 ms of the DC1 (the slowest request).
#include "served_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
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

constexpr double kTargetMs = 100.0;
constexpr int kListLines = 200;

QByteArray program_text(const QByteArray &number)
{
    return "%\nO" + number + "\nG01 X1. Y2.\nM30\n%\n";
}

bool write_all(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    return true;
}

struct Answer {
    QByteArray bytes; // up to and without the DC4
    double first_byte_ms = -1;
    bool complete = false; // the DC4 came
};

// Reads the answer after the request went out at `sent`: the time to its
// first byte that is not the server's XON or XOFF, and its bytes until DC4.
Answer read_answer(int fd, const QElapsedTimer &sent, int timeout_ms)
{
    Answer answer;
    const QDeadlineTimer deadline(timeout_ms);
    char buffer[65536];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\x11' || c == '\x13')
                continue;
            if (answer.first_byte_ms < 0)
                answer.first_byte_ms = double(sent.nsecsElapsed()) / 1e6;
            if (c == '\x14') {
                answer.complete = true;
                return answer;
            }
            answer.bytes.append(c);
        }
    }
    return answer;
}

// One server on the data folder `folder` (programs in its "programs"
// folder), `requests` list requests; prints the figures. True when every
// answer was right, the target met and the server stopped in order.
bool measure(const QString &folder, int programs, int requests, bool locked)
{
    const QString programs_folder = folder + QStringLiteral("programs/");
    const QByteArray allowed = locked ? "AllowedFolders=" + folder.toUtf8() + "\n" : "";
    dnc::bench::ServedServer served;
    if (!served.start(folder, programs_folder, allowed))
        return false;
    const int master = served.master();
    dncsim::ChildProcess &server = served.process();

    const QByteArray more = "(AND " + QByteArray::number(programs - kListLines) + " MORE)\n";
    std::vector<double> times;
    QByteArray failure;
    for (int i = 0; i < requests && failure.isEmpty(); ++i) {
        const int waiting = int(server.output().count("Mill: Waiting for Server Command\n"));
        QElapsedTimer sent;
        if (!write_all(master, "%\n(D*)\n%\n\x14\x11")) {
            failure = "cannot write to the line";
            break;
        }
        sent.start();
        const Answer answer = read_answer(master, sent, 10000);
        const QList<QByteArray> lines = answer.bytes.split('\n');
        if (!answer.complete)
            failure = "no complete answer within 10 s";
        else if (lines.size() != 3 + kListLines + 4 ||
                 lines.at(3) !=
                     "(O10000.NC " + QByteArray::number(program_text("10000").size()) + ")" ||
                 !answer.bytes.endsWith(more + "M30\n%\n"))
            failure =
                "a wrong answer:\n" + answer.bytes.left(400) + "\n...\n" + answer.bytes.right(200);
        else
            times.push_back(answer.first_byte_ms);
        // The next request once the server waits again.
        const QDeadlineTimer waits(10000);
        while (server.output().count("Mill: Waiting for Server Command\n") <= waiting &&
               !waits.hasExpired() && failure.isEmpty())
            server.read_some(10);
    }

    std::printf("%s:\n", locked ? "locked down to its data folder (AllowedFolders)"
                                : "open (no AllowedFolders)");
    bool met = false;
    if (!failure.isEmpty()) {
        std::printf("  FAILED after %zu requests: %s\n", times.size(), failure.constData());
    } else {
        std::sort(times.begin(), times.end());
        const double median = times.at(times.size() / 2);
        const double slowest = times.back();
        met = slowest < kTargetMs;
        std::printf("  every answer: 200 files and \"%s\"\n", more.trimmed().constData());
        std::printf("  first byte after DC1: fastest %.1f ms, median %.1f ms, slowest %.1f ms "
                    "over %zu requests (target: below %.0f ms) %s\n",
                    times.front(), median, slowest, times.size(), kTargetMs,
                    met ? "met" : "NOT MET");
    }

    const bool stopped = served.stop();
    if (!stopped)
        std::printf("  the server did not stop in order\n");
    return failure.isEmpty() && met && stopped;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int programs = argc > 1 ? std::max(kListLines + 1, std::atoi(argv[1])) : 10000;
    const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

    QTemporaryDir data;
    const QString folder = data.path() + QLatin1Char('/');
    const QString programs_folder = folder + QStringLiteral("programs/");
    QElapsedTimer clock;
    clock.start();
    if (!QDir().mkpath(programs_folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(programs_folder));
        return 1;
    }
    for (int i = 0; i < programs; ++i) {
        const QByteArray number = QByteArray::number(10000 + i);
        if (!dnc::bench::write_file(programs_folder + QStringLiteral("O%1.NC").arg(10000 + i),
                                    program_text(number))) {
            std::fprintf(stderr, "cannot write the programs into %s\n",
                         qPrintable(programs_folder));
            return 1;
        }
    }
    std::printf("list request \"(D*)\" over %d programs, headless server, pty at 115200 baud\n",
                programs);
    std::printf("folder written in %.1f s\n", double(clock.elapsed()) / 1000.0);
    const bool open = measure(folder, programs, requests, false);
    const bool locked = measure(folder, programs, requests, true);
    return open && locked ? 0 : 1;
}
