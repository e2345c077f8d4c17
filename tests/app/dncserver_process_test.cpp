// dncserver as a real process: start-up, the machine list, the stop signals
// and the single-instance hand-over between two servers. Each test has its
// own runtime folder, so it never meets a developer's running server.
#include "app/handover_text.h"
#include "app/instance_channel.h"
#include "app/single_instance.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <sys/stat.h>

namespace dnc
{
namespace
{

// Runs the dncserver binary as child processes and checks what they print, the files they leave in
// the data folder and how they answer over the instance channel and the web remote. Every test
// gets its own runtime folder, passed as XDG_RUNTIME_DIR, and its own data folder. start()
// launches a process and keeps it, so TearDown can kill any that still run. wait_for_line reads a
// process's output until a whole line appears, and stop() signals a server and expects it to exit
// normally with code 0. kTimeoutMs bounds each of these waits.
constexpr int kTimeoutMs = 10000;

class DncServerProcess : public ::testing::Test
{
protected:
    // Holds the instance socket and lock that ask_machine_name, send and instance_lock_path look
    // up; being per test, it keeps servers of different tests from finding each other.
    QTemporaryDir runtime;
    QTemporaryDir data;
    // Owns every started process; the raw pointers start() returns stay valid until the fixture
    // ends, and being declared last these are destroyed before the folders.
    std::vector<std::unique_ptr<QProcess>> processes;

    void SetUp() override
    {
        // Both temporary folders must exist, because every start() points the server at them.
        ASSERT_TRUE(runtime.isValid() && data.isValid());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
            << "run through ctest, or set DNC_BUILD_DIR to the build folder";
        // Checked here so a missing build fails once with the path, not as a start timeout in each
        // test.
        ASSERT_TRUE(QFileInfo(binary()).isExecutable()) << binary().toStdString();
    }

    void TearDown() override
    {
        // Only processes still running are killed, so a test that failed before its stop() leaves
        // no server holding the lock or the web port.
        for (auto &p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kTimeoutMs);
            }
        }
    }

    static QString binary()
    {
        // DNC_BUILD_DIR is checked in SetUp, so every test builds the path from a set variable.
        return qEnvironmentVariable("DNC_BUILD_DIR") + QStringLiteral("/src/app/dncserver");
    }

    QString data_path(const QString &name) const { return QDir(data.path()).filePath(name); }

