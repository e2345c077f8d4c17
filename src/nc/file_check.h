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
#include <optional>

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

// Where a program a machine sent differs from a file, for the compare a
// served machine's control asks for. Looser than Check File: the program
// went over a serial line and through the control, so blanks and control
// characters at either end of a line (CR, the feed holes of leader and
// trailer) are no difference, and lines that hold nothing else (empty
// lines, leader, trailer) are passed over on both sides. Letter case
// counts.
struct ProgramDifference {
    bool same = true;
    // The line of the file where the two first differ (counted as the file
    // holds it, passed-over lines included); when the file ended first, the
    // line after its last one.
    qsizetype line = 0;
    // The two lines, trimmed; empty when that side had ended.
    std::optional<QString> in_file;
    std::optional<QString> from_machine;
};
ProgramDifference first_difference(const QStringList &file_lines, const QStringList &machine_lines);

} // namespace dnc
