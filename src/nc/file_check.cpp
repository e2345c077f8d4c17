/*
 * Compares editor lines with a file for Check File, and finds the first differing line for a
 * machine compare under looser rules. The strict check walks the file bytes once, cutting lines at
 * CR, LF or CR LF, and matches each line to the editor line with the same index. The loose check
 * skips blank-only lines on each side independently and compares trimmed text.
 */
#include "nc/file_check.h"

#include <QFile>

namespace dnc
{

namespace
{

bool same_line(QByteArrayView file_line, const QString &editor_line)
{
    if (file_line.size() != editor_line.size())
        return false;
    for (qsizetype i = 0; i < file_line.size(); ++i) {
        // Each byte is compared as a Latin-1 code point, so an editor character above 255 never
        // matches.
        if (editor_line[i].unicode() != static_cast<unsigned char>(file_line[i]))
            return false;
    }
    return true;
}

FileCheckVerdict compare_lines(const QStringList &editor_lines, QByteArrayView bytes)
{
    qsizetype line_number = 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        // A line runs up to the next CR or LF. A file without a final break still gives its last
        // line.
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArrayView file_line = bytes.sliced(pos, end - pos);
        if (line_number >= editor_lines.size() ||
            !same_line(file_line, editor_lines.at(line_number)))
            return FileCheckVerdict::Different;
        ++line_number;
        pos = end;
        // CR LF counts as one break, while LF CR counts as two: "A\n\rB" is A, then an empty line,
        // then B. A break at the very end of the file adds no empty line.
        if (pos < bytes.size() && bytes[pos] == '\r') {
            ++pos;
            if (pos < bytes.size() && bytes[pos] == '\n')
                ++pos;
        } else if (pos < bytes.size()) {
            ++pos; // '\n'
        }
    }
    // Editor lines the file lacks are a difference too.
    return line_number == editor_lines.size() ? FileCheckVerdict::Same
                                              : FileCheckVerdict::Different;
}

// A line without blanks and control characters at either end.
QString compared_text(const QString &line)
{
    // Every code up to the blank, and DEL, is passed over, so tabs, CR and NUL at either end are
    // removed.
    const auto passed_over = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7f; };
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && passed_over(line.at(begin)))
        ++begin;
    while (end > begin && passed_over(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

// The next line at or after `*index` that holds more than blanks and
// control characters, trimmed; `*index` is left on it (on the end when
// there is none).
std::optional<QString> next_compared_line(const QStringList &lines, qsizetype *index)
{
    for (; *index < lines.size(); ++*index) {
        QString text = compared_text(lines.at(*index));
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace

ProgramDifference first_difference(const QStringList &file_lines, const QStringList &machine_lines)
{
    ProgramDifference difference;
    qsizetype in_file = 0;
    qsizetype from_machine = 0;
    // Both indexes move past the pair just matched. When one side has ended, its optional is empty
    // and never equals the other side's text.
    for (;; ++in_file, ++from_machine) {
        difference.in_file = next_compared_line(file_lines, &in_file);
        difference.from_machine = next_compared_line(machine_lines, &from_machine);
        // Both sides ended together, so the default value is returned: same is true and line is 0.
        if (!difference.in_file && !difference.from_machine)
            return ProgramDifference{};
        if (difference.in_file != difference.from_machine)
            break;
    }
    difference.same = false;
    difference.line = in_file + 1;
    return difference;
}

FileCheckVerdict check_file_verdict(const QStringList &editor_lines, const QByteArray &file_bytes)
{
    // An empty editor gives NoText before the file is opened, so a missing file is not reported as
    // Unreadable in that case.
    if (editor_lines.isEmpty())
        return FileCheckVerdict::NoText;
    return compare_lines(editor_lines, file_bytes);
}

FileCheckVerdict check_file_verdict(const QStringList &editor_lines, const QString &path,
                                    QString *error)
{
    if (editor_lines.isEmpty())
        return FileCheckVerdict::NoText;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return FileCheckVerdict::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    // readAll alone does not tell a read error from an empty file, so the device error is checked
    // as well.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return FileCheckVerdict::Unreadable;
    }
    return check_file_verdict(editor_lines, bytes);
}

} // namespace dnc
