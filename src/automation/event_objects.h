// Event objects: relays that other programs create with the automation
// object's CreateEventObject. Each has its own path below /DUREravurE/ and
// the interface org.norvex.DurEravur.IDUREravurE. A program connects one
// event sink to it (Connect with the sink's bus name and object path);
// whoever then calls OnGetFile or OnBeforeSendLine on the object makes it
// call the sink's method of the same name (interface
// org.norvex.DurEravur.IDUREravurEEvents) within that call: the caller's
// reply waits for the sink's answer, and the line the sink returns from
// OnBeforeSendLine is the line the caller gets back. AfterReceive and
// AfterSend reach no sink. The objects hold no state of the server and the
// server's own transfers never call them.
//
// The object is answered without blocking the UI thread while the sink
// works (the reply is sent when the sink's answer arrives), so a sink may
// itself call the server meanwhile.
//
// An object lives until the program that created it leaves the bus; a sink
// stays connected until Disconnect or until its program leaves the bus.
//
// Threads: UI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

namespace dnc
{

class EventObject;

class EventObjects : public QObject
{
    Q_OBJECT
public:
    explicit EventObjects(QDBusConnection connection, QObject *parent = nullptr);
    // Withdraws every object from the bus.
    ~EventObjects() override;

    // A new object for `creator` (the creator's unique bus name); its path.
    // Fails (AutomationFailure) when the object cannot be exported or the
    // creator holds too many.
    QString create(const QString &creator);
    int count() const { return int(objects_.size()); }

    // Keeps an eye on a bus name: name_gone() runs when it leaves the bus.
    void watch(const QString &name);

private:
    void name_gone(const QString &name);

    QDBusConnection connection_;
    QDBusServiceWatcher watcher_;
    std::map<QString, std::unique_ptr<EventObject>> objects_;
    quint64 next_number_ = 1;
};

} // namespace dnc
