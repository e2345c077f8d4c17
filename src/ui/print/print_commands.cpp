/*
 * Wires column printing into the main window: one Print Columns dialog is created as a child of
 * the window, and two handlers fill it with a job and run it. The editor handler builds the job
 * from an editor's lines together with the window's colour setting, highlight rules and bold
 * option. The file handler reads the file and reports a read failure through the window's message
 * box. Both hand the job, the window's margin and the saved column count to print_job, and the
 * dialog's columns_chosen signal writes the operator's choice back through set_print_columns.
 */
#include "ui/print/print_commands.h"

#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/machine_frame.h"
#include "ui/main_window.h"
#include "ui/nc_editor.h"
#include "ui/print/print_columns_dialog.h"

#include <QPointer>

namespace dnc
{

namespace
{

void print_job(MainWindow &window, PrintColumnsDialog &dialog, PrintSource source)
{
    dialog.set_job(std::move(source), window.global_settings().print_margin);
    dialog.set_columns(window.app_settings().print_columns);
    // Runs the dialog modally, so this call returns only once the dialog is closed.
    dialog.exec();
}

} // namespace

void install_printing(MainWindow &window)
{
    // QPointer lets both handlers tell whether the dialog still exists; each one returns early
    // once it has been destroyed.
    QPointer<PrintColumnsDialog> dialog = new PrintColumnsDialog(&window);
    QObject::connect(dialog, &PrintColumnsDialog::columns_chosen, &window,
                     [&window](int columns) { window.set_print_columns(columns); });

    window.set_editor_print_handler([&window, dialog](int index) {
        const NcEditor *editor = window.editor(index);
        const MachineFrame *frame = window.frame(index);
        // The index may name no editor or no frame; then nothing is printed.
        if (!editor || !frame || !dialog)
            return;
        // The name the frame shows; a program that has none is named by its
        // machine.
        QString title = frame->file_name_shown();
        if (title.isEmpty())
            title = window.current_machine_name();
        PrintSource source = print_source_from_editor(title, editor->lines());
        // Only this path sets colour; a file job keeps colour false from print_source_from_file.
        source.colour = window.app_settings().print_color;
        source.rules = window.highlight_rules();
        source.editor_bold = window.app_settings().editor_bold;
        print_job(window, *dialog, std::move(source));
    });

    window.set_file_print_handler([&window, dialog](const QString &path) {
        if (!dialog)
            return;
        PrintSource source;
        QString error;
        // On a read failure, the message names the path and the reason.
        if (!print_source_from_file(path, &source, &error)) {
            window.show_message(QStringLiteral("Cannot Open File"),
                                QStringLiteral("%1: %2").arg(path, error), MessageOk);
            return;
        }
        print_job(window, *dialog, std::move(source));
    });
}

} // namespace dnc
