// The headless server as a process, serving two machines over
// pseudo-terminals: it opens every machine's port, an auto-serve machine
// waits for its control's requests and answers them until the server is
// stopped.
#include "dnc-sim/child_process.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

constexpr int kTimeoutMs = 10000;

class HeadlessServer
{
public:
    explicit HeadlessServer(const QString &data_folder)
    {
        process_.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                       {"--headless", "--data-dir", data_folder},
                       {"XDG_RUNTIME_DIR=" + runtime_.path()});
    }

    // Waits for a line of standard output (a note is "<machine>: <text>").
    bool wait_for_line(const QString &line) { return wait_for_count(line, 1); }
    int count(const QString &line) const { return int(output().count(line + "\n")); }
    bool wait_for_count(const QString &line, int n)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (count(line) < n) {
            if (deadline.hasExpired() || !process_.running())
                return false;
            process_.read_some(10);
        }
        return true;
    }
    int stop()
    {
        process_.signal(SIGTERM);
        process_.wait_finished(kTimeoutMs);
        return process_.exit_code();
    }
    QString output() const { return QString::fromUtf8(process_.output()); }

private:
    QTemporaryDir runtime_;
    dncsim::ChildProcess process_;
};

QByteArray read_until_dc4(PtyPair &pty)
{
    QByteArray got;
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!got.contains('\x14') && !deadline.hasExpired())
        got += pty.read_for(10);
    return got;
}

TEST(RequestHeadless, ServesEveryAutoServeMachineUntilStopped)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair mill;
    PtyPair lathe;
    const QString folder = data.path() + "/";
    QDir(folder).mkdir("progs");
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    QFile file(folder + "progs/O1000.NC");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(program);
    file.close();
    const QByteArray line = "CommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
                            "CommStopBits=1\nCommHandshake=0\nEOB=2\n";
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
              "\nCom2=" + lathe.slave_path().toUtf8() + "\n[Mill]\nCommPort=1\n" + line +
              "AutoServe=1\nDefaultExt=NC\nDefaultDir=" + folder.toUtf8() +
              "progs/\nDefaultSaveDir=" + folder.toUtf8() + "progs/\n[Lathe]\nCommPort=2\n" + line);
    ini.close();

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting for Server Command"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_line("Lathe: COM2 Ready")) << server.output().toStdString();

    // A get request, answered at the control's DC1.
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting For Remote Start"));
    const int waiting = server.count("Mill: Waiting for Server Command");
    mill.send("\x11");
    EXPECT_EQ(read_until_dc4(mill), program + "\x14");
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", waiting + 1));

    // A save request and the program that follows.
    mill.send("%\n(S*P2)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting to Receive File"));
    mill.send("%\nO2\nG1\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: File Saved")) << server.output().toStdString();
    QFile saved(folder + "progs/P2.NC");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("%\nO2\nG1\n%\n"));

    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.output().endsWith("Server stopped\n")) << server.output().toStdString();
}

TEST(RequestHeadless, AProgramComingInWhenTheServerStopsIsKept)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair mill;
    const QString folder = data.path() + "/";
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
              "\n[Mill]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
              "CommStopBits=1\nCommHandshake=0\nEOB=2\nAutoServe=1\nDefaultExt=NC\n"
              "DefaultSaveDir=" +
              folder.toUtf8() + "\n");
    ini.close();

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting For Data")) << server.output().toStdString();
    mill.send("%\n(S*P8)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting to Receive File"));
    mill.send("%\nO8\n");
    ASSERT_TRUE(server.wait_for_line("Mill: Receiving File P8.NC"));
    mill.send("G1 X8.\nG1 X9");
    QThread::msleep(200);
    EXPECT_EQ(server.stop(), 0);

    const QStringList kept = QDir(folder + "recovered").entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1) << server.output().toStdString();
    EXPECT_TRUE(kept.first().startsWith("P8-")) << kept.first().toStdString();
    QFile file(folder + "recovered/" + kept.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "%\nO8\nG1 X8.\nG1 X9\n");
    EXPECT_TRUE(server.output().contains("Mill: Program Kept in " + folder + "recovered/" +
                                         kept.first() + "\n"))
        << server.output().toStdString();
    EXPECT_FALSE(QFile::exists(folder + "P8.NC"));
}

TEST(RequestHeadless, TheDemoConfigurationAnswersItsControl)
{
    // The demo's data folder as scripts/demo.sh sets it up: its machine on
    // a pseudo-terminal, its folders pointing at the copy.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair control;
    const QString folder = data.path() + "/";
    const QDir demo(DNC_DEMO_DATA);
    for (const QString &name : demo.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demo.filePath(name), folder + name)) << name.toStdString();
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    text.replace("[DUREravur]\n", "[DUREravur]\nCom1=" + control.slave_path().toUtf8() + "\n");
    text.replace("[Mill 1]\n", "[Mill 1]\nDefaultDir=" + folder.toUtf8() +
                                   "\nDefaultSaveDir=" + folder.toUtf8() + "\n");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    QFile program(folder + "O1000.nc");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));

    HeadlessServer server(folder);
    // The port opens first, then receiving starts (and says so).
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting For Data")) << server.output().toStdString();
    // The demo's control: a request tape ending in a second "%" and DC4,
    // the DC4 a moment after the rest, then its start signal.
    control.send("%\n(G*O1000)\n%\n");
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting For Remote Start"))
        << server.output().toStdString();
    control.send("\x14");
    QThread::msleep(200);
    control.send("\x11");
    EXPECT_EQ(read_until_dc4(control), program.readAll() + "\x14");
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
} // namespace dnc::test
