/*
 * Gives the headless list its entries from one folder: sub-folders first, then the files that
 * match the filter, each group in natural name order. It also keeps at most one selected index.
 * Changing the folder or the filter rereads the entries and clears the selection, so an index
 * taken earlier may point at a different item afterward.
 */
#include "scripting/file_list.h"

#include <QCollator>
#include <QRegularExpression>
#include <algorithm>

namespace dnc
{

QStringList split_name_filter(const QString &filter)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    // "*.nc; *.txt" and "*.nc  *.txt" both give ["*.nc", "*.txt"].
    QStringList parts = filter.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        parts << QStringLiteral("*");
    return parts;
}

void sort_by_natural_name(QFileInfoList &entries)
{
    QCollator natural;
    // Numeric mode puts "O9" before "O10", where plain text order would put "O10" first.
    natural.setNumericMode(true);
    natural.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&natural](const QFileInfo &a, const QFileInfo &b) {
        return natural.compare(a.fileName(), b.fileName()) < 0;
    });
}

FolderFileList::FolderFileList(const QString &folder, const QString &filter)
    : folder_(folder), filters_(split_name_filter(filter))
{
    read_entries();
}

bool FolderFileList::set_folder(const QString &folder)
{
    // A missing folder leaves the folder, the entries and the selection as they were.
    if (!QDir(folder).exists())
        return false;
    folder_ = folder;
    read_entries();
    return true;
}

void FolderFileList::set_filter(const QString &filter)
{
    filters_ = split_name_filter(filter);
    read_entries();
}

void FolderFileList::read_entries()
{
    selected_ = -1;
    entries_.clear();
    // Without this check an empty path would make QDir read the current directory.
    if (folder_.isEmpty())
        return;
    QDir dir(folder_);
    // Folders are not matched against the name filters, so each sub-folder is always listed.
    entries_ = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    sort_by_natural_name(entries_);
    QFileInfoList files = dir.entryInfoList(filters_, QDir::Files);
    sort_by_natural_name(files);
    entries_ += files;
}

bool FolderFileList::is_folder(int index) const
{
    return index >= 0 && index < entries_.size() && entries_.at(index).isDir();
}

QString FolderFileList::path(int index) const
{
    if (index < 0 || index >= entries_.size())
        return {};
    return entries_.at(index).absoluteFilePath();
}

void FolderFileList::select(int index)
{
    // Any index out of range, -1 included, clears the selection.
    selected_ = index >= 0 && index < entries_.size() ? index : -1;
}

QStringList FolderFileList::selected_paths() const
{
    if (selected_ < 0)
        return {};
    return {path(selected_)};
}

} // namespace dnc
