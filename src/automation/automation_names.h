// The names under which the server and the back-plot program meet other
// programs on the D-Bus session bus. Clients outside the project rely on
// them exactly.
#pragma once

#include <QString>

namespace dnc
{

// The server's automation object.
inline const QString kAutomationService = QStringLiteral("org.norvex.DurEravur");
inline const QString kAutomationPath = QStringLiteral("/DUREravurx");
inline const QString kAutomationInterface = QStringLiteral("org.norvex.DurEravur.IDUREravurx");

// Event objects (one path each below this one), and the interface of the
// sinks they call.
inline const QString kEventObjectPathPrefix = QStringLiteral("/DUREravurE/");
inline const QString kEventObjectInterface = QStringLiteral("org.norvex.DurEravur.IDUREravurE");
inline const QString kEventSinkInterface = QStringLiteral("org.norvex.DurEravur.IDUREravurEEvents");

// Every failure of a member reaches the caller as this error, carrying the
// message.
inline const QString kAutomationError = QStringLiteral("org.norvex.DurEravur.Error");

// The back-plot program.
inline const QString kVeltrikService = QStringLiteral("org.norvex.Veltrik");
inline const QString kVeltrikPath = QStringLiteral("/Veltrikx");
inline const QString kVeltrikInterface = QStringLiteral("org.norvex.Veltrik.IVeltrikx");

} // namespace dnc
