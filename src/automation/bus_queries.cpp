/*
 * Asks the bus daemon through NameHasOwner whether a name is owned, without blocking, and hands
 * the answer to a callback.
 */
#include "automation/bus_queries.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace dnc
{

void ask_name_has_owner(const QDBusConnection &connection, const QString &name, QObject *context,
                        std::function<void(bool owned, const QString &error)> answer)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    // The watcher is a child of context, and context is the receiver of its finished signal. When
    // context is destroyed, the watcher goes with it and answer never runs.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answer = std::move(answer)] {
                         watcher->deleteLater();
                         const QDBusPendingReply<bool> reply = *watcher;
                         // A failed question, such as no bus or an invalid name, reads as not
                         // owned, with the bus's error text.
                         if (reply.isError())
                             answer(false, reply.error().message());
                         else
                             answer(reply.value(), QString());
                     });
}

} // namespace dnc
