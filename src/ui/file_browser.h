// The "Files" page: the directory shortcut drop-down, the file list of one
// folder with its filter box, and the buttons "Up One Level", "Load",
// "Print File" (and the hidden "Setup Sheet").
//
// The drop-down follows the folder: whenever the list shows a folder that
// is a shortcut's folder, the drop-down shows that shortcut, otherwise its
// blank entry; choosing a shortcut shows its folder, the blank entry the
// file-system root ("Computer" view).
//
// Threads: UI thread.
#pragma once

#include "config/directory_shortcuts.h"

#include <QWidget>
#include <memory>

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace Ui
{
class FileBrowser;
}

namespace dnc
{

class FileBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit FileBrowser(QWidget *parent = nullptr);
    ~FileBrowser() override;

    QTreeView *file_list() const;
    QPushButton *load_button() const;
    QPushButton *print_file_button() const;
    QPushButton *setup_sheet_button() const;

    // ---- folder ----
    // Shows `folder`; an empty folder shows the "Computer" view. Does not
    // count as the operator's change (folder_changed is not emitted).
    void set_folder(const QString &folder);
    // The folder shown, with a trailing "/"; empty in the "Computer" view.
    QString folder() const;
    // Goes to the parent folder (the operator's change).
    void up_one_level();
    // Shows `folder` as if the operator had gone there (folder_changed is
    // emitted). False when it is not a folder; the list stays as it was.
    bool go_to_folder(const QString &folder);

    // ---- shortcuts ----
    void set_shortcuts(const QList<DirectoryShortcut> &shortcuts);
    const QList<DirectoryShortcut> &shortcuts() const { return shortcuts_; }
    // The shortcut whose folder is `path` is selected in the drop-down and
    // its folder shown (when it exists; the filter is applied again). False
    // when no shortcut has that folder; nothing changes then.
    bool check_shortcut(const QString &path);
    // Follows the shortcut chosen in the drop-down.
    void validate_directory();
    // The drop-down's blank entry, without changing the folder.
    void select_blank_shortcut();
    int shortcut_index() const;

    // ---- filter ----
    // The machine's DefaultExtension and FilterFiles: applies the filter
    // box's text with them, or "*" + extension when the box is empty.
    void apply_extension_filter(const QString &extension, bool filter_files);
    // "Clear Filter" (F2): the box emptied, the machine's extension filter.
    void clear_filter();
    // The pattern in force ("*" + extension, the box's rule, or empty for
    // every file).
    QString filter() const { return filter_; }
    void set_filter_text(const QString &text);

    // ---- selection ----
    void set_multi_select(bool on);
    // The selected files and folders, in list order.
    QStringList selected_paths() const;
    // Makes the item at `path` the only selected one and scrolls to it; an
    // empty path clears the selection.
    void select_path(const QString &path);

signals:
    // The operator moved the list to another folder.
    void folder_changed(const QString &folder);
    // A shortcut whose folder is missing was chosen.
    void shortcut_folder_missing(const QString &folder);
    // "Load" (or a double click on a file).
    void load_requested();
    void print_file_requested();

private:
    void show_folder(const QString &folder);
    void apply_pattern(const QString &pattern);
    void reapply_filter();
    void activated(const QModelIndex &index);

    std::unique_ptr<Ui::FileBrowser> ui_;
    QFileSystemModel *model_;
    QList<DirectoryShortcut> shortcuts_;
    QString folder_;
    QString extension_;
    bool filter_files_ = false;
    QString filter_;
};

} // namespace dnc
