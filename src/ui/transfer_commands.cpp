/*
 * Adds four whole-file transfer items to the File menu right after Save As; each runs its transfer
 * function on the machine that is current when the item is chosen.
 */
#include "ui/transfer_commands.h"

#include "engine/binary_transfer.h"
#include "engine/direct_transfer.h"
#include "engine/machine.h"
#include "ui/main_window.h"

#include <QMenu>

namespace dnc
{

void install_transfer_commands(MainWindow &window)
{
    QMenu *file = window.menu(QStringLiteral("menuFile"));
    QAction *after_save_as = nullptr;
    const QList<QAction *> items = file->actions();
    const qsizetype save_as = items.indexOf(window.action(QStringLiteral("actionSaveAs")));
    // If Save As is missing or last, after_save_as stays null and the separator and items are
    // appended at the end of the menu.
    if (save_as >= 0 && save_as + 1 < items.size())
        after_save_as = items.at(save_as + 1);

    struct Command {
        const char *object_name;
        const char *text;
        const char *tip;
        void (*run)(Machine &);
        bool text_transfer;
    };
    const Command commands[] = {
        {"actionSendText", "Send Text", "Send a program file to the machine without loading it",
         send_text, true},
        {"actionReceiveText", "Receive Text",
         "Receive a program from the machine straight into a file", receive_text, true},
        {"actionSendBinary", "Send Binary", "Send the file selected in the file list byte for byte",
         send_binary, false},
        {"actionReceiveBinary", "Receive Binary", "Receive a file from the machine byte for byte",
         receive_binary, false},
    };
    file->insertSeparator(after_save_as);
    for (const Command &command : commands) {
        auto *action = new QAction(QString::fromLatin1(command.text), file);
        action->setObjectName(QString::fromLatin1(command.object_name));
        action->setStatusTip(QString::fromLatin1(command.tip));
        // Inserting each before the same action keeps the array's order in the menu.
        file->insertAction(after_save_as, action);
        QObject::connect(action, &QAction::triggered, &window, [&window, run = command.run] {
            // Nothing happens when no machine is current.
            if (Machine *machine = window.machine(window.current_machine()))
                run(*machine);
        });
        // Only the two text transfers join the window's file commands; the binary ones stay
        // outside that group.
        if (command.text_transfer)
            window.register_file_command(action);
    }
}

} // namespace dnc
