// The file list that scripts walk (the list-file functions) and whose
// selection some routines read: in the window, the main window's file list;
// in the headless server, a list of the folder's entries of its own.
//
// Threads: UI thread (the library carries calls there).
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace dnc
{

class FileList
{
public:
    virtual ~FileList() = default;

    virtual QString folder() const = 0;
    // Shows `folder`. False when it does not exist (the list stays as it
    // was).
    virtual bool set_folder(const QString &folder) = 0;
    // A name filter such as "*.nc"; several may be separated by ";" or
    // blanks. Empty: every file.
    virtual void set_filter(const QString &filter) = 0;

    // The items in display order, folders included.
    virtual int count() const = 0;
    virtual bool is_folder(int index) const = 0;
    // Folder and name.
    virtual QString path(int index) const = 0;

    // The selected item (-1 when none); selecting -1 clears the selection.
    virtual int selected() const = 0;
    virtual void select(int index) = 0;
    // The paths of every selected item, in display order.
    virtual QStringList selected_paths() const = 0;
};

// A file list over one folder without a window: sub-folders first, then
// the files that match the filter, each group in natural name order (as a
// file browser shows them). At most one item is selected. The entries are read
// again whenever the folder or the filter changes.
class FolderFileList : public FileList
{
public:
    FolderFileList(const QString &folder, const QString &filter);

    QString folder() const override { return folder_; }
    bool set_folder(const QString &folder) override;
    void set_filter(const QString &filter) override;
    int count() const override { return int(entries_.size()); }
    bool is_folder(int index) const override;
    QString path(int index) const override;
    int selected() const override { return selected_; }
    void select(int index) override;
    QStringList selected_paths() const override;

private:
    void read_entries();

    QString folder_;
    QStringList filters_;
    QFileInfoList entries_;
    int selected_ = -1;
};

// The name filters of a filter text ("*.nc;*.txt" or "*.nc *.txt").
QStringList split_name_filter(const QString &filter);

// Sorts `entries` by name as a file browser shows them: letter case
// ignored, numbers by their value (O9 before O10).
void sort_by_natural_name(QFileInfoList &entries);

} // namespace dnc
