/*
 * Serves a D-Bus interface from a table of methods and properties. handle() routes each incoming
 * message. Properties calls go to handle_properties, and calls to the table's interface (or to no
 * interface) go to the named method after an exact signature check. An AutomationFailure thrown
 * through fail() becomes an error reply named kAutomationError. A method may take its reply
 * through DBusCall::take_reply and answer later through PendingReply, in which case handle() sends
 * nothing itself. introspection() writes the interface's XML from the same table.
 */
#include "automation/dbus_interface_table.h"

#include "automation/automation_names.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace dnc
{

namespace
{

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kPeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

// Only i and b map to their own types; any other D-Bus type string is taken as a string. Set
// compares the incoming value's type against this.
QMetaType::Type meta_type_of(const QString &dbus_type)
{
    if (dbus_type == QLatin1String("i"))
        return QMetaType::Int;
    if (dbus_type == QLatin1String("b"))
        return QMetaType::Bool;
    return QMetaType::QString;
}

QString xml_escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Each character of signature gives one arg element, named by the entry of names at the same
// index, or with an empty name when names is shorter. For example, "is" with names {"line",
// "text"} gives an int "line" and a string "text".
void add_args(QString &xml, const QString &signature, const QStringList &names,
              const char *direction)
{
    for (qsizetype i = 0; i < signature.size(); ++i) {
        xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"%3\"/>\n")
                   .arg(xml_escaped(names.value(i)), signature.at(i), QLatin1String(direction));
    }
}

} // namespace

// The throw is caught in handle() and handle_properties(), which turn the message into an error
// reply named kAutomationError.
void fail(const QString &message)
{
    throw AutomationFailure{message};
}

// ---------------------------------------------------------------- replies

PendingReply::PendingReply(QDBusMessage call, QDBusConnection connection)
    : call_(std::move(call)), connection_(std::move(connection))
{
}

// A reply that was taken but never answered is answered with an error when its last shared owner
// lets it go, so the client is not left waiting.
PendingReply::~PendingReply()
{
    if (!sent_)
        fail(QStringLiteral("The server could not finish the call"));
}

void PendingReply::reply(const QVariantList &values)
{
    // Only the first answer is sent, whether reply or fail; any later one is dropped.
    if (sent_)
        return;
    sent_ = true;
    QDBusMessage answer = call_.createReply(values);
    connection_.send(answer);
}

void PendingReply::fail(const QString &message, const QString &error_name)
{
    if (sent_)
        return;
    sent_ = true;
    connection_.send(
        call_.createErrorReply(error_name.isEmpty() ? kAutomationError : error_name, message));
}

std::shared_ptr<PendingReply> DBusCall::take_reply()
{
    // taken_ tells handle() not to send the method's results or its failure, because the call is
    // answered through the returned PendingReply.
    taken_ = true;
    // The message's own delayed-reply mark tells QtDBus not to answer it.
    message_.setDelayedReply(true);
    return std::make_shared<PendingReply>(message_, connection_);
}

// ---------------------------------------------------------------- table

DBusInterfaceTable::DBusInterfaceTable(QString interface_name)
    : interface_(std::move(interface_name))
{
}

void DBusInterfaceTable::add_method(DBusMethod method)
{
    methods_.push_back(std::move(method));
}

void DBusInterfaceTable::add_property(DBusProperty property)
{
    properties_.push_back(std::move(property));
}

