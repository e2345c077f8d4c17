/*
 * Carries cell requests from scripts to a helper Python process, started on demand as `python -c
 * <helper source> <connection>` with the source read from the program's resources. A single Unix
 * socket pair carries both directions: one end serves as the helper's standard input and output.
 * Each request is one compact JSON line and each answer one JSON line, and bytes read beyond an
 * answer wait in pending_ for the next one. A failed write, a bad or late answer, or a halt stops
 * the helper, so the next request starts a fresh one. The public cell calls take mutex_, attach
 * first, and map the answer to a Result.
 */
#include "scripting/spreadsheet_link.h"

#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace dnc
{

namespace
{

using Clock = std::chrono::steady_clock;

// The notes attached() gives the calling machine, one for each attach state.
const QString kCannotFind = QStringLiteral("Cannot Find Excel");
const QString kNoWorkbook = QStringLiteral("Excel Workbook Not Found");
const QString kNoSheet = QStringLiteral("No Excel Sheet");
const QString kStart = QStringLiteral("Excel Start");

// Empty when the resource is not in the program; start_helper then fails before anything is
// spawned.
QByteArray helper_source()
{
    QFile file(QStringLiteral(":/scripting/calc_bridge.py"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

SpreadsheetLink::SpreadsheetLink(QString python, QString connection)
    : python_(std::move(python)), connection_(std::move(connection))
{
}

SpreadsheetLink::~SpreadsheetLink()
{
    std::lock_guard lock(mutex_);
    stop_helper();
}

bool SpreadsheetLink::start_helper(QString *error)
{
    const QByteArray source = helper_source();
    if (source.isEmpty()) {
        *error = QStringLiteral("the spreadsheet helper is missing from the program");
        return false;
    }
    // fds[0] stays in the server for both writing and reading, and fds[1] becomes the helper's
    // stdin and stdout. SOCK_CLOEXEC keeps both ends out of other children, while dup2 gives the
    // helper copies without that flag.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    const QByteArray program = QFile::encodeName(python_);
    const QByteArray connection = connection_.toUtf8();
    // The source is passed inline with -c, so no script file is needed on disk, and the helper
    // gets the connection string as its first argument.
    QByteArray dash_c("-c");
    char *argv[] = {const_cast<char *>(program.constData()), dash_c.data(),
                    const_cast<char *>(source.constData()),
                    const_cast<char *>(connection.constData()), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, hence strerror(spawned)
    // below; a program name without a slash is looked up on PATH.
    const int spawned = ::posix_spawnp(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        *error = QStringLiteral("cannot start %1: %2")
                     .arg(python_, QString::fromLocal8Bit(std::strerror(spawned)));
        return false;
    }
    pid_ = pid;
    to_helper_ = fds[0];
    // Both directions share one descriptor, so stop_helper closes it only once.
    from_helper_ = fds[0];
    // Bytes left over from a helper that is gone must not be read as an answer.
    pending_.clear();
    return true;
}

void SpreadsheetLink::stop_helper()
{
    // A stopped helper never leaves a bound sheet, so the next cell call attaches again.
    attached_ = false;
    if (pid_ < 0)
        return;
    // Its input ends: the helper ends by itself; one that hangs is killed.
    ::close(to_helper_);
    to_helper_ = from_helper_ = -1;
    // Checked every 5 ms for up to one second; after that, SIGKILL and a blocking waitpid reap the
    // helper so no zombie stays.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    pending_.clear();
}

std::optional<QJsonObject> SpreadsheetLink::request(const QJsonObject &request,
                                                    const Caller &caller, QString *error)
{
    // A helper is started on the first request and again after any failure that stopped the
    // previous one.
    if (pid_ < 0 && !start_helper(error))
        return std::nullopt;
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    qsizetype sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL makes a write to a helper that has closed its end fail with an error
        // instead of raising SIGPIPE in the server; a short write continues from `sent`.
        const ssize_t n = ::send(to_helper_, line.constData() + sent,
                                 std::size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QStringLiteral("the spreadsheet helper has ended");
            stop_helper();
            return std::nullopt;
        }
        sent += n;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        // An answer already in pending_ from an earlier read is taken before any new wait; only
        // the first complete line is used and the rest stays.
        const qsizetype end = pending_.indexOf('\n');
        if (end >= 0) {
            const QByteArray answer = pending_.left(end);
            pending_.remove(0, end + 1);
            QJsonParseError parse{};
            const QJsonDocument doc = QJsonDocument::fromJson(answer, &parse);
            if (!doc.isObject()) {
                *error = QStringLiteral("the spreadsheet helper answered \"%1\"")
                             .arg(QString::fromUtf8(answer.left(200)));
                stop_helper();
                return std::nullopt;
            }
            return doc.object();
        }
        if (caller.halt && *caller.halt) {
            // The answer would come after the script has gone: the helper
            // goes too, so that no late answer is taken for the next one.
            *error = QStringLiteral("halted");
            stop_helper();
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            *error = QStringLiteral("the spreadsheet did not answer within %1 s")
                         .arg(kAnswerTimeoutMs / 1000);
            stop_helper();
            return std::nullopt;
        }
        // Each poll waits at most 50 ms, so a halt or the 15 s deadline is noticed within about 50
        // ms.
        pollfd p{from_helper_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(from_helper_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            *error = QStringLiteral("the spreadsheet helper has ended");
            stop_helper();
            return std::nullopt;
        }
        pending_.append(buffer, n);
    }
}

// Attaches once until stop_helper or release clears attached_; while attached, no request is sent
// and no note is given. A failed request gives no state and counts as "no-application", so the
// note is "Cannot Find Excel" and the error text is dropped.
bool SpreadsheetLink::attached(const Caller &caller)
{
    if (attached_)
        return true;
    QString error;
    const std::optional<QJsonObject> answer =
        request(QJsonObject{{QStringLiteral("op"), QStringLiteral("attach")}}, caller, &error);
    const QString state = answer ? answer->value(QStringLiteral("state")).toString()
                                 : QStringLiteral("no-application");
    if (state == QLatin1String("attached")) {
        attached_ = true;
        caller.note(kStart);
    } else if (state == QLatin1String("no-workbook")) {
        caller.note(kNoWorkbook);
    } else if (state == QLatin1String("no-sheet")) {
        caller.note(kNoSheet);
    } else {
        caller.note(kCannotFind);
    }
    return attached_;
}

SpreadsheetLink::Result SpreadsheetLink::cell_request(const QJsonObject &request,
                                                      const Caller &caller, QJsonObject *answer,
                                                      QString *error)
{
    if (!attached(caller))
        return Result::NotAttached;
    const std::optional<QJsonObject> reply = this->request(request, caller, error);
    if (!reply)
        return Result::Failed;
    // An answer like {"error":"..."} without "detached" unbinds the link, because toBool(true)
    // gives true when the key is absent or not a bool; only "detached":false keeps the sheet
    // bound.
    if (reply->contains(QStringLiteral("error"))) {
        *error = reply->value(QStringLiteral("error")).toString();
        // The helper lets go of a document that went away; so does the link.
        if (reply->value(QStringLiteral("detached")).toBool(true))
            attached_ = false;
        return Result::Failed;
    }
    // answer may be null when no values are wanted back, as in set_cell and set_colour.
    if (answer)
        *answer = *reply;
    return Result::Done;
}

SpreadsheetLink::Result SpreadsheetLink::set_cell(int row, int col, const QString &text,
                                                  const Caller &caller, QString *error)
{
    // mutex_ is held through attach and request, so the calls of all machines reach the helper one
    // at a time and their answers cannot cross.
    std::lock_guard lock(mutex_);
    return cell_request(QJsonObject{{QStringLiteral("op"), QStringLiteral("set")},
                                    {QStringLiteral("row"), row},
                                    {QStringLiteral("col"), col},
                                    {QStringLiteral("text"), text}},
                        caller, nullptr, error);
}

SpreadsheetLink::Result SpreadsheetLink::get_cell(int row, int col, const Caller &caller,
                                                  QString *text, QString *error)
{
    std::lock_guard lock(mutex_);
    QJsonObject answer;
    const Result result = cell_request(QJsonObject{{QStringLiteral("op"), QStringLiteral("get")},
                                                   {QStringLiteral("row"), row},
                                                   {QStringLiteral("col"), col}},
                                       caller, &answer, error);
    // text is left untouched unless the request succeeded.
    if (result == Result::Done)
        *text = answer.value(QStringLiteral("text")).toString();
    return result;
}

SpreadsheetLink::Result SpreadsheetLink::set_colour(int row, int col, int index,
                                                    const Caller &caller, QString *error)
{
    std::lock_guard lock(mutex_);
    return cell_request(QJsonObject{{QStringLiteral("op"), QStringLiteral("color")},
                                    {QStringLiteral("row"), row},
                                    {QStringLiteral("col"), col},
                                    {QStringLiteral("index"), index}},
                        caller, nullptr, error);
}

void SpreadsheetLink::release()
{
    std::lock_guard lock(mutex_);
    // Nothing is sent when not attached. attached_ is cleared before the request, so even a failed
    // release leaves the link unbound.
    if (!attached_)
        return;
    attached_ = false;
    QString error;
    if (pid_ >= 0)
        request(QJsonObject{{QStringLiteral("op"), QStringLiteral("release")}}, Caller{}, &error);
}

} // namespace dnc
