/*
 * Supplies the version strings and the choice of the user-data folder. choose_user_data_folder()
 * takes all its inputs as UserDataSources plus an injected existence check, while
 * determine_user_data_folder() fills those sources from Qt and the process and then creates the
 * chosen folder when it is missing.
 */
#include "app/install_paths.h"

#include "dnc_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace dnc
{

QString version_string()
{
    return QStringLiteral(DNC_VERSION_STRING);
}

QString short_version()
{
    return version_string().left(3);
}

QString with_trailing_separator(const QString &path)
{
    // cleanPath collapses doubled separators and ".." and drops a trailing "/" (except for the
    // root), so exactly one is added back: "/data//x/" gives "/data/x/".
    QString clean = QDir::cleanPath(path);
    if (!clean.endsWith(QLatin1Char('/')))
        clean += QLatin1Char('/');
    return clean;
}

QString choose_user_data_folder(const UserDataSources &sources,
                                const std::function<bool(const QString &)> &folder_exists)
{
    // A given --data-dir wins without any existence check: "cfg" with working folder /home/u gives
    // "/home/u/cfg/".
    if (!sources.data_dir_option.isEmpty()) {
        QString dir = sources.data_dir_option;
        if (QDir::isRelativePath(dir))
            dir = sources.working_folder + QLatin1Char('/') + dir;
        return with_trailing_separator(dir);
    }
    if (!sources.documents_folder.isEmpty()) {
        const QString candidate = with_trailing_separator(
            sources.documents_folder + QLatin1Char('/') + QLatin1String(kMakerFolder) +
            QLatin1Char('/') + QLatin1String(kProductFolder));
        if (folder_exists(candidate))
            return candidate;
    }
    // The program folder is also used when no data folder is known, even if it is not writable.
    if (sources.program_folder_writable || sources.data_folder.isEmpty())
        return with_trailing_separator(sources.program_folder);
    return with_trailing_separator(sources.data_folder + QLatin1Char('/') +
                                   QLatin1String(kProductFolder));
}

QString determine_user_data_folder(const QString &data_dir_option, QString *created)
{
    UserDataSources sources;
    sources.data_dir_option = data_dir_option;
    sources.working_folder = QDir::currentPath();
    sources.documents_folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    sources.program_folder = QCoreApplication::applicationDirPath();
    sources.program_folder_writable = QFileInfo(sources.program_folder).isWritable();
    sources.data_folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = choose_user_data_folder(
        sources, [](const QString &folder) { return QFileInfo(folder).isDir(); });
    if (created)
        created->clear();
    // Only a folder chosen without --data-dir is created, and only when mkpath succeeds; a missing
    // --data-dir folder is left alone.
    if (data_dir_option.isEmpty() && !QFileInfo(folder).isDir() && QDir().mkpath(folder) &&
        created)
        *created = folder;
    return folder;
}

} // namespace dnc
