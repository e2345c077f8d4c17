/*
 * EventObjects exports one EventObject per create() call, keeps it by path, and deletes it when
 * its creator leaves the bus. Each EventObject answers its calls through a DBusInterfaceTable.
 * OnGetFile and OnBeforeSendLine take the caller's reply and forward the call to the connected
 * sink, answering when the sink does. One QDBusServiceWatcher is shared by creators and sinks;
 * name_gone both drops the sinks of a departed name and deletes the objects it created. A sink
 * generation counter lets a Connect whose owner check comes back late see that a Disconnect or
 * another drop happened meanwhile.
 */
#include "automation/event_objects.h"

#include "automation/automation_names.h"
#include "automation/bus_queries.h"
#include "automation/dbus_interface_table.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <functional>

namespace dnc
{

namespace
{

// A client that makes more event objects than this without leaving the bus
// is refused, so that a runaway client cannot fill the server's memory.
constexpr int kMaxObjectsPerCreator = 256;

} // namespace

class EventObject : public QDBusVirtualObject
{
public:
    EventObject(EventObjects &owner, QDBusConnection connection, QString path, QString creator)
        : owner_(owner), connection_(std::move(connection)), path_(std::move(path)),
          creator_(std::move(creator)), table_(kEventObjectInterface)
    {
        // AfterReceive and AfterSend reach no sink and answer with no values.
        const auto nothing = [](DBusCall &) { return QVariantList(); };
        table_.add_method({QStringLiteral("AfterReceive"), {}, {}, {}, {}, nothing});
        table_.add_method({QStringLiteral("AfterSend"), {}, {}, {}, {}, nothing});
        // With no arguments to relay, a caller without a connected sink gets an empty reply.
        table_.add_method({QStringLiteral("OnGetFile"), {}, {}, {}, {}, [this](DBusCall &call) {
                               return relay(call, QStringLiteral("OnGetFile"), {});
                           }});
        // Without a sink the caller's line comes back unchanged as the out value.
        table_.add_method({QStringLiteral("OnBeforeSendLine"),
                           QStringLiteral("s"),
                           {QStringLiteral("Line")},
                           QStringLiteral("s"),
                           {QStringLiteral("Line")},
                           [this](DBusCall &call) {
                               return relay(call, QStringLiteral("OnBeforeSendLine"),
                                            call.arguments());
                           }});
        table_.add_method({QStringLiteral("Connect"),
                           QStringLiteral("so"),
                           {QStringLiteral("bus_name"), QStringLiteral("sink_path")},
                           {},
                           {},
                           [this](DBusCall &call) { return connect_sink(call); }});
        table_.add_method({QStringLiteral("Disconnect"), {}, {}, {}, {}, [this](DBusCall &) {
                               drop_sink();
                               return QVariantList();
                           }});
    }

