/*
 * Publishes each machine's status, its notes and its journal records to an MQTT broker through
 * libmosquitto and, when asked, collects the statuses other servers publish under the same root
 * into a fleet view. start() parses the broker address, makes a client whose last will is
 * "offline", connects asynchronously and starts the library's network thread and a status timer.
 * On each tick publish_status() sends a machine's retained status only when its JSON changed, or
 * every one after a reconnect. Broker events come on the library's thread through the static
 * callbacks; names_, states_ and the outage counters are shared under mutex_, the fleet under
 * fleet_mutex_.
 */
#include "remote/mqtt_publisher.h"

#include "comm/port_session.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "records/journal_export.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <unistd.h>

namespace dnc
{

namespace
{

// Passed to the broker as the keep-alive interval at connect.
constexpr int kKeepAliveSeconds = 30;
// Both the library's own reconnect delays and the retry timer start from this and stop growing at
// kLongestRetrySeconds.
constexpr int kFirstRetrySeconds = 1;
constexpr int kLongestRetrySeconds = 30;

// MOSQ_ERR_ERRNO means the library left the reason in errno, so that is reported instead of the
// library's generic text.
QString mosquitto_reason(int result)
{
    if (result == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(result));
}

// call_once lets every publisher call this while the library is initialised only once per process.
void init_library()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString now_text()
{
    return journal_time_text(QDateTime::currentDateTime());
}

} // namespace

std::optional<MqttBrokerAddress> parse_mqtt_broker(const QString &text, QString *error)
{
    QString rest = text.trimmed();
    MqttBrokerAddress address;
    if (rest.startsWith(QLatin1String("mqtts://"), Qt::CaseInsensitive)) {
        address.tls = true;
        address.port = 8883;
        rest = rest.mid(8);
    } else if (rest.startsWith(QLatin1String("mqtt://"), Qt::CaseInsensitive)) {
        rest = rest.mid(7);
    }
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // "[::1]:1883" and "host:1883"; a host without a port takes the default.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    const qsizetype bracket = rest.lastIndexOf(QLatin1Char(']'));
    if (colon > bracket) {
        bool ok = false;
        const int port = rest.mid(colon + 1).toInt(&ok);
        // "host:" and "host:0" both fail here, as do ports above 65535.
        if (!ok || port <= 0 || port > 65535) {
            *error = QStringLiteral("\"%1\" has no port number after its \":\"").arg(text);
            return std::nullopt;
        }
        address.port = port;
        rest = rest.left(colon);
    }
    if (rest.startsWith(QLatin1Char('[')) && rest.endsWith(QLatin1Char(']')))
        rest = rest.mid(1, rest.size() - 2);
    // A slash left after the port has been taken means a path follows the host, as in "host/x",
    // which is refused.
    if (rest.isEmpty() || rest.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("\"%1\" is not a broker's address (host:port, or "
                                "mqtts://host:port for TLS)")
                     .arg(text);
        return std::nullopt;
    }
    address.host = rest;
    return address;
}

// '/' separates topic levels and '+' and '#' are MQTT wildcards, so each becomes '_'; an empty
// name becomes "_" so the topic never has an empty level.
QString mqtt_topic_level(const QString &name)
{
    QString level = name;
    for (QChar &c : level) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#'))
            c = QLatin1Char('_');
    }
    return level.isEmpty() ? QStringLiteral("_") : level;
}

MqttPublisher::MqttPublisher(Engine &engine, MqttOptions options, QObject *parent)
    : QObject(parent), engine_(engine), options_(std::move(options))
{
    // root_ is the topic without its last level: "plant/dnc1" gives "plant"; "dnc1" or "/dnc1"
    // give no root, as only a slash past the first character counts.
    const qsizetype slash = options_.topic.lastIndexOf(QLatin1Char('/'));
    root_ = slash > 0 ? options_.topic.left(slash) : QString();
    status_timer_.setInterval(options_.status_interval_ms);
    connect(&status_timer_, &QTimer::timeout, this,
            [this] { publish_status(republish_.exchange(false)); });
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, [this] {
        if (mosquitto_reconnect_async(client_) == MOSQ_ERR_SUCCESS)
            return;
        // Each failed retry doubles the wait, capped at the longest delay: 1 s, 2 s, 4 s, 8 s, 16
        // s, then 30 s on.
        retry_timer_.start(std::min(retry_timer_.interval() * 2, kLongestRetrySeconds * 1000));
    });
}

