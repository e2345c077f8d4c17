/*
 * Builds candidate guide paths in a fixed order, cleans each, and returns the first that is an
 * existing file along with every distinct path tried up to it.
 */
#include "ui/user_guide.h"

#include <QDir>
#include <QFileInfo>

namespace dnc
{

UserGuideLookup find_user_guide(const QString &program_folder, const QString &user_data_folder,
                                const QString &system_doc_folder)
{
    UserGuideLookup lookup;
    QStringList candidates;
    if (!user_data_folder.isEmpty())
        candidates << QDir(user_data_folder).filePath(QStringLiteral("NorvexServer.chm"));
    candidates << QDir(program_folder).filePath(QStringLiteral("../share/doc/dncserver/guide.md"))
               << QDir(system_doc_folder).filePath(QStringLiteral("guide.md"));
    QDir folder(program_folder);
    // The program folder and up to four parents, stopping early once cdUp fails at the top.
    for (int up = 0; up <= 4; ++up) {
        candidates << folder.filePath(QStringLiteral("docs/guide.md"));
        if (!folder.cdUp())
            break;
    }
    for (const QString &candidate : std::as_const(candidates)) {
        const QString path = QDir::cleanPath(candidate);
        // Different spellings of one place, such as a/b/../c and a/c, count once.
        if (lookup.looked_in.contains(path))
            continue;
        lookup.looked_in << path;
        if (QFileInfo(path).isFile()) {
            lookup.found = path;
            break;
        }
    }
    return lookup;
}

} // namespace dnc