const DBusMethod *DBusInterfaceTable::method(const QString &name) const
{
    // This is a linear search by name; with duplicate names the first one added wins.
    for (const DBusMethod &m : methods_) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

const DBusProperty *DBusInterfaceTable::property(const QString &name) const
{
    for (const DBusProperty &p : properties_) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QString DBusInterfaceTable::introspection() const
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(interface_);
    // Property changes are not announced: a client reads a property when
    // it needs it.
    xml += QStringLiteral("    <annotation name=\"org.freedesktop.DBus.Property."
                          "EmitsChangedSignal\" value=\"false\"/>\n");
    for (const DBusMethod &m : methods_) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.name);
        add_args(xml, m.in_signature, m.in_names, "in");
        add_args(xml, m.out_signature, m.out_names, "out");
        xml += QStringLiteral("    </method>\n");
    }
    for (const DBusProperty &p : properties_) {
        // access is readwrite only when the property has a setter.
        xml +=
            QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                .arg(p.name, p.type, p.set ? QStringLiteral("readwrite") : QStringLiteral("read"));
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

bool DBusInterfaceTable::handle(const QDBusMessage &message,
                                const QDBusConnection &connection) const
{
    const QString interface = message.interface();
    // These are not handled here: false tells QtDBus the message was not taken.
    if (interface == kIntrospectableInterface || interface == kPeerInterface)
        return false;
    if (interface == kPropertiesInterface) {
        handle_properties(message, connection);
        return true;
    }
    // A call without an interface is matched against this table's methods; a call for any other
    // interface finds no method.
    const DBusMethod *m =
        interface.isEmpty() || interface == interface_ ? method(message.member()) : nullptr;
    if (!m) {
        connection.send(message.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("No method %1.%2 with signature (%3) at %4")
                .arg(interface.isEmpty() ? interface_ : interface, message.member(),
                     message.signature(), message.path())));
        return true;
    }
    // The signature must match exactly. A method declared with (is) and called with (ss) is
    // refused with "<name> takes (is), not (ss)" and does not run.
    if (message.signature() != m->in_signature) {
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs, QStringLiteral("%1 takes (%2), not (%3)")
                                         .arg(m->name, m->in_signature, message.signature())));
        return true;
    }
    DBusCall call(message, connection);
    try {
        const QVariantList results = m->run(call);
        // When the method took the reply, its results and failures are left to the PendingReply it
        // holds.
        if (!call.reply_taken())
            connection.send(message.createReply(results));
    } catch (const AutomationFailure &failure) {
        if (!call.reply_taken())
            connection.send(message.createErrorReply(kAutomationError, failure.message));
    }
    return true;
}

void DBusInterfaceTable::handle_properties(const QDBusMessage &message,
                                           const QDBusConnection &connection) const
{
    const QVariantList args = message.arguments();
    const QString member = message.member();
    const QString interface = args.value(0).toString();
    const auto error = [&](QDBusError::ErrorType type, const QString &text) {
        connection.send(message.createErrorReply(type, text));
    };
    // Each Properties member is recognised only with its standard signature; any other pairing is
    // an unknown method.
    const bool get = member == QLatin1String("Get") && message.signature() == QLatin1String("ss");
    const bool get_all =
        member == QLatin1String("GetAll") && message.signature() == QLatin1String("s");
    const bool set = member == QLatin1String("Set") && message.signature() == QLatin1String("ssv");
    if (!get && !get_all && !set) {
        error(QDBusError::UnknownMethod,
              QStringLiteral("No method %1.%2 with signature (%3)")
                  .arg(kPropertiesInterface, member, message.signature()));
        return;
    }
    if (interface != interface_) {
        // GetAll on the standard interfaces answers with an empty map, since they have no
        // properties here; any other foreign interface is unknown.
        if (get_all && (interface == kIntrospectableInterface || interface == kPeerInterface ||
                        interface == kPropertiesInterface)) {
            connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
            return;
        }
        error(QDBusError::UnknownInterface,
              QStringLiteral("No interface %1 at %2").arg(interface, message.path()));
        return;
    }
    try {
        if (get_all) {
            // A getter that throws aborts the whole GetAll with one error reply.
            QVariantMap all;
            for (const DBusProperty &p : properties_)
                all.insert(p.name, p.get());
            connection.send(message.createReply(QVariant::fromValue(all)));
            return;
        }
        const QString name = args.value(1).toString();
        const DBusProperty *p = property(name);
        if (!p) {
            error(QDBusError::UnknownProperty,
                  QStringLiteral("No property %1 in %2").arg(name, interface_));
            return;
        }
        if (get) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(p->get()))));
            return;
        }
        if (!p->set) {
            error(QDBusError::PropertyReadOnly,
                  QStringLiteral("Property %1 is read-only").arg(name));
            return;
        }
        // Set's third argument is a variant, and its content is what gets checked and stored.
        const QVariant value = qvariant_cast<QDBusVariant>(args.value(2)).variant();
        // The type must match exactly, so an int64 (x) or a string sent to an i property is
        // refused and nothing is stored.
        if (value.metaType().id() != meta_type_of(p->type)) {
            error(QDBusError::InvalidArgs,
                  QStringLiteral("Property %1 takes type %2, not %3")
                      .arg(name, p->type, QString::fromLatin1(value.typeName())));
            return;
        }
        // The setter may still refuse the value by throwing through fail(), which is answered
        // below.
        p->set(value);
        connection.send(message.createReply());
    } catch (const AutomationFailure &failure) {
        connection.send(message.createErrorReply(kAutomationError, failure.message));
    }
}

} // namespace dnc
