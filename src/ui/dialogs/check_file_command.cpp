/*
 * Runs File > "Check File" for the current machine: the editor's lines are set against the first
 * selected file by check_file_verdict, and the verdict is reported. Only the Different verdict
 * opens CheckFileDialog. Its "Run Compare" calls run_compare with copies of the file path and the
 * lines. run_compare finds the compare program, writes the lines to a temporary copy with
 * write_editor_copy, and starts the program detached on both files. install_check_file connects
 * the window's "actionCheckFile" to check_file.
 */
#include "ui/dialogs/check_file_command.h"

#include "comm/tape_code.h"
#include "engine/machine.h"
#include "nc/compare_program.h"
#include "nc/file_check.h"
#include "ui/dialogs/check_file_dialog.h"
#include "ui/main_window.h"
#include "ui/nc_editor.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

namespace dnc
{

namespace
{

// How far into a file its line ends are looked for.
constexpr qint64 kLineEndSample = 65536;

void run_compare(MainWindow &window, const QString &file, const QStringList &editor_lines)
{
    // An empty program path means none was found; looked_for then names what was searched for in
    // the message.
    const CompareProgramLookup lookup =
        find_compare_program(window.global_settings().compare_program);
    if (lookup.program.isEmpty()) {
        window.show_message(compare_program_missing_title(),
                            compare_program_missing_text(lookup.looked_for), MessageOk);
        return;
    }
    QString error;
    // The copy's name shows where it came from, e.g. machine "Mill1" and file "/jobs/O1000.nc"
    // give "Mill1 editor - O1000.nc".
    const QString name = QStringLiteral("%1 editor - %2")
                             .arg(window.current_machine_name(), QFileInfo(file).fileName());
    const QString copy = write_editor_copy(editor_lines, name, file, &error);
    if (copy.isEmpty()) {
        window.show_message(QStringLiteral("Cannot Compare"), error, MessageOk);
        return;
    }
    // The selected file goes first and the editor's copy second. The program runs on its own, so
    // nothing waits for it or learns its result.
    if (!QProcess::startDetached(lookup.program, {file, copy}))
        window.show_message(QStringLiteral("Cannot Compare"),
                            QStringLiteral("%1 could not be started").arg(lookup.program),
                            MessageOk);
}

} // namespace

QString write_editor_copy(const QStringList &editor_lines, const QString &name,
                          const QString &like_file, QString *error)
{
    // Only the first 64 KiB are sampled: one "\r\n" there gives every line of the copy CRLF ends.
    // A file that cannot be opened gives "\n".
    QByteArray line_end = "\n";
    QFile sample(like_file);
    if (sample.open(QIODevice::ReadOnly) && sample.read(kLineEndSample).contains("\r\n"))
        line_end = "\r\n";
    // Left behind on purpose: the compare program reads it after this call.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("dncserver-compare-XXXXXX")));
    folder.setAutoRemove(false);
    if (!folder.isValid()) {
        *error = QStringLiteral("Cannot make a folder in %1: %2")
                     .arg(QDir::tempPath(), folder.errorString());
        return {};
    }
    // A slash in the machine name would make a subfolder, so it becomes "_": "Lathe/2" gives
    // "Lathe_2 editor - ...". `error` must point somewhere, since each failure writes to it.
    QString safe_name = name;
    safe_name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = folder.filePath(safe_name);
    QByteArray bytes;
    // Every line gets an end, the last one too.
    for (const QString &line : editor_lines)
        bytes += text_to_line_bytes(line) + line_end;
    // QSaveFile puts the bytes at `path` only on commit, so a short write leaves no partial copy
    // there.
    QSaveFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, copy.errorString());
        return {};
    }
    return path;
}

void check_file(MainWindow &window)
{
    const QStringList selected = window.selected_files();
    // Only the first selected entry is checked. A folder counts as no selection.
    if (selected.isEmpty() || QFileInfo(selected.first()).isDir()) {
        window.show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
        return;
    }
    const QString file = selected.first();
    const int index = window.current_machine();
    NcEditor *editor = window.editor(index);
    Machine *machine = window.machine(index);
    if (!editor || !machine)
        return;
    // The editor is flushed through the workspace before its lines are taken for the check.
    window.workspace().flush_editor(index);
    const QStringList lines = editor->lines();
    QString error;
    switch (check_file_verdict(lines, file, &error)) {
    case FileCheckVerdict::NoText:
        window.show_message(QStringLiteral("No Text in Editor"), QString(), MessageOk);
        return;
    case FileCheckVerdict::Unreadable:
        window.show_message(QStringLiteral("Cannot Open File"),
                            QStringLiteral("%1: %2").arg(file, error), MessageOk);
        return;
    case FileCheckVerdict::Same:
        // The status line follows the verdict: an earlier "different" must
        // not stand beside this answer.
        machine->note(QStringLiteral("Files are same"));
        window.show_message(QStringLiteral("Files Are Same"), QString(), MessageInformation);
        return;
    case FileCheckVerdict::Different:
        break;
    }
    machine->note(QStringLiteral("Files are different"));
    // The lambda copies the path and the lines. The window is held by reference, which the modal
    // exec() keeps alive for the dialog's lifetime.
    CheckFileDialog dialog(
        file, [&window, file, lines] { run_compare(window, file, lines); }, &window);
    dialog.exec();
}

void install_check_file(MainWindow &window)
{
    QAction *command = window.action(QStringLiteral("actionCheckFile"));
    QObject::connect(command, &QAction::triggered, &window, [&window] { check_file(window); });
    // Registering it as a file command puts it among the commands that enable_file_commands turns
    // off for Binary machines.
    window.register_file_command(command);
}

} // namespace dnc
