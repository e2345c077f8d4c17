/*
 * Turns the first lines of a program a machine sends into a request and the full file name it
 * concerns. The kinds are get, save, compare, log, reset, list, restart and auto-save.
 * find_request scans the lines and hands each name to request_file_name. That strips the marker
 * and the comment end, adds DefaultExtension through with_default_extension, and adds the read or
 * save folder through request_default_folder and join_folder. auto_save_name builds a name from an
 * "O" or ":" number. holds_program and holds_program_besides_requests tell whether more than
 * request lines was sent; save_name_problem checks a name before a save.
 */
#include "engine/requests.h"

#include "config/path_rules.h"
#include "engine/request_programs.h"
#include "nc/nc_word.h"

#include <QFile>
#include <cmath>

namespace dnc
{

namespace
{

// The name used when a request names nothing: an empty line, or a marker with no text after it.
const QString kTempName = QStringLiteral("temp.nc");

bool has_folder(const QString &name)
{
    // Any "/" counts as a folder, so "SUB/O1" keeps out the default folder.
    return name.contains(QLatin1Char('/'));
}

QString file_name_part(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

bool line_has_marker(const QString &line, const QString &marker)
{
    // An empty marker never matches, so a command left blank in the settings matches no line
    // instead of every line.
    return !marker.isEmpty() && line.contains(marker);
}

QString join_folder(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString request_default_folder(const MachineSettingsRecord &record, RequestKind kind,
                               const QString &file_list_folder)
{
    // Get uses DefaultReadDirectory and every other kind DefaultSaveDirectory; an empty setting
    // falls back to the file-list folder.
    const QString &folder =
        kind == RequestKind::Get ? record.DefaultReadDirectory : record.DefaultSaveDirectory;
    return folder.isEmpty() ? file_list_folder : folder;
}

QString with_default_extension(const QString &name, const QString &default_extension)
{
    // A default with "*" (".*") adds nothing, and neither does a name that already has an
    // extension: "O1000" with ".NC" becomes "O1000.NC", while "O1000.TXT" stays as it is.
    if (default_extension.contains(QLatin1Char('*')) || has_file_extension(name))
        return name;
    return name + default_extension;
}

QString request_file_name(const MachineSettingsRecord &record, RequestKind kind,
                          const QString &line, const QString &marker,
                          const QString &file_list_folder)
{
    const QString folder = request_default_folder(record, kind, file_list_folder);
    // An empty line gives temp.nc in the default folder; no marker is looked for.
    if (line.isEmpty())
        return join_folder(folder, kTempName);
    if (!line_has_marker(line, marker))
        return {};
    // Marker "(G*" and line "N5 (G*SUB\O10)" give "SUB\O10", then "SUB/O10", then "SUB/O10.NC"
    // with ".NC", used without the default folder.
    QString name = line.mid(line.indexOf(marker) + marker.size());
    const QString end =
        record.EndCommentChar.isEmpty() ? QStringLiteral(")") : record.EndCommentChar;
    const qsizetype cut = name.indexOf(end);
    if (cut >= 0)
        name.truncate(cut);
    name = name.trimmed();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "(G*)" leaves nothing, so the name becomes temp.nc in the default folder.
    if (name.isEmpty())
        name = kTempName;
    name = with_default_extension(name, record.DefaultExtension);
    return has_folder(name) ? name : join_folder(folder, name);
}

bool auto_save_line_applies(const MachineSettingsRecord &record, const QString &line)
{
    const QString &marker = record.AutoSaveCommand;
    // With ":" or "O" as the marker, only a line that starts with it applies; with any other
    // marker every line passes here.
    if (marker == QLatin1String(":") || marker == QLatin1String("O"))
        return line.startsWith(marker);
    return true;
}

QString auto_save_name(const MachineSettingsRecord &record, const QString &line,
                       const QString &file_list_folder)
{
    const QString &marker = record.AutoSaveCommand;
    if (line.isEmpty())
        return join_folder(request_default_folder(record, RequestKind::Save, file_list_folder),
                           kTempName);
    if (marker != QLatin1String(":") && marker != QLatin1String("O"))
        return request_file_name(record, RequestKind::Save, line, marker, file_list_folder);
    if (!line.startsWith(marker))
        return {};
    QString word = line;
    const qsizetype comment = word.indexOf(QLatin1Char('('));
    if (comment >= 0)
        word.truncate(comment);
    word = word.trimmed();
    const double value = ncword::GetValue(marker, word);
    // A line with no readable finite number gives no name.
    if (value == ncword::kNoValue || !std::isfinite(value))
        return {};
    // The truncated number is padded to four digits. A value of 12 gives "O0012", and
    // request_file_name then keeps only the text after the marker: "0012", then "0012.NC" in the
    // save folder.
    const QString numbered =
        marker + QStringLiteral("%1").arg(qlonglong(std::trunc(value)), 4, 10, QLatin1Char('0'));
    return request_file_name(record, RequestKind::Save, numbered, marker, file_list_folder);
}

RequestFound find_request(const QStringList &lines, const MachineSettingsRecord &record,
                          const QString &file_list_folder, const QString &user_data_folder)
{
    RequestFound found;
    bool auto_save = false;
    const qsizetype count = std::min<qsizetype>(lines.size(), kRequestLines);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = lines.at(i);
        // The auto-save marker counts only when no other request is found in the scanned lines.
        if (line_has_marker(line, record.AutoSaveCommand))
            auto_save = true;
        // `line` keeps the line that decided the request; it is cleared when none did.
        found.line = line.trimmed();
        // Markers are tried in this order on each line, so a line holding two of them is taken as
        // the first in the order.
        if (line_has_marker(line, record.GetCommand)) {
            found.code = RequestGet;
            found.filename = request_file_name(record, RequestKind::Get, line, record.GetCommand,
                                               file_list_folder);
            return found;
        }
        if (line_has_marker(line, record.SaveCommand)) {
            found.code = RequestSave;
            found.filename = request_file_name(record, RequestKind::Save, line, record.SaveCommand,
                                               file_list_folder);
            found.show_filename = true;
            return found;
        }
        if (line_has_marker(line, record.CompareCommand)) {
            // A compare is handled as a save, since the control sends a program next, but its name
            // is completed as a get's, from the read folder.
            found.code = RequestSave;
            found.filename = request_file_name(record, RequestKind::Get, line,
                                               record.CompareCommand, file_list_folder);
            found.show_filename = true;
            found.compare = true;
            return found;
        }
        if (line_has_marker(line, record.LogCommand)) {
            // The log keeps the letter case of its file: on a file system
            // that tells cases apart, "LOG.NC" would be another file.
            found.code = RequestGet;
            found.filename = join_folder(user_data_folder, QString::fromLatin1(kSavedFilesLogName));
            found.saved_files_log = true;
            return found;
        }
        if (line_has_marker(line, record.ResetCommand)) {
            found.code = RequestReset;
            return found;
        }
        // A list or restart is reported as a get of its pattern or file; served_request builds the
        // actual reply.
        if (line_has_marker(line, record.ListCommand)) {
            found.code = RequestGet;
            found.filename =
                list_request_pattern(record, list_request_text(record, line), file_list_folder);
            return found;
        }
        if (line_has_marker(line, record.RestartCommand)) {
            found.code = RequestGet;
            found.filename = restart_request(record, line, file_list_folder).file;
            return found;
        }
    }
    found.code = auto_save ? RequestAutoSave : RequestNone;
    found.line.clear();
    return found;
}

bool holds_program(const QStringList &lines)
{
    for (const QString &line : lines) {
        for (const QChar c : line) {
            // Any character above space other than DEL and "%" counts, so blank lines, control
            // characters and tape marks alone hold no program.
            if (c.unicode() > 0x20 && c.unicode() != 0x7f && c != QLatin1Char('%'))
                return true;
        }
    }
    return false;
}

bool holds_program_besides_requests(const QStringList &lines, const MachineSettingsRecord &record)
{
    QStringList rest;
    for (const QString &line : lines) {
        // A line holding any request marker is dropped whole, so "%" plus "(G*O1)" holds no
        // program.
        const bool request = line_has_marker(line, record.GetCommand) ||
                             line_has_marker(line, record.SaveCommand) ||
                             line_has_marker(line, record.LogCommand) ||
                             line_has_marker(line, record.CompareCommand) ||
                             line_has_marker(line, record.ResetCommand) ||
                             line_has_marker(line, record.ListCommand) ||
                             line_has_marker(line, record.RestartCommand);
        if (!request)
            rest.append(line);
    }
    return holds_program(rest);
}

QString save_name_problem(const QString &path)
{
    // An empty result means the name passes.
    const QString name = file_name_part(path);
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))
        return QStringLiteral("a saved file's name may not hold \"*\" or \"?\"");
    // The longest name of one file or folder (in bytes) and of a whole path
    // that Linux file systems take.
    constexpr qsizetype kLongestName = 255;
    constexpr qsizetype kLongestPath = 4095;
    // encodeName gives the bytes the file system sees; under a UTF-8 locale a part of 128 two-byte
    // characters is 256 bytes, over kLongestName.
    if (QFile::encodeName(path).size() > kLongestPath)
        return QStringLiteral("File name too long");
    // SkipEmptyParts keeps a leading "/" or a "//" from adding an empty part.
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (QFile::encodeName(part).size() > kLongestName)
            return QStringLiteral("File name too long");
    }
    return {};
}

QStringList not_found_program(const QString &log_prog_number, const QString &requested_path,
                              bool folder_exists)
{
    // "/nc/O1.NC" with "/nc" present gives "(O1.NC)" then "(FILE NOT FOUND)"; without the folder,
    // "(PATH NOT FOUND)".
    const QString kind = folder_exists ? QStringLiteral("FILE") : QStringLiteral("PATH");
    return {QStringLiteral("%"),
            log_prog_number,
            reply_comment(file_name_part(requested_path)),
            QLatin1Char('(') + kind + QStringLiteral(" NOT FOUND)"),
            QStringLiteral("M30"),
            QStringLiteral("%")};
}

QString complete_remote_file_name(const QString &name, const MachineSettingsRecord &record)
{
    const QString completed = with_default_extension(name, record.DefaultExtension);
    // Unlike request_default_folder, there is no fall-back to the file-list folder: an empty
    // DefaultSaveDirectory leaves the name as completed.
    if (has_folder(completed) || record.DefaultSaveDirectory.isEmpty())
        return completed;
    return join_folder(record.DefaultSaveDirectory, completed);
}

} // namespace dnc
