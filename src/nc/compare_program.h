// The compare program that "Run Compare" starts after "Check File" found the
// editor and a file different: the one named by the key "CompareProgram" in
// the [DUREravur] section of DNC.ini (a program name looked for on the PATH,
// or a path), else the first of meld, kdiff3 and kompare found on the PATH.
// It is started with the two files to compare and not waited for.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

// The programs looked for when DNC.ini names none (or names one that is not
// there), in this order.
QStringList default_compare_programs();

struct CompareProgramLookup {
    QString program;        // the full path to start; empty when none was found
    QStringList looked_for; // every name tried, in order
};

// Finds the compare program. `configured` is the "CompareProgram" value;
// `search_paths` the folders to look in (empty: the PATH).
CompareProgramLookup find_compare_program(const QString &configured,
                                          const QStringList &search_paths = {});

// The message when nothing was found: a title and a body that name what was
// looked for and how to name another program.
QString compare_program_missing_title();
QString compare_program_missing_text(const QStringList &looked_for);

} // namespace dnc
