// The machines' state on the plant's message bus (MQTT, "MqttBroker" in
// DNC.ini), for the tools a shop already runs (Node-RED, Grafana, an MES):
//   <topic>/status            "online", or "offline" (retained; the broker
//                             says "offline" itself when the server vanishes)
//   <topic>/<machine>/status  the machine's state as JSON (retained): port,
//                             status text, progress, file, line reached,
//                             last transfer
//   <topic>/<machine>/notes   every note: {"time", "text"}
//   <topic>/<machine>/journal every row of the transfer journal (JSON)
// A machine name's "/", "+" and "#" become "_" in a topic.
//
// The broker going away or coming back is noted once each time and never
// holds anything: what would be published while the broker is away (or
// while more than max_pending messages wait for it) is dropped and counted,
// never queued without bound. The connection is tried again and again, at
// most every 30 s.
//
// With "MqttDashboard=1" it also takes the state of every server under the
// topic's root (the topic without its last level: "norvex" for
// "norvex/cell4") from the broker, for the dashboard's page of all of them.
//
// Threads: created, started and destroyed on the UI thread (the status is
// read from the engine there, once a second); notes and rows may come from
// any thread; the broker's callbacks run on the client library's thread.
#pragma once

#include "engine/transfer_record.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace dnc
{

class Engine;

struct MqttBrokerAddress {
    QString host;
    int port = 1883;
    bool tls = false;
};

// "host", "host:port", "mqtt://host:port" or "mqtts://host:port" (TLS;
// port 8883 unless given). Nothing, with the reason, for anything else.
std::optional<MqttBrokerAddress> parse_mqtt_broker(const QString &text, QString *error);

// A machine name as one topic level.
QString mqtt_topic_level(const QString &name);

struct MqttOptions {
    QString broker;   // MqttBroker
    QString topic;    // MqttTopic, without a trailing "/"
    QString user;     // MqttUser
    QString password; // MqttPassword
    // MqttDashboard: take every server's state under the topic's root.
    bool take_fleet = false;
    // Lines for the operator (the front-end's print and print_error).
    std::function<void(const QString &)> print;
    std::function<void(const QString &)> print_error;
    int status_interval_ms = 1000;
    // Messages handed to the client library and not yet written to the
    // broker; beyond this, new ones are dropped.
    int max_pending = 1000;
};

class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    MqttPublisher(Engine &engine, MqttOptions options, QObject *parent = nullptr);
    // Says "offline" and disconnects.
    ~MqttPublisher() override;

    // Connects (in the background) and starts publishing. False, with the
    // reason noted, when the broker's address is wrong.
    bool start();

    const QString &topic() const { return options_.topic; }
    bool connected() const { return connected_; }
    // Messages dropped because the broker was away or too slow.
    qint64 dropped() const { return dropped_; }

    // ---- any thread ----
    void publish_note(int machine, const QString &text);
    void publish_record(const TransferRecord &record);

    // ---- MqttDashboard ----
    // {"servers": [{"server", "topic", "online", "self", "machines":
    // [status...]}]}, servers and machines by name.
    QByteArray fleet_json() const;

private:
    struct MachineState {
        QString note;
        std::optional<TransferRecord> last;
    };

    void publish(const QString &topic, const QByteArray &payload, bool retain);
    // UI thread: every machine's status, when it changed (all: every one).
    void publish_status(bool all);
    QJsonObject machine_status(int index);

    // The client library's thread.
    void on_connect(int result);
    void on_disconnect(int result);
    void on_published();
    void on_message(const mosquitto_message *message);

    static void connect_callback(mosquitto *, void *self, int result);
    static void disconnect_callback(mosquitto *, void *self, int result);
    static void publish_callback(mosquitto *, void *self, int mid);
    static void message_callback(mosquitto *, void *self, const mosquitto_message *message);

    Engine &engine_;
    MqttOptions options_;
    MqttBrokerAddress address_;
    QString root_; // the topic without its last level
    mosquitto *client_ = nullptr;
    QTimer status_timer_;
    QTimer retry_timer_; // the first connection, until the library retries itself

    std::atomic<bool> connected_{false};
    std::atomic<bool> republish_{false};
    std::atomic<int> pending_{0};
    std::atomic<qint64> dropped_{0};

    mutable std::mutex mutex_;
    bool outage_noted_ = false;          // guarded by mutex_
    qint64 dropped_at_outage_ = 0;       // guarded by mutex_
    std::vector<QString> names_;         // topic level per machine index, guarded by mutex_
    std::map<int, MachineState> states_; // guarded by mutex_
    QHash<int, QByteArray> published_;   // UI thread: the last status payload per machine

    // The fleet: server level -> online, machines (name -> status).
    struct Server {
        bool online = false;
        QMap<QString, QJsonObject> machines;
    };
    mutable std::mutex fleet_mutex_;
    QMap<QString, Server> fleet_; // guarded by fleet_mutex_
};

} // namespace dnc
