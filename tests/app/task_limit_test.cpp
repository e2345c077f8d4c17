// The server as a real process under a task limit (a service's TasksMax),
// more machines than it may hold tasks, most on ports that are missing. The
// machines' lines and sends need no thread of their own, so every machine
// is served and the server stays up.
//
// The limit is a pids cgroup of the server's own (what systemd's TasksMax
// sets), or, for a user without the right to make one, RLIMIT_NPROC.
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dnc
{
namespace
{

constexpr int kTimeoutMs = 10000;
const QByteArray kDc1 = "\x11";
const QByteArray kDc4 = "\x14";
// Tasks the server may hold: its main thread and a few machines' lines.
constexpr int kTasks = 12;
constexpr int kMissingPorts = 30;

// A pids cgroup for one process, removed again when it is empty.
class TaskLimit
{
public:
    TaskLimit()
    {
        const QString name = QStringLiteral("dnc-task-limit-%1").arg(::getpid());
        for (const char *root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const QString base = QString::fromLatin1(root);
            if (!QFile::exists(base + "/cgroup.procs"))
                continue;
            // A unified hierarchy hands the pids controller to new groups
            // only when its root does so.
            if (base == QLatin1String("/sys/fs/cgroup") &&
                !read(base + "/cgroup.subtree_control").contains("pids"))
                continue;
            if (QDir(base).mkdir(name) && QFile::exists(base + '/' + name + "/pids.max")) {
                folder_ = base + '/' + name;
                break;
            }
            QDir(base).rmdir(name);
        }
        procs_ = QFile::encodeName(folder_ + "/cgroup.procs");
    }
    ~TaskLimit()
    {
        if (!folder_.isEmpty())
            QDir().rmdir(folder_);
    }

    // A cgroup, or RLIMIT_NPROC for a user other than root (root is not
    // held to it).
    bool available() const { return !folder_.isEmpty() || ::geteuid() != 0; }

    bool set(const QByteArray &tasks)
    {
        if (folder_.isEmpty())
            return false;
        QFile max(folder_ + "/pids.max");
        return max.open(QIODevice::WriteOnly) && max.write(tasks) == tasks.size();
    }

    // Puts the server under the limit: in the child, before it runs.
    void apply(QProcess &process)
    {
        if (folder_.isEmpty()) {
            // Counted over every process of the user: what it runs now
            // plus the server's share.
            nproc_ = rlim_t(tasks_of_user() + kTasks);
        } else {
            set(QByteArray::number(kTasks));
        }
        process.setChildProcessModifier([this] {
            if (nproc_ != 0) {
                const rlimit limit{nproc_, nproc_};
                ::setrlimit(RLIMIT_NPROC, &limit);
                return;
            }
            // "0": the process that writes.
            const int fd = ::open(procs_.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, "0", 1);
                ::close(fd);
            }
        });
    }

    // Lets the server start threads again (only a cgroup can be widened).
    bool lift() { return set("max"); }
    bool liftable() const { return !folder_.isEmpty(); }

private:
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static int tasks_of_user()
    {
        int tasks = 0;
        const QString uid = QString::number(::getuid());
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            const QByteArray status = read("/proc/" + pid + "/status");
            const qsizetype at = status.indexOf("\nUid:\t");
            if (at < 0 || !status.mid(at + 6).startsWith(uid.toLatin1() + '\t'))
                continue;
            const qsizetype threads = status.indexOf("\nThreads:\t");
            tasks +=
                status.mid(threads + 10, status.indexOf('\n', threads + 1) - threads - 10).toInt();
        }
        return tasks;
    }

    QString folder_;
    QByteArray procs_;
    rlim_t nproc_ = 0;
};

class TaskLimitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && data.isValid() && pty.ok());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"));
        if (!limit.available())
            GTEST_SKIP() << "no pids cgroup can be made here, and root is not held to "
                            "RLIMIT_NPROC";
        const QByteArray root = data.path().toUtf8() + '/';
        QFile program(data.path() + "/O1000.NC");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("%\nO1000\nG01 X1. Y2.\nM30\n%\n");
        program.close();

        // The served mill first, then the machines on missing ports, then
        // the web remote.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const QByteArray port = QByteArray::number(probe.serverPort());
        probe.close();
        QByteArray ini = "[DUREravur]\nMultiServer=1\nRemote=1\nIPAddress=127.0.0.1\n"
                         "RemoteBind=127.0.0.1\nIPPort=" +
                         port + "\nCom1=" + pty.slave_path().toUtf8() + "\n";
        QByteArray machines = "[Mill]\nCommPort=1\nCommBaudRate=115200\nCommHandshake=0\nEOB=2\n"
                              "AutoServe=1\nWaitForSignal=1\nDefaultExt=NC\nDefaultDir=" +
                              root + "\nDefaultSaveDir=" + root + "\n";
        for (int i = 2; i <= kMissingPorts + 1; ++i) {
            ini += "Com" + QByteArray::number(i) + "=" + root + "missing" + QByteArray::number(i) +
                   "\n";
            machines += "[Lathe" + QByteArray::number(i) + "]\nCommPort=" + QByteArray::number(i) +
                        "\nAutoServe=1\n";
        }
        QFile file(data.path() + "/DNC.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini + machines);
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        server.setProcessEnvironment(env);
        limit.apply(server);
        server.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                     {"--headless", "--data-dir", data.path()});
        ASSERT_TRUE(server.waitForStarted(kTimeoutMs));
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            ::kill(pid_t(server.processId()), SIGTERM);
            if (!server.waitForFinished(kTimeoutMs))
                server.kill();
        }
        server.waitForFinished(kTimeoutMs);
    }

    bool wait_for_output(const QByteArray &text, int seen_before = 0)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        for (;;) {
            output += server.readAllStandardOutput();
            if (output.count(text) > seen_before)
                return true;
            if (deadline.hasExpired() || server.state() == QProcess::NotRunning)
                return false;
            server.waitForReadyRead(50);
        }
    }

    // The control's request, then what it receives after its start signal
    // ("(no answer)" when the send never began).
    QByteArray mill_gets(const QByteArray &request)
    {
        const int starts = output.count("Mill: Waiting For Remote Start");
        const int waits = output.count("Mill: Waiting for Server Command");
        pty.send("%\n" + request + "\n%\n" + kDc4);
        if (!wait_for_output("Mill: Waiting For Remote Start", starts))
            return "(no answer)";
        const int not_started = output.count("Mill: Send Not Started");
        pty.send(kDc1);
        QByteArray answer;
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!answer.contains(kDc4) && !deadline.hasExpired() &&
               output.count("Mill: Send Not Started") == not_started) {
            answer += pty.read_for(20);
            server.waitForReadyRead(20);
            output += server.readAllStandardOutput();
        }
        wait_for_output("Mill: Waiting for Server Command", waits);
        return answer;
    }

    TaskLimit limit;
    QTemporaryDir runtime;
    QTemporaryDir data;
    test::PtyPair pty;
    QProcess server;
    QByteArray output;
};

TEST_F(TaskLimitTest, EveryMachineIsServedUnderATaskLimitBelowTheNumberOfMachines)
{
    // Lines and sends run on the event loops' threads: the server takes on
    // every machine however few tasks it may hold, and stays up.
    const QByteArray last = "Lathe" + QByteArray::number(kMissingPorts + 1) + ": COM" +
                            QByteArray::number(kMissingPorts + 1);
    ASSERT_TRUE(wait_for_output(last)) << output.constData();
    ASSERT_TRUE(wait_for_output("Mill: Waiting for Server Command"));
    EXPECT_FALSE(output.contains("not served")) << output.constData();

    // The mill saves the program its control sends and sends the one it asks
    // for, while the limit stands.
    const int waits = output.count("Mill: Waiting for Server Command");
    pty.send("%\n(S*PART1)\n%\n" + kDc4);
    ASSERT_TRUE(wait_for_output("Mill: Waiting to Receive File"));
    pty.send("%\nO2000\nG01 X5.\nM30\n%\n" + kDc4);
    ASSERT_TRUE(wait_for_output("Mill: File Saved")) << output.constData();
    EXPECT_TRUE(QFile::exists(data.path() + "/PART1.NC"));
    ASSERT_TRUE(wait_for_output("Mill: Waiting for Server Command", waits));
    EXPECT_TRUE(mill_gets("(G*O1000)").contains("G01 X1. Y2.")) << output.constData();
    EXPECT_FALSE(output.contains("Send Not Started")) << output.constData();

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(kTimeoutMs));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}

} // namespace
} // namespace dnc
