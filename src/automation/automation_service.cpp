/*
 * Builds the automation pieces on the session bus and puts them on it. The constructor makes the
 * event objects, the automation object and the back-plot bridge, and points the engine's
 * back_plot_start hook at the bridge. start() then exports the object and takes the service name,
 * and two flags record which of these steps succeeded. The destructor undoes only what those flags
 * say start() achieved.
 */
#include "automation/automation_service.h"

#include "automation/automation_host.h"
#include "automation/automation_names.h"
#include "automation/automation_object.h"
#include "automation/back_plot_bridge.h"
#include "automation/event_objects.h"
#include "engine/engine.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace dnc
{

AutomationService::AutomationService(Engine &engine, std::unique_ptr<AutomationHost> host,
                                     AutomationOptions options)
    : engine_(engine), host_(std::move(host)), options_(std::move(options))
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    events_ = std::make_unique<EventObjects>(bus);
    object_ = std::make_unique<AutomationObject>(engine_, *host_, *events_);
    back_plot_ = std::make_unique<BackPlotBridge>(engine_, bus);
    // The hook holds a raw pointer to the bridge, so the destructor clears it first, before the
    // members (the bridge among them) are destroyed.
    engine_.hooks().back_plot_start = [bridge = back_plot_.get()](Machine &machine) {
        bridge->start_signal(machine);
    };
}

AutomationService::~AutomationService()
{
    engine_.hooks().back_plot_start = nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (registered_)
        bus.unregisterService(kAutomationService);
    if (object_exported_)
        bus.unregisterObject(kAutomationPath);
}

bool AutomationService::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Either option callback may be empty, in which case nothing is said.
    const auto say = [](const std::function<void(const QString &)> &to, const QString &text) {
        if (to)
            to(text);
    };
    if (!bus.isConnected()) {
        say(options_.print, QStringLiteral("Automation is off: there is no D-Bus session bus"));
        return false;
    }
    // SingleNode: the object answers only at kAutomationPath itself, not at paths below it.
    object_exported_ =
        bus.registerVirtualObject(kAutomationPath, object_.get(), QDBusConnection::SingleNode);
    if (!object_exported_) {
        say(options_.print_error,
            QStringLiteral("Automation is off: the object %1 cannot be exported")
                .arg(kAutomationPath));
        return false;
    }
    registered_ = bus.registerService(kAutomationService);
    if (!registered_) {
        // Without the name the exported object is withdrawn again, so a failed start leaves
        // nothing on the bus and gives the destructor nothing to undo.
        bus.unregisterObject(kAutomationPath);
        object_exported_ = false;
        say(options_.print_error,
            QStringLiteral(
                "Automation is off: another program holds the name %1 on the session bus")
                .arg(kAutomationService));
        return false;
    }
    return true;
}

} // namespace dnc
