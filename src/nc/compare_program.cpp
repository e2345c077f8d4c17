/*
 * Finds the compare program to start. It tries the configured name first, then the defaults, and
 * stops at the first one that resolves to an executable; it also builds the message shown when
 * none resolves.
 */
#include "nc/compare_program.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace dnc
{

namespace
{

QString find_program(const QString &name, const QStringList &search_paths)
{
    // A name containing "/" is taken as a path and must be an existing executable file. Other
    // names are searched in search_paths, or in the system PATH when that list is empty.
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo file(name);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(name, search_paths);
}

} // namespace

QStringList default_compare_programs()
{
    return {QStringLiteral("meld"), QStringLiteral("kdiff3"), QStringLiteral("kompare")};
}

CompareProgramLookup find_compare_program(const QString &configured,
                                          const QStringList &search_paths)
{
    CompareProgramLookup lookup;
    QStringList names;
    // A blank or whitespace-only setting is ignored. looked_for records every name tried,
    // including the one found, so the missing-program text lists all of them.
    if (!configured.trimmed().isEmpty())
        names << configured.trimmed();
    names << default_compare_programs();
    for (const QString &name : names) {
        lookup.looked_for << name;
        lookup.program = find_program(name, search_paths);
        if (!lookup.program.isEmpty())
            break;
    }
    return lookup;
}

QString compare_program_missing_title()
{
    return QStringLiteral("Compare program not found");
}

QString compare_program_missing_text(const QStringList &looked_for)
{
    return QStringLiteral("Need to install one of %1, or name a compare program with "
                          "CompareProgram= in the [DUREravur] section of DNC.ini")
        .arg(looked_for.join(QStringLiteral(", ")));
}

} // namespace dnc
