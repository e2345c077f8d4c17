// A locked-down server as a real process: RemoteToken, AllowedFolders and
// RemoteBind in DNC.ini, web requests from a real HTTP client and machine
// requests over a pseudo-terminal, each case a request and the answer it
// must get. The data folder holds allowed/ (with O1000.NC, a subfolder and
// two symbolic links that point out of it) and outside/ (with secret.nc).
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

constexpr int kTimeoutMs = 10000;
const QByteArray kDc1 = "\x11";
const QByteArray kDc4 = "\x14";

class LockedDownServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && data.isValid() && pty.ok());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"));
        root = data.path() + '/';
        QDir(root).mkpath("allowed/sub");
        QDir(root).mkpath("outside");
        write(root + "allowed/O1000.NC", "%\nO1000\nG01 X1. Y2.\nM30\n%\n");
        write(root + "outside/secret.nc", "%\nO9999\n(SECRET)\nM30\n%\n");
        QFile::link(root + "outside", root + "allowed/link-out");
        QFile::link(root + "outside/secret.nc", root + "allowed/secret-link.nc");
        QFile::link(root + "outside/made-through-link.nc", root + "allowed/dangling.nc");

        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        write(root + "DNC.ini",
              "[DUREravur]\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" + QByteArray::number(port) +
                  "\nRemoteToken=s3cret\nRemoteBind=127.0.0.1\nAllowedFolders= " +
                  (root + "allowed").toUtf8() + " ; " + (root + "second").toUtf8() +
                  (allow_data_folder ? " ; " + data.path().toUtf8() : QByteArray()) +
                  "\nCom1=" + pty.slave_path().toUtf8() +
                  "\n[Mill]\nCommPort=1\nCommBaudRate=115200\nCommHandshake=0\nEOB=2\n"
                  "AutoServe=1\nWaitForSignal=1\nDefaultExt=NC\nDefaultDir=" +
                  (root + "allowed/").toUtf8() + "\nDefaultSaveDir=" +
                  (root + "allowed/").toUtf8() + "\n");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        server.setProcessEnvironment(env);
        server.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                     {"--headless", "--data-dir", data.path()});
        ASSERT_TRUE(server.waitForStarted(kTimeoutMs));
        ASSERT_TRUE(wait_for_output("Mill: Waiting for Server Command"));
        ASSERT_TRUE(wait_for_output("Web remote listening on 127.0.0.1 port"));
    }

    void TearDown() override
    {
        ::kill(pid_t(server.processId()), SIGTERM);
        if (!server.waitForFinished(kTimeoutMs))
            server.kill();
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Waits until the server's output (notes as "<machine>: <text>") holds
    // `text` once more than `seen_before` times.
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

    // The control's get request; the answer it receives after its start
    // signal.
    QByteArray machine_gets(const QByteArray &request)
    {
        const int starts = output.count("Waiting For Remote Start");
        pty.send("%\n" + request + "\n%\n" + kDc4);
        if (!wait_for_output("Waiting For Remote Start", starts))
            return "(no answer)";
        pty.send(kDc1);
        QByteArray answer;
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!answer.contains(kDc4) && !deadline.hasExpired())
            answer += pty.read_for(50);
        wait_for_output("Waiting for Server Command", output.count("Waiting for Server Command"));
        return answer;
    }

    // The control's save request followed by a program; the server's note
    // about it ("File Saved", or "File Not Saved: ..." up to the line end).
    QByteArray machine_saves(const QByteArray &request)
    {
        const int waits = output.count("Waiting to Receive File");
        pty.send("%\n" + request + "\n%\n" + kDc4);
        if (!wait_for_output("Waiting to Receive File", waits))
            return "(no answer)";
        const int saved = output.count("Mill: File Saved");
        const int not_saved = output.count("Mill: File Not Saved");
        const int waiting = output.count("Waiting for Server Command");
        pty.send("%\nO2000\nG01 X5.\nM30\n%\n" + kDc4);
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!deadline.hasExpired()) {
            output += server.readAllStandardOutput();
            // Saved: the server waits for the next command again.
            if (output.count("Mill: File Saved") > saved &&
                wait_for_output("Waiting for Server Command", waiting))
                return "File Saved";
            if (output.count("Mill: File Not Saved") > not_saved) {
                const qsizetype at = output.lastIndexOf("Mill: File Not Saved") + 6;
                return output.mid(at, output.indexOf('\n', at) - at);
            }
            server.waitForReadyRead(50);
        }
        return "(no note)";
    }

    // The data folder itself is one of the allowed folders.
    bool allow_data_folder = false;
    QTemporaryDir runtime;
    QTemporaryDir data;
    test::PtyPair pty;
    QString root;
    int port = 0;
    QProcess server;
    QByteArray output;
};

