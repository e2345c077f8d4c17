/*
 * Converts NC programs between raw bytes and editor lines, and loads a file into a machine's
 * editor. Reading splits the bytes on CR, LF or CRLF and decodes them as Latin-1. Writing encodes
 * each line with text_to_line_bytes, ends it with LF, and hands the bytes to replace_file.
 */
#include "engine/program_file.h"

#include "comm/tape_code.h"
#include "config/file_replace.h"
#include "engine/engine.h"
#include "engine/machine.h"

#include <QFile>
#include <QFileInfo>

namespace dnc
{

QStringList split_program_text(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QString::fromLatin1(bytes.constData() + start, i - start));
        // CRLF is one line break. Example: "A\r\nB\n\nC" gives "A", "B", "", "C"; a trailing break
        // adds no empty line.
        if (c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break still forms a line.
    if (start < size)
        lines.append(QString::fromLatin1(bytes.constData() + start, size - start));
    return lines;
}

QByteArray join_program_lines(const QStringList &lines)
{
    qsizetype size = 0;
    // The reserve is only an estimate: one char per character plus the LF.
    for (const QString &line : lines)
        size += line.size() + 1;
    QByteArray bytes;
    bytes.reserve(size);
    for (const QString &line : lines) {
        bytes.append(text_to_line_bytes(line));
        bytes.append('\n');
    }
    return bytes;
}

bool read_program_file(const QString &path, QStringList *lines, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A read error after a successful open also fails, leaving lines untouched.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    *lines = split_program_text(bytes);
    return true;
}

bool write_program_file(const QString &path, const QByteArray &bytes, QString *error)
{
    return replace_file(path, bytes, error);
}

bool load_editor_file(Machine &machine, const QString &path)
{
    MachineSettingsRecord &r = machine.record();
    // Only normal files load into the editor. For other types the result is whether a remote
    // command is active, and the editor is left alone.
    if (r.file_type != FileNormal)
        return machine.engine().remote_command_active;
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    const QFileInfo info(path);
    QStringList lines;
    QString error;
    if (!info.isFile()) {
        machine.note(QStringLiteral("Can't find  ") + path);
        return false;
    }
    if (!read_program_file(path, &lines, &error)) {
        machine.note(QStringLiteral("Cannot Open File %1: %2").arg(path, error));
        return false;
    }
    // The editor holds freshly read text, so the modified flag is cleared after the text is set.
    ws.set_editor_text(index, lines);
    display_filename(machine, info.absoluteFilePath());
    ws.highlight_line(index, 1);
    r.memo_modified = false;
    return true;
}

void display_filename(Machine &machine, const QString &path)
{
    // machine is captured by reference, and path by value because the work may run later on the UI
    // thread.
    machine.run_on_ui([&machine, path] {
        machine.record().nc_filename = path;
        machine.workspace().set_and_display_filename(machine.index(), path);
    });
}

} // namespace dnc
