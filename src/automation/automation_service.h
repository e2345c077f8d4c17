// The server's automation on the D-Bus session bus: the automation object
// /DUREravurx under the name org.norvex.DurEravur, the event objects it
// makes, and the bridge to the back-plot program. Created once by the
// serving core, so that the desktop window and the headless server both
// offer it; each front-end supplies its AutomationHost.
//
// Without a session bus (or when another server holds the name) the server
// runs on without automation and says so once; the back-plot actions then
// report that Veltrik is not there.
//
// Threads: UI thread.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace dnc
{

class AutomationHost;
class AutomationObject;
class BackPlotBridge;
class Engine;
class EventObjects;

struct AutomationOptions {
    // A line for the operator (automation off for want of a bus).
    std::function<void(const QString &)> print;
    // A problem that must be seen (the name taken, the object refused).
    std::function<void(const QString &)> print_error;
};

class AutomationService
{
public:
    AutomationService(Engine &engine, std::unique_ptr<AutomationHost> host,
                      AutomationOptions options);
    // Withdraws the name and the objects from the bus.
    ~AutomationService();
    AutomationService(const AutomationService &) = delete;
    AutomationService &operator=(const AutomationService &) = delete;

    // Exports the object and takes the name. False (said once) when there
    // is no session bus or the name is taken.
    bool start();
    bool registered() const { return registered_; }

    BackPlotBridge &back_plot() { return *back_plot_; }

private:
    Engine &engine_;
    std::unique_ptr<AutomationHost> host_;
    AutomationOptions options_;
    std::unique_ptr<EventObjects> events_;
    std::unique_ptr<AutomationObject> object_;
    std::unique_ptr<BackPlotBridge> back_plot_;
    bool object_exported_ = false;
    bool registered_ = false;
};

} // namespace dnc
