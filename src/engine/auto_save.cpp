/*
 * Works out where a received program is saved, recognises paths that would land on the server's
 * own files, and writes the program with a numbered backup copy. ServerFileCheck resolves each
 * path through symbolic links and "..", then compares it with the own INI files and their lock
 * files, the recovery folder and the script files, letter case ignored in file names.
 * backup_file_name reads the backup folder's names to find the largest number already used for the
 * same base and extension. save_program and save_program_file both go through save_with, which
 * writes the target first and the copy only after that succeeded.
 */
#include "engine/auto_save.h"

#include "config/file_replace.h"
#include "config/ini_file.h"
#include "engine/program_file.h"
#include "engine/recovery_file.h"
#include "engine/requests.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <functional>

namespace dnc
{

namespace
{

// A name split as the backup copies are numbered: base up to the first
// ".", extension from the last ".".
struct NameParts {
    QString base;
    QString extension;
};

NameParts split_name(const QString &name)
{
    const qsizetype first_dot = name.indexOf(QLatin1Char('.'));
    if (first_dot < 0)
        return {name, QString()};
    // For "O1000.tar.NC" the base is "O1000" and the extension ".NC"; the middle ".tar" belongs to
    // neither. A name starting with "." has an empty base.
    return {name.left(first_dot), name.mid(name.lastIndexOf(QLatin1Char('.')))};
}

// A path as the file system resolves it: the folder's symbolic links and
// ".." followed, and the file itself when it is a link. A folder that does
// not exist (yet) keeps the path as written, made absolute and clean.
QString resolved_path(const QString &path)
{
    const QFileInfo info(path);
    // canonicalFilePath is empty for a path that does not exist, so a file not written yet falls
    // through to resolving its folder alone.
    const QString file = info.canonicalFilePath();
    if (!file.isEmpty())
        return file;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Neither the file nor its folder exists: cleanPath removes ".." by text only, without
    // following any link.
    if (folder.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return folder + QLatin1Char('/') + info.fileName();
}

// Folders must match exactly and only the last name ignores case: "/data/DNC.ini" matches
// "/data/dnc.INI", but "/Data/dnc.ini" does not.
bool same_file(const QString &a, const QString &b)
{
    const qsizetype cut_a = a.lastIndexOf(QLatin1Char('/'));
    const qsizetype cut_b = b.lastIndexOf(QLatin1Char('/'));
    return a.left(cut_a) == b.left(cut_b) &&
           a.mid(cut_a + 1).compare(b.mid(cut_b + 1), Qt::CaseInsensitive) == 0;
}

} // namespace

bool is_server_file(const QString &path, const ServerFiles &files)
{
    // A fresh check per call, so no folder is remembered between calls.
    return ServerFileCheck(files)(path);
}

ServerFileCheck::ServerFileCheck(const ServerFiles &files)
{
    // Appending "/." makes resolved_path canonicalise the user-data folder itself, so the names
    // joined to it start from where it really is.
    const QString data = resolved_path(files.user_data_folder + QStringLiteral("/."));
    for (const char *name : {kDncIniFileName, "DNCUtilities.ini", kTempIniFileName,
                             kSavedFilesLogName, kNotFoundName}) {
        const QString own = resolved_path(join_folder(data, QString::fromLatin1(name)));
        // An INI file is written under a lock file beside it.
        own_files_ << own << own + QStringLiteral(".lock");
    }
    // Built from the resolved data folder plus the folder's name and matched as a prefix in
    // operator().
    recovered_ = data + QLatin1Char('/') + QString::fromLatin1(kRecoveryFolderName);
    for (const QString &script : files.script_files) {
        // A script named without a folder lies in the user-data folder.
        const QString where = QDir::isRelativePath(script) ? join_folder(data, script) : script;
        // An empty script name adds nothing.
        if (!script.isEmpty())
            scripts_ << resolved_path(where);
    }
}

QString ServerFileCheck::resolved(const QString &path)
{
    // Cleared first so it is true only when this call takes the folder shortcut at the end.
    through_folder_ = false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // Root-level paths (slash at 0), names that are empty, "." or "..", and relative paths always
    // take the full resolution; joining them to a cached real folder would give the wrong file.
    if (slash <= 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        QDir::isRelativePath(path))
        return resolved_path(path);
    const QString folder = path.left(slash);
    if (folder != folder_) {
        folder_ = folder;
        folder_read_ = false;
        // The first path seen in a folder only records it; the folder is read only when a second
        // path in it follows.
        return resolved_path(path);
    }
    if (!folder_read_) {
        folder_read_ = true;
        // Empty when the folder does not exist, which sends every later name back to resolved_path
        // below.
        real_folder_ = QFileInfo(folder).canonicalFilePath();
        links_.clear();
        // The kind of each entry comes with the listing: no look at each file.
        QDirIterator entries(folder,
                             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            if (entries.fileInfo().isSymLink())
                links_.insert(entries.fileName());
        }
    }
    // A file that is no link lies where its folder really is (whether it
    // exists or not).
    if (real_folder_.isEmpty() || links_.contains(name))
        return resolved_path(path);
    through_folder_ = true;
    return join_folder(real_folder_, name);
}

bool ServerFileCheck::operator()(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString target = resolved(path);
    for (const QString &own : own_files_) {
        if (same_file(target, own))
            return true;
    }
    // Case is ignored over the whole path here, unlike same_file; the appended "/" keeps a sibling
    // such as "recovered2" from matching.
    if (target.startsWith(recovered_ + QLatin1Char('/'), Qt::CaseInsensitive) ||
        target.compare(recovered_, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &script : scripts_) {
        if (same_file(target, script))
            return true;
    }
    return false;
}

QString complete_save_path(const QString &name, const QString &default_save_directory,
                           const QString &user_data_folder)
{
    // Any "/" means a path as given, even a relative one such as "sub/O1.NC".
    if (name.contains(QLatin1Char('/')))
        return name;
    if (!default_save_directory.isEmpty())
        return join_folder(default_save_directory, name);
    return join_folder(user_data_folder, name);
}

// With "O1000.NC" and existing "O1000-01.NC", "o1000-07.nc" and "O1000-x.NC", the numbers are 1, 7
// and none ("x" fails toInt), so the result is "O1000-08.NC".
QString backup_file_name(const QString &file_name, const QStringList &existing_names)
{
    const NameParts parts = split_name(file_name);
    int largest = 0;
    for (const QString &existing : existing_names) {
        const qsizetype dash = existing.lastIndexOf(QLatin1Char('-'));
        // The last "-" is used, so "O1000-A-3.NC" has "O1000-A" before it and is skipped.
        if (dash < 0 || existing.left(dash).compare(parts.base, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype dot = existing.lastIndexOf(QLatin1Char('.'));
        const bool has_dot = dot > dash;
        const QString extension = has_dot ? existing.mid(dot) : QString();
        if (extension.compare(parts.extension, Qt::CaseInsensitive) != 0)
            continue;
        // Without a dot after the dash, the length -1 takes the text to the end.
        const QString number = existing.mid(dash + 1, has_dot ? dot - dash - 1 : -1);
        bool ok = false;
        const int value = number.toInt(&ok);
        if (ok)
            largest = std::max(largest, value);
    }
    // Widened to qlonglong so a largest of 2147483647 gives 2147483648 instead of overflowing;
    // with no copies the number is "01".
    return parts.base + QLatin1Char('-') +
           QStringLiteral("%1").arg(qlonglong(largest) + 1, 2, 10, QLatin1Char('0')) +
           parts.extension;
}

namespace
{

// Saves through `write` (the file's whole content into a path, false with
// the reason), then the numbered backup copy.
SaveOutcome save_with(const QString &path, qint64 size,
                      const std::function<bool(const QString &target, QString *error)> &write,
                      const QString &backup_directory)
{
    SaveOutcome outcome;
    const QFileInfo info(path);
    // Checked before any write, so a missing folder leaves nothing behind.
    if (!info.dir().exists()) {
        outcome.problem = QStringLiteral("the folder %1 does not exist").arg(info.path());
        return outcome;
    }
    QString error;
    if (!write(path, &error)) {
        outcome.problem = error;
        return outcome;
    }
    // Set before the backup is tried, so a failed copy still reports the file as saved; the size
    // is the one passed in, not measured after writing.
    outcome.saved = true;
    outcome.size = size;
    if (backup_directory.isEmpty())
        return outcome;

    const QDir backups(backup_directory);
    if (!backups.exists()) {
        outcome.backup_problem =
            QStringLiteral("the backup folder %1 does not exist").arg(backup_directory);
        return outcome;
    }
    // Hidden files count too, so a hidden copy still raises the next number.
    const QStringList existing = backups.entryList(QDir::Files | QDir::Hidden);
    outcome.backup_path = backups.filePath(backup_file_name(info.fileName(), existing));
    // The copy goes through the same write, so it holds the same content as the saved file.
    if (!write(outcome.backup_path, &error))
        outcome.backup_problem = error;
    return outcome;
}

} // namespace

SaveOutcome save_program(const QString &path, const QStringList &lines,
                         const QString &backup_directory)
{
    // Joined once; the lambda holds a reference and uses the same bytes for the file and its copy.
    const QByteArray bytes = join_program_lines(lines);
    return save_with(
        path, bytes.size(),
        [&bytes](const QString &target, QString *error) {
            return write_program_file(target, bytes, error);
        },
        backup_directory);
}

SaveOutcome save_program_file(const QString &path, const QString &source,
                              const QString &backup_directory)
{
    return save_with(
        path, QFileInfo(source).size(),
        [&source](const QString &target, QString *error) {
            return replace_file_from(target, source, error);
        },
        backup_directory);
}

} // namespace dnc
