/*
 * Gives scripts the main window's file list: folder, filter and selection go straight to the file
 * browser, while the items are read from disk into a cache. items() compares the cache on each
 * access with the browser's current folder and filter and with the folder's modification time, and
 * reads again on any difference.
 */
#include "ui/window_file_list.h"

#include "ui/file_browser.h"
#include "ui/file_filter.h"

#include <QDir>

namespace dnc
{

namespace
{

// A folder's modification time changes whenever an entry is added, removed
// or renamed in it.
QDateTime folder_changed_at(const QString &folder)
{
    // An empty folder gives a null time, which matches the null time cached for it.
    return folder.isEmpty() ? QDateTime() : QFileInfo(folder).lastModified();
}

} // namespace

WindowFileList::WindowFileList(FileBrowser &browser) : browser_(&browser) {}

QString WindowFileList::folder() const
{
    return browser_ ? browser_->folder() : QString();
}

bool WindowFileList::set_folder(const QString &folder)
{
    // The items are read again only when the browser accepted the folder.
    if (!browser_ || !browser_->go_to_folder(folder))
        return false;
    read_items();
    return true;
}

void WindowFileList::set_filter(const QString &filter)
{
    if (!browser_)
        return;
    browser_->set_filter_text(filter);
    read_items();
}

const QFileInfoList &WindowFileList::items() const
{
    // Read before first use and after any change of folder, filter or folder time; while browser_
    // is null the last list stays.
    if (browser_ &&
        (!read_once_ || browser_->folder() != read_folder_ || browser_->filter() != read_filter_ ||
         folder_changed_at(read_folder_) != read_changed_))
        read_items();
    return items_;
}

void WindowFileList::read_items() const
{
    items_.clear();
    read_once_ = true;
    if (!browser_)
        return;
    read_folder_ = browser_->folder();
    read_filter_ = browser_->filter();
    read_changed_ = folder_changed_at(read_folder_);
    if (read_folder_.isEmpty())
        return;
    const QDir dir(read_folder_);
    QFileInfoList folders = dir.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot);
    QFileInfoList files =
        read_filter_.isEmpty()
            ? dir.entryInfoList(QDir::Files)
            : dir.entryInfoList(QStringList{matching_pattern(read_filter_)}, QDir::Files);
    sort_by_natural_name(folders);
    sort_by_natural_name(files);
    items_ = folders + files;
}

int WindowFileList::count() const
{
    return int(items().size());
}

bool WindowFileList::is_folder(int index) const
{
    const QFileInfoList &list = items();
    // Out-of-range indexes, -1 included, give false.
    return index >= 0 && index < list.size() && list.at(index).isDir();
}

QString WindowFileList::path(int index) const
{
    const QFileInfoList &list = items();
    return index >= 0 && index < list.size() ? list.at(index).absoluteFilePath() : QString();
}

int WindowFileList::selected() const
{
    const QStringList paths = selected_paths();
    // Only the first selected path is looked up; -1 when nothing is selected or that path is not
    // among the items, for instance because the filter hides it.
    if (paths.isEmpty())
        return -1;
    const QFileInfoList &list = items();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).absoluteFilePath() == paths.first())
            return i;
    }
    return -1;
}

void WindowFileList::select(int index)
{
    if (browser_)
        browser_->select_path(path(index));
}

QStringList WindowFileList::selected_paths() const
{
    return browser_ ? browser_->selected_paths() : QStringList();
}

} // namespace dnc
