// The machines' state on the message bus, from the real headless server to
// a real broker (mosquitto) and a real subscriber (mosquitto_sub), both
// started by the test: the retained status, the notes and journal rows,
// the last will, and a broker that goes away in the middle of a send and
// comes back.
#include "mqtt_broker.h"
#include "record_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace dnc::test
{
namespace
{

class MqttServer : public RecordServer
{
protected:
    void SetUp() override
    {
        if (!MqttBroker::installed())
            GTEST_SKIP() << "mosquitto and mosquitto_sub are not installed "
                            "(scripts/install-deps.sh installs them)";
        RecordServer::SetUp();
    }

    void start_server()
    {
        start(data_dir.path() + "/",
              "MqttBroker=" + broker.address().toUtf8() + "\nMqttTopic=norvex/cell1\n");
    }

    static QJsonObject json(const QString &payload)
    {
        return QJsonDocument::fromJson(payload.toUtf8()).object();
    }

    MqttBroker broker;
};

TEST_F(MqttServer, StatusNotesAndJournalRowsReachTheSubscriber)
{
    ASSERT_TRUE(broker.start());
    start_server();
    ASSERT_TRUE(
        wait_for("MQTT: publishing to " + broker.address().toUtf8() + " under norvex/cell1"))
        << output();
    MqttSubscriber plant(broker, "norvex/#");
    // Retained: what a tool that subscribes later sees at once.
    ASSERT_EQ(plant.wait_for("norvex/cell1/status"), "online") << output();
    const QJsonObject idle = json(plant.wait_for("norvex/cell1/Mill/status", "Waiting for"));
    EXPECT_EQ(idle["port"].toString(), "COM1");
    EXPECT_TRUE(idle["portOpen"].toBool());
    EXPECT_TRUE(idle["autoServe"].toBool());
    EXPECT_EQ(idle["status"].toString(), "Waiting for Server Command");
    EXPECT_EQ(idle["progress"].toInt(), -1);

    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start")) << output();
    mill.send("\x11");
    EXPECT_EQ(answer(mill), program + "\x14");

    const QJsonObject note = json(plant.wait_for("norvex/cell1/Mill/notes", "Finished Sending"));
    EXPECT_EQ(note["text"].toString(), "Finished Sending");
    EXPECT_FALSE(note["time"].toString().isEmpty());
    const QJsonObject row = json(plant.wait_for("norvex/cell1/Mill/journal"));
    EXPECT_EQ(row["kind"].toString(), "get");
    EXPECT_EQ(row["file"].toString(), programs + "O1000.NC");
    EXPECT_EQ(row["sha256"].toString(), sha256(program + "\x14"));
    const QJsonObject after = json(plant.wait_for("norvex/cell1/Mill/status", "\"kind\":\"get\""));
    EXPECT_EQ(after["lastTransfer"].toObject()["result"].toString(), "done");

    // A server that stops says so.
    server.signal(SIGTERM);
    server.wait_finished(kTimeoutMs);
    EXPECT_FALSE(plant.wait_for("norvex/cell1/status", "offline").isEmpty());
}

TEST_F(MqttServer, TheLastWillMarksAServerThatVanishedOffline)
{
    ASSERT_TRUE(broker.start());
    start_server();
    MqttSubscriber plant(broker, "norvex/cell1/status");
    ASSERT_EQ(plant.wait_for("norvex/cell1/status"), "online") << output();
    server.signal(SIGKILL);
    EXPECT_EQ(plant.wait_for("norvex/cell1/status", "offline"), "offline");
}

TEST_F(MqttServer, ABrokerThatGoesAndComesBackStopsNoTransfer)
{
    // The broker is not there when the server starts.
    start_server();
    ASSERT_TRUE(wait_for_error("MQTT broker " + broker.address().toUtf8() + " is not reachable: "))
        << output();

    QByteArray big = "%\nO1000\n";
    while (big.size() < 24000)
        big += "G01 X12.345 Y67.890 F500.\n";
    big += "M30\n%\n";
    write_file(programs + "O1000.NC", big);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(wait_for_starting("MQTT broker " + broker.address().toUtf8() + " is back", 1))
        << output();
    MqttSubscriber plant(broker, "norvex/#");
    ASSERT_EQ(plant.wait_for("norvex/cell1/status"), "online");

    // The broker stops in the middle of a send, and starts again.
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(wait_for("Mill: Waiting For Remote Start")) << output();
    mill.send("\x11");
    QByteArray got = mill.read_exactly(big.size() / 3, kTimeoutMs);
    broker.stop();
    got += mill.read_exactly(big.size() / 3, kTimeoutMs);
    ASSERT_TRUE(broker.start());
    got += answer(mill);
    EXPECT_EQ(got, big + "\x14") << "every byte of the send, broker or not";
    ASSERT_TRUE(wait_for_starting("MQTT broker " + broker.address().toUtf8() + " is back", 2))
        << output();
    // What came meanwhile (the send's notes) was dropped, and counted.
    const QString back = QString::fromUtf8(server.output()).section("is back", 2, 2);
    EXPECT_TRUE(QRegularExpression("^ \\(\\d+ messages dropped while it was away\\)\n")
                    .match(back)
                    .hasMatch())
        << back.toStdString();

    // Noted once for each time it went, never once per message.
    EXPECT_EQ(server.errors().count("is not reachable"), 2) << output();
    MqttSubscriber again(broker, "norvex/#");
    EXPECT_EQ(again.wait_for("norvex/cell1/status"), "online");
    EXPECT_FALSE(again.wait_for("norvex/cell1/Mill/status", "\"kind\":\"get\"").isEmpty())
        << "the status is published again, with the send that ended meanwhile";
}

} // namespace
} // namespace dnc::test
