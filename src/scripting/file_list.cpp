#include "scripting/file_list.h"

#include <QRegularExpression>

namespace dnc
{

QStringList split_name_filter(const QString &filter)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList parts = filter.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        parts << QStringLiteral("*");
    return parts;
}

FolderFileList::FolderFileList(const QString &folder, const QString &filter)
    : folder_(folder), filters_(split_name_filter(filter))
{
    read_entries();
}

bool FolderFileList::set_folder(const QString &folder)
{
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
    if (folder_.isEmpty())
        return;
    QDir dir(folder_);
    entries_ = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    entries_ += dir.entryInfoList(filters_, QDir::Files, QDir::Name | QDir::IgnoreCase);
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
    selected_ = index >= 0 && index < entries_.size() ? index : -1;
}

QStringList FolderFileList::selected_paths() const
{
    if (selected_ < 0)
        return {};
    return {path(selected_)};
}

} // namespace dnc
