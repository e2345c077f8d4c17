// A control that never waits for the server, on the machine's side of a
// pseudo-terminal: each get request goes out with its start signal the
// moment the last answer's DC4 arrived, and every fourth cycle is a save
// request followed at once by its program. Every answer is compared byte for
// byte, and the saved programs once the cycles are done.
//
// Header-only, POSIX and QtCore: the auto-serve soak test and the soak
// benchmark both drive the headless server with it.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThread>
#include <cerrno>
#include <functional>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace dnc::test
{

class BackToBackControl
{
public:
    // `master_fd`: the machine's end (non-blocking). `save_folder`: where
    // the server saves (ends with "/"). `answer`: what the server sends for
    // "(G*O1000)", DC4 included. `meanwhile` runs while the control waits
    // for an answer (to read the server's output, so it never blocks).
    BackToBackControl(int master_fd, const QString &save_folder, const QByteArray &answer,
                      std::function<void()> meanwhile = {})
        : fd_(master_fd), save_folder_(save_folder), answer_(answer),
          meanwhile_(std::move(meanwhile))
    {
    }

    static constexpr bool is_save_cycle(int cycle) { return cycle % 4 == 3; }
    static QString saved_name(int cycle) { return QStringLiteral("B%1.NC").arg(cycle); }
    static QByteArray saved_program(int cycle)
    {
        return "%\nO" + QByteArray::number(cycle) + "\nG01 X" + QByteArray::number(cycle % 100) +
               ".\nM30\n%\n";
    }

    // One cycle; false (failure() says why) when the answer was not
    // byte-exact or did not come within 10 s.
    bool run_cycle(int cycle)
    {
        if (is_save_cycle(cycle)) {
            return send("%\n(S*B" + QByteArray::number(cycle) + ")\n%\n\x14" +
                            saved_program(cycle) + "\x14",
                        cycle);
        }
        if (!send("%\n(G*O1000)\n%\n\x14\x11", cycle))
            return false;
        QByteArray got;
        const QDeadlineTimer deadline(10000);
        while (!got.contains('\x14') && !deadline.hasExpired()) {
            if (meanwhile_)
                meanwhile_();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        if (got == answer_)
            return true;
        failure_ = QStringLiteral("cycle %1: the answer was \"%2\"")
                       .arg(cycle)
                       .arg(QString::fromLatin1(got.toPercentEncoding(" \n%")));
        return false;
    }

    // After `cycles` cycles: every saved program as the control sent it
    // (the last may still be on its way: up to `timeout_ms` for it).
    bool saves_complete(int cycles, int timeout_ms)
    {
        const QDeadlineTimer deadline(timeout_ms);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (!is_save_cycle(cycle))
                continue;
            for (;;) {
                QFile file(save_folder_ + saved_name(cycle));
                if (file.open(QIODevice::ReadOnly) && file.readAll() == saved_program(cycle))
                    break;
                if (deadline.hasExpired()) {
                    failure_ = QStringLiteral("cycle %1: %2 is not the program sent")
                                   .arg(cycle)
                                   .arg(saved_name(cycle));
                    return false;
                }
                if (meanwhile_)
                    meanwhile_();
                QThread::msleep(10);
            }
        }
        return true;
    }

    QString failure() const { return failure_; }

private:
    bool send(const QByteArray &bytes, int cycle)
    {
        qsizetype done = 0;
        const QDeadlineTimer deadline(10000);
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || deadline.hasExpired()) {
                failure_ = QStringLiteral("cycle %1: the line took no more bytes").arg(cycle);
                return false;
            }
            if (meanwhile_)
                meanwhile_();
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }

    int fd_;
    QString save_folder_;
    QByteArray answer_;
    std::function<void()> meanwhile_;
    QString failure_;
};

// A process's resident memory in kB (VmRSS), -1 when it cannot be read.
inline long resident_kb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// How many descriptors a process has open.
inline int open_descriptors(pid_t pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace dnc::test
