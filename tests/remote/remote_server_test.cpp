// The web remote end to end: a real HTTP client (or a raw TCP socket for
// malformed and slow requests) against the running server on 127.0.0.1.
#include "remote/remote_server.h"

#include "raw_client.h"
#include "remote_test_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;
using test::RawClient;
using test::run_event_loop_for;
using test::while_event_loop_runs;

// Mill is the only record, though two machine names are known. Its save and read directories are
// the temp folder with a trailing slash. host records each UI-thread action in host.log and each
// operator message in host.messages. Tests set host fields before calling start.
class RemoteServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host.command_active = false;
        RemoteMachineView mill = test::test_machine();
        mill.default_save_directory = dir.path() + '/';
        mill.default_read_directory = dir.path() + '/';
        host.state.machine_names = {"Mill", "Lathe"};
        host.state.records = {mill};
        host.state.file_list_folder = QDir::tempPath();
        server = std::make_unique<RemoteServer>(host);
        server->set_bind_address("127.0.0.1");
        // Roots are fixed to "/" and "/media/usb/"; the other two environment members stay empty.
        server->set_environment({[] { return QStringList{"/", "/media/usb/"}; }, {}, {}});
    }
    // Port 0 lets the system pick a free port, which port() then reports.
    void start(const HttpLimits &limits = {})
    {
        server->set_limits(limits);
        ASSERT_TRUE(server->start("127.0.0.1", 0));
        ASSERT_GT(server->port(), 0);
    }

    // GET `target` with a real HTTP client while the UI loop runs.
    httplib::Result get(const std::string &target)
    {
        // The client waits inside while_event_loop_runs so the UI event loop keeps turning
        // meanwhile. The server does its work for the UI thread through that loop.
        return while_event_loop_runs([&] {
            httplib::Client client("127.0.0.1", server->port());
            client.set_read_timeout(10s);
            return client.Get(target.c_str());
        });
    }
    // Records a failure and returns an empty text when no reply came; any status other than 200
    // also fails the test.
    QString body(const std::string &target)
    {
        httplib::Result r = get(target);
        EXPECT_TRUE(r) << target;
        if (!r)
            return {};
        EXPECT_EQ(r->status, 200) << target;
        return QString::fromStdString(r->body);
    }
    // The QFile closes when it goes out of scope at return, which writes the bytes before the file
    // is read.
    QString write_file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    test::TestRemoteHost host;
    std::unique_ptr<RemoteServer> server;
};

TEST_F(RemoteServerTest, RequestWithoutParametersIsConnected)
{
    start();
    httplib::Result r = get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    // Without parameters the reply is the status document: status "Connected", mask "*" and an
    // empty CurrentFilename.
    EXPECT_EQ(r->body, "[DUREravur]\r\nDefaultExt=.nc\r\nMask=*\r\nMode=0\r\nStatus=Connected\r\n"
                       "Version=2\r\nCurrentFilename=\r\n");
    // Any path is the same server.
    EXPECT_EQ(body("/some/page.html"), QString::fromStdString(r->body));
}

