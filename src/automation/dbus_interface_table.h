// One D-Bus interface of an exported object, described as a table of its
// methods and properties: the table answers the interface's method calls
// and the Get, GetAll and Set calls of org.freedesktop.DBus.Properties for
// it, and gives its introspection data. A member that fails throws
// AutomationFailure; the caller then gets the error org.norvex.DurEravur.Error
// with the failure's message, and the server goes on.
//
// Threads: the thread that receives the calls (the UI thread); a
// PendingReply may be answered from any thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

namespace dnc
{

// Thrown by a member that cannot do what it was asked.
struct AutomationFailure {
    QString message;
};
[[noreturn]] void fail(const QString &message);

// A reply owed to a caller, sent once. One that is dropped without being
// sent tells the caller that the server could not finish the call.
class PendingReply
{
public:
    PendingReply(QDBusMessage call, QDBusConnection connection);
    ~PendingReply();
    PendingReply(const PendingReply &) = delete;
    PendingReply &operator=(const PendingReply &) = delete;

    void reply(const QVariantList &values = {});
    void fail(const QString &message, const QString &error_name = {});
    bool sent() const { return sent_; }
    // Who called (the caller's unique bus name).
    QString caller() const { return call_.service(); }

private:
    QDBusMessage call_;
    QDBusConnection connection_;
    bool sent_ = false;
};

// A method call while a member runs.
class DBusCall
{
public:
    DBusCall(const QDBusMessage &message, const QDBusConnection &connection)
        : message_(message), connection_(connection)
    {
    }
    const QVariantList arguments() const { return message_.arguments(); }
    QString caller() const { return message_.service(); }
    QDBusConnection connection() const { return connection_; }
    // The member answers later through the returned reply; the table sends
    // no reply of its own then.
    std::shared_ptr<PendingReply> take_reply();
    bool reply_taken() const { return taken_; }

private:
    const QDBusMessage &message_;
    QDBusConnection connection_;
    bool taken_ = false;
};

struct DBusMethod {
    QString name;
    QString in_signature;  // "s", "is", ... (one letter per argument)
    QStringList in_names;  // one per argument, for introspection
    QString out_signature; // "" or one letter
    QStringList out_names;
    // Runs the member; returns the out values (ignored once the reply was
    // taken).
    std::function<QVariantList(DBusCall &)> run;
};

struct DBusProperty {
    QString name;
    QString type; // "s", "i" or "b"
    std::function<QVariant()> get;
    // Empty for a read-only property.
    std::function<void(const QVariant &)> set;
};

class DBusInterfaceTable
{
public:
    explicit DBusInterfaceTable(QString interface_name);

    const QString &interface_name() const { return interface_; }
    void add_method(DBusMethod method);
    void add_property(DBusProperty property);

    // The <interface> element of the object's introspection data.
    QString introspection() const;
    // Answers a call addressed to the object: this interface's methods and
    // the properties calls; every other call gets an error reply. False only
    // for introspection and ping, which QtDBus answers itself.
    bool handle(const QDBusMessage &message, const QDBusConnection &connection) const;

private:
    void handle_properties(const QDBusMessage &message, const QDBusConnection &connection) const;
    const DBusMethod *method(const QString &name) const;
    const DBusProperty *property(const QString &name) const;

    QString interface_;
    std::vector<DBusMethod> methods_;
    std::vector<DBusProperty> properties_;
};

} // namespace dnc
