#include "engine/recovery_file.h"

#include "config/file_replace.h"
#include "engine/requests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dnc
{

namespace
{

// Files that could not be made are tried under this many names at most.
constexpr int kNameAttempts = 1000;
// The longest name part (in bytes) that leaves room for the time, the
// number and ".nc" within the 255 bytes of a file name.
constexpr qsizetype kLongestBase = 255 - 40;

} // namespace

QString recovery_folder(const QString &user_data_folder)
{
    return join_folder(user_data_folder, QString::fromLatin1(kRecoveryFolderName)) +
           QLatin1Char('/');
}

QString recovery_file_name(const QString &name, const QDateTime &when)
{
    QString base = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    // Characters a machine may send in a name that have no place in one.
    for (QChar &c : base) {
        if (c.unicode() < 0x20 || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
    }
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    // The whole name, with the time and a "-NNNN" of a name taken already,
    // always fits into what a file system takes.
    while (QFile::encodeName(base).size() > kLongestBase)
        base.chop(1);
    if (base.isEmpty())
        base = QStringLiteral("received");
    return base + when.toString(QStringLiteral("-yyyyMMdd-HHmmss")) + QStringLiteral(".nc");
}

namespace
{

// A new recovery file's path (the folder made when missing), or empty with
// the reason; *path gets the path tried either way.
QString new_recovery_path(const QString &user_data_folder, const QString &name,
                          const QDateTime &when, QString *path, QString *reason)
{
    const QString folder = recovery_folder(user_data_folder);
    const QString file_name = recovery_file_name(name, when);
    QString candidate = folder + file_name;
    if (path)
        *path = candidate;
    if (!QDir().mkpath(folder)) {
        if (reason)
            *reason = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return {};
    }
    const QString stem = file_name.chopped(3);
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        if (n > kNameAttempts) {
            if (reason)
                *reason = QStringLiteral("too many recovery files of that name");
            return {};
        }
        candidate = folder + stem + QStringLiteral("-%1.nc").arg(n);
    }
    if (path)
        *path = candidate;
    return candidate;
}

} // namespace

bool write_recovery_file(const QString &user_data_folder, const QString &name,
                         const QByteArray &bytes, const QDateTime &when, QString *path,
                         QString *reason)
{
    const QString candidate = new_recovery_path(user_data_folder, name, when, path, reason);
    return !candidate.isEmpty() && replace_file(candidate, bytes, reason);
}

bool move_to_recovery(const QString &user_data_folder, const QString &name,
                      const QString &source, const QDateTime &when, QString *path,
                      QString *reason)
{
    const QString candidate = new_recovery_path(user_data_folder, name, when, path, reason);
    if (candidate.isEmpty())
        return false;
    if (::rename(QFile::encodeName(source).constData(),
                 QFile::encodeName(candidate).constData()) != 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace dnc