    void write_file(const QString &name, const QByteArray &bytes)
    {
        QFile file(data_path(name));
        // Truncate makes a rewrite of an existing file replace all of it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray read_file(const QString &name) const
    {
        QFile file(data_path(name));
        // A missing or unreadable file reads as empty, so a comparison with expected bytes fails
        // instead of stopping the test.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts dncserver with `args` after "--headless --data-dir <data>", in
    // the data folder; `adjust` changes its environment.
    QProcess *start(const QStringList &args, bool headless_options = true,
                    const std::function<void(QProcessEnvironment &)> &adjust = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set before `adjust` runs, so a test may still change or drop it.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (adjust)
            adjust(env);
        process->setProcessEnvironment(env);
        // With the data folder as working directory, a relative file name on the command line
        // names the same file whether the server resolves it against its working directory or its
        // data folder.
        process->setWorkingDirectory(data.path());
        QStringList all;
        // Passing false lets a test give its own options, as the display and early-exit tests do.
        if (headless_options)
            all << QStringLiteral("--headless") << QStringLiteral("--data-dir") << data.path();
        process->start(binary(), all + args);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(process->waitForStarted(kTimeoutMs));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // Waits until the process's standard output holds `line` as a whole line.
    static bool wait_for_line(QProcess *process, const QString &line, QByteArray *seen)
    {
        const QByteArray wanted = line.toUtf8();
        const QDeadlineTimer deadline(kTimeoutMs);
        for (;;) {
            // Output accumulates in the caller's buffer, so text read here stays available to the
            // caller's next wait and error message.
            seen->append(process->readAllStandardOutput());
            // Splitting on '\n' makes the match whole-line: "Machine 1 = Default\n" splits into
            // that line and an empty piece, while "Machine 1 = Default2" never matches; lines
            // already in `seen` from earlier calls match again, which is why callers clear or
            // count.
            if (seen->split('\n').contains(wanted))
                return true;
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning)
                return false;
            // remainingTime() can reach 0; clamping to 1 ms keeps the wait bounded and never
            // passes -1, which waitForReadyRead takes as no limit.
            process->waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
        }
    }

    // A started server, ready when it printed its machine list.
    QProcess *start_ready(const QStringList &args = {})
    {
        // "Machine 1 = Default" appears only when the first machine is named Default, as with no
        // ini or a [Default] section.
        QProcess *p = start(args);
        QByteArray out;
        EXPECT_TRUE(wait_for_line(p, QStringLiteral("Machine 1 = Default"), &out))
            << out.toStdString() << p->readAllStandardError().toStdString();
        return p;
    }

    static int finish(QProcess *process)
    {
        // A crash or kill shows up as a failed NormalExit check before the exit code is returned.
        EXPECT_TRUE(process->waitForFinished(kTimeoutMs));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        return process->exitCode();
    }

    // ::kill instead of QProcess::terminate lets tests send SIGINT and SIGHUP as well as SIGTERM.
    static void stop(QProcess *process, int signal_number = SIGTERM)
    {
        ::kill(pid_t(process->processId()), signal_number);
        EXPECT_EQ(finish(process), 0);
    }

    // Returns the error text instead of failing, so a test can poll it until a server starts
    // answering.
    QString ask_machine_name()
    {
        InstanceClient client;
        if (!client.connect_to(instance_socket_path(runtime.path()), kTimeoutMs))
            return QStringLiteral("<no server>");
        ChannelMessage answer;
        QString error;
        if (!client.ask(make_message(KindMachineNameQuery, QString()), &answer, kTimeoutMs, &error))
            return error;
        return copy_data_text(answer.data);
    }

    void send(quint32 kind, const QString &text)
    {
        InstanceClient client;
        ASSERT_TRUE(client.connect_to(instance_socket_path(runtime.path()), kTimeoutMs));
        QString error;
        // No answer is wanted; success means the message was delivered.
        ASSERT_TRUE(client.ask(make_message(kind, text), nullptr, kTimeoutMs, &error))
            << error.toStdString();
    }
};

TEST_F(DncServerProcess, MissingIniCreatesDefaultAndStopSignalsExitCleanly)
{
    // Each signal gets a fresh start without DNC.ini, so each round checks the default ini is
    // written again.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        QFile::remove(data_path(QStringLiteral("DNC.ini")));
        QProcess *server = start({});
        QByteArray out;
        ASSERT_TRUE(wait_for_line(server, QStringLiteral("Machine 1 = Default"), &out))
            << out.toStdString();
        stop(server, signal_number);
        out += server->readAllStandardOutput();
        const QString err = QString::fromUtf8(server->readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("Can't Find INI file\n") +
                                 QDir(data.path()).filePath(QStringLiteral("DNC.ini"))))
            << err.toStdString();
        // The stop message must be the last thing printed, after the signal arrived.
        EXPECT_TRUE(out.endsWith("Server stopped\n")) << out.toStdString();
        // The default ini content is exact: one [Default] machine with DefaultDir=/.
        EXPECT_EQ(read_file(QStringLiteral("DNC.ini")), QByteArray("[Default]\nDefaultDir=/\n"));
    }
}

