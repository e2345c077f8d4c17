#include "ui/dialogs/shortcut_entry_dialog.h"

#include "config/path_rules.h"
#include "ui/dialogs/pickers.h"
#include "ui_shortcut_entry_dialog.h"

#include <QRegularExpressionValidator>

namespace dnc
{

ShortcutEntryDialog::ShortcutEntryDialog(QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ShortcutEntryDialog>())
{
    ui_->setupUi(this);
    // The description and the folder are stored as one text split at the
    // first comma, so a comma in the description would move its rest into
    // the folder.
    ui_->descriptionEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^,]*")), this));
    connect(ui_->okButton, &QPushButton::clicked, this, &ShortcutEntryDialog::accept);
    connect(ui_->browseButton, &QPushButton::clicked, this, &ShortcutEntryDialog::browse);
}

ShortcutEntryDialog::~ShortcutEntryDialog() = default;

void ShortcutEntryDialog::set_mode(Mode mode)
{
    mode_ = mode;
    setWindowTitle(mode == Mode::Add ? QStringLiteral("Add Shortcut")
                                     : QStringLiteral("Edit Shortcut"));
}

void ShortcutEntryDialog::set_shortcut(const DirectoryShortcut &shortcut)
{
    ui_->descriptionEdit->setText(shortcut.description);
    ui_->pathEdit->setText(shortcut.path);
}

void ShortcutEntryDialog::set_description(const QString &description)
{
    ui_->descriptionEdit->setText(description);
}

DirectoryShortcut ShortcutEntryDialog::shortcut() const
{
    return {ui_->descriptionEdit->text(), ui_->pathEdit->text()};
}

void ShortcutEntryDialog::accept()
{
    ui_->pathEdit->setText(normalize_folder(ui_->pathEdit->text()));
    QDialog::accept();
}

void ShortcutEntryDialog::browse()
{
    // The chosen folder replaces the path; a cancelled picker clears it.
    ui_->pathEdit->setText(
        pick_folder(this, QStringLiteral("Shortcut Folder"), ui_->pathEdit->text()));
}

} // namespace dnc
