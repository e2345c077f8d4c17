#include "ui/records/records_menu.h"

#include "records/records.h"
#include "server/server_core.h"
#include "ui/main_window.h"
#include "ui/records/journal_dialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace dnc
{

void install_records_menu(MainWindow &window)
{
    auto *menu = new QMenu(QObject::tr("&Records"), &window);
    menu->setObjectName(QStringLiteral("menuRecords"));
    QMenu *help = window.menu(QStringLiteral("menuHelp"));
    window.menuBar()->insertMenu(help ? help->menuAction() : nullptr, menu);

    auto *journal = menu->addAction(QObject::tr("Transfer &Journal..."));
    journal->setObjectName(QStringLiteral("actionJournal"));
    journal->setStatusTip(QObject::tr("Every transfer and request of every machine"));
    auto dialog = std::make_shared<QPointer<JournalDialog>>();
    QObject::connect(journal, &QAction::triggered, &window, [&window, dialog] {
        Records *records = window.core() ? window.core()->records() : nullptr;
        if (!records)
            return;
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
        *dialog = shown;
        shown->show();
    });
}

} // namespace dnc