TEST_F(LockedDownServer, WebRequestsCarryTheTokenAndStayInsideTheAllowedFolders)
{
    const std::string allowed = (root + "allowed").toStdString();
    const std::string outside = (root + "outside").toStdString();
    const struct Case {
        std::string target;  // "{token}" stands for "&token=s3cret"
        std::string bearer;  // Authorization: Bearer, when not empty
        int status;          // 0: no answer at all (connection refused)
        std::string contains;
        const char *host = "127.0.0.1";
    } cases[] = {
        {"/?command=status", "", 403, "access token"},
        {"/?command=status&token=wrong", "", 403, "access token"},
        {"/?command=status&token=s3cre", "", 403, "access token"},
        {"/?command=status", "wrong", 403, "access token"},
        {"/api/machines", "", 403, "access token"},
        {"/?command=status{token}", "", 200, "Status=Waiting for Server Command"},
        {"/?command=status", "s3cret", 200, "Status=Waiting for Server Command"},
        {"/?token=s3cret", "", 200, "Status=Connected"},
        {"/api/machines", "s3cret", 200, "\"name\":\"Mill\""},
        // The page holds no data; it asks for the token.
        {"/dashboard", "", 200, "<!DOCTYPE html>"},
        // Files.
        {"/?command=viewfile&filename=O1000{token}", "", 200, "G01 X1. Y2."},
        {"/?command=viewfile&filename=" + outside + "/secret.nc{token}", "", 403, "secret.nc"},
        {"/?command=viewfile&filename=" + allowed + "/../outside/secret.nc{token}", "", 403, ""},
        {"/?command=viewfile&filename=" + allowed + "/secret-link.nc{token}", "", 403, ""},
        {"/?command=viewfile&filename=" + allowed + "/link-out/secret.nc{token}", "", 403, ""},
        {"/?command=viewfile&filename=%2Fetc%2Fpasswd{token}", "", 403, "/etc/passwd"},
        {"/?command=send&filename=" + outside + "/secret.nc{token}", "", 403, ""},
        {"/?command=receive&filename=" + outside + "/new.nc{token}", "", 403, ""},
        {"/?command=receive&filename=" + allowed + "/dangling.nc{token}", "", 403, ""},
        // Folders: home is the allowed read folder; a link out of it and
        // ".." are refused; up from it is the list of allowed folders.
        {"/?command=homefolder{token}", "", 200, "Path=" + allowed + "/\r\n"},
        {"/?command=downlevel&downfolder=link-out{token}", "", 403, ""},
        {"/?command=downlevel&downfolder=..%2Foutside{token}", "", 403, ""},
        {"/?command=downlevel&downfolder=sub{token}", "", 200, "Path=" + allowed + "/sub/\r\n"},
        {"/?command=uplevel{token}", "", 200, "Path=" + allowed + "/\r\n"},
        {"/?command=uplevel{token}", "", 200, "Path=\\\r\nFolder0=" + allowed + "/\r\n"},
        {"/?command=uplevel{token}", "", 200, "Path=\\\r\n"},
        {"/?command=downlevel&downfolder=%2Fetc{token}", "", 403, ""},
        // The server listens on 127.0.0.1 only.
        {"/?command=status{token}", "", 0, "", "127.0.0.2"},
    };
    for (const Case &c : cases) {
        std::string target = c.target;
        if (const size_t at = target.find("{token}"); at != std::string::npos)
            target.replace(at, 7, target.find('?') == std::string::npos ? "?token=s3cret"
                                                                         : "&token=s3cret");
        httplib::Client client(c.host, port);
        client.set_connection_timeout(2);
        httplib::Headers headers;
        if (!c.bearer.empty())
            headers.emplace("Authorization", "Bearer " + c.bearer);
        const httplib::Result reply = client.Get(target.c_str(), headers);
        if (c.status == 0) {
            EXPECT_FALSE(reply) << c.host << target;
            continue;
        }
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, c.status) << target << "\n" << reply->body;
        EXPECT_NE(reply->body.find(c.contains), std::string::npos) << target << "\n" << reply->body;
        EXPECT_EQ(reply->body.find("SECRET"), std::string::npos) << target;
    }
    // The wrong tokens are in the server's output, once for the address.
    EXPECT_TRUE(wait_for_output("Web remote: wrong access token from 127.0.0.1\n"));
}

