// The dashboard's pages in a real browser (Debian's chromium, headless)
// against the real headless server: each machine's last transfers on the
// machines' page, and the journal's search page finding the rows its
// filters ask for. The pages are the web files compiled into the server.
#include "record_server.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <httplib.h>

namespace dnc::test
{
namespace
{

class DashboardJournal : public RecordServer
{
protected:
    void SetUp() override
    {
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
        RecordServer::SetUp();
    }

    // The page as the browser shows it once its scripts have run a while.
    QString page_in_browser(const QString &path)
    {
        QTemporaryDir profile;
        dncsim::ChildProcess browser;
        EXPECT_TRUE(browser.start(
            chromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run",
             "--user-data-dir=" + profile.path(), "--virtual-time-budget=2000", "--dump-dom",
             QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)}));
        browser.wait_finished(60000);
        return QString::fromUtf8(browser.output());
    }

    // One get request of the served mill for `name`, answered.
    void get(const QByteArray &name)
    {
        const int armed = count("Mill: Waiting For Remote Start");
        const int waiting = count("Mill: Waiting for Server Command");
        mill.send("%\n(G*" + name + ")\n%\n\x14");
        ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start", armed + 1)) << output();
        mill.send("\x11");
        answer(mill);
        ASSERT_TRUE(wait_for("Mill: Waiting for Server Command", waiting + 1)) << output();
    }

    QString chromium;
};

TEST_F(DashboardJournal, TheMachinesPageShowsTheLastTransfersAndTheSearchFindsRows)
{
    write_file(programs + "O2000.NC", "%\nO2000\nM30\n%\n");
    start(data_dir.path() + "/");
    get("O1000");
    get("NOPE");
    get("O2000");
    ASSERT_EQ(rows(3).size(), 3u);

    // The newest three of the mill, newest first, trouble marked.
    const QString machines = page_in_browser("/dashboard");
    const qsizetype mill_card = machines.indexOf("<h2>Mill</h2>");
    ASSERT_GE(mill_card, 0) << machines.toStdString();
    const QString transfers = machines.mid(machines.indexOf("class=\"transfers\"", mill_card));
    const qsizetype o2000 = transfers.indexOf("get O2000.NC");
    const qsizetype nope = transfers.indexOf("get NOPE.NC");
    const qsizetype o1000 = transfers.indexOf("get O1000.NC");
    EXPECT_TRUE(o2000 >= 0 && o2000 < nope && nope < o1000) << transfers.toStdString();
    EXPECT_TRUE(transfers.contains("class=\"t-result stopped\">not found<"))
        << transfers.toStdString();

    // The search page with its filters in the address.
    const QString found = page_in_browser("/journal?file=O*.NC&result=done");
    const QString body = found.mid(found.indexOf("<tbody id=\"rows\">"));
    EXPECT_EQ(body.count("<tr>"), 2) << body.toStdString();
    EXPECT_TRUE(body.contains(">O2000.NC<")) << body.toStdString();
    EXPECT_TRUE(body.contains(">O1000.NC<"));
    EXPECT_FALSE(body.contains("NOPE"));
    EXPECT_TRUE(body.contains(">the control<"));
    EXPECT_TRUE(found.contains("2 rows")) << found.toStdString();

    // Every web file is there, with its type.
    httplib::Client client("127.0.0.1", port);
    for (const auto &[path, type] :
         {std::pair{"/dashboard.css", "text/css"}, std::pair{"/common.js", "text/javascript"},
          std::pair{"/dashboard.js", "text/javascript"},
          std::pair{"/journal.js", "text/javascript"}, std::pair{"/journal", "text/html"}}) {
        const auto reply = client.Get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200) << path;
        EXPECT_EQ(reply->get_header_value("Content-Type").rfind(type, 0), 0u) << path;
    }
}

} // namespace
} // namespace dnc::test
