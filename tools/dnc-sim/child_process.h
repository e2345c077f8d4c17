// A child program for tests and benchmarks (the simulator, the headless
// server): started with fork and exec, its standard output and error read
// through pipes, its standard input from /dev/null.
//
// Why not QProcess: on Linux it starts children with vfork semantics (the
// child runs for a moment in the parent's memory), which ThreadSanitizer
// cannot follow; the parent's threads are then reported racing where they
// are not. A plain fork is understood by the tool.
//
// Header-only, POSIX and QtCore, so a benchmark can use it without a test
// library. Used from one thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace dncsim
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess()
    {
        if (running()) {
            signal(SIGKILL);
            wait_finished(2000);
        }
        close_pipes();
    }

    // Starts `program` (a path, or a name looked up in PATH) with `arguments`; `environment` entries ("NAME=value")
    // are added to this process's environment, replacing a variable of the
    // same name. False (and error() says why) when it could not start.
    bool start(const QString &program, const QStringList &arguments,
               const QStringList &environment = {})
    {
        std::vector<std::string> args{program.toStdString()};
        for (const QString &a : arguments)
            args.push_back(a.toStdString());
        std::vector<std::string> env;
        for (const QString &e : environment)
            env.push_back(e.toStdString());
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const QString &mine : environment)
                replaced = replaced || mine.toStdString().rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return fail("pipe");
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return fail("pipe");
        }
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (null_fd >= 0)
                ::dup2(null_fd, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        const int fork_errno = errno;
        if (null_fd >= 0)
            ::close(null_fd);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (pid_ < 0) {
            errno = fork_errno;
            close_pipes();
            return fail("fork");
        }
        // exec failing shows as exit code 127 straight away.
        return true;
    }

    // Reads what the child wrote, waiting up to `timeout_ms` for something
    // to arrive. True when new standard output arrived.
    bool read_some(int timeout_ms)
    {
        const qsizetype before = out_.size();
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0)
            return false;
        if (::poll(fds, 2, timeout_ms) > 0) {
            drain(out_fd_, out_, fds[0].revents);
            drain(err_fd_, err_, fds[1].revents);
        }
        return out_.size() > before;
    }

    // Reads until the child has closed its output and ended, or the time is
    // up. True when it ended.
    bool wait_finished(int timeout_ms)
    {
        const QDeadlineTimer deadline(timeout_ms);
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (deadline.hasExpired())
                return false;
            read_some(int(qMin<qint64>(deadline.remainingTime(), 50)));
        }
        while (running()) {
            if (deadline.hasExpired())
                return false;
            ::usleep(1000);
        }
        return true;
    }

    bool running()
    {
        if (pid_ <= 0 || ended_)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !ended_;
    }

    void signal(int sig)
    {
        if (running())
            ::kill(pid_, sig);
    }

    pid_t pid() const { return pid_; }
    // -1 when it was ended by a signal (or has not ended).
    int exit_code() const { return exit_code_; }
    // Standard output and error so far.
    const QByteArray &output() const { return out_; }
    const QByteArray &errors() const { return err_; }
    // Takes the standard output read so far.
    QByteArray take_output()
    {
        QByteArray taken;
        taken.swap(out_);
        return taken;
    }
    QString error() const { return error_; }

private:
    bool fail(const char *what)
    {
        error_ = QString::fromLatin1(what) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(std::strerror(errno));
        pid_ = -1;
        return false;
    }

    static void drain(int &fd, QByteArray &into, short revents)
    {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fd);
            fd = -1;
        }
    }

    void close_pipes()
    {
        for (int *fd : {&out_fd_, &err_fd_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int exit_code_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    QByteArray out_;
    QByteArray err_;
    QString error_;
};

} // namespace dncsim