TEST_F(LockedDownServer, MachineRequestsStayInsideTheAllowedFolders)
{
    const QByteArray allowed = (root + "allowed").toUtf8();
    const QByteArray outside = (root + "outside").toUtf8();
    const struct {
        QByteArray request;
        QByteArray answer; // in what the control receives
    } gets[] = {
        {"(G*O1000)", "G01 X1. Y2."},
        {"(G*" + outside + "/secret.nc)", "(PATH NOT FOUND)"},
        {"(G*" + allowed + "/../outside/secret.nc)", "(PATH NOT FOUND)"},
        {"(G*" + allowed + "/secret-link.nc)", "(PATH NOT FOUND)"},
        {"(G*" + allowed + "/link-out/secret.nc)", "(PATH NOT FOUND)"},
        {"(G*/etc/passwd)", "(PATH NOT FOUND)"},
        {"(G*" + allowed + "/missing.nc)", "(FILE NOT FOUND)"},
    };
    for (const auto &c : gets) {
        const QByteArray answer = machine_gets(c.request);
        EXPECT_TRUE(answer.contains(c.answer)) << c.request.constData() << "\n" << answer.constData();
        EXPECT_FALSE(answer.contains("SECRET")) << c.request.constData();
    }
    // A wildcard name and the program list look at every file of the
    // folder: the link out of it is left out.
    const QByteArray every = machine_gets("(G*" + allowed + "/*)");
    EXPECT_TRUE(every.contains("G01 X1. Y2.")) << every.constData();
    EXPECT_FALSE(every.contains("SECRET")) << every.constData();
    const QByteArray list = machine_gets("(D*)");
    EXPECT_TRUE(list.contains("(O1000.NC ")) << list.constData();
    EXPECT_FALSE(list.contains("secret")) << list.constData();

    // Saves: one inside, one outside. (A program the server would not save
    // stays in its editor for the operator; the folder rule itself, links
    // and all, is the same function for saving as for reading, see the
    // config suite.)
    EXPECT_EQ(machine_saves("(S*NEW1)"), "File Saved");
    EXPECT_TRUE(QFileInfo::exists(root + "allowed/NEW1.NC"));
    EXPECT_EQ(machine_saves("(S*" + outside + "/new.nc)"),
              "File Not Saved: " + outside + "/new.nc: not in the allowed folders");
    EXPECT_FALSE(QFileInfo::exists(root + "outside/new.nc"));
}

class DataFolderAllowed : public LockedDownServer
{
protected:
    DataFolderAllowed() { allow_data_folder = true; }
};

// The server's own files lie in an allowed folder (the data folder), and
// still never go out: DNC.ini holds the access token. A machine's get
// request and the web remote's view and send answer as for a missing file;
// the log request still sends the saved-files log.
TEST_F(DataFolderAllowed, TheServersOwnFilesNeverGoOut)
{
    QDir(root).mkpath("recovered");
    write(root + "DNCUtilities.ini", "[Utilities]\nRemoteToken=s3cret\n");
    write(root + "DNC.ini.lock", "s3cret");
    write(root + "recovered/P1-20240101-120000.nc", "%\n(s3cret)\n%\n");
    write(root + "log.nc", "%\nO0099\n(" + (root + "allowed/O1000.NC").toUtf8() + " 42)\nM30\n%\n");

    const QByteArray data_folder = root.toUtf8();
    const QByteArray backslashed = QString(root).replace('/', '\\').toUtf8();
    const struct {
        QByteArray request;
        QByteArray answer; // in what the control receives
    } gets[] = {
        {"(G*" + data_folder + "DNC.ini)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "dnc.INI)", "(FILE NOT FOUND)"},
        {"(G*" + backslashed + "DNC.ini)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "allowed/../DNC.ini)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "DNC.ini.lock)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "DNCUtilities.ini)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "log.nc)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "notfound.nc)", "(FILE NOT FOUND)"},
        {"(G*" + data_folder + "recovered/P1-20240101-120000.nc)", "(FILE NOT FOUND)"},
        {"(L*)", "allowed/O1000.NC 42"},
        {"(G*O1000)", "G01 X1. Y2."},
    };
    for (const auto &c : gets) {
        const QByteArray answer = machine_gets(c.request);
        EXPECT_TRUE(answer.contains(c.answer)) << c.request.constData() << "\n"
                                               << answer.constData();
        EXPECT_FALSE(answer.contains("s3cret")) << c.request.constData();
    }
    EXPECT_TRUE(wait_for_output("Mill: File Not Sent: " + data_folder +
                                "DNC.ini is one of the server's own files"));

    const std::string ini = (root + "DNC.ini").toStdString();
    httplib::Client client("127.0.0.1", port);
    const httplib::Result view =
        client.Get(("/?command=viewfile&filename=" + ini + "&token=s3cret").c_str());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->body, "File not found");
    const httplib::Result send =
        client.Get(("/?command=send&filename=" + ini + "&token=s3cret").c_str());
    ASSERT_TRUE(send);
    EXPECT_EQ(send->status, 200);
    EXPECT_TRUE(wait_for_output("Mill: File not found:" + QByteArray::fromStdString(ini)));
}

} // namespace
} // namespace dnc
