// File > "Check File": is the program in the current machine's editor the
// same as the file selected in the file list? "Files Are Same" in a
// message; otherwise the machine's note "Files are different" and the
// verdict dialog, whose "Run Compare" starts the compare program (see
// nc/compare_program.h) with the file and a copy of the editor's program.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

class MainWindow;

// Connects "Check File" (a file command: not for Binary machines).
void install_check_file(MainWindow &window);

// The check, as "Check File" runs it on the current machine.
void check_file(MainWindow &window);

// Writes `editor_lines` next to nothing the operator owns (a folder of its
// own under the system's temporary folder), named `name`, with the line
// ends that `like_file` uses, so that the compare program sets the two
// side by side. Returns the copy's path, or empty with *error.
QString write_editor_copy(const QStringList &editor_lines, const QString &name,
                          const QString &like_file, QString *error);

} // namespace dnc
