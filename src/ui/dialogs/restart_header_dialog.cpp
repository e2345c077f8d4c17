/*
 * Builds the confirmation shown before a restart send. The header's lines and then its block go
 * into a fixed-font view, one per line. A default "Send" button with the accept role is added.
 * shown_lines reads that view back, so the caller gets whatever text the view holds at that
 * moment.
 */
#include "ui/dialogs/restart_header_dialog.h"

#include "ui_restart_header_dialog.h"

#include <QFontDatabase>
#include <QPushButton>

namespace dnc
{

RestartHeaderDialog::RestartHeaderDialog(int line, const RestartHeader &header, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RestartHeaderDialog>())
{
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("Restart at Line %1").arg(line));
    ui_->headLine->setText(
        QStringLiteral("The send starts at line %1 with these blocks: the state the program had "
                       "set before it, then the line itself.")
            .arg(line));
    ui_->footLine->setText(
        QStringLiteral("Then the rest of the program from line %1.").arg(line + 1));
    ui_->headerView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The block is appended after the lines, so it ends up last when shown_lines splits the text
    // at each newline.
    ui_->headerView->setPlainText((header.lines + QStringList{header.block}).join(u'\n'));
    QPushButton *send =
        ui_->buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
    // Being the default and focused button, Enter sends.
    send->setDefault(true);
    send->setFocus();
}

RestartHeaderDialog::~RestartHeaderDialog() = default;

QStringList RestartHeaderDialog::shown_lines() const
{
    return ui_->headerView->toPlainText().split(u'\n');
}

} // namespace dnc
