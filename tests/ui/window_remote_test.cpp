// The web remote of the desktop window: what /api/machines (the dashboard's
// data) reports while the window sends a program.
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "window_fixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

QStringList numbered_program(int lines)
{
    QStringList program;
    for (int i = 1; i <= lines; ++i)
        program << QStringLiteral("N%1 G01 X%2 Y-%3").arg(i).arg(i * 1.5).arg(i);
    return program;
}

// GET `url` while the window's event loop runs (the remote asks the window
// for its state on the window's thread).
QJsonObject get_json(const QString &url)
{
    QNetworkAccessManager client;
    std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(QUrl(url))));
    if (!wait_for([&] { return reply->isFinished(); }, 5000))
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The window shows a send's progress in the list panel (multi-machine mode)
// or in the frame (single-machine mode); the remote reports the same
// figure and the line the send has reached, as the send goes on.
TEST(WindowRemote, MachinesApiReportsTheLiveProgressAndLineOfASend)
{
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "multi-machine" : "single-machine");
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const int port = probe.serverPort();
        probe.close();
        WindowFixture f({QStringLiteral("Mill 1")}, multi,
                        QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=%1").arg(port),
                        QStringLiteral("WaitForSignal=0"));
        MainWindow &w = f.open();
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/machines").arg(port);
        const QJsonObject idle = get_json(url).value("machines").toArray().at(0).toObject();
        ASSERT_FALSE(idle.isEmpty());
        EXPECT_EQ(idle.value("progress").toInt(), -1);
        EXPECT_TRUE(idle.value("line").isNull());

        // The control reads slowly: the send is under way for a while.
        MachineReader reader(f.line(0).master_fd(), 9600);
        w.workspace().set_editor_text(0, numbered_program(2000));
        w.frame(0)->button(FrameButton::Send)->click();
        ASSERT_TRUE(wait_for([&] { return w.frame(0)->progress() >= 2; }, 8000));

        const QJsonObject sending = get_json(url).value("machines").toArray().at(0).toObject();
        const int shown = w.frame(0)->progress();
        EXPECT_TRUE(sending.value("sending").toBool());
        EXPECT_GE(sending.value("progress").toInt(), 2);
        EXPECT_LE(sending.value("progress").toInt(), shown);
        EXPECT_EQ(sending.value("lines").toInt(), 2000);
        EXPECT_GE(sending.value("line").toInt(), 2000 * 2 / 100);
        EXPECT_LT(sending.value("line").toInt(), 2000);
        w.frame(0)->button(FrameButton::Reset)->click();
    }
}

// The dashboard's data marks a machine whose port is not open, whatever its
// mode, and gives a machine's notes, newest first, with their times.
TEST(WindowRemote, TroubleAndNotesForTheDashboard)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    WindowFixture f({QStringLiteral("Mill 1")}, true,
                    QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=%1").arg(port));
    f.write_file("DNC.ini", (f.ini_text() + machine_section("Copy 2", 1, "AutoServe=1")).toUtf8());
    MainWindow &w = f.open();
    w.machine(1)->note(QStringLiteral("Checked by the operator"));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const QJsonArray machines = get_json(base + "/api/machines").value("machines").toArray();
    ASSERT_EQ(machines.size(), 2);
    EXPECT_TRUE(machines.at(0).toObject().value("trouble").isNull());
    EXPECT_EQ(machines.at(1).toObject().value("trouble").toString(), "Duplicate Port: COM1");

    const QJsonObject notes = get_json(base + "/api/notes?machine=1");
    EXPECT_EQ(notes.value("machine").toString(), "Copy 2");
    const QJsonArray list = notes.value("notes").toArray();
    ASSERT_GE(list.size(), 2);
    EXPECT_EQ(list.at(0).toObject().value("text").toString(), "Checked by the operator");
    EXPECT_EQ(list.at(1).toObject().value("text").toString(), "Duplicate Port: COM1");
    const QDateTime time =
        QDateTime::fromString(list.at(0).toObject().value("time").toString(), Qt::ISODate);
    EXPECT_LE(std::abs(time.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_TRUE(get_json(base + "/api/notes?machine=x").value("notes").toArray().isEmpty());
}

} // namespace
} // namespace dnc::test
