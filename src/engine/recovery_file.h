// Where a received program goes when it cannot be kept where it belongs: a
// save that failed (a full disk, a folder that is missing or may not be
// written, a name the server refuses), a line lost in the middle of a
// receive, the server stopped in the middle of one. The program is written
// to recovered/<name>-<date>-<time>.nc in the user-data folder, a new file
// each time, so that nothing a machine sent is ever lost without a word.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace dnc
{

inline constexpr char kRecoveryFolderName[] = "recovered";

// "recovered/" in the user-data folder, with a trailing "/".
QString recovery_folder(const QString &user_data_folder);

// The recovery file's name for a program meant to be saved as `name`
// (a path or a bare name; empty when it has none), received at `when`:
// the name without folder and extension ("received" when nothing is left;
// cut so that the whole name always fits into a file system's 255 bytes),
// "-", the date as yyyyMMdd, "-", the time as HHmmss, ".nc".
QString recovery_file_name(const QString &name, const QDateTime &when);

// Writes `bytes` as a new recovery file (the folder is made when missing;
// a file of the same name is never replaced: "-2", "-3", ... go before
// ".nc"). True with the file's path in *path; false with the path tried and
// the system's reason.
bool write_recovery_file(const QString &user_data_folder, const QString &name,
                         const QByteArray &bytes, const QDateTime &when, QString *path,
                         QString *reason);

// The same for a program that lies in the file `source` in the user-data
// folder already: the file is moved, which needs no room on the disk.
bool move_to_recovery(const QString &user_data_folder, const QString &name,
                      const QString &source, const QDateTime &when, QString *path,
                      QString *reason);

} // namespace dnc
