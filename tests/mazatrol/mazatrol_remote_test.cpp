// The headless server as a process, driven by the web remote: SEND and
// RECEIVE on a Mazatrol machine start the block exchange with the file the
// remote names (resolved in the machine's folders as for NC files), and
// the test plays the control on a pseudo-terminal.
#include "dnc-sim/child_process.h"
#include "mazatrol/mazatrol_test_data.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>

namespace dnc
{
namespace
{

// Limit for every wait on the server's output and for its shutdown.
constexpr int kTimeoutMs = 10000;

// Runs the built server headless on the given data folder, with a temporary runtime folder of its
// own. runtime_ is declared before process_, so it exists before the server starts and is removed
// only after the process member is destroyed.
class HeadlessServer
{
public:
    explicit HeadlessServer(const QString &data_folder)
    {
        process_.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                       {"--headless", "--data-dir", data_folder},
                       {"XDG_RUNTIME_DIR=" + runtime_.path()});
    }
    // The server is asked to stop with SIGTERM and given up to kTimeoutMs to exit.
    ~HeadlessServer()
    {
        process_.signal(SIGTERM);
        process_.wait_finished(kTimeoutMs);
    }

    // Waits for a line of standard output ("<machine>: <note>").
    bool wait_for_line(const QString &line)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        // Reads output in 10 ms steps until the whole line, newline included, has appeared, so a
        // partly written line never matches. It fails on timeout or when the server exits.
        while (!output().contains(line + "\n")) {
            if (deadline.hasExpired() || !process_.running())
                return false;
            process_.read_some(10);
        }
        return true;
    }
    QString output() const { return QString::fromUtf8(process_.output()); }

private:
    QTemporaryDir runtime_;
    dncsim::ChildProcess process_;
};

int free_port()
{
    // Listening on port 0 lets the system pick a free port, which is released when probe goes out
    // of scope; 0 means listening failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

std::string remote_get(int port, const std::string &query)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    // The server may not be listening yet, so up to 50 attempts are made 100 ms apart. An empty
    // string means no attempt got a 200 reply.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (auto reply = client.Get("/?" + query); reply && reply->status == 200)
            return reply->body;
        QThread::msleep(100);
    }
    return {};
}

TEST(MazatrolRemote, SendAndReceiveStartTheExchangeWithTheNamedFile)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    test::PtyPair control;
    const QString folder = data.path() + "/";
    const QList<QByteArray> program = test::two_block_program();
    const QByteArray file = test::norvex_file(program);
    {
        QFile part(folder + "PART1.MZT");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(file);
    }
    const int port = free_port();
    ASSERT_GT(port, 0);
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The configuration enables the remote on the chosen port and puts Com1 on the
    // pseudo-terminal. It also sets up a "Mazak" machine on that port, with default extension MZT
    // and the temporary folder as its save folder.
    ini.write("[DUREravur]\nMultiInstance=1\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" +
              QByteArray::number(port) + "\nCom1=" + control.slave_path().toUtf8() +
              "\n[Mazak]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
              "CommStopBits=1\nCommHandshake=1\nFileType=2\nDefaultExt=MZT\nDefaultSaveDir=" +
              folder.toUtf8() + "\n");
    ini.close();

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-COM1 Ready"))
        << server.output().toStdString();

    // SEND of a bare name: the machine's save folder and extension.
    EXPECT_NE(remote_get(port, "command=send&filename=PART1").find("Mode=0"), std::string::npos);
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-Waiting For Remote Start"))
        << server.output().toStdString();
    // Each "p4" gets "p08" and the next framed block: 3 + 133 bytes.
    for (const QByteArray &data : program) {
        ASSERT_TRUE(control.send("p4\x04"));
        EXPECT_EQ(control.read_exactly(3 + 133, 5000), "p08" + make_frame(data));
    }
    // A "p4" after the last block ends the send.
    ASSERT_TRUE(control.send("p4\x04"));
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-Finished Sending"))
        << server.output().toStdString();

    // RECEIVE into a new file: the control's blocks, stored as they came.
    remote_get(port, "command=receive&filename=BACK");
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-Waiting For Data"))
        << server.output().toStdString();
    for (const QByteArray &data : program) {
        // The control sends each block with its "p08" lead-in; each one gets "p08" and EOT back.
        ASSERT_TRUE(control.send("p08" + make_frame(data)));
        EXPECT_EQ(control.read_exactly(4, 5000), "p08\x04");
    }
    ASSERT_TRUE(control.send("pA\x04"));
    EXPECT_EQ(control.read_exactly(4, 5000), "p08\x04");
    ASSERT_TRUE(control.send("pA\x04"));
    // The second "pA" gets two replies, 8 bytes in all, before the server finishes receiving.
    EXPECT_EQ(control.read_exactly(8, 5000), "p08\x04p08\x04");
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-Finished Receiving"))
        << server.output().toStdString();
    QFile back(folder + "BACK.MZT");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // The stored file equals the sent one: frames only, with the "p08" lead-ins dropped.
    EXPECT_EQ(back.readAll(), file);

    // The remote cannot make a control's program replace the server's own
    // files.
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray configuration = ini.readAll();
    ini.close();
    // A receive aimed at the server's configuration file is refused with a note, and the file's
    // bytes stay as they were.
    remote_get(port, "command=receive&filename=DNC.ini");
    ASSERT_TRUE(server.wait_for_line("Mazak: Mazatrol-File Not Saved " + folder +
                                     "DNC.ini is one of the server's own files"))
        << server.output().toStdString();
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), configuration);
}

} // namespace
} // namespace dnc