    QString introspect(const QString &) const override { return table_.introspection(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return table_.handle(message, connection);
    }

    const QString &creator() const { return creator_; }
    const QString &sink_name() const { return sink_name_; }
    // Raising the generation makes a Connect still waiting for its owner check fail instead of
    // connecting.
    void drop_sink()
    {
        ++sink_generation_;
        sink_state_ = SinkState::None;
        sink_name_.clear();
        sink_path_.clear();
    }

private:
    enum class SinkState { None, Connecting, Connected };

    QVariantList connect_sink(DBusCall &call)
    {
        const QVariantList args = call.arguments();
        const QString name = args.value(0).toString();
        const QString path = qvariant_cast<QDBusObjectPath>(args.value(1)).path();
        // One sink at a time: a second Connect fails while the first is still connecting or
        // connected, even with the same name.
        if (sink_state_ != SinkState::None)
            fail(QStringLiteral("An event sink is already connected to %1").arg(path_));
        if (name.isEmpty())
            fail(QStringLiteral("The event sink needs the bus name of its program"));
        sink_state_ = SinkState::Connecting;
        // For example, Connect sets the generation to 5 and a Disconnect before the owner check
        // answers sets it to 6; the callback then sees 5 != 6 and fails the call.
        const quint64 generation = ++sink_generation_;
        // Watched before the owner is asked for, so that leaving the bus in
        // between is not missed.
        owner_.watch(name);
        // The table now sends nothing, so the Connect caller is answered only from the callback
        // below, and the empty list returned at the end is ignored.
        std::shared_ptr<PendingReply> reply = call.take_reply();
        ask_name_has_owner(
            connection_, name, this,
            [this, reply, name, path, generation](bool owned, const QString &error) {
                if (generation != sink_generation_) {
                    reply->fail(QStringLiteral("Disconnected while connecting"));
                    return;
                }
                // State goes back to None so a later Connect can try again. An empty error means
                // the bus answered that nobody owns the name; otherwise the query itself failed.
                if (!owned) {
                    sink_state_ = SinkState::None;
                    reply->fail(
                        error.isEmpty()
                            ? QStringLiteral("No program on the bus owns the name %1").arg(name)
                            : QStringLiteral("Cannot connect the event sink %1: %2")
                                  .arg(name, error));
                    return;
                }
                sink_state_ = SinkState::Connected;
                sink_name_ = name;
                sink_path_ = path;
                reply->reply();
            });
        return {};
    }

    // Calls the sink's `member` and answers the caller with the sink's
    // answer; without a sink the caller gets its own arguments back.
    QVariantList relay(DBusCall &call, const QString &member, const QVariantList &args)
    {
        // A sink that is still connecting counts as no sink.
        if (sink_state_ != SinkState::Connected)
            return args;
        QDBusMessage event =
            QDBusMessage::createMethodCall(sink_name_, sink_path_, kEventSinkInterface, member);
        event.setArguments(args);
        // The sink must answer exactly this: nothing for OnGetFile, one string for
        // OnBeforeSendLine.
        const QString signature = args.isEmpty() ? QString() : QStringLiteral("s");
        std::shared_ptr<PendingReply> reply = call.take_reply();
        // The watcher is a child of this object, so if the object is deleted first the watcher
        // goes with it, and the dropped reply tells the caller the server could not finish.
        auto *watcher = new QDBusPendingCallWatcher(connection_.asyncCall(event), this);
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, this, [watcher, reply, member, signature] {
                // deleteLater rather than delete, because the watcher is still emitting its own
                // signal.
                watcher->deleteLater();
                if (watcher->isError()) {
                    const QDBusError error = watcher->error();
                    // The caller gets the error's message, or its name when the message is empty.
                    reply->fail(error.message().isEmpty() ? error.name() : error.message());
                    return;
                }
                const QDBusMessage answer = watcher->reply();
                if (answer.signature() != signature) {
                    reply->fail(QStringLiteral("The event sink answered %1 with "
                                               "(%2) instead of (%3)")
                                    .arg(member, answer.signature(), signature));
                    return;
                }
                reply->reply(answer.arguments());
            });
        return {};
    }

    EventObjects &owner_;
    QDBusConnection connection_;
    const QString path_;
    const QString creator_;
    DBusInterfaceTable table_;
    SinkState sink_state_ = SinkState::None;
    quint64 sink_generation_ = 0;
    QString sink_name_;
    QString sink_path_;
};

EventObjects::EventObjects(QDBusConnection connection, QObject *parent)
    : QObject(parent), connection_(connection),
      watcher_(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
{
    // The watcher starts with no names; watch() adds each creator and sink name.
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &EventObjects::name_gone);
}

EventObjects::~EventObjects()
{
    // Each path is withdrawn before the objects are destroyed with the map, so the bus does not
    // route calls to a deleted object.
    for (const auto &entry : objects_)
        connection_.unregisterObject(entry.first);
}

void EventObjects::watch(const QString &name)
{
    // One watch entry serves a name whether it is a creator, a sink or both.
    if (!watcher_.watchedServices().contains(name))
        watcher_.addWatchedService(name);
}

QString EventObjects::create(const QString &creator)
{
    // The count is a linear scan over every object.
    int held = 0;
    for (const auto &entry : objects_)
        held += entry.second->creator() == creator ? 1 : 0;
    if (held >= kMaxObjectsPerCreator)
        fail(QStringLiteral("A client may hold at most %1 event objects")
                 .arg(kMaxObjectsPerCreator));

    // Numbers are never reused; a number whose export fails is skipped.
    const QString path = kEventObjectPathPrefix + QString::number(next_number_++);
    auto object = std::make_unique<EventObject>(*this, connection_, path, creator);
    // When export fails, fail throws and the unique_ptr deletes the object.
    if (!connection_.registerVirtualObject(path, object.get(), QDBusConnection::SingleNode))
        fail(QStringLiteral("Cannot export the event object %1").arg(path));
    objects_.emplace(path, std::move(object));
    watch(creator);
    // A creator that left before it was watched is found here.
    ask_name_has_owner(connection_, creator, this, [this, creator](bool owned, const QString &) {
        if (!owned)
            name_gone(creator);
    });
    return path;
}

void EventObjects::name_gone(const QString &name)
{
    // The name is unwatched because every use of it ends here.
    watcher_.removeWatchedService(name);
    for (auto it = objects_.begin(); it != objects_.end();) {
        EventObject &object = *it->second;
        // A sink is dropped whoever created its object, so objects of other programs lose a sink
        // that left.
        if (object.sink_name() == name)
            object.drop_sink();
        if (object.creator() == name) {
            // Withdrawn from the bus before erase destroys it.
            connection_.unregisterObject(it->first);
            it = objects_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace dnc
