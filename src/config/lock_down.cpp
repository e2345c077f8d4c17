#include "config/lock_down.h"

#include <QDir>
#include <QFileInfo>

namespace dnc
{

namespace
{

QString with_slash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

// The real location of `path`: every symbolic link and ".." resolved by the
// file system. A path whose end does not exist yet keeps that end, as long
// as it holds no ".."; empty when it cannot be known.
QString real_location(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return {};
    QStringList missing;
    QString existing = path;
    // A link whose target is missing counts as existing: it is resolved (and
    // refused), never written through.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return {};
        const QString part = existing.mid(slash + 1);
        if (part == QStringLiteral(".."))
            return {};
        if (!part.isEmpty() && part != QStringLiteral("."))
            missing.prepend(part);
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return {};
    for (const QString &part : missing)
        real = with_slash(real) + part;
    return real;
}

} // namespace

AllowedFolders::AllowedFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString trimmed = folder.trimmed();
        if (!trimmed.isEmpty())
            folders_.append(with_slash(QDir::cleanPath(trimmed)));
    }
}

AllowedFolders AllowedFolders::from_setting(const QString &text)
{
    return AllowedFolders(text.split(u';'));
}

bool AllowedFolders::allows(const QString &path) const
{
    if (!restricted())
        return true;
    const QString real = real_location(path);
    if (real.isEmpty())
        return false;
    for (const QString &folder : folders_) {
        // The folder itself may be reached through a link (/srv/nc -> /data/nc).
        const QString real_folder = real_location(folder);
        if (real_folder.isEmpty())
            continue;
        if (with_slash(real) == with_slash(real_folder) || real.startsWith(with_slash(real_folder)))
            return true;
    }
    return false;
}

LockDownSettings load_lock_down_settings(const IniFile &ini)
{
    const QString g = QString::fromLatin1(kGlobalSection);
    LockDownSettings s;
    s.remote_token = ini.read_string(g, QStringLiteral("RemoteToken"), QString()).trimmed();
    s.allowed_folders =
        AllowedFolders::from_setting(ini.read_string(g, QStringLiteral("AllowedFolders"), QString()));
    s.remote_bind = ini.read_string(g, QStringLiteral("RemoteBind"), QString()).trimmed();
    return s;
}

} // namespace dnc
