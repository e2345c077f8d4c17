/*
 * Edits the directory shortcuts as a two-column table, with the description in column 0 and the
 * path in column 1. The rows are read from the INI file when the dialog is built and written back
 * only by save. While the dialog is open the table is the only store of the rows: shortcuts()
 * rebuilds the list from its cells, and add, edit and move all go through set_row, which replaces
 * both cells of a row. One entry dialog, a child of this one, serves both Add and Edit, so the
 * path it last showed carries over between uses. After a successful write the main window reloads
 * its drop-down and the dialog is accepted.
 */
#include "ui/dialogs/directory_shortcuts_dialog.h"

#include "config/ini_file.h"
#include "engine/workspace.h"
#include "ui/dialogs/shortcut_entry_dialog.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui_directory_shortcuts_dialog.h"

#include <QHeaderView>

namespace dnc
{

namespace
{

constexpr int kDescriptionWidth = 150;
constexpr int kPathWidth = 319;

} // namespace

DirectoryShortcutsDialog::DirectoryShortcutsDialog(MainWindow &window, QWidget *parent)
    : QDialog(parent ? parent : &window), window_(window),
      ui_(std::make_unique<Ui::DirectoryShortcutsDialog>()), entry_(new ShortcutEntryDialog(this))
{
    ui_->setupUi(this);
    ui_->shortcutTable->setColumnWidth(0, kDescriptionWidth);
    ui_->shortcutTable->setColumnWidth(1, kPathWidth);
    // Runs after setupUi, because it fills the table that the form creates.
    load();
    // A new shortcut starts at the folder the file list shows.
    entry_->set_shortcut({QString(), window_.file_list_folder()});
    connect(ui_->addButton, &QPushButton::clicked, this, &DirectoryShortcutsDialog::add);
    connect(ui_->editButton, &QPushButton::clicked, this, &DirectoryShortcutsDialog::edit);
    // The double click carries a row and column, but edit ignores them and uses the selected row.
    connect(ui_->shortcutTable, &QTableWidget::cellDoubleClicked, this,
            &DirectoryShortcutsDialog::edit);
    connect(ui_->removeButton, &QPushButton::clicked, this, &DirectoryShortcutsDialog::remove);
    connect(ui_->upButton, &QToolButton::clicked, this, [this] { move_selected(-1); });
    connect(ui_->downButton, &QToolButton::clicked, this, [this] { move_selected(1); });
    connect(ui_->saveButton, &QPushButton::clicked, this, &DirectoryShortcutsDialog::save);
}

DirectoryShortcutsDialog::~DirectoryShortcutsDialog() = default;

void DirectoryShortcutsDialog::load()
{
    const QList<DirectoryShortcut> stored = read_directory_shortcuts(IniFile(window_.ini_path()));
    // The row count is set first so that set_row fills rows that already exist.
    ui_->shortcutTable->setRowCount(int(stored.size()));
    for (int row = 0; row < int(stored.size()); ++row)
        set_row(row, stored.at(row));
}

void DirectoryShortcutsDialog::set_row(int row, const DirectoryShortcut &shortcut)
{
    // Each cell also carries its full text as a tooltip, so a path wider than its column can still
    // be read.
    auto cell = [](const QString &text) {
        auto *item = new QTableWidgetItem(text);
        item->setToolTip(text);
        return item;
    };
    ui_->shortcutTable->setItem(row, 0, cell(shortcut.description));
    ui_->shortcutTable->setItem(row, 1, cell(shortcut.path));
}

QList<DirectoryShortcut> DirectoryShortcutsDialog::shortcuts() const
{
    QList<DirectoryShortcut> rows;
    const QTableWidget *table = ui_->shortcutTable;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append({table->item(row, 0)->text(), table->item(row, 1)->text()});
    return rows;
}

int DirectoryShortcutsDialog::selected_row() const
{
    const QList<QTableWidgetSelectionRange> ranges = ui_->shortcutTable->selectedRanges();
    // With several ranges selected, the top row of the first range counts.
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void DirectoryShortcutsDialog::select_row(int row)
{
    // Clearing first means an out-of-range row, such as -1, leaves nothing selected.
    ui_->shortcutTable->clearSelection();
    if (row >= 0 && row < ui_->shortcutTable->rowCount())
        ui_->shortcutTable->selectRow(row);
}

void DirectoryShortcutsDialog::add()
{
    // The path keeps what the entry showed last, so shortcuts to folders
    // side by side are quick to make.
    entry_->set_mode(ShortcutEntryDialog::Mode::Add);
    entry_->set_description(QString());
    if (entry_->exec() != QDialog::Accepted)
        return;
    // The new row is appended at the end and then selected.
    const int row = ui_->shortcutTable->rowCount();
    ui_->shortcutTable->insertRow(row);
    set_row(row, entry_->shortcut());
    select_row(row);
}

void DirectoryShortcutsDialog::edit()
{
    const int row = selected_row();
    if (row < 0)
        return;
    entry_->set_mode(ShortcutEntryDialog::Mode::Edit);
    // The entry dialog starts from the row's current cells, read back through shortcuts().
    entry_->set_shortcut(shortcuts().at(row));
    if (entry_->exec() != QDialog::Accepted)
        return;
    set_row(row, entry_->shortcut());
}

void DirectoryShortcutsDialog::remove()
{
    const int row = selected_row();
    if (row >= 0)
        ui_->shortcutTable->removeRow(row);
}

void DirectoryShortcutsDialog::move_selected(int step)
{
    const int row = selected_row();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= ui_->shortcutTable->rowCount())
        return;
    const QList<DirectoryShortcut> rows = shortcuts();
    // Swaps the two rows by rewriting both from a snapshot taken before either changed. For
    // example, step -1 at row 2 puts row 1's cells into row 2 and row 2's cells into row 1, then
    // selects row 1.
    set_row(row, rows.at(target));
    set_row(target, rows.at(row));
    select_row(target);
}

void DirectoryShortcutsDialog::save()
{
    QString error;
    if (!save_directory_shortcuts(window_.ini_path(), shortcuts(), &error)) {
        // The rows stay as they are, so nothing typed is lost.
        MessageDialog::ask(this, QStringLiteral("Cannot Save Shortcuts"), error, MessageOk);
        return;
    }
    // The window reloads only after the write has succeeded.
    window_.reload_directory_shortcuts();
    accept();
}

} // namespace dnc