TEST_F(DncServerProcess, ListsTheMachinesOfAnExistingIni)
{
    // CRLF line ends and LastMachine naming a machine in lower case.
    const QByteArray ini = "[DUREravur]\r\nLastMachine=lathe\r\n[Dirs]\r\nDir1=Parts,/nc\r\n"
                           "[Mill 1]\r\nCommPort=1\r\n[Lathe]\r\nCommPort=2\r\n";
    write_file(QStringLiteral("DNC.ini"), ini);
    // A file named on the command line that does not exist gives a note on the first machine, not
    // a failed start.
    QProcess *server = start({QStringLiteral("missing.nc")});
    QByteArray out;
    ASSERT_TRUE(wait_for_line(server, QStringLiteral("Mill 1: Can't find  missing.nc"), &out))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Machine 1 = Mill 1\nMachine 2 = Lathe\n")) << out.toStdString();
    // "LastMachine" makes Lathe current; the command-line file still goes to machine 0.
    EXPECT_EQ(ask_machine_name(), QStringLiteral("Lathe"));
    stop(server);
    EXPECT_FALSE(server->readAllStandardError().contains("Can't Find INI file"));
    // The server leaves an existing ini unchanged to the byte, CRLF included.
    EXPECT_EQ(read_file(QStringLiteral("DNC.ini")), ini);
}

TEST_F(DncServerProcess, ADncIniThatIsNoFileIsRefusedAndTheServerRuns)
{
    const QString path = data_path(QStringLiteral("DNC.ini"));
    // A FIFO at the ini's path: opening it for reading could block, so the server must refuse it
    // by its type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QProcess *server = start({});
    QByteArray out;
    ASSERT_TRUE(wait_for_line(server, QStringLiteral("Machine 1 = Default"), &out))
        << out.toStdString();
    stop(server);
    const QString err = QString::fromUtf8(server->readAllStandardError());
    EXPECT_TRUE(err.contains("Cannot read " + path + ": not a regular file")) << err.toStdString();
    // The FIFO is still there, so the server did not write its default ini over it.
    EXPECT_FALSE(QFileInfo(path).isFile());
}

TEST_F(DncServerProcess, SecondStartHandsItsFileToTheRunningServer)
{
    write_file(QStringLiteral("O1000.nc"), "%\r\nO1000\r\nM30\r\n%\r\n");
    QProcess *first = start_ready();

    struct Case {
        QStringList args;
        QString note; // expected on the first server's output; empty for none
    };
    // Only the first case loads something: no arguments, /MIN with a file, a missing file and a
    // folder hand over without a note.
    const Case cases[] = {
        {{QStringLiteral("O1000.nc")}, QStringLiteral("Default: File Loaded")},
        {{}, {}},
        {{QStringLiteral("/MIN"), QStringLiteral("O1000.nc")}, {}},
        {{QStringLiteral("missing.nc")}, {}},
        {{data.path()}, {}},
    };
    for (const Case &c : cases) {
        QProcess *second = start(c.args);
        // Each second start exits 0 once it has handed over, and prints nothing of its own.
        EXPECT_EQ(finish(second), 0) << c.args.join(' ').toStdString();
        EXPECT_EQ(second->readAllStandardOutput(), QByteArray());
        QByteArray out;
        if (!c.note.isEmpty()) {
            EXPECT_TRUE(wait_for_line(first, c.note, &out)) << out.toStdString();
        }
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(first);
    const QByteArray rest = first->readAllStandardOutput();
    // A "File Loaded" after the first case's note would mean a later case loaded a file; the first
    // note was already read, so it is not counted again.
    EXPECT_FALSE(rest.contains("File Loaded")) << rest.toStdString();
}

TEST_F(DncServerProcess, ChannelMessagesFromOtherPrograms)
{
    write_file(QStringLiteral("DNC.ini"), "[Mill]\nCommPort=1\n[Lathe]\nCommPort=2\n");
    write_file(QStringLiteral("O1.nc"), "%\nO1\n%\n");
    QProcess *server = start({});
    QByteArray out;
    ASSERT_TRUE(wait_for_line(server, QStringLiteral("Machine 2 = Lathe"), &out));
    EXPECT_EQ(ask_machine_name(), QStringLiteral("Mill"));

    const QString path = data_path(QStringLiteral("O1.nc"));
    // Quotes, extra spaces and CRLF around the path are tolerated.
    send(KindOpenFile, QStringLiteral("\"%1\"  \r\n").arg(path));
    EXPECT_TRUE(wait_for_line(server, QStringLiteral("Mill: File Loaded"), &out));

    // Opening for a named machine also makes that machine current.
    send(KindOpenFileForMachine, QStringLiteral("\"%1\" <Lathe>").arg(path));
    EXPECT_EQ(ask_machine_name(), QStringLiteral("Lathe"));
    // An unknown machine name leaves Lathe current, and the error note is shown on Lathe.
    send(KindOpenFileForMachine, QStringLiteral("\"/no/such.nc\" <Nowhere>"));
    EXPECT_TRUE(wait_for_line(server, QStringLiteral("Lathe: Can't find  /no/such.nc"), &out));
    EXPECT_EQ(ask_machine_name(), QStringLiteral("Lathe"));
    // An unknown message kind must neither crash nor stop the server.
    send(99, QStringLiteral("ignored"));
    EXPECT_EQ(server->state(), QProcess::Running);
    stop(server);
}

TEST_F(DncServerProcess, TheWindowOpensWhenADisplayExistsElseTheServerRunsHeadless)
{
    // Removing all three variables gives the server no display to open a window on.
    const auto without_display = [](QProcessEnvironment &env) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
    };
    // Without --headless and without a display the server still runs, falls back to headless and
    // says so on standard error.
    QProcess *headless = start({QStringLiteral("--data-dir"), data.path()}, false, without_display);
    QByteArray out;
    ASSERT_TRUE(wait_for_line(headless, QStringLiteral("Machine 1 = Default"), &out))
        << out.toStdString();
    stop(headless);
    EXPECT_TRUE(headless->readAllStandardError().contains("no display")) << out.toStdString();

    // The offscreen platform gives Qt a display, so this start opens the window instead.
    QProcess *window = start({QStringLiteral("--data-dir"), data.path()}, false,
                             [&](QProcessEnvironment &env) {
                                 without_display(env);
                                 env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                                            QStringLiteral("offscreen"));
                             });
    // The window answers the instance channel once it serves.
    const QDeadlineTimer deadline(kTimeoutMs);
    QString name;
    // Polled every 50 ms because the window begins serving the channel some time after the process
    // starts.
    while ((name = ask_machine_name()) != QStringLiteral("Default") && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(name, QStringLiteral("Default"));
    stop(window);
    EXPECT_FALSE(window->readAllStandardError().contains("no display"));
    // The machine list on standard output belongs to headless mode only.
    EXPECT_FALSE(window->readAllStandardOutput().contains("Machine 1 = Default"));
}

