// A machine behind a real device server: ser2net bridges a TCP port
// (Telnet with COM-port control) to a pseudo-terminal on which dnc-sim
// plays the control, and the headless server reaches the machine as
// "rfc2217://127.0.0.1:<port>". The server sets the port from the machine's
// settings, answers the control's request byte for byte, notices when the
// connection is lost and is connected again without a restart.
#include "dnc-sim/child_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

namespace dnc
{
namespace
{

constexpr int kTimeoutMs = 15000;
const QByteArray kProgram = "%\nO1000\nG01 X1. Y2.\nM30\n%\n";

class DeviceServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ser2net = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"});
        if (ser2net.isEmpty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"));
        folder = data.path() + '/';
        line = folder + "ttyMILL";
        QDir(folder).mkdir("progs");
        QFile file(folder + "progs/O1000.NC");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kProgram);
    }

    static int free_port()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }

    // dnc-sim as the control on the pty behind `line`: on its cue (SIGUSR1,
    // once the server is ready) it asks for O1000, gives its start signal
    // and records what it receives.
    void start_control(dncsim::ChildProcess &control, const QString &output)
    {
        ASSERT_TRUE(control.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/tools/dnc-sim/dnc-sim",
                                  {"--link", line, "--baud", "19200", "--output", output,
                                   "--timeout", "60", "--wait-cue", "--send-text",
                                   "%\\n(G*O1000)\\n%\\n\\x14", "--sleep", "500", "--dc1"}));
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!QFileInfo::exists(line) && !deadline.hasExpired())
            control.read_some(10);
    }

    bool wait_for(dncsim::ChildProcess &process, const QByteArray &text, int count = 1)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (process.output().count(text) < count) {
            if (deadline.hasExpired() || !process.running())
                return false;
            process.read_some(10);
        }
        return true;
    }

    bool line_speed_becomes(speed_t speed)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        for (;;) {
            const int fd =
                ::open(QFile::encodeName(line).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            termios settings{};
            const bool set = fd >= 0 && ::tcgetattr(fd, &settings) == 0 &&
                             ::cfgetospeed(&settings) == speed;
            if (fd >= 0)
                ::close(fd);
            if (set)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir data;
    QTemporaryDir runtime;
    QString ser2net;
    QString folder;
    QString line;
};

TEST_F(DeviceServerTest, RequestAnsweredThroughSer2netAndTheConnectionComesBack)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nCom1=rfc2217://127.0.0.1:" + QByteArray::number(port) +
              "\n[Mill]\nCommPort=1\nCommBaudRate=19200\nCommStopBits=2\nCommHandshake=0\n"
              "EOB=2\nAutoServe=1\nWaitForSignal=1\nDefaultExt=NC\nDefaultDir=" +
              folder.toUtf8() + "progs/\nDefaultSaveDir=" + folder.toUtf8() + "progs/\n");
    ini.close();

    dncsim::ChildProcess control;
    start_control(control, folder + "first.nc");
    ASSERT_TRUE(QFileInfo::exists(line));

    // ser2net opens the machine's line (at 9600 baud) when a client
    // connects; the client sets it.
    dncsim::ChildProcess device_server;
    ASSERT_TRUE(device_server.start(
        ser2net, {"-n", "-u", "-P", folder + "ser2net.pid", "-Y", "connection: &mill", "-Y",
                  QStringLiteral("  accepter: telnet(rfc2217),tcp,127.0.0.1,%1").arg(port), "-Y",
                  QStringLiteral("  connector: serialdev,%1,9600n81,local").arg(line)}));

    dncsim::ChildProcess server;
    ASSERT_TRUE(server.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                             {"--headless", "--data-dir", folder},
                             {"XDG_RUNTIME_DIR=" + runtime.path()}));
    // ser2net may take a moment to listen: the server keeps trying.
    ASSERT_TRUE(wait_for(server, "Mill: Waiting for Server Command"))
        << server.output().constData() << server.errors().constData();

    // The settings the server sent are on the machine's line.
    const int fd = ::open(QFile::encodeName(line).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&settings), speed_t(B19200));
    EXPECT_TRUE(settings.c_cflag & CSTOPB) << "two stop bits";
    EXPECT_FALSE(settings.c_cflag & CRTSCTS);

    // The control's request, answered byte for byte.
    control.signal(SIGUSR1);
    control.wait_finished(kTimeoutMs);
    EXPECT_EQ(read(folder + "first.nc"), kProgram + "\x14") << control.output().constData();

    // The control is gone, so ser2net drops the connection: the server
    // notices and says so, then connects again once the line is back.
    ASSERT_TRUE(wait_for(server, "Mill: COM1 Not Connected")) << server.output().constData();
    dncsim::ChildProcess second;
    start_control(second, folder + "second.nc");
    ASSERT_TRUE(wait_for(server, "Mill: COM1 is connected again"))
        << server.output().constData() << server.errors().constData();
    // The control speaks once ser2net has set the line as the server asked:
    // setting it may drop what waits in the line.
    EXPECT_TRUE(line_speed_becomes(B19200)) << "the line's speed was not set again";
    second.signal(SIGUSR1);
    second.wait_finished(kTimeoutMs);
    EXPECT_EQ(read(folder + "second.nc"), kProgram + "\x14") << second.output().constData();

    server.signal(SIGTERM);
    server.wait_finished(kTimeoutMs);
    device_server.signal(SIGTERM);
    device_server.wait_finished(kTimeoutMs);
}

} // namespace
} // namespace dnc
