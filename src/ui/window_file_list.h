// The main window's file list as scripts walk it (ListFileCount,
// FirstListFile, FileNameFromList, ...): the folder, filter and selection
// are the file browser's own, so a script that changes them changes what
// the operator sees, and a script that reads the selection reads the
// operator's.
//
// The browser's view fills in the background after a folder change, so a
// script that sets a folder and walks it at once would find it empty: the
// items are read from the folder itself, in the order the browser shows
// them (sub-folders first, then the files the filter lets through, each in
// natural name order), and read again whenever the folder, the filter or
// the folder's contents change.
//
// Threads: UI thread only (the script library carries its calls there).
#pragma once

#include "scripting/file_list.h"

#include <QDateTime>
#include <QFileInfoList>
#include <QPointer>

namespace dnc
{

class FileBrowser;

class WindowFileList : public FileList
{
public:
    explicit WindowFileList(FileBrowser &browser);

    QString folder() const override;
    bool set_folder(const QString &folder) override;
    void set_filter(const QString &filter) override;
    int count() const override;
    bool is_folder(int index) const override;
    QString path(int index) const override;
    int selected() const override;
    void select(int index) override;
    QStringList selected_paths() const override;

private:
    // The items of the browser's folder and filter (read again when either
    // differs from what they were read for, or a file came or went).
    const QFileInfoList &items() const;
    void read_items() const;

    QPointer<FileBrowser> browser_;
    mutable QString read_folder_;
    mutable QString read_filter_;
    mutable QDateTime read_changed_;
    mutable bool read_once_ = false;
    mutable QFileInfoList items_;
};

} // namespace dnc
