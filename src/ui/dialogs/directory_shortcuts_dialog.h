// Settings > "Directories": the directory shortcuts of the file list's
// drop-down, one row per shortcut ("Description", "Link to Path"). Rows are
// added, edited (also by a double click), removed and moved here; "Save"
// writes them to DNC.ini and the main window's drop-down follows, "Cancel"
// leaves the file as it was.
#pragma once

#include "config/directory_shortcuts.h"

#include <QDialog>
#include <memory>

namespace Ui
{
class DirectoryShortcutsDialog;
}

namespace dnc
{

class MainWindow;
class ShortcutEntryDialog;

class DirectoryShortcutsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DirectoryShortcutsDialog(MainWindow &window, QWidget *parent = nullptr);
    ~DirectoryShortcutsDialog() override;

    // The rows as shown.
    QList<DirectoryShortcut> shortcuts() const;
    // The selected row, -1 for none.
    int selected_row() const;
    void select_row(int row);
    // The entry dialog of "Add" and "Edit" (shown modally by them).
    ShortcutEntryDialog &entry_dialog() { return *entry_; }

private:
    void load();
    void set_row(int row, const DirectoryShortcut &shortcut);
    void add();
    void edit();
    void remove();
    void move_selected(int step);
    void save();

    MainWindow &window_;
    std::unique_ptr<Ui::DirectoryShortcutsDialog> ui_;
    ShortcutEntryDialog *entry_;
};

} // namespace dnc