TEST_F(DncServerProcess, StaleLockOfAKilledServerDoesNotBlockTheNextStart)
{
    QProcess *crashed = start_ready();
    // SIGKILL gives the server no chance to remove its lock file, as the next assertion confirms.
    crashed->kill();
    crashed->waitForFinished(kTimeoutMs);
    ASSERT_TRUE(QFile::exists(instance_lock_path(runtime.path())));

    QProcess *next = start_ready();
    // ... and it is now the server that a further start hands over to.
    QProcess *second = start({});
    // The second start finds the new server and hands over to it, exiting 0.
    EXPECT_EQ(finish(second), 0);
    EXPECT_EQ(next->state(), QProcess::Running);
    stop(next);
}

TEST_F(DncServerProcess, MultiInstanceLetsServersRunSideBySide)
{
    write_file(QStringLiteral("DNC.ini"), "[DUREravur]\nMultiInstance=1\n[Default]\n");
    QProcess *first = start_ready();
    QProcess *second = start_ready();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);
    // With MultiInstance no lock is taken, so both servers run and neither hands over.
    EXPECT_FALSE(QFile::exists(instance_lock_path(runtime.path())));
    stop(first);
    stop(second);
}

TEST_F(DncServerProcess, OptionsThatEndAtOnce)
{
    struct Case {
        QStringList args;
        int exit_code;
        const char *output; // expected in standard output or standard error
    };
    // Exit code 2 for a bad --data-dir; the expected text may appear on either stream, as both are
    // searched.
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, "Norvex Server "},
        {{QStringLiteral("--help")}, 0, "--data-dir DIR"},
        {{QStringLiteral("--headless"), QStringLiteral("--data-dir")},
         2,
         "--data-dir needs a folder"},
        {{QStringLiteral("--headless"), QStringLiteral("--data-dir"),
          QStringLiteral("/no/such/dir")},
         2,
         "/no/such/dir/ does not exist"},
    };
    for (const Case &c : cases) {
        QProcess *p = start(c.args, false);
        EXPECT_EQ(finish(p), c.exit_code) << c.args.join(' ').toStdString();
        const QByteArray all = p->readAllStandardOutput() + p->readAllStandardError();
        EXPECT_TRUE(all.contains(c.output)) << all.toStdString();
    }
}

