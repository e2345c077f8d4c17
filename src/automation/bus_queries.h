// Questions to the bus itself, asked without blocking.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace dnc
{

// Asks the bus whether a program owns `name`. `answer` runs in `context`'s
// thread with the answer, or with `owned` false and the bus's error text
// (an invalid name, no bus). Nothing runs once `context` is gone.
void ask_name_has_owner(const QDBusConnection &connection, const QString &name, QObject *context,
                        std::function<void(bool owned, const QString &error)> answer);

} // namespace dnc
