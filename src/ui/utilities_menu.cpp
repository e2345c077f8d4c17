/*
 * Fills the File menu's utility items from the utilities loaded from the user-data folder, and
 * wires them and Setup Sheet to run for the current machine with a launch context built from the
 * window.
 */
#include "ui/utilities_menu.h"

#include "config/settings_io.h"
#include "engine/machine.h"
#include "scripting/utilities.h"
#include "server/server_core.h"
#include "ui/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <array>

namespace dnc
{

namespace
{

LaunchContext launch_context(MainWindow &window)
{
    LaunchContext context;
    context.program_folder = QCoreApplication::applicationDirPath();
    context.selected_files = window.selected_files();
    context.show_message = [&window](const QString &title, const QString &body, int kind) {
        return window.show_message(title, body, kind);
    };
    return context;
}

void run_utility_item(MainWindow &window, const Utility &utility)
{
    Machine *machine = window.machine(window.current_machine());
    Scripting *scripting = window.core() ? window.core()->scripting() : nullptr;
    // Without a current machine or a scripting service the choice does nothing.
    if (!machine || !scripting)
        return;
    run_utility(utility, *machine, *scripting, launch_context(window));
}

void run_setup_sheet_item(MainWindow &window)
{
    run_setup_sheet(marlix_folder(), window.user_data_folder(), window.app_settings().setup_print,
                    window.current_machine_name(), launch_context(window));
}

} // namespace

void install_utilities_menu(MainWindow &window)
{
    const std::array<Utility, kUtilityCount> utilities = load_utilities(window.user_data_folder());
    for (int i = 0; i < kUtilityCount; ++i) {
        QAction *item = window.action(QStringLiteral("actionUtility%1").arg(i + 1));
        const Utility &utility = utilities[std::size_t(i)];
        // An item the window does not have is skipped.
        if (!item)
            continue;
        // An empty caption marks an unused slot, whose item is hidden.
        if (utility.caption.isEmpty()) {
            item->setVisible(false);
            continue;
        }
        item->setText(utility.caption);
        item->setStatusTip(utility.path);
        item->setEnabled(true);
        item->setVisible(true);
        // The utility is copied into the lambda, so a choice runs it as it was loaded here.
        QObject::connect(item, &QAction::triggered, &window,
                         [&window, utility] { run_utility_item(window, utility); });
    }
    QAction *setup_sheet = window.action(QStringLiteral("actionSetupSheet"));
    setup_sheet->setEnabled(true);
    QObject::connect(setup_sheet, &QAction::triggered, &window,
                     [&window] { run_setup_sheet_item(window); });
}

} // namespace dnc
