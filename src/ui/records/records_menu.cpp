/*
 * Adds a Records menu ahead of Help whose two entries open dialogs over the serving core's
 * records. Both reach the program history through show_history, which first checks that records
 * and history exist and that a file name was given, then opens a history dialog that deletes
 * itself when closed.
 */
#include "ui/records/records_menu.h"

#include "engine/machine.h"
#include "records/records.h"
#include "server/server_core.h"
#include "ui/main_window.h"
#include "ui/records/journal_dialog.h"
#include "ui/records/program_history_dialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

namespace dnc
{

namespace
{

void show_history(MainWindow &window, const QString &file)
{
    // The core may be absent, so the records are looked up on each call rather than kept.
    Records *records = window.core() ? window.core()->records() : nullptr;
    if (!records || !records->history()) {
        QMessageBox::information(&window, QObject::tr("Program History"),
                                 QObject::tr("Program history is off. With ProgramHistory=git in "
                                             "DNC.ini every program a machine saves is committed "
                                             "to git."));
        return;
    }
    // An empty name comes from Program History when no machine is current or its record holds no
    // file name.
    if (file.isEmpty()) {
        QMessageBox::information(&window, QObject::tr("Program History"),
                                 QObject::tr("The editor holds no saved file."));
        return;
    }
    auto *dialog = new ProgramHistoryDialog(*records->history(), file, &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("programHistoryDialog"));
    dialog->show();
}

} // namespace

void install_records_menu(MainWindow &window)
{
    auto *menu = new QMenu(QObject::tr("&Records"), &window);
    menu->setObjectName(QStringLiteral("menuRecords"));
    QMenu *help = window.menu(QStringLiteral("menuHelp"));
    // Without a Help menu the action is null, and insertMenu then appends the menu at the end of
    // the bar.
    window.menuBar()->insertMenu(help ? help->menuAction() : nullptr, menu);

    auto *journal = menu->addAction(QObject::tr("Transfer &Journal..."));
    journal->setObjectName(QStringLiteral("actionJournal"));
    journal->setStatusTip(QObject::tr("Every transfer and request of every machine"));
    // Shared by every trigger of the lambda, it points at the open journal dialog and turns null
    // once closing deletes it, so the next trigger builds a new one.
    auto dialog = std::make_shared<QPointer<JournalDialog>>();
    QObject::connect(journal, &QAction::triggered, &window, [&window, dialog] {
        Records *records = window.core() ? window.core()->records() : nullptr;
        if (!records)
            return;
        // A dialog already open is searched again and brought to the front instead of a second one
        // being opened.
        if (*dialog) {
            (*dialog)->search();
            (*dialog)->raise();
            (*dialog)->activateWindow();
            return;
        }
        auto *shown = new JournalDialog(records->journal_path(), window.machine_names(), &window);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setObjectName(QStringLiteral("journalDialog"));
        shown->set_open_file(
            [&window](const QString &path) { window.open_handed_over_file(path); });
        // The journal offers a history link only if program history is on when the dialog is
        // built.
        if (records->history())
            shown->set_show_history([&window](const QString &path) { show_history(window, path); });
        *dialog = shown;
        shown->show();
    });

    auto *history = menu->addAction(QObject::tr("Program &History..."));
    history->setObjectName(QStringLiteral("actionProgramHistory"));
    history->setStatusTip(
        QObject::tr("Every saved version of the current machine's program, side by side"));
    QObject::connect(history, &QAction::triggered, &window, [&window] {
        Machine *machine = window.machine(window.current_machine());
        show_history(window, machine ? machine->record().filename() : QString());
    });
}

} // namespace dnc
