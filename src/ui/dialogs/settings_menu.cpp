/*
 * Wires four Settings actions, looked up by object name on the main window, to their modal
 * dialogs. Each action that is found gets enabled. A trigger opens its dialog only once the window
 * has an engine.
 */
#include "ui/dialogs/settings_menu.h"

#include "ui/dialogs/app_settings_dialog.h"
#include "ui/dialogs/configuration_dialog.h"
#include "ui/dialogs/directory_shortcuts_dialog.h"
#include "ui/dialogs/machines_dialog.h"
#include "ui/main_window.h"

#include <QAction>

namespace dnc
{

namespace
{

template <typename Dialog> void connect_dialog(MainWindow &window, const char *action_name)
{
    QAction *action = window.action(QLatin1String(action_name));
    // An action the window does not have is skipped: nothing is connected and its enabled state is
    // left alone.
    if (!action)
        return;
    // With the window as the context object, the connection goes away with the window, so the
    // captured reference is not used after it.
    QObject::connect(action, &QAction::triggered, &window, [&window] {
        // Nothing to set up before the window serves its machines.
        if (!window.engine())
            return;
        // The dialog lives on the stack for one exec call and is destroyed when the lambda
        // returns.
        Dialog dialog(window);
        dialog.exec();
    });
    action->setEnabled(true);
}

} // namespace

void install_settings_menu(MainWindow &window)
{
    connect_dialog<ConfigurationDialog>(window, "actionConfiguration");
    connect_dialog<MachinesDialog>(window, "actionMachines");
    connect_dialog<DirectoryShortcutsDialog>(window, "actionDirectories");
    connect_dialog<AppSettingsDialog>(window, "actionAppSettings");
}

} // namespace dnc
