/*
 * Automation requests to the headless server are answered from the workspace (names, status lines,
 * current machine) and from the engine and receiving for renumbering and saving. Selecting a
 * machine and shutting down go only through the two callbacks handed to the constructor, so this
 * host never changes the current machine or the event loop by itself.
 */
#include "app/headless_automation.h"

#include "app/headless_workspace.h"
#include "engine/editor_renumber.h"
#include "engine/engine.h"
#include "engine/machine.h"
#include "engine/receiving.h"

#include <QCoreApplication>

namespace dnc
{

HeadlessAutomationHost::HeadlessAutomationHost(Engine &engine, Receiving &receiving,
                                               HeadlessWorkspace &workspace,
                                               std::function<void(int)> select_machine,
                                               std::function<void()> stop_and_exit)
    : engine_(engine), receiving_(receiving), workspace_(workspace),
      select_machine_(std::move(select_machine)), stop_and_exit_(std::move(stop_and_exit))
{
}

void HeadlessAutomationHost::close()
{
    // Later, from the event loop: the stop ends the automation service
    // whose call is still being handled.
    QMetaObject::invokeMethod(QCoreApplication::instance(), stop_and_exit_, Qt::QueuedConnection);
}

QStringList HeadlessAutomationHost::machine_names()
{
    return workspace_.machine_names();
}

QString HeadlessAutomationHost::current_machine_name()
{
    return workspace_.machine_name(workspace_.current_machine());
}

// Only an identical list succeeds, and then as a no-op; any difference, even in order alone, fails
// with the message below.
bool HeadlessAutomationHost::set_machine_names(const QStringList &names, QString *error)
{
    // Every machine of DNC.ini is served under its own name: other names
    // would send programs and notes to the wrong machine.
    if (names == workspace_.machine_names())
        return true;
    *error = QStringLiteral("The headless server serves every machine of DNC.ini under its own "
                            "name; its machine list cannot be replaced");
    return false;
}

void HeadlessAutomationHost::change_machine(int index)
{
    select_machine_(index);
}

QString HeadlessAutomationHost::status_text(int machine)
{
    return workspace_.status_text(machine);
}

void HeadlessAutomationHost::renumber()
{
    // Acts on the engine's current machine; an index the engine does not know does nothing.
    if (Machine *machine = engine_.find_machine(engine_.current_machine()))
        renumber_editor(*machine);
}

// An unknown machine index returns false without setting *error; every other failure sets it.
bool HeadlessAutomationHost::save(int machine, QString *error)
{
    Machine *m = engine_.find_machine(machine);
    if (!m)
        return false;
    const QString name = m->record().nc_filename;
    if (name.isEmpty()) {
        *error = QStringLiteral("The editor of %1 has no file name: save it with SaveFile")
                     .arg(workspace_.machine_name(machine));
        return false;
    }
    if (receiving_.save_editor_as(*m, name))
        return true;
    *error = QStringLiteral("%1 was not saved: %2").arg(name, workspace_.status_text(machine));
    return false;
}

} // namespace dnc