TEST_F(DncServerProcess, RemoteOnInTheIniServesTheWebRemote)
{
    // A port that is free right now (the server binds it a moment later).
    int port = 0;
    {
        // The probe closes when the block ends, freeing the port for the server.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QByteArray ini =
        "[DUREravur]\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" + QByteArray::number(port) +
        "\nCom1=" + data_path(QStringLiteral("no-such-line")).toUtf8() +
        "\n[Default]\nCommPort=1\n";
    write_file(QStringLiteral("DNC.ini"), ini);
    QProcess *server = start_ready();

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    std::string body;
    // Up to 50 tries 100 ms apart, since the remote may not be listening yet when the machine list
    // is printed.
    for (int attempt = 0; attempt < 50 && body.empty(); ++attempt) {
        if (auto reply = client.Get("/"); reply && reply->status == 200)
            body = reply->body;
        else
            QThread::msleep(100);
    }
    EXPECT_NE(body.find("Status=Connected"), std::string::npos) << body;
    stop(server);
}

TEST_F(DncServerProcess, WebRemoteReceiveSavesTheProgramUnderItsName)
{
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    test::PtyPair mill;
    test::PtyPair lathe;
    const QByteArray folder = data.path().toUtf8() + "/";
    const QByteArray line = "CommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
                            "CommStopBits=1\nCommHandshake=0\nEOB=2\nDefaultExt=NC\n"
                            "DefaultSaveDir=" +
                            folder + "\n";
    // Both machines use the same line settings; only Lathe is auto-served, and it reports Waiting
    // For Data at start.
    write_file(QStringLiteral("DNC.ini"),
               "[DUREravur]\nMultiInstance=1\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" +
                   QByteArray::number(port) + "\nCom1=" + mill.slave_path().toUtf8() +
                   "\nCom2=" + lathe.slave_path().toUtf8() + "\n[Mill]\nCommPort=1\n" + line +
                   "[Lathe]\nCommPort=2\nAutoServe=1\n" + line);
    QProcess *server = start({});
    QByteArray out;
    ASSERT_TRUE(wait_for_line(server, QStringLiteral("Lathe: Waiting For Data"), &out))
        << out.toStdString();

    // The plain machine and the served one alike; a remote client cannot
    // make the server replace its own configuration.
    struct Case {
        const char *machine;
        test::PtyPair *pty;
        const char *filename;
        const char *saved; // empty: refused
    };
    const Case cases[] = {
        {"Mill", &mill, "P5", "P5.NC"},
        {"Lathe", &lathe, "P6", "P6.NC"},
        {"Mill", &mill, "DNC.ini", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filename);
        const QString waiting = QStringLiteral("%1: Waiting For Data").arg(c.machine);
        // The number of waiting notes so far; the loop below waits for one more, the one this
        // receive command causes.
        const qsizetype waits = out.count((waiting + "\n").toUtf8());
        httplib::Client client("127.0.0.1", port);
        const std::string target =
            std::string("/?command=RECEIVE&machine=") + c.machine + "&filename=" + c.filename;
        std::string body;
        for (int attempt = 0; attempt < 50 && body.empty(); ++attempt) {
            if (auto reply = client.Get(target.c_str()); reply && reply->status == 200)
                body = reply->body;
            else
                QThread::msleep(100);
        }
        ASSERT_FALSE(body.empty());
        const QDeadlineTimer deadline(kTimeoutMs);
        while (out.count((waiting + "\n").toUtf8()) <= waits && !deadline.hasExpired()) {
            server->waitForReadyRead(100);
            out += server->readAllStandardOutput();
        }
        // An auto-serve machine's Clear starts its line once and the receive
        // again: the program goes out once the notes settle, so that no line
        // start discards it.
        for (QDeadlineTimer quiet(500); !quiet.hasExpired() && !deadline.hasExpired();) {
            if (server->waitForReadyRead(50)) {
                out += server->readAllStandardOutput();
                quiet.setRemainingTime(500);
            }
        }
        const QByteArray program = "%\nO5 (" + QByteArray(c.filename) + ")\nG1 X5.\n%\n";
        // 0x14 follows the program, as at the end of the other received programs in these tests.
        c.pty->send(program + "\x14");
        if (*c.saved) {
            ASSERT_TRUE(
                wait_for_line(server, QStringLiteral("%1: File Saved").arg(c.machine), &out))
                << out.toStdString();
            EXPECT_EQ(read_file(c.saved), program);
            // The log entry follows the note.
            const QByteArray entry = "/" + QByteArray(c.saved) + " ";
            const QDeadlineTimer logged(kTimeoutMs);
            while (!read_file(QStringLiteral("log.nc")).contains(entry) && !logged.hasExpired())
                QThread::msleep(10);
            EXPECT_TRUE(read_file(QStringLiteral("log.nc")).contains(entry));
        } else {
            // A receive named after the server's ini is refused, and the note names its full path
            // in the data folder.
            ASSERT_TRUE(wait_for_line(server,
                                      QStringLiteral("%1: File Not Saved: %2 is one of the "
                                                     "server's own files")
                                          .arg(c.machine, data_path(c.filename)),
                                      &out))
                << out.toStdString();
            // The ini still holds the server's own settings and not the received program.
            EXPECT_TRUE(read_file(QStringLiteral("DNC.ini")).startsWith("[DUREravur]"));
        }
        // Cleared so the next case's counting and line matching start from its own output.
        out.clear();
    }
    stop(server);
}

TEST_F(DncServerProcess, WebRemoteSendsAndReceivesTheFilesOfABinaryMachine)
{
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    test::PtyPair machine;
    const QByteArray ini =
        "[DUREravur]\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" + QByteArray::number(port) +
        "\nCom1=" + machine.slave_path().toUtf8() + "\n[Default]\nCommPort=1\nFileType=1\n";
    write_file(QStringLiteral("DNC.ini"), ini);
    QByteArray part(4096, Qt::Uninitialized);
    // Every byte value 0 to 255 appears, with no simple repeating order.
    for (qsizetype i = 0; i < part.size(); ++i)
        part[i] = char((i * 7 + i / 256) & 0xff); // every byte value, in no simple order
    write_file(QStringLiteral("part.bin"), part);
    QProcess *server = start_ready();

    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    // Retries like the text test, until the remote answers 200.
    const auto command = [&](const QString &text) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (auto reply = client.Get(text.toStdString()); reply && reply->status == 200)
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    QByteArray out;
    ASSERT_TRUE(command("/?command=SEND&filename=" + data_path(QStringLiteral("part.bin"))));
    // The machine must receive the file byte for byte, with nothing added or changed.
    EXPECT_TRUE(machine.read_exactly(part.size(), kTimeoutMs) == part);
    EXPECT_TRUE(
        wait_for_line(server, QStringLiteral("Default: Binary-Finished Sending 4096 Bytes"), &out))
        << out.toStdString();

    ASSERT_TRUE(command("/?command=RECEIVE&filename=" + data_path(QStringLiteral("back.bin"))));
    EXPECT_TRUE(wait_for_line(server, QStringLiteral("Default: Binary-Waiting For Data"), &out));
    // The same bytes come back from the machine and must be saved unchanged under back.bin.
    ASSERT_TRUE(machine.send(part));
    EXPECT_TRUE(wait_for_line(
        server, QStringLiteral("Default: Binary-Finished Receiving 4096 Bytes"), &out))
        << out.toStdString();
    EXPECT_TRUE(read_file(QStringLiteral("back.bin")) == part);
    stop(server);
}

} // namespace
} // namespace dnc
