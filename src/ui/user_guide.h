// Where Help > Index finds the user guide: the package installs it as
// /usr/share/doc/dncserver/guide.md (or under the prefix the program was
// installed to), and a program run from its source or build folder uses
// docs/guide.md of that source tree.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

struct UserGuideLookup {
    QString found;         // the file to open; empty when there is none
    QStringList looked_in; // every place tried, in order, for the message
};

// Looks, in order, for a help file of the shop's own in the user-data folder
// ("NorvexServer.chm"), the guide beside an installed program
// (<program>/../share/doc/dncserver/guide.md), the guide in
// `system_doc_folder`, and docs/guide.md in the program's folder or one of
// the four folders above it (a build folder inside the source tree).
UserGuideLookup find_user_guide(const QString &program_folder, const QString &user_data_folder,
                                const QString &system_doc_folder =
                                    QStringLiteral("/usr/share/doc/dncserver"));

} // namespace dnc
