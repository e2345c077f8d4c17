#include "ui/window_automation.h"

#include "automation/back_plot_bridge.h"
#include "engine/machine.h"
#include "server/server_core.h"
#include "ui/machine_frame.h"
#include "ui/main_window.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace dnc
{

WindowAutomationHost::WindowAutomationHost(MainWindow &window) : window_(window) {}

qint64 WindowAutomationHost::window_handle()
{
    return qint64(window_.winId());
}

QString WindowAutomationHost::selected_filename()
{
    const QStringList selected = window_.selected_files();
    return selected.size() == 1 ? selected.first() : QString();
}

void WindowAutomationHost::close()
{
    // From the event loop: closing ends the serving core, and with it the
    // automation service whose call is still being handled.
    QMetaObject::invokeMethod(
        &window_,
        [window = QPointer<MainWindow>(&window_)] {
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
}

QStringList WindowAutomationHost::machine_names()
{
    return window_.machine_names();
}

QString WindowAutomationHost::current_machine_name()
{
    return window_.current_machine_name();
}

bool WindowAutomationHost::set_machine_names(const QStringList &names, QString *error)
{
    // The drop-down names the machines of DNC.ini: other names would send
    // programs to the wrong machine (multi-machine mode) or load a record
    // from a section that is not there (single-machine mode).
    if (names == window_.machine_names())
        return true;
    *error = QStringLiteral("The machine list comes from DNC.ini and cannot be replaced here");
    return false;
}

void WindowAutomationHost::change_machine(int index)
{
    window_.select_machine_by_index(index);
}

QString WindowAutomationHost::status_text(int machine)
{
    const MachineFrame *frame = window_.frame(machine);
    return frame ? frame->status_text() : QString();
}

void WindowAutomationHost::renumber()
{
    window_.renumber();
}

bool WindowAutomationHost::save(int machine, QString *)
{
    // The save dialog waits for the operator: it opens once the call has
    // been answered.
    QMetaObject::invokeMethod(
        &window_,
        [window = QPointer<MainWindow>(&window_), machine] {
            if (!window)
                return;
            if (Machine *m = window->machine(machine)) {
                window->set_editor_editable(machine, true);
                m->record().punching = false;
                m->record().end_program_flag = false;
                window->save_editor_file(machine);
            }
        },
        Qt::QueuedConnection);
    return true;
}

void install_back_plot_menu(MainWindow &window)
{
    using Action = void (BackPlotBridge::*)(Machine &);
    const auto connect_item = [&window](const QString &name, Action action) {
        QAction *item = window.action(name);
        if (!item)
            return;
        QObject::connect(item, &QAction::triggered, &window, [&window, action] {
            BackPlotBridge *bridge = window.core() ? window.core()->back_plot() : nullptr;
            Machine *machine = window.machine(window.current_machine());
            if (bridge && machine)
                (bridge->*action)(*machine);
        });
        window.register_file_command(item);
    };
    connect_item(QStringLiteral("actionLoadFromBackPlot"), &BackPlotBridge::load_from_veltrik);
    connect_item(QStringLiteral("actionSendToBackPlot"), &BackPlotBridge::send_to_veltrik);
    connect_item(QStringLiteral("actionDncFromBackPlot"), &BackPlotBridge::dnc_from_veltrik);
    if (QMenu *menu = window.menu(QStringLiteral("menuBackPlot")))
        menu->menuAction()->setVisible(true);
}

} // namespace dnc
