/*
 * Builds command lines for the real D-Bus clients gdbus and busctl, aimed at the automation
 * service name, and runs them to their end as child processes. It also starts the headless server
 * or a test peer as a TestProgram. start_server and start_peer both launch through
 * TestProgram::start, then block until the process is ready: the server once its bus name is
 * registered, the peer once it prints a line starting with "ready ". TestProgram wraps a
 * dncsim::ChildProcess and polls its collected output and errors against a kTimeoutMs deadline.
 */
#include "automation_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

namespace dnc::test
{

namespace
{

// The bus name that every command builder addresses; start_server also judges readiness by whether
// this name is owned.
const QString kService = QStringLiteral("org.norvex.DurEravur");

} // namespace

QString build_folder()
{
    // An unset variable gives an empty string, so paths built from it begin at "/src/...".
    return qEnvironmentVariable("DNC_BUILD_DIR");
}

ToolResult run_tool(const QStringList &command, int timeout_ms)
{
    // The command must hold at least the program, since first() takes it; the rest become its
    // arguments. A failed start leaves exit_code at -1, with the child's error in err.
    dncsim::ChildProcess child;
    ToolResult result;
    if (!child.start(command.first(), command.mid(1))) {
        result.err = child.error();
        return result;
    }
    if (!child.wait_finished(timeout_ms)) {
        // On a time-out the child is killed and waited for again. exit_code stays -1, and err
        // names the command, e.g. "timed out: busctl --user get-property ...".
        child.signal(SIGKILL);
        child.wait_finished(timeout_ms);
        result.err = QStringLiteral("timed out: ") + command.join(u' ');
        return result;
    }
    result.exit_code = child.exit_code();
    result.out = QString::fromUtf8(child.output());
    // Only one final line end is removed, so "(5,)\n" becomes "(5,)", matching the answers the
    // tests compare with; err keeps its line ends.
    if (result.out.endsWith(u'\n'))
        result.out.chop(1);
    result.err = QString::fromUtf8(child.errors());
    return result;
}

QStringList member_call(const QString &member, const QStringList &args, const QString &path,
                        const QString &interface)
{
    // For example, member_call("GetLine", {"3"}) gives nine fixed words ending in "--method
    // org.norvex.DurEravur.IDUREravurx.GetLine", followed by "3". gdbus parses each appended
    // argument as a value.
    return QStringList{QStringLiteral("gdbus"),
                       QStringLiteral("call"),
                       QStringLiteral("--session"),
                       QStringLiteral("--dest"),
                       kService,
                       QStringLiteral("--object-path"),
                       path,
                       QStringLiteral("--method"),
                       interface + u'.' + member} +
           args;
}

QStringList property_get(const QString &name)
{
    return {QStringLiteral("busctl"),
            QStringLiteral("--user"),
            QStringLiteral("get-property"),
            kService,
            QStringLiteral("/DUREravurx"),
            QStringLiteral("org.norvex.DurEravur.IDUREravurx"),
            name};
}

QStringList property_set(const QString &name, const QString &type, const QString &value)
{
    // "--" keeps a negative number from being read as an option.
    return {QStringLiteral("busctl"),
            QStringLiteral("--user"),
            QStringLiteral("set-property"),
            kService,
            QStringLiteral("/DUREravurx"),
            QStringLiteral("org.norvex.DurEravur.IDUREravurx"),
            name,
            type,
            QStringLiteral("--"),
            value};
}

bool wait_for_bus_name(const QString &name, bool owned)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QDeadlineTimer deadline(kTimeoutMs);
    // Each pass asks the bus daemon synchronously, every 10 ms, until ownership matches `owned` or
    // kTimeoutMs passes. Without a session bus, interface() is null and the function fails at
    // once.
    while (bus->isServiceRegistered(name).value() != owned) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool TestProgram::start(const QString &program, const QStringList &args,
                        const QStringList &environment)
{
    return process_.start(program, args, environment);
}

QString TestProgram::wait_for_line(const QString &line, bool prefix)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    for (;;) {
        // All output so far is rescanned on each pass, so a line printed before this call also
        // matches. The line end placed between the two streams keeps the last output line and the
        // first error line apart.
        const QString all = QString::fromUtf8(process_.output() + '\n' + process_.errors());
        for (const QString &seen : all.split(u'\n')) {
            if (prefix ? seen.startsWith(line) : seen == line)
                return seen;
        }
        // An empty string means the deadline passed or the program ended without such a line;
        // callers test for isEmpty.
        if (deadline.hasExpired() || !process_.running())
            return {};
        process_.read_some(10);
    }
}

QString TestProgram::output()
{
    // Takes in whatever has arrived before joining the streams. Standard output comes first and
    // errors after, not interleaved in time.
    process_.read_some(0);
    return QString::fromUtf8(process_.output()) + QString::fromUtf8(process_.errors());
}

int TestProgram::stop()
{
    process_.signal(SIGTERM);
    process_.wait_finished(kTimeoutMs);
    // Unlike wait_finished, this does not check whether the process is still running before
    // reading its exit code.
    return process_.exit_code();
}

int TestProgram::wait_finished()
{
    process_.wait_finished(kTimeoutMs);
    // -1 keeps "still running after kTimeoutMs" apart from any real exit code.
    return process_.running() ? -1 : process_.exit_code();
}

std::unique_ptr<TestProgram> start_server(const QString &data_folder, const QString &runtime_folder,
                                          const QStringList &extra_args)
{
    auto server = std::make_unique<TestProgram>();
    // The runtime folder goes in through XDG_RUNTIME_DIR. extra_args follow the data folder, e.g.
    // "/I".
    if (!server->start(
            build_folder() + QStringLiteral("/src/app/dncserver"),
            QStringList{QStringLiteral("--headless"), QStringLiteral("--data-dir"), data_folder} +
                extra_args,
            {QStringLiteral("XDG_RUNTIME_DIR=") + runtime_folder}))
        return nullptr;
    // nullptr means either the program did not start or it did not claim kService within
    // kTimeoutMs.
    if (!wait_for_bus_name(kService))
        return nullptr;
    return server;
}

std::unique_ptr<TestProgram> start_peer(const QStringList &args, QString *bus_name)
{
    auto peer = std::make_unique<TestProgram>();
    if (!peer->start(build_folder() + QStringLiteral("/tests/automation/automation_test_peer"),
                     args))
        return nullptr;
    const QString ready = peer->wait_for_line(QStringLiteral("ready "), true);
    if (ready.isEmpty())
        return nullptr;
    // For example, "ready :1.42" gives ":1.42", the text after the six characters of "ready ".
    if (bus_name)
        *bus_name = ready.mid(6);
    return peer;
}

} // namespace dnc::test
