#include "engine/recovery_file.h"

#include "config/file_replace.h"
#include "engine/requests.h"

#include <QDir>
#include <QFileInfo>

namespace dnc
{

namespace
{

// Files that could not be made are tried under this many names at most.
constexpr int kNameAttempts = 1000;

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
    if (base.isEmpty())
        base = QStringLiteral("received");
    return base + when.toString(QStringLiteral("-yyyyMMdd-HHmmss")) + QStringLiteral(".nc");
}

bool write_recovery_file(const QString &user_data_folder, const QString &name,
                         const QByteArray &bytes, const QDateTime &when, QString *path,
                         QString *reason)
{
    const QString folder = recovery_folder(user_data_folder);
    const QString file_name = recovery_file_name(name, when);
    QString candidate = folder + file_name;
    if (path)
        *path = candidate;
    if (!QDir().mkpath(folder)) {
        if (reason)
            *reason = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString stem = file_name.chopped(3);
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        if (n > kNameAttempts) {
            if (reason)
                *reason = QStringLiteral("too many recovery files of that name");
            return false;
        }
        candidate = folder + stem + QStringLiteral("-%1.nc").arg(n);
    }
    if (path)
        *path = candidate;
    return replace_file(candidate, bytes, reason);
}

} // namespace dnc
