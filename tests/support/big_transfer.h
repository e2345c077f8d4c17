// For streaming a program far larger than an editor holds from one machine
// to another over pseudo-terminals, and checking that it arrived whole and
// that the memory used on the way did not grow with it: the cable that joins
// the two lines, the process's memory figures and a file's hash.
//
// Header-only, POSIX and QtCore: the direct-transfer test and benchmark both
// use it.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace dnc::test
{

// Kilobytes of /proc/<pid>/status's `key` (VmRSS, VmHWM) of this process,
// or of process `pid`; -1 when it cannot be read.
inline qint64 status_kb(const char *key, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The SHA-1 of a file's bytes; empty when it cannot be read.
inline QByteArray file_hash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// Carries what one machine sends to another: from the master side of one
// pty to the master side of the other, as fast as the second takes it.
// Whatever the second machine says back is dropped (its XOFF/XON while its
// input is overfull).
class Cable
{
public:
    Cable(int from, int to) : from_(from), to_(to), thread_([this] { run(); }) {}
    ~Cable()
    {
        stop_ = true;
        thread_.join();
    }
    Cable(const Cable &) = delete;
    Cable &operator=(const Cable &) = delete;

private:
    void run()
    {
        // More than one read from a pty's master side ever returns.
        char buffer[65536];
        ssize_t have = 0;
        ssize_t at = 0;
        while (!stop_) {
            pollfd fds[2] = {{from_, short(have == at ? POLLIN : 0), 0},
                             {to_, short(POLLIN | (have > at ? POLLOUT : 0)), 0}};
            if (::poll(fds, 2, 20) <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                char dropped[4096];
                while (::read(to_, dropped, sizeof dropped) > 0) {
                }
            }
            if (have == at && (fds[0].revents & POLLIN)) {
                have = std::max<ssize_t>(::read(from_, buffer, sizeof buffer), 0);
                at = 0;
            }
            if (have > at) {
                const ssize_t n = ::write(to_, buffer + at, size_t(have - at));
                if (n > 0)
                    at += n;
            }
        }
    }

    const int from_;
    const int to_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace dnc::test
