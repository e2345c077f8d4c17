/*
 * A file list over a QFileSystemModel, with a shortcut drop-down and a filter box. show_folder is
 * the only place that moves the list's root and records folder_ with a trailing slash. The
 * operator's paths (up_one_level, go_to_folder, activated, validate_directory) call it and then
 * emit folder_changed; set_folder and check_shortcut do not emit. The extension, the FilterFiles
 * flag and the box's text are turned into one pattern by reapply_filter. apply_pattern stores that
 * pattern and hands its case-insensitive form to the model.
 */
#include "ui/file_browser.h"

#include "config/path_rules.h"
#include "ui/file_filter.h"
#include "ui_file_browser.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QSignalBlocker>
#include <algorithm>

namespace dnc
{

namespace
{

// The list's background, the same mint as the editors'.
const QColor kListBackground(233, 255, 242);

// Column numbers in QFileSystemModel's order: name, size, type, date modified.
enum Column { ColumnName = 0, ColumnSize = 1, ColumnType = 2, ColumnDate = 3 };

// An empty folder stays empty, so the "Computer" view keeps an empty folder_. "C:/nc" becomes
// "C:/nc/", and "C:/nc/" is returned as it is.
QString with_trailing_slash(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

} // namespace

FileBrowser::FileBrowser(QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FileBrowser>()), model_(new QFileSystemModel(this))
{
    ui_->setupUi(this);
    // AllDirs keeps folders listed even when the name filters would not match them, and Drives
    // lists the drives at the root.
    model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
    // Files that fail the name filter are hidden, not shown greyed out.
    model_->setNameFilterDisables(false);
    model_->setReadOnly(true);
    // An empty root path makes the model's top level the file-system root, which is what the
    // invalid root index shows as the "Computer" view.
    model_->setRootPath(QString());
    ui_->fileList->setModel(model_);
    ui_->fileList->sortByColumn(ColumnName, Qt::AscendingOrder);
    ui_->fileList->setColumnHidden(ColumnType, true);
    QPalette palette = ui_->fileList->palette();
    palette.setColor(QPalette::Base, kListBackground);
    ui_->fileList->setPalette(palette);
    const QFontMetrics metrics(ui_->fileList->font());
    // The Name column is 18 widths of "M"; the Size and Date columns are sized from sample texts
    // of their content.
    ui_->fileList->header()->resizeSection(ColumnName, metrics.horizontalAdvance(QLatin1Char('M')) * 18);
    ui_->fileList->header()->resizeSection(ColumnSize, metrics.horizontalAdvance(QStringLiteral("0000 bytes   ")));
    ui_->fileList->header()->resizeSection(ColumnDate,
                                           metrics.horizontalAdvance(QStringLiteral("00/00/0000 00:00  ")));
    ui_->fileList->header()->setStretchLastSection(true);
    set_multi_select(false);
    // Leaves the drop-down with only its blank entry until real shortcuts are set.
    set_shortcuts({});

    connect(ui_->fileList, &QTreeView::activated, this, &FileBrowser::activated);
    connect(ui_->upButton, &QPushButton::clicked, this, &FileBrowser::up_one_level);
    connect(ui_->loadButton, &QPushButton::clicked, this, &FileBrowser::load_requested);
    connect(ui_->printFileButton, &QPushButton::clicked, this, &FileBrowser::print_file_requested);
    // Every edit of the box rebuilds the pattern, including text put there by set_filter_text.
    connect(ui_->filterEdit, &QLineEdit::textChanged, this, [this] { reapply_filter(); });
    // QComboBox::activated fires only on the operator's choice, not on setCurrentIndex, so the
    // index changes made in code here never reach validate_directory.
    connect(ui_->shortcutDropdown, &QComboBox::activated, this, &FileBrowser::validate_directory);
}

FileBrowser::~FileBrowser() = default;

QTreeView *FileBrowser::file_list() const
{
    return ui_->fileList;
}

QPushButton *FileBrowser::load_button() const
{
    return ui_->loadButton;
}

QPushButton *FileBrowser::print_file_button() const
{
    return ui_->printFileButton;
}

QPushButton *FileBrowser::setup_sheet_button() const
{
    return ui_->setupSheetButton;
}

// ---------------------------------------------------------------- folder

void FileBrowser::show_folder(const QString &folder)
{
    // The widths the operator gave the columns stay whatever the list
    // shows next (another folder, the "Computer" view).
    QHeaderView *header = ui_->fileList->header();
    // Widths are read before the root changes, because a new root can resize the columns.
    QList<int> widths;
    for (int column = 0; column < header->count(); ++column)
        widths << header->sectionSize(column);
    if (folder.isEmpty()) {
        folder_.clear();
        ui_->fileList->setRootIndex(QModelIndex());
    } else {
        // The path is made absolute and cleaned, so "C:/nc/../jobs" becomes "C:/jobs". setRootPath
        // makes the model load that folder, so index(clean) can resolve it as the list's root.
        const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
        folder_ = with_trailing_slash(clean);
        model_->setRootPath(clean);
        ui_->fileList->setRootIndex(model_->index(clean));
        // The previous folder's selection is dropped; the "Computer" branch above keeps it.
        ui_->fileList->clearSelection();
    }
    // The last column stretches to the list's edge: its width follows.
    for (int column = 0; column + 1 < std::min(header->count(), int(widths.size())); ++column)
        if (!header->isSectionHidden(column) && header->sectionSize(column) != widths.at(column))
            header->resizeSection(column, widths.at(column));
}

void FileBrowser::set_folder(const QString &folder)
{
    show_folder(folder);
}

QString FileBrowser::folder() const
{
    return folder_;
}

void FileBrowser::up_one_level()
{
    if (folder_.isEmpty())
        return;
    // cdUp fails at a drive root, so "C:/" moves to the "Computer" view and folder_changed carries
    // an empty folder.
    QDir dir(folder_);
    show_folder(dir.cdUp() ? dir.absolutePath() : QString());
    emit folder_changed(folder_);
}

bool FileBrowser::go_to_folder(const QString &folder)
{
    // isDir is false for a path that does not exist as well as for a file, so the list stays put
    // in both cases.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    show_folder(folder);
    emit folder_changed(folder_);
    return true;
}

void FileBrowser::activated(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // A folder opens in place; activating a file has the same effect as "Load".
    if (model_->isDir(index)) {
        show_folder(model_->filePath(index));
        emit folder_changed(folder_);
        return;
    }
    emit load_requested();
}

// ---------------------------------------------------------------- shortcuts

void FileBrowser::set_shortcuts(const QList<DirectoryShortcut> &shortcuts)
{
    shortcuts_ = shortcuts;
    const QSignalBlocker block(ui_->shortcutDropdown);
    // The index is read before clear() resets it. It is kept if it is still in range, otherwise it
    // falls back to the blank entry: with 3 shortcuts, index 2 stays 2 (possibly now a different
    // shortcut), while index 4 becomes 0.
    const int selected = ui_->shortcutDropdown->currentIndex();
    ui_->shortcutDropdown->clear();
    ui_->shortcutDropdown->addItem(QString());
    for (const DirectoryShortcut &shortcut : shortcuts_)
        ui_->shortcutDropdown->addItem(shortcut.description.toUpper());
    ui_->shortcutDropdown->setCurrentIndex(selected > 0 && selected <= int(shortcuts_.size()) ? selected
                                                                                         : 0);
}

bool FileBrowser::check_shortcut(const QString &path)
{
    if (path.isEmpty())
        return false;
    const int found = find_shortcut(shortcuts_, path);
    // A negative index from find_shortcut means no shortcut has that folder; the drop-down is left
    // unchanged then.
    if (found < 0)
        return false;
    {
        const QSignalBlocker block(ui_->shortcutDropdown);
        ui_->shortcutDropdown->setCurrentIndex(found + 1);
    }
    const QString folder = normalize_folder(path);
    // The drop-down shows the shortcut even when its folder is missing; only the list stays where
    // it was.
    if (QFileInfo(folder).isDir()) {
        show_folder(folder);
        reapply_filter();
    }
    return true;
}

void FileBrowser::validate_directory()
{
    QComboBox *dropdown = ui_->shortcutDropdown;
    const int index = dropdown->currentIndex();
    // With only the blank entry, or no current entry (-1), there is nothing to follow.
    if (dropdown->count() <= 1 || index < 0)
        return;
    if (index == 0) {
        show_folder(QString());
        emit folder_changed(folder_);
        return;
    }
    const QString path =
        index - 1 < shortcuts_.size() ? shortcuts_.at(index - 1).path : QString();
    const QString wanted = normalize_folder(path);
    if (wanted.isEmpty() || !QFileInfo(wanted).isDir()) {
        // The list stays where it was; the drop-down says so by its blank
        // entry, and the operator learns why.
        select_blank_shortcut();
        // An empty path has no folder to name, so no signal is emitted for it.
        if (!wanted.isEmpty())
            emit shortcut_folder_missing(wanted);
        return;
    }
    show_folder(wanted);
    emit folder_changed(folder_);
}

void FileBrowser::select_blank_shortcut()
{
    const QSignalBlocker block(ui_->shortcutDropdown);
    ui_->shortcutDropdown->setCurrentIndex(0);
}

int FileBrowser::shortcut_index() const
{
    return ui_->shortcutDropdown->currentIndex();
}

// ---------------------------------------------------------------- filter

void FileBrowser::apply_pattern(const QString &pattern)
{
    filter_ = pattern;
    model_->setNameFilters(pattern.isEmpty() ? QStringList()
                                             : QStringList{matching_pattern(pattern)});
}

void FileBrowser::reapply_filter()
{
    // The extension counts only when FilterFiles is on and the extension is not empty.
    const bool use_extension = filter_files_ && !extension_.isEmpty();
    const QString text = ui_->filterEdit->text();
    // With ".nc" in force, "12" gives "*12*.nc", an empty box gives "*.nc", and an empty box
    // without the extension gives no pattern, which shows every file.
    if (!text.isEmpty())
        apply_pattern(file_list_filter(text, extension_, use_extension));
    else if (use_extension)
        apply_pattern(QStringLiteral("*") + extension_);
    else
        apply_pattern(QString());
}

void FileBrowser::apply_extension_filter(const QString &extension, bool filter_files)
{
    extension_ = extension;
    filter_files_ = filter_files;
    reapply_filter();
}

void FileBrowser::clear_filter()
{
    // Blocked so that clearing the box does not run reapply_filter a second time through
    // textChanged.
    const QSignalBlocker block(ui_->filterEdit);
    ui_->filterEdit->clear();
    reapply_filter();
}

void FileBrowser::set_filter_text(const QString &text)
{
    ui_->filterEdit->setText(text);
}

// ---------------------------------------------------------------- selection

void FileBrowser::set_multi_select(bool on)
{
    ui_->fileList->setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
}

QStringList FileBrowser::selected_paths() const
{
    QStringList paths;
    // One index per selected row. Sorting by row number makes the order independent of the order
    // in which the selection ranges were made.
    QModelIndexList rows = ui_->fileList->selectionModel()->selectedRows(ColumnName);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        paths.append(model_->filePath(index));
    return paths;
}

void FileBrowser::select_path(const QString &path)
{
    QItemSelectionModel *selection = ui_->fileList->selectionModel();
    if (path.isEmpty()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(path);
    // A path the model cannot resolve leaves the current selection as it was.
    if (!index.isValid())
        return;
    selection->setCurrentIndex(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ui_->fileList->scrollTo(index);
}

} // namespace dnc