TEST_F(RemoteServerTest, CommandsIgnoreLetterCaseAndUnknownOnesEchoUpperCase)
{
    start();
    EXPECT_EQ(body("/?command=notify"), body("/?command=NOTIFY"));
    EXPECT_EQ(body("/?command=notify"), "[DUREravur]\r\nMode=0\r\nStatus=COM1 Ready");
    EXPECT_EQ(body("/?command=foo"), "FOO");
    // Mixed case in both the parameter name and its value still selects STATUS; the path "/x"
    // plays no part.
    EXPECT_EQ(body("/x?Command=StAtUs&filename=a").left(12), "[DUREravur]\r");
    // Parameters from a form body.
    const httplib::Result r = while_event_loop_runs([&] {
        httplib::Client client("127.0.0.1", server->port());
        // Parameters in an urlencoded POST body are read like those in the query string.
        return client.Post("/", "command=foo&machine=Mill", "application/x-www-form-urlencoded");
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "FOO");
}

TEST_F(RemoteServerTest, AtMost151FilesAreListed)
{
    for (int i = 0; i < 200; ++i)
        write_file(QStringLiteral("P%1.nc").arg(i, 3, 10, QChar('0')), "%\n");
    start();
    const QString text = body("/?command=homefolder");
    EXPECT_TRUE(text.contains("\r\nFile0=P000.nc;(2) "));
    EXPECT_TRUE(text.contains("\r\nFile150=P150.nc;(2) "));
    EXPECT_FALSE(text.contains("File151="));
    // File0 to File150 make 151 entries; P151 and later are left out.
    EXPECT_TRUE(text.endsWith("\r\nFileCount=151\r\n"));
}

TEST_F(RemoteServerTest, FilesUpTo50000BytesAreShownWhole)
{
    // 50000 bytes of 'X' with '\n' at indexes 99, 199, …, 49999, so the last byte ends a line.
    QByteArray exact(50000, 'X');
    for (int i = 99; i < exact.size(); i += 100)
        exact[i] = '\n';
    write_file("exact.nc", exact);
    // over.nc is one byte longer, ending in 'Y', and is asked for with its extension.
    write_file("over.nc", exact + "Y");
    start();

    // %1 is filled with each file's name below; each LF in the file is shown as CRLF.
    const QString head = "Status:COM1 Ready<br>\r\n" + dir.filePath("%1") + "\r\n";
    QString shown = QString(exact).replace("\n", "\r\n");
    EXPECT_EQ(body("/?command=viewfile&filename=exact"), head.arg("exact.nc") + shown);
    shown.chop(2); // the 50000th byte ends a line; the text is shown as it is cut
    // After the cut text come a blank line and the note "File over 50000 Chars".
    EXPECT_EQ(body("/?command=viewfile&filename=over.nc"),
              head.arg("over.nc") + shown + "\r\n\r\nFile over 50000 Chars");
    EXPECT_EQ(body("/?command=viewfile&filename=missing"), "File not found");
}

TEST_F(RemoteServerTest, AFileWrittenAtFivePastNoonReads1205PM)
{
    const QString path = write_file("noon.nc", "%\n");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime noon(QDate(2024, 7, 4), QTime(12, 5));
    // The modification time is set to 12:05 on 4 July 2024 and must list as "7/4/24;12:05PM".
    ASSERT_TRUE(f.setFileTime(noon, QFileDevice::FileModificationTime));
    f.close();
    start();
    EXPECT_TRUE(body("/?command=homefolder").contains("\r\nFile0=noon.nc;(2) 7/4/24;12:05PM\r\n"));
}

TEST_F(RemoteServerTest, SendWhileSendingGetsTheBusyReplyAndChangesNothing)
{
    host.state.records[0].sending = true;
    host.state.records[0].nc_filename = "/cnc/O7.nc";
    write_file("O1000.nc", "%\n");
    start();
    EXPECT_EQ(body("/?command=SEND&filename=O1000"),
              "Status: Sending in progress<br>File:/cnc/O7.nc</td>");
    // Gives the command timer time to run anything queued; nothing may appear in the log, and no
    // command may be active.
    run_event_loop_for(50);
    EXPECT_TRUE(host.log.isEmpty()) << host.log.join(", ").toStdString();
    EXPECT_FALSE(host.command_active);
}

TEST_F(RemoteServerTest, SendWithABareNameTakesSaveFolderAndExtension)
{
    const QString path = write_file("O1000.nc", "%\n");
    start();
    EXPECT_EQ(body("/?command=send&filename=O1000"), "[DUREravur]\r\nMode=0\r\nStatus=COM1 Ready");
    // Nothing happens on the connection thread; the command timer does it.
    EXPECT_TRUE(host.log.isEmpty());
    run_event_loop_for(50);
    // The timer sets the file name, loads the file and sends, all for machine 0, and leaves the
    // remote command active.
    EXPECT_EQ(host.log, (QStringList{"filename 0 " + path, "load 0 " + path, "send 0"}));
    EXPECT_TRUE(host.command_active);
}

TEST_F(RemoteServerTest, CommandTimerActions)
{
    write_file("O1.nc", "%\n");
    const QString received = dir.filePath("R5.nc");
    const struct {
        std::string target;
        QStringList log;
        bool active_after;
    } cases[] = {
        // A name an earlier RECEIVE left goes first.
        {"/?command=reset", {"ready 0", "filename 0 ", "change", "clear 0", "display 0 "}, false},
        {"/?command=receive&filename=R5",
         {"filename 0 " + received, "clear 0", "receive 0", "display 0 " + received},
         true},
        // A status poll right after a SEND does not cancel it.
        {"/?command=send&filename=O1",
         {"filename 0 " + dir.filePath("O1.nc"), "load 0 " + dir.filePath("O1.nc"), "send 0"},
         true},
        {"/?command=send&filename=O2", {"note 0 File not found:" + dir.filePath("O2.nc")}, false},
    };
    // Each case clears the log and the active flag, sends its command and then a status poll on
    // the same client. It then runs the loop for 50 ms and compares the log in order.
    start();
    for (const auto &c : cases) {
        host.log.clear();
        host.command_active = false;
        while_event_loop_runs([&] {
            httplib::Client client("127.0.0.1", server->port());
            client.Get(c.target.c_str());
            return client.Get("/?command=status&filename=x");
        });
        run_event_loop_for(50);
        EXPECT_EQ(host.log, c.log) << c.target;
        EXPECT_EQ(host.command_active, c.active_after) << c.target;
    }

    // A file that cannot be loaded leaves no remote command active.
    host.load_succeeds = false;
    host.log.clear();
    body("/?command=send&filename=O1");
    run_event_loop_for(50);
    EXPECT_EQ(host.log.last(), "load 0 " + dir.filePath("O1.nc"));
    EXPECT_FALSE(host.command_active);

    // Binary machines send the file without the editor.
    host.state.records[0].file_type = 1;
    host.log.clear();
    body("/?command=send&filename=O1");
    run_event_loop_for(50);
    EXPECT_EQ(host.log, (QStringList{"filename 0 " + dir.filePath("O1.nc"), "binary 0"}));
}

TEST_F(RemoteServerTest, NamingAnotherMachineChangesItBeforeTheCommandRuns)
{
    host.state.multi_machine = true;
    RemoteMachineView lathe = test::test_machine("Lathe idle");
    lathe.default_save_directory = dir.path();
    host.state.records.push_back(lathe);
    const QString path = write_file("O1.nc", "%\n");
    start();
    // The lower-case "lathe" matches Lathe, and the reply already carries Lathe's status. The log
    // shows the selection and the change before the send steps for machine 1.
    EXPECT_TRUE(body("/?command=send&machine=lathe&filename=O1").endsWith("Status=Lathe idle"));
    run_event_loop_for(50);
    EXPECT_EQ(host.log, (QStringList{"select 1", "change", "filename 1 " + path, "load 1 " + path,
                                     "send 1"}));

    host.log.clear();
    // MACHINE lists the names and the current machine but queues nothing, so the log stays empty.
    EXPECT_TRUE(body("/?command=machine")
                    .endsWith("MachineCount=2\r\nMachine0=Mill\r\nMachine1=Lathe\r\n"
                              "CurrentMachine=Lathe\r\n"));
    run_event_loop_for(30);
    EXPECT_TRUE(host.log.isEmpty());
}

TEST_F(RemoteServerTest, UpLevelFromTheRootGivesTheRoots)
{
    start();
    server->set_folder("/");
    // From "/", uplevel gives the full status document with "Folders Loaded", then the roots and
    // an empty file list.
    EXPECT_EQ(body("/?command=uplevel"),
              "[DUREravur]\r\nDefaultExt=.nc\r\nMask=*\r\nMode=0\r\nStatus=Folders "
              "Loaded\r\nVersion=2\r\n"
              "CurrentFilename=\r\nPath=\\\r\nFolder0=/\r\nFolder1=/media/usb/\r\nFolderCount=2\r\n"
              "FileCount=0\r\n");
    // A drive root sent as "C:\" is the root as well.
    EXPECT_TRUE(body("/?command=downlevel&downfolder=C:%5C").contains("\r\nPath=/\r\n"));
}

TEST_F(RemoteServerTest, StartFailuresAreReported)
{
    // The address shown to the operator is empty: no server, no message.
    EXPECT_FALSE(server->start(QString(), 0));
    EXPECT_FALSE(server->is_active());
    EXPECT_TRUE(host.messages.isEmpty());

    start();
    const int taken = server->port();
    RemoteServer second(host);
    second.set_bind_address("127.0.0.1");
    // A port the first server already holds fails with a single message giving the system's
    // reason.
    EXPECT_FALSE(second.start("127.0.0.1", taken));
    EXPECT_FALSE(second.is_active());
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0], "DNC Remote\r\nCould not bind socket: Address already in use\r\n"
                                "Bad IP Address or already in use");
    // 70000 lies above the highest TCP port, 65535, so start fails and reports the same closing
    // line.
    EXPECT_FALSE(second.start("127.0.0.1", 70000));
    EXPECT_TRUE(host.messages.last().endsWith("\r\nBad IP Address or already in use"));
    // The first server is still serving.
    EXPECT_EQ(body("/?command=foo"), "FOO");
}

