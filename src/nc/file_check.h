// "Check File": is the program in the editor the same as a file on disk?
//
// The program is compared line by line: the file's bytes are read as
// Latin-1 characters, and CR LF, LF or CR each end a line, so the same
// program saved with other line ends (or without a break after its last
// line) is the same. Each file line must equal the editor line of the same
// number exactly, and both must have the same number of lines.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dnc
{

enum class FileCheckVerdict {
    Same,       // "Files Are Same"
    Different,  // "Files are different"
    NoText,     // the editor is empty: "No Text in Editor"
    Unreadable, // the file is missing or cannot be read
};

// Verdict over the file's contents.
FileCheckVerdict check_file_verdict(const QStringList &editor_lines, const QByteArray &file_bytes);

// Verdict over a file on disk. `error` (when given) receives the reason for
// Unreadable.
FileCheckVerdict check_file_verdict(const QStringList &editor_lines, const QString &path,
                                    QString *error = nullptr);

} // namespace dnc
