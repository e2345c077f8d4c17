// Saving a received program under a name, with a numbered copy in the
// machine's backup folder: saving O1000.NC when the backup folder holds
// O1000-01.NC and O1000-07.NC also writes O1000-08.NC there.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace dnc
{

// The full path a program is saved under: a name without folder goes into
// `default_save_directory`, or into the user-data folder when that is
// empty.
QString complete_save_path(const QString &name, const QString &default_save_directory,
                           const QString &user_data_folder);

// The files that belong to the server itself: a program saved on a
// machine's or a remote client's behalf never replaces one of them.
struct ServerFiles {
    // DNC.ini, DNCUtilities.ini, temp.ini (each with the lock file it is
    // written under), log.nc and notfound.nc lie here, and everything
    // under its recovered/ folder belongs to the server too.
    QString user_data_folder;
    // The script files the machines' settings name (a name without folder
    // in the user-data folder).
    QStringList script_files;
};

// True when `path` (as a save would write it: symbolic links and ".."
// followed) is one of the server's own files. File names are compared
// without regard to letter case, so "dnc.ini" on a file system that does
// not tell cases apart is caught too.
bool is_server_file(const QString &path, const ServerFiles &files);

// The same check for many paths (every file of a folder that a list or a
// wildcard request looks at): the server's own files are resolved once; a
// second path in the same folder as the last one is resolved through that
// folder, resolved once, and the folder's listing, read once, which tells
// the symbolic links among its files. Keeps what it resolved: make one for
// one request.
class ServerFileCheck
{
public:
    explicit ServerFileCheck(const ServerFiles &files);
    bool operator()(const QString &path);
    // Whether the last path checked was resolved through its folder: a
    // file that is no link, so that it lies wherever its folder really is.
    bool resolved_through_folder() const { return through_folder_; }

private:
    QString resolved(const QString &path);

    QStringList own_files_; // resolved, each also with ".lock"
    QString recovered_;     // resolved
    QStringList scripts_;   // resolved
    // The folder of the last path, as given; when a second path lay in it
    // too, where it really is and the names of the links in it.
    QString folder_;
    bool folder_read_ = false;
    QString real_folder_;
    QSet<QString> links_;
    bool through_folder_ = false;
};

// The name of the next backup copy of the file `file_name` (name only, no
// folder), given the names of the files in the backup folder: the base
// (up to the first "."), "-", a number one above the largest among the
// copies already there (at least two digits), and the extension (from the
// last "."). A copy is a name whose part before its last "-" is the base
// and whose extension is the extension, letter case ignored; its number is
// the text after that "-" (0 when it is not a number).
QString backup_file_name(const QString &file_name, const QStringList &existing_names);

struct SaveOutcome {
    bool saved = false;
    qint64 size = 0;        // bytes written
    QString problem;        // why nothing was saved
    QString backup_path;    // the copy written, when there is one
    QString backup_problem; // why the copy was not written (the file was)
};

// Saves the lines as the program file `path` (every byte as received) and,
// when `backup_directory` is set, a numbered copy there. A folder that does
// not exist saves nothing; a copy that cannot be written does not undo the
// save.
SaveOutcome save_program(const QString &path, const QStringList &lines,
                         const QString &backup_directory);

// The same for a program that lies in the file `source` already (a big one
// received straight to the disk), copied piece by piece.
SaveOutcome save_program_file(const QString &path, const QString &source,
                              const QString &backup_directory);

} // namespace dnc