MqttPublisher::~MqttPublisher()
{
    // Timers stop first so no tick or retry reaches the client while it is being torn down.
    status_timer_.stop();
    retry_timer_.stop();
    if (!client_)
        return;
    if (connected_) {
        // A server that stops in order says so itself; the broker's last
        // will is for one that vanishes.
        const QByteArray topic = (options_.topic + QStringLiteral("/status")).toUtf8();
        // 7 is the length of "offline"; QoS 1 and retained, so the topic reads offline once this
        // server is gone.
        mosquitto_publish(client_, nullptr, topic.constData(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(client_);
    // Stopping without force lets the library's thread end after the disconnect before destroy
    // frees the client.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

// False only when the broker text does not parse or no client can be made; a broker that cannot be
// reached does not make it fail.
bool MqttPublisher::start()
{
    QString error;
    const std::optional<MqttBrokerAddress> address = parse_mqtt_broker(options_.broker, &error);
    if (!address) {
        if (options_.print_error)
            options_.print_error(QStringLiteral("MqttBroker: ") + error);
        return false;
    }
    address_ = *address;
    init_library();
    // The process id makes two processes with the same topic give the broker different client ids.
    const QByteArray client_id = (QStringLiteral("norvex-") + mqtt_topic_level(options_.topic) +
                                  QLatin1Char('-') + QString::number(::getpid()))
                                     .toUtf8();
    // `this` is the user data the static callbacks cast back to reach the publisher.
    client_ = mosquitto_new(client_id.constData(), true, this);
    if (!client_) {
        if (options_.print_error)
            options_.print_error(QStringLiteral("MQTT: cannot make a client: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::connect_callback);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::disconnect_callback);
    mosquitto_publish_callback_set(client_, &MqttPublisher::publish_callback);
    mosquitto_message_callback_set(client_, &MqttPublisher::message_callback);
    // Tries again after 1 s, 2 s, 3 s, ... at most every 30 s.
    mosquitto_reconnect_delay_set(client_, kFirstRetrySeconds, kLongestRetrySeconds, false);
    if (!options_.user.isEmpty())
        mosquitto_username_pw_set(
            client_, options_.user.toUtf8().constData(),
            options_.password.isEmpty() ? nullptr : options_.password.toUtf8().constData());
    if (address_.tls) {
        mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    }
    const QByteArray will = (options_.topic + QStringLiteral("/status")).toUtf8();
    // Set before connecting, so the broker stores it and publishes "offline" retained if the
    // connection is lost without a disconnect.
    mosquitto_will_set(client_, will.constData(), 7, "offline", 1, true);

    // Machine names as topic levels, before anything is published.
    publish_status(false);
    const QByteArray host = address_.host.toUtf8();
    const int connected =
        mosquitto_connect_async(client_, host.constData(), address_.port, kKeepAliveSeconds);
    // The client library's thread connects again whenever the broker went
    // away, but not after a first try that failed at once (nobody listens):
    // that one is tried again from here until the library has taken it on.
    mosquitto_loop_start(client_);
    // on_disconnect() reports the outage once; the retry timer then keeps calling
    // mosquitto_reconnect_async().
    if (connected != MOSQ_ERR_SUCCESS) {
        on_disconnect(connected);
        retry_timer_.start(kFirstRetrySeconds * 1000);
    }
    status_timer_.start();
    return true;
}

void MqttPublisher::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // pending_ counts messages handed to the library and not yet confirmed by on_published(); at
    // max_pending, or with no connection, a message is dropped and counted.
    if (!client_ || !connected_ || pending_ >= options_.max_pending) {
        ++dropped_;
        return;
    }
    const QByteArray name = topic.toUtf8();
    ++pending_;
    // QoS 0; when the library refuses the message the pending count is given back and it counts as
    // dropped.
    if (mosquitto_publish(client_, nullptr, name.constData(), int(payload.size()),
                          payload.constData(), 0, retain) != MOSQ_ERR_SUCCESS) {
        --pending_;
        ++dropped_;
    }
}

void MqttPublisher::publish_note(int machine, const QString &text)
{
    QString level;
    {
        std::lock_guard lock(mutex_);
        // The note is kept even for an index names_ does not cover, so machine_status() shows it;
        // publishing it needs a name from names_, which publish_status() fills.
        states_[machine].note = text;
        if (machine < 0 || machine >= int(names_.size()))
            return;
        // The name is copied under the lock and published outside it, so no library call runs
        // while mutex_ is held.
        level = names_[std::size_t(machine)];
    }
    const QJsonObject note{{QStringLiteral("time"), now_text()}, {QStringLiteral("text"), text}};
    publish(options_.topic + QLatin1Char('/') + level + QStringLiteral("/notes"),
            QJsonDocument(note).toJson(QJsonDocument::Compact), false);
}

void MqttPublisher::publish_record(const TransferRecord &record)
{
    {
        std::lock_guard lock(mutex_);
        // Kept so every later status of this machine carries it as lastTransfer.
        states_[record.machine_index].last = record;
    }
    // The topic level comes from the record's own machine name, not from names_.
    publish(options_.topic + QLatin1Char('/') + mqtt_topic_level(record.machine) +
                QStringLiteral("/journal"),
            QJsonDocument(transfer_record_json(record)).toJson(QJsonDocument::Compact), false);
}

QJsonObject MqttPublisher::machine_status(int index)
{
    Machine &machine = engine_.machine(index);
    const MachineSettingsRecord &r = machine.record();
    const bool sending = r.punching;
    const int end = r.global_end_line;
    const int line = r.global_line_index;
    QJsonObject status{
        {QStringLiteral("server"), options_.topic},
        {QStringLiteral("machine"), r.global_machinename},
        {QStringLiteral("port"), machine.port().port_name()},
        {QStringLiteral("portOpen"), machine.port().is_open()},
        {QStringLiteral("file"), r.filename()},
        {QStringLiteral("sending"), sending},
        {QStringLiteral("receiving"), bool(r.receiving_flag)},
        {QStringLiteral("autoServe"), bool(r.auto_dnc_flag)},
        {QStringLiteral("progress"), sending && end > 0 ? std::min(100, line * 100 / end) : -1},
        {QStringLiteral("line"), sending ? line : 0},
        {QStringLiteral("lines"), sending ? end : 0},
    };
    // The lock is taken only after the engine has been read, and covers just states_.
    std::lock_guard lock(mutex_);
    const auto it = states_.find(index);
    status.insert(QStringLiteral("status"), it == states_.end() ? QString() : it->second.note);
    status.insert(QStringLiteral("lastTransfer"),
                  it != states_.end() && it->second.last
                      ? QJsonValue(transfer_record_json(*it->second.last))
                      : QJsonValue(QJsonValue::Null));
    return status;
}

void MqttPublisher::publish_status(bool all)
{
    const int count = engine_.machine_count();
    {
        std::lock_guard lock(mutex_);
        // names_ is rebuilt from the engine on every tick, so machines added or renamed get their
        // topic level.
        names_.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
            names_[std::size_t(i)] =
                mqtt_topic_level(engine_.machine(i).record().global_machinename);
    }
    // A change while the broker is away is dropped and counted like every
    // message; all of them go out again once it is back.
    for (int i = 0; i < count; ++i) {
        const QJsonObject status = machine_status(i);
        const QByteArray payload = QJsonDocument(status).toJson(QJsonDocument::Compact);
        // value() gives an empty array for a machine not yet seen, which never equals a JSON
        // object, so a new machine is always sent.
        if (!all && published_.value(i) == payload)
            continue;
        // The payload is stored before publish(), even if it is dropped; that is why after a
        // reconnect every status is sent, not only changed ones.
        published_.insert(i, payload);
        publish(options_.topic + QLatin1Char('/') +
                    mqtt_topic_level(status[QStringLiteral("machine")].toString()) +
                    QStringLiteral("/status"),
                payload, true);
    }
}

QByteArray MqttPublisher::fleet_json() const
{
    QJsonArray servers;
    // The last level of our own topic, the key under which our own server appears in the fleet,
    // marked "self".
    const QString own = options_.topic.mid(options_.topic.lastIndexOf(QLatin1Char('/')) + 1);
    std::lock_guard lock(fleet_mutex_);
    for (auto it = fleet_.cbegin(); it != fleet_.cend(); ++it) {
        QJsonArray machines;
        for (const QJsonObject &machine : it->machines)
            machines.append(machine);
        servers.append(QJsonObject{
            {QStringLiteral("server"), it.key()},
            {QStringLiteral("topic"),
             root_.isEmpty() ? it.key() : root_ + QLatin1Char('/') + it.key()},
            {QStringLiteral("online"), it->online},
            {QStringLiteral("self"), it.key() == own},
            {QStringLiteral("machines"), machines},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("servers"), servers},
                                     {QStringLiteral("serverTime"), now_text()}})
        .toJson(QJsonDocument::Compact);
}

// ---------------------------------------------------------------- broker side

void MqttPublisher::on_connect(int result)
{
    // Results 4 and 5 are reported as an authentication failure, any other nonzero result as a
    // refusal, and handled as a lost connection.
    if (result != 0) {
        on_disconnect(result == 5 || result == 4 ? MOSQ_ERR_AUTH : MOSQ_ERR_CONN_REFUSED);
        return;
    }
    // Messages the library held for the lost connection are gone with it.
    pending_ = 0;
    connected_ = true;
    const QByteArray topic = (options_.topic + QStringLiteral("/status")).toUtf8();
    // 6 is the length of "online"; retained with QoS 1, it replaces the will's "offline" that the
    // broker kept.
    mosquitto_publish(client_, nullptr, topic.constData(), 6, "online", 1, true);
    if (options_.take_fleet) {
        const QString root = root_.isEmpty() ? QString() : root_ + QLatin1Char('/');
        // "+/status" brings each server's online or offline, "+/+/status" each of its machines'
        // statuses, all under our root.
        for (const QString &pattern :
             {root + QStringLiteral("+/status"), root + QStringLiteral("+/+/status")})
            mosquitto_subscribe(client_, nullptr, pattern.toUtf8().constData(), 1);
    }
    // Every machine's status goes out again at the next tick: the broker
    // may have lost what it kept.
    republish_ = true;
    QString text;
    {
        std::lock_guard lock(mutex_);
        // outage_noted_ tells a comeback from the first connection; the dropped count is the
        // difference since the outage began.
        if (outage_noted_) {
            const qint64 dropped = dropped_ - dropped_at_outage_;
            text =
                QStringLiteral("MQTT broker %1:%2 is back").arg(address_.host).arg(address_.port);
            if (dropped > 0)
                text += QStringLiteral(" (%1 messages dropped while it was away)").arg(dropped);
        } else {
            text = QStringLiteral("MQTT: publishing to %1:%2 under %3")
                       .arg(address_.host)
                       .arg(address_.port)
                       .arg(options_.topic);
        }
        outage_noted_ = false;
    }
    if (options_.print)
        options_.print(text);
}

void MqttPublisher::on_disconnect(int result)
{
    connected_ = false;
    // result 0 comes from our own mosquitto_disconnect(); only other results are outages.
    if (result == 0)
        return; // our own disconnect
    QString text;
    {
        std::lock_guard lock(mutex_);
        // One message per outage: later failed retries find outage_noted_ set and say nothing
        // until on_connect() clears it.
        if (outage_noted_)
            return;
        outage_noted_ = true;
        dropped_at_outage_ = dropped_;
        text = QStringLiteral("MQTT broker %1:%2 is not reachable: %3 (machine status is not "
                              "published until it is back; transfers go on)")
                   .arg(address_.host)
                   .arg(address_.port)
                   .arg(mosquitto_reason(result));
    }
    if (options_.print_error)
        options_.print_error(text);
}

void MqttPublisher::on_published()
{
    // Guarded because on_connect() may have reset the count while confirmations for older messages
    // were still on their way.
    if (pending_ > 0)
        --pending_;
}

void MqttPublisher::on_message(const mosquitto_message *message)
{
    const QString topic = QString::fromUtf8(message->topic);
    const QString prefix = root_.isEmpty() ? QString() : root_ + QLatin1Char('/');
    // A topic outside our root is ignored; without a root the prefix is empty and every topic
    // passes.
    if (!topic.startsWith(prefix))
        return;
    // "dnc1/status" splits into two levels, "dnc1/mill/status" into three.
    const QStringList levels = topic.mid(prefix.size()).split(QLatin1Char('/'));
    const QByteArray payload(static_cast<const char *>(message->payload),
                             message->payloadlen > 0 ? message->payloadlen : 0);
    std::lock_guard lock(fleet_mutex_);
    if (levels.size() == 2 && levels[1] == QLatin1String("status")) {
        // Any payload other than "online", "offline" among them, marks the server offline; the
        // server is added if not yet known.
        fleet_[levels[0]].online = payload == "online";
    } else if (levels.size() == 3 && levels[2] == QLatin1String("status")) {
        Server &server = fleet_[levels[0]];
        // An empty payload is how a cleared retained message arrives, so the machine is removed.
        if (payload.isEmpty()) {
            server.machines.remove(levels[1]);
            return;
        }
        // A payload that is not a JSON object is ignored and the machine's last status stays.
        const QJsonDocument status = QJsonDocument::fromJson(payload);
        if (status.isObject())
            server.machines.insert(levels[1], status.object());
    }
}

// The static callbacks only turn the user data back into the publisher and forward to its member
// on the library's thread.
void MqttPublisher::connect_callback(mosquitto *, void *self, int result)
{
    static_cast<MqttPublisher *>(self)->on_connect(result);
}

void MqttPublisher::disconnect_callback(mosquitto *, void *self, int result)
{
    static_cast<MqttPublisher *>(self)->on_disconnect(result);
}

void MqttPublisher::publish_callback(mosquitto *, void *self, int)
{
    static_cast<MqttPublisher *>(self)->on_published();
}

void MqttPublisher::message_callback(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MqttPublisher *>(self)->on_message(message);
}

} // namespace dnc
