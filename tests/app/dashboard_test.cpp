// The dashboard in a real browser (Debian's chromium, headless) while the
// headless server sends a program that the operator started from the web
// remote: the test plays the control on a pseudo-terminal and takes the
// program in steps, and the page, as the browser builds it from its live
// updates, shows the progress moving and then the final note.
#include "dnc-sim/child_process.h"
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>

namespace dnc
{
namespace
{

constexpr int kTimeoutMs = 20000;

class DashboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(control.ok());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"));
        folder = data.path() + '/';
    }

    // The page as the browser shows it after its scripts ran for a moment
    // (one update from the server at least).
    QString page_in_browser(const QString &url)
    {
        QTemporaryDir profile;
        dncsim::ChildProcess browser;
        EXPECT_TRUE(browser.start(
            chromium, {"--headless", "--no-sandbox", "--disable-gpu",
                       "--disable-background-networking", "--disable-component-update",
                       "--disable-sync", "--no-first-run", "--user-data-dir=" + profile.path(),
                       "--virtual-time-budget=1500", "--dump-dom", url}));
        browser.wait_finished(60000);
        return QString::fromUtf8(browser.output());
    }

    // The percentage of a transfer the page shows as running.
    static int progress_in(const QString &dom)
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("class=\"activity\">Sending</span>"
                                              "<span class=\"amount\">(\\d+) %"))
                .match(dom);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    bool wait_for(dncsim::ChildProcess &process, const QByteArray &text)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!process.output().contains(text)) {
            if (deadline.hasExpired() || !process.running())
                return false;
            process.read_some(10);
        }
        return true;
    }

    QString chromium;
    QTemporaryDir data;
    QTemporaryDir runtime;
    QString folder;
    test::PtyPair control;
    test::PtyPair lathe;
};

TEST_F(DashboardTest, ShowsTheProgressMovingAndTheFinalNote)
{
    // A program well over what the pseudo-terminal holds (about 20 KB): the
    // control takes it in steps, so the send stands still in between with
    // the line full.
    QByteArray program = "%\nO1000\n";
    for (int n = 1; program.size() < 48000; ++n)
        program += "N" + QByteArray::number(n) + " G01 X12.345 Y67.890 F500.\n";
    program += "M30\n%\n";
    QDir(folder).mkdir("progs");
    QFile file(folder + "progs/O1000.NC");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(program);
    file.close();

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nRemote=1\nIPAddress=127.0.0.1\nIPPort=" + QByteArray::number(port) +
              "\nCom1=" + control.slave_path().toUtf8() + "\nCom2=" + lathe.slave_path().toUtf8() +
              "\n[Mill 1]\nCommPort=1\nCommBaudRate=115200\nCommHandshake=0\nEOB=2\n"
              "WaitForSignal=0\nDefaultExt=NC\nDefaultDir=" +
              folder.toUtf8() + "progs/\nDefaultSaveDir=" + folder.toUtf8() +
              "progs/\n[Lathe 2]\nCommPort=2\nCommDataBits=8\nCommParity=NONE\n");
    ini.close();

    dncsim::ChildProcess server;
    ASSERT_TRUE(server.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                             {"--headless", "--data-dir", folder},
                             {"XDG_RUNTIME_DIR=" + runtime.path()}));
    ASSERT_TRUE(wait_for(server, "Mill 1: COM1 Ready"));
    const QString url = QStringLiteral("http://127.0.0.1:%1/dashboard").arg(port);

    const QString idle = page_in_browser(url);
    EXPECT_TRUE(idle.contains("<h2>Mill 1</h2>")) << idle.toStdString();
    EXPECT_TRUE(idle.contains("<h2>Lathe 2</h2>"));
    // What a pseudo-terminal cannot do for Lathe 2 is Lathe 2's own
    // report; it ends with its ready note, and Mill 1 never shows it.
    EXPECT_TRUE(idle.contains("COM2 Ready")) << idle.toStdString();
    EXPECT_FALSE(idle.contains("COM2 (")) << idle.toStdString();
    EXPECT_TRUE(idle.contains("COM1 open"));

    // The operator sends O1000 from the phone; the control takes the
    // program a part at a time.
    httplib::Client phone("127.0.0.1", port);
    ASSERT_TRUE(phone.Get("/?command=send&machine=Mill%201&filename=O1000"));
    qsizetype taken = control.read_exactly(program.size() / 8, kTimeoutMs).size();
    const int early = progress_in(page_in_browser(url));
    taken += control.read_exactly(program.size() / 8, kTimeoutMs).size();
    const int later = progress_in(page_in_browser(url));
    EXPECT_GE(early, 0);
    EXPECT_GT(later, early);
    EXPECT_LT(later, 100);

    while (!server.output().contains("Mill 1: Finished Sending") && taken < program.size() + 1) {
        const qsizetype n = control.read_for(50).size();
        taken += n;
        server.read_some(n ? 0 : 10);
    }
    ASSERT_TRUE(wait_for(server, "Mill 1: Finished Sending"));
    const QString done = page_in_browser(url);
    EXPECT_TRUE(done.contains("today ")) << "time of the last transfer";
    EXPECT_TRUE(done.contains("O1000.NC"));
    EXPECT_TRUE(done.contains("Finished Sending")) << done.toStdString();

    server.signal(SIGTERM);
    server.wait_finished(kTimeoutMs);
}

} // namespace
} // namespace dnc
