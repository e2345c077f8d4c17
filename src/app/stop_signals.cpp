/*
 * Turns SIGINT, SIGTERM and SIGHUP into the stop_requested Qt signal through a self-pipe. The
 * handler only writes the signal number as one byte into a non-blocking pipe, and a
 * QSocketNotifier on the read end calls drain from the event loop. The pipe and the saved previous
 * handlers are file-wide globals shared by the handler and the object.
 */
#include "app/stop_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dnc
{

namespace
{

// Read end at [0], write end at [1]. -1 at [0] means no object holds the handlers, and this is
// what the constructor tests to allow only one at a time.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous_int;
struct sigaction g_previous_term;
struct sigaction g_previous_hup;

// Must stay async-signal-safe, so it does nothing but write(2) and restore errno.
void on_stop_signal(int signal_number)
{
    // write may change errno, and the interrupted code may still be reading its own errno.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a stop request; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    // If another object already holds the pipe, or pipe2 fails, notifier_ stays null: installed()
    // then reports false and the destructor touches nothing.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous_int);
    sigaction(SIGTERM, &action, &g_previous_term);
    sigaction(SIGHUP, &action, &g_previous_hup);
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
}

StopSignals::~StopSignals()
{
    if (!notifier_)
        return;
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    sigaction(SIGHUP, &g_previous_hup, nullptr);
    delete notifier_;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::drain()
{
    unsigned char bytes[16];
    // One read takes up to 16 pending bytes. Only the last signal number is emitted, so a burst of
    // signals yields a single stop_requested.
    const ssize_t count = ::read(g_pipe[0], bytes, sizeof bytes);
    if (count > 0)
        emit stop_requested(bytes[count - 1]);
}

} // namespace dnc
