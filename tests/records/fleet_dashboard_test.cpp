// One view of several servers: two headless servers publish to one real
// broker (mosquitto), and the dashboard of the one with MqttDashboard=1
// shows, in a real browser (headless chromium), the machines of both,
// grouped by server, each with its state.
#include "mqtt_broker.h"
#include "record_server.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace dnc::test
{
namespace
{

// Runs one dncserver in headless mode with its own data folder, runtime folder and pseudo-terminal
// for its machine's line, and stops it with SIGTERM when it goes out of scope. Members are built
// in declaration order, so the folders and terminal exist before the constructor writes DNC.ini,
// and the destructor stops the process before they are removed.
class FleetServer
{
public:
    // `machine` on a pseudo-terminal, publishing under norvex/<cell>.
    FleetServer(const MqttBroker &broker, const QString &cell, const QString &machine,
                const QByteArray &extra)
        : machine_(machine)
    {
        const QString folder = data_.path() + "/";
        // `extra` lands at the end of the [DUREravur] section, directly before the machine's
        // section header, so it must be empty or end with a line break.
        write_file(folder + "DNC.ini",
                   "[DUREravur]\nMultiInstance=1\nMqttBroker=" + broker.address().toUtf8() +
                       "\nMqttTopic=norvex/" + cell.toUtf8() +
                       "\nCom1=" + line_.slave_path().toUtf8() + "\n" + extra + "[" +
                       machine.toUtf8() + "]\nCommPort=1\nCommBaudRate=115200\nAutoServe=1\n");
        process_.start(qEnvironmentVariable("DNC_BUILD_DIR") + "/src/app/dncserver",
                       {"--headless", "--data-dir", folder},
                       {"XDG_RUNTIME_DIR=" + runtime_.path()});
    }
    ~FleetServer()
    {
        process_.signal(SIGTERM);
        process_.wait_finished(kTimeoutMs);
    }

    // Reads more of the server's output until `text` appears; returns false once kTimeoutMs has
    // passed or the server has exited.
    bool wait_for(const QByteArray &text)
    {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!process_.output().contains(text)) {
            if (deadline.hasExpired() || !process_.running())
                return false;
            process_.read_some(10);
        }
        return true;
    }
    std::string output() const { return (process_.output() + process_.errors()).toStdString(); }

private:
    QString machine_;
    QTemporaryDir data_;
    QTemporaryDir runtime_;
    PtyPair line_;
    dncsim::ChildProcess process_;
};

TEST(FleetDashboard, OnePageShowsTheMachinesOfEveryServerGroupedByServer)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"));
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty() || !MqttBroker::installed())
        GTEST_SKIP() << "needs chromium, mosquitto and mosquitto_sub (scripts/install-deps.sh)";
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    // Only cell A serves the web remote and the fleet dashboard, on a free local port; cell B only
    // publishes.
    const int port = free_port();
    FleetServer cell_a(broker, "cellA", "Mill A",
                       "Remote=1\nIPAddress=127.0.0.1\nIPPort=" + QByteArray::number(port) +
                           "\nMqttDashboard=1\n");
    FleetServer cell_b(broker, "cellB", "Lathe B", {});
    ASSERT_TRUE(cell_a.wait_for("Web remote listening on")) << cell_a.output();
    ASSERT_TRUE(cell_b.wait_for("Lathe B: Waiting for Server Command")) << cell_b.output();
    // Both have said "online" and their machines' state.
    MqttSubscriber plant(broker, "norvex/+/+/status");
    ASSERT_FALSE(plant.wait_for("norvex/cellA/Mill A/status", "Waiting for").isEmpty());
    ASSERT_FALSE(plant.wait_for("norvex/cellB/Lathe B/status", "Waiting for").isEmpty());

    QTemporaryDir profile;
    dncsim::ChildProcess browser;
    // The virtual time budget lets the page's scripts run before --dump-dom prints the resulting
    // document on standard output.
    ASSERT_TRUE(browser.start(
        chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--no-first-run",
                   "--user-data-dir=" + profile.path(), "--virtual-time-budget=2000", "--dump-dom",
                   QStringLiteral("http://127.0.0.1:%1/dashboard").arg(port)}));
    browser.wait_finished(60000);
    const QString dom = QString::fromUtf8(browser.output());

    // The server headings come in this order, with this server first and marked as such, and each
    // machine's heading falls after its own server's heading.
    const qsizetype a =
        dom.indexOf("<h2>cellA (this server)<span class=\"online\">online</span></h2>");
    const qsizetype b = dom.indexOf("<h2>cellB<span class=\"online\">online</span></h2>");
    ASSERT_GE(a, 0) << dom.toStdString();
    ASSERT_GT(b, a) << dom.toStdString();
    // Each machine under its own server, with its state.
    const qsizetype mill = dom.indexOf("<h2>Mill A</h2>");
    const qsizetype lathe = dom.indexOf("<h2>Lathe B</h2>");
    EXPECT_TRUE(a < mill && mill < b) << dom.toStdString();
    EXPECT_GT(lathe, b);
    EXPECT_TRUE(dom.mid(lathe).contains("Waiting for Server Command"));
    EXPECT_TRUE(dom.mid(lathe).contains("COM1 open"));
}

} // namespace
} // namespace dnc::test