TEST_F(RemoteServerTest, StopEndsOpenConnectionsAtOnceAndTheServerRestarts)
{
    start();
    RawClient idle(server->port());
    ASSERT_TRUE(idle.connected());
    // Only a request line is sent, so the connection is left in the middle of a request. stop must
    // end it within 2 s rather than wait out a timeout.
    ASSERT_TRUE(idle.send("GET /?command=foo HTTP/1.1\r\n"));
    const auto begin = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(server->is_active());
    start();
    EXPECT_EQ(body("/?command=foo"), "FOO");
}

TEST_F(RemoteServerTest, BadRequestsGetADefinedReplyAndTheServerKeepsServing)
{
    // Short limits make each bad case end quickly. After every case a normal request must still
    // come back as FOO.
    HttpLimits limits;
    limits.request_timeout = 1000ms;
    limits.read_timeout = 500ms;
    limits.keep_alive_timeout = 200ms;
    start(limits);
    const struct {
        std::string request;
        const char *status_line; // nullptr: the connection may simply be closed
    } cases[] = {
        {"GET /?command=" + std::string(64 * 1024, 'A') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 414"},
        {"GET /?command=%zz%&filename=%&machine=%%41 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
        {"GET /?command=%00%ff%fe&filename=%00&downfolder=%ff HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200"},
        {"GET /?command=viewfile&filename=%2Fdev%2Fzero HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200"},
        {"GET /?command=downlevel&downfolder=..%2F..%2F..%2F..%2F.. HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200"},
        {"GET /?=&=&&&command HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 100000\r\n\r\n" +
             std::string(100000, 'a'),
         "HTTP/1.1 413"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", nullptr},
        {std::string("\x01\x02\xff\x00\r\n\r\n", 8), nullptr},
        {"GET / HTTP/1.1\r\n" + std::string(20000, 'H') + "\r\n\r\n", nullptr},
    };
    // Each case uses a fresh raw connection, which is read until the server closes it or 5 s pass.
    for (const auto &c : cases) {
        const std::string reply = while_event_loop_runs([&] {
            RawClient raw(server->port());
            raw.send(c.request);
            return raw.read_until_closed(5s);
        });
        if (c.status_line) {
            EXPECT_EQ(reply.substr(0, 12), c.status_line) << c.request.substr(0, 60);
        }
        EXPECT_EQ(body("/?command=foo"), "FOO") << c.request.substr(0, 60);
    }
}

TEST_F(RemoteServerTest, SlowClientsNeitherStallOthersNorStayForever)
{
    HttpLimits limits;
    limits.request_timeout = 3000ms;
    limits.read_timeout = 1500ms;
    limits.keep_alive_timeout = 1500ms;
    start(limits);

    // More stalled connections from another computer than it may hold: some
    // never finish their headers, the others connect and say nothing.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 24; ++i) {
        slow.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
        if (i % 2 == 0)
            slow.back()->send("GET /?command=status HTTP/1.1\r\nHost: x\r\n");
    }
    // Another client is served while they stall, long before their
    // timeouts.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(body("/?command=foo"), "FOO");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1000ms);

    // A client that sends a byte now and then, each within the read
    // timeout, is still dropped when its request deadline passes.
    RawClient trickle(server->port());
    // The X-Pad header is never finished. Each round sends one byte and waits up to 100 ms for a
    // close, keeping the gaps below the 1500 ms read timeout. So only the 3000 ms request deadline
    // can end the connection, well within the 6 s allowed.
    ASSERT_TRUE(trickle.send("GET /?command=status HTTP/1.1\r\nHost: x\r\nX-Pad: "));
    bool dropped = false;
    const auto trickle_begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 && !dropped; ++i) {
        trickle.send("a");
        trickle.read_until_closed(100ms, &dropped);
    }
    EXPECT_TRUE(dropped);
    EXPECT_LT(std::chrono::steady_clock::now() - trickle_begin, 6s);

    // Every stalled connection must also be closed by the server, within 5 s each.
    for (auto &c : slow) {
        bool closed = false;
        c->read_until_closed(5s, &closed);
        EXPECT_TRUE(closed);
    }
}

TEST_F(RemoteServerTest, ClientsBeyondTheLimitAreTurnedAwayAtOnce)
{
    HttpLimits limits;
    limits.max_connections = 2;
    limits.request_timeout = 3000ms;
    limits.read_timeout = 3000ms;
    start(limits);
    RawClient a(server->port()), b(server->port());
    // a and b fill the two allowed connections with unfinished requests; the 100 ms of event loop
    // lets the server take both.
    ASSERT_TRUE(a.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(b.send("GET / HTTP/1.1\r\n"));
    run_event_loop_for(100);
    RawClient c(server->port());
    bool closed = false;
    // c sends nothing yet gets a 503 and is closed at once.
    EXPECT_EQ(c.read_until_closed(1s, &closed).substr(0, 12), "HTTP/1.1 503");
    EXPECT_TRUE(closed);
}

TEST_F(RemoteServerTest, ParallelClientsAreAllAnswered)
{
    start();
    const int served = while_event_loop_runs([&] {
        std::vector<std::future<int>> clients;
        for (int t = 0; t < 8; ++t) {
            clients.push_back(std::async(std::launch::async, [&, t] {
                // One kept-alive connection per client: eight clients from one
                // address stay within its share of connections however slowly
                // the server lets go of a closed one.
                httplib::Client client("127.0.0.1", server->port());
                client.set_keep_alive(true);
                int ok = 0;
                for (int i = 0; i < 50; ++i) {
                    // Odd rounds ask for status on Lathe and even rounds for a per-thread unknown
                    // command, 50 requests per client.
                    const std::string target = i % 2 ? "/?command=status&machine=Lathe&filename=x"
                                                     : "/?command=foo" + std::to_string(t);
                    const httplib::Result r = client.Get(target.c_str());
                    ok += r && r->status == 200;
                }
                return ok;
            }));
        }
        int total = 0;
        for (auto &f : clients)
            total += f.get();
        return total;
    });
    // All 400 requests across the eight clients must come back as 200.
    EXPECT_EQ(served, 8 * 50);
}

} // namespace
} // namespace dnc
