/*
 * Builds the programs sent back to a machine's requests and works out which request a request
 * program holds. served_request picks the kind from the first lines. For a get, answer_get_request
 * resolves each path, either exactly or through matching_files for wildcards, reads the files into
 * TapePart entries and joins them with one_tape. When nothing could be read it instead sends a
 * reply_program made of the collected comment pairs. Restart answers go through restart_request,
 * restart_program and answer_restart_request, and list answers through list_request_pattern and
 * list_program. The file keeps no state of its own: each function works from its arguments and the
 * files it opens.
 */
#include "engine/request_programs.h"

#include "config/path_rules.h"
#include "engine/program_file.h"
#include "engine/requests.h"
#include "nc/restart_header.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace dnc
{

namespace
{

// The text after the last "/", or the whole path when there is none, since lastIndexOf gives -1
// and mid(0) takes everything: "a/b/O1.NC" gives "O1.NC".
QString file_name_part(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The path up to and including its last "/", or empty when there is none (left(0)): "a/b/O1.NC"
// gives "a/b/".
QString folder_part(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Name order as an operator reads a file list: letter case ignored, and
// only names that differ in nothing else ordered by case.
bool name_before(QStringView a, QStringView b)
{
    // The exact comparison only breaks a tie of the folded one, so the order stays strict: "a2"
    // comes before "B1" because case is folded, and "B1" before "b1" because 'B' has the lower
    // code.
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}

// A tape mark: "%" with nothing else on the line but whitespace.
bool is_percent_line(const QString &line)
{
    return line.trimmed() == QLatin1String("%");
}

// one_tape steps over these lines when it looks for a program's first and last mark, so blank
// lines around a "%" do not hide it.
bool is_blank(const QString &line)
{
    return line.trimmed().isEmpty();
}

// The two comment lines that stand for a file that is not sent.
QStringList missing_comments(const QString &path, const QString &why)
{
    // For example "(O10.NC)" then "(FILE NOT FOUND)". Callers store the pair as a part with
    // program false, so one_tape keeps it unchanged and the not-found reply can reuse it.
    return {reply_comment(file_name_part(path)), reply_comment(why)};
}

} // namespace

bool has_wildcards(const QString &name)
{
    // Looks at the whole string; answer_get_request passes only the file-name part, so a "*" or
    // "?" in a folder name does not make a wildcard request.
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

FileMatches matching_files(const QString &pattern_path, bool subfolders, const SendCheck &check)
{
    FileMatches matches;
    // Only the last path part is a pattern; the folders before it are taken literally.
    const QString pattern = file_name_part(pattern_path);
    const QString top = folder_part(pattern_path);
    const QDir top_dir(top.isEmpty() ? QStringLiteral(".") : top);
    // QDir::path() is a cleaned form of `top` and may lack its trailing "/", which is why
    // list_program checks for one before cutting the folder off.
    matches.folder = top_dir.path();
    matches.folder_exists = top_dir.exists();
    // A missing folder gives no files and folder_exists false, which callers answer with "PATH NOT
    // FOUND".
    if (!matches.folder_exists)
        return matches;

    // Level by level, nearest first.
    QStringList level{top_dir.path()};
    // Each pass lists every folder of one depth: `found` collects that depth's matching files and
    // `deeper` the folders for the next pass. The top folder's files therefore always come before
    // any sub-folder's.
    while (!level.isEmpty()) {
        QStringList found;
        QStringList deeper;
        for (const QString &folder : level) {
            // The kind of each entry comes with the listing, so a folder of
            // many programs costs no look at each file; the names are
            // sorted here.
            QDirIterator entries(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
            while (entries.hasNext()) {
                entries.next();
                const QFileInfo info = entries.fileInfo();
                if (info.isDir()) {
                    // Folder links are not entered, so a link back to a parent cannot make the
                    // walk repeat. Without `subfolders` folders are skipped and the loop ends
                    // after one pass.
                    if (subfolders && !info.isSymLink())
                        deeper.append(info.filePath());
                } else if (wildcard_match(pattern, info.fileName())) {
                    found.append(info.filePath());
                }
            }
        }
        // Within a level, by the path below the folder asked for.
        const qsizetype strip = top_dir.path().size();
        std::sort(found.begin(), found.end(), [strip](const QString &a, const QString &b) {
            return name_before(QStringView(a).mid(strip), QStringView(b).mid(strip));
        });
        for (const QString &path : found) {
            // The check runs only on names that matched. A refused file simply drops out, so a
            // folder holding only refused matches looks like one with no match.
            if (!check || check(path) == SendRefusal::None)
                matches.files.append(path);
        }
        // This fixes the order in which the next level's folders are listed; the files found there
        // are sorted again before use.
        std::sort(deeper.begin(), deeper.end(), name_before);
        level = deeper;
    }
    return matches;
}

// Brackets inside are swapped so the text cannot close the comment early: "O1 (OLD)" becomes "(O1
// [OLD])".
QString reply_comment(const QString &text)
{
    QString inside = text;
    inside.replace(QLatin1Char('('), QLatin1Char('['));
    inside.replace(QLatin1Char(')'), QLatin1Char(']'));
    return QLatin1Char('(') + inside + QLatin1Char(')');
}

QStringList reply_program(const QString &log_prog_number, const QStringList &comment_lines)
{
    QStringList program{QStringLiteral("%"), log_prog_number};
    program += comment_lines;
    program << QStringLiteral("M30") << QStringLiteral("%");
    return program;
}

QStringList one_tape(const QList<TapePart> &parts)
{
    QStringList tape;
    // Each part's lines are copied, so removing marks leaves the caller's list untouched.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QStringList lines = parts.at(i).lines;
        if (parts.at(i).program) {
            // Only a program with a part after it loses its closing "%". The search runs from the
            // end past blank lines, and those blank lines stay.
            if (i + 1 < parts.size()) {
                const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                               [](const QString &l) { return !is_blank(l); });
                if (last != lines.rend() && is_percent_line(*last))
                    lines.erase(std::prev(last.base()));
            }
            // Two programs "%","O1","M30","%" and "%","O2","M30","%" become
            // "%","O1","M30","O2","M30","%".
            if (i > 0) {
                const auto first = std::find_if(lines.begin(), lines.end(),
                                                [](const QString &l) { return !is_blank(l); });
                if (first != lines.end() && is_percent_line(*first))
                    lines.erase(first);
            }
        }
        tape += lines;
    }
    // Comment parts bring no "%". When comments come first, the first program has already lost its
    // opening mark because i > 0, so this "%" takes its place.
    if (!parts.isEmpty() && !parts.first().program)
        tape.prepend(QStringLiteral("%"));
    if (!parts.isEmpty() && !parts.last().program)
        tape.append(QStringLiteral("%"));
    return tape;
}

ServedRequest served_request(const QStringList &lines, const MachineSettingsRecord &record,
                             const QString &file_list_folder)
{
    ServedRequest request;
    // As in find_request, only the first kRequestLines lines count.
    const qsizetype count = std::min<qsizetype>(lines.size(), kRequestLines);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = lines.at(i);
        // Get lines are gathered from every scanned line, so several get markers give several
        // files in line order.
        if (line_has_marker(line, record.GetCommand)) {
            request.kind = ServedRequest::Kind::Get;
            request.files.append(request_file_name(record, RequestKind::Get, line,
                                                   record.GetCommand, file_list_folder));
            continue;
        }
        // Once a get has been seen, later lines matter only if they hold another get marker.
        if (request.kind != ServedRequest::Kind::Other)
            continue;
        // A save, log, reset or compare found first ends the scan with kind Other and no files:
        // these are not answered here.
        if (line_has_marker(line, record.SaveCommand) || line_has_marker(line, record.LogCommand) ||
            line_has_marker(line, record.ResetCommand) ||
            line_has_marker(line, record.CompareCommand))
            return request;
        // A list or restart marker found before any get decides at once and ends the scan.
        if (line_has_marker(line, record.ListCommand)) {
            request.kind = ServedRequest::Kind::List;
            request.as_given = list_request_text(record, line);
            request.pattern = list_request_pattern(record, request.as_given, file_list_folder);
            return request;
        }
        if (line_has_marker(line, record.RestartCommand)) {
            const RestartRequest restart = restart_request(record, line, file_list_folder);
            request.kind = ServedRequest::Kind::Restart;
            request.files = {restart.file};
            request.block = restart.block;
            return request;
        }
    }
    return request;
}

QString list_request_text(const MachineSettingsRecord &record, const QString &line)
{
    if (!line_has_marker(line, record.ListCommand))
        return {};
    // The text after the marker's first occurrence, cut at the end-comment text (")" when none is
    // set): marker "(D*" and line "(D*O10* )" give "O10*".
    QString text = line.mid(line.indexOf(record.ListCommand) + record.ListCommand.size());
    const QString end =
        record.EndCommentChar.isEmpty() ? QStringLiteral(")") : record.EndCommentChar;
    const qsizetype cut = text.indexOf(end);
    if (cut >= 0)
        text.truncate(cut);
    return text.trimmed();
}

RestartRequest restart_request(const MachineSettingsRecord &record, const QString &line,
                               const QString &file_list_folder)
{
    if (!line_has_marker(line, record.RestartCommand))
        return {};
    QString text = line.mid(line.indexOf(record.RestartCommand) + record.RestartCommand.size());
    const QString end =
        record.EndCommentChar.isEmpty() ? QStringLiteral(")") : record.EndCommentChar;
    const qsizetype cut = text.indexOf(end);
    if (cut >= 0)
        text.truncate(cut);
    text = text.trimmed();
    RestartRequest request;
    // The last blank splits the text: "O1000 N350" gives name "O1000" and block "N350", "MY PART
    // N20" gives "MY PART" and "N20". Without a blank the whole text is the name.
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) {
        request.block = text.mid(blank + 1);
        text = text.left(blank).trimmed();
    }
    // The name as a get request's: "(G*" + name + ")" completes it.
    request.file = request_file_name(record, RequestKind::Get, QStringLiteral("(G*") + text + end,
                                     QStringLiteral("(G*"), file_list_folder);
    return request;
}

std::optional<QStringList> restart_program(const QStringList &lines, const QString &block)
{
    // A block that cannot be read as a restart point gives nothing, the same as one not found.
    const std::optional<RestartPoint> point = parse_restart_point(block);
    if (!point)
        return std::nullopt;
    const std::optional<qsizetype> at = find_restart_line(lines, *point);
    if (!at)
        return std::nullopt;
    const RestartHeader header = restart_header(lines, *at);
    // The head is copied only up to the restart line, so a restart at or before the first block
    // copies just the lines before the restart line.
    const qsizetype first = std::min(first_block_index(lines), *at);
    QStringList program;
    // This is the exact size: the head, one comment, the header lines, then header.block in place
    // of line *at, plus the lines after it.
    program.reserve(first + 1 + header.lines.size() + (lines.size() - *at));
    for (qsizetype i = 0; i < first; ++i)
        program.append(lines.at(i));
    program.append(QStringLiteral("(RESTART AT ") + point->text + QLatin1Char(')'));
    program += header.lines;
    program.append(header.block);
    for (qsizetype i = *at + 1; i < lines.size(); ++i)
        program.append(lines.at(i));
    return program;
}

RestartAnswer answer_restart_request(const QString &path, const QString &block,
                                     const MachineSettingsRecord &record, const SendCheck &check)
{
    RestartAnswer answer;
    // With no check, every file counts as allowed.
    answer.refusal = check ? check(path) : SendRefusal::None;
    // Only an OutsideAllowedFolders refusal hides whether the folder exists. After a ServerFile
    // refusal the reply still says FILE or PATH by the folder's presence.
    const bool allowed = answer.refusal != SendRefusal::OutsideAllowedFolders;
    if (!allowed)
        answer.notes.append(QStringLiteral("Not in the allowed folders: %1").arg(path));
    else if (answer.refusal == SendRefusal::ServerFile)
        answer.notes.append(
            QStringLiteral("File Not Sent: %1 is one of the server's own files").arg(path));
    // Only an unrefused regular file is read. A refused file, a folder or a missing path falls
    // through to the not-found reply, and so does a read that fails, after its note.
    if (answer.refusal == SendRefusal::None && QFileInfo(path).isFile()) {
        QStringList lines;
        QString error;
        if (!read_program_file(path, &lines, &error)) {
            answer.notes.append(QStringLiteral("Cannot Open File %1: %2").arg(path, error));
        } else if (std::optional<QStringList> program = restart_program(lines, block)) {
            answer.program = std::move(*program);
            answer.found = true;
            return answer;
        } else {
            // simplified() collapses blanks: an empty block gives "BLOCK NOT FOUND", not a double
            // blank. `found` stays false here.
            const QString why = QStringLiteral("BLOCK ") + block + QStringLiteral(" NOT FOUND");
            answer.program =
                reply_program(record.LogProgNumber, {reply_comment(file_name_part(path)),
                                                     reply_comment(why.simplified())});
            return answer;
        }
    }
    answer.program = not_found_program(record.LogProgNumber, path,
                                       allowed && QFileInfo(folder_part(path)).isDir());
    return answer;
}

QString list_request_pattern(const MachineSettingsRecord &record, const QString &text,
                             const QString &file_list_folder)
{
    QString pattern = text;
    // Backslashes become "/" so a path the control writes with "\" splits the same way.
    pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (pattern.isEmpty() || pattern.endsWith(QLatin1Char('/')))
        pattern += QStringLiteral("*");
    pattern = with_default_extension(pattern, record.DefaultExtension);
    // A pattern with any folder is used as written; only a bare pattern gets the default read
    // folder.
    if (pattern.contains(QLatin1Char('/')))
        return pattern;
    return join_folder(request_default_folder(record, RequestKind::Get, file_list_folder), pattern);
}

QStringList list_program(const QString &as_given, const QString &pattern_path,
                         const MachineSettingsRecord &record, const SendCheck &check)
{
    // The same walk and refusals as a wildcard get with this pattern, so the list shows the files
    // such a get chooses from.
    const FileMatches matches = matching_files(pattern_path, record.RequestSubfolders, check);
    QStringList comments{reply_comment(QStringLiteral("LIST ") + as_given)};
    if (!matches.folder_exists)
        comments.append(reply_comment(QStringLiteral("PATH NOT FOUND")));
    const qsizetype shown = std::min<qsizetype>(matches.files.size(), kListLines);
    // The characters to drop so each file is shown by its path below the folder: with folder
    // "a/b", 4, so "a/b/O1.NC" shows "O1.NC" and "a/b/x/O2.NC" shows "x/O2.NC".
    const qsizetype below =
        matches.folder.size() + (matches.folder.endsWith(QLatin1Char('/')) ? 0 : 1);
    for (qsizetype i = 0; i < shown; ++i) {
        const QString &path = matches.files.at(i);
        comments.append(reply_comment(
            QStringLiteral("%1 %2").arg(path.mid(below)).arg(QFileInfo(path).size())));
    }
    // With 230 matches: 200 file lines, then "(AND 30 MORE)".
    if (matches.files.size() > shown)
        comments.append(
            reply_comment(QStringLiteral("AND %1 MORE").arg(matches.files.size() - shown)));
    return reply_program(record.LogProgNumber, comments);
}

GetAnswer answer_get_request(const QStringList &requested, const MachineSettingsRecord &record,
                             const SendCheck &check)
{
    GetAnswer answer;
    // No names at all: every member stays empty.
    if (requested.isEmpty())
        return answer;
    // A RequestMaxFiles of zero or less counts as 1.
    const int limit = std::max(1, record.RequestMaxFiles);
    QList<TapePart> parts;
    bool any_program = false;
    for (const QString &path : requested) {
        QStringList files;
        if (has_wildcards(file_name_part(path))) {
            const FileMatches matches = matching_files(path, record.RequestSubfolders, check);
            if (matches.files.isEmpty()) {
                parts.append({missing_comments(path, matches.folder_exists
                                                         ? QStringLiteral("FILE NOT FOUND")
                                                         : QStringLiteral("PATH NOT FOUND")),
                              false});
                continue;
            }
            // Too many matches sends none of them: with a limit of 10 and 12 matches, the name
            // then "(12 FILES MATCH)".
            if (matches.files.size() > limit) {
                parts.append({missing_comments(
                                  path, QStringLiteral("%1 FILES MATCH").arg(matches.files.size())),
                              false});
                continue;
            }
            // A lone wildcard name matching one file is treated like a plain single-name request:
            // returned unread for the caller to send.
            if (requested.size() == 1 && matches.files.size() == 1) {
                answer.single_file = matches.files.first();
                return answer;
            }
            files = matches.files;
        } else {
            // A single plain name is returned here without a check and without looking at the
            // disk.
            if (requested.size() == 1) {
                answer.single_file = path;
                return answer;
            }
            // As for one file: one outside the allowed folders is missing,
            // and so is its folder; one of the server's own files is missing.
            const SendRefusal refusal = check ? check(path) : SendRefusal::None;
            const bool allowed = refusal != SendRefusal::OutsideAllowedFolders;
            if (!allowed)
                answer.notes.append(QStringLiteral("Not in the allowed folders: %1").arg(path));
            else if (refusal == SendRefusal::ServerFile)
                answer.notes.append(
                    QStringLiteral("File Not Sent: %1 is one of the server's own files").arg(path));
            if (refusal != SendRefusal::None || !QFileInfo(path).isFile()) {
                const bool folder = allowed && QFileInfo(folder_part(path)).isDir();
                parts.append({missing_comments(path, folder ? QStringLiteral("FILE NOT FOUND")
                                                            : QStringLiteral("PATH NOT FOUND")),
                              false});
                continue;
            }
            files.append(path);
        }
        for (const QString &file : files) {
            TapePart part;
            QString error;
            // A file that cannot be read gets a note and a FILE NOT FOUND pair, so the tape still
            // names it.
            if (!read_program_file(file, &part.lines, &error)) {
                answer.notes.append(QStringLiteral("Cannot Open File %1: %2").arg(file, error));
                parts.append({missing_comments(file, QStringLiteral("FILE NOT FOUND")), false});
                continue;
            }
            parts.append(part);
            answer.files_sent.append(file);
            any_program = true;
        }
    }
    // One program read is enough to make the answer a tape; missing names then show as comment
    // parts inside it.
    if (any_program) {
        answer.program = one_tape(parts);
        return answer;
    }
    // Nothing at all to send: the not-found reply, one pair of comment
    // lines for each name.
    QStringList comments;
    // Every part here is a comment pair, so their lines give one pair per missing name in request
    // order.
    for (const TapePart &part : parts)
        comments += part.lines;
    answer.program = reply_program(record.LogProgNumber, comments);
    return answer;
}

QStringList saved_reply_program(const QString &log_prog_number, const QString &path, qint64 lines,
                                qint64 chars)
{
    return reply_program(
        log_prog_number,
        {reply_comment(QStringLiteral("SAVED ") + file_name_part(path)),
         reply_comment(QStringLiteral("%1 LINES %2 CHARS").arg(lines).arg(chars))});
}

QStringList not_saved_reply_program(const QString &log_prog_number, const QString &path,
                                    const QString &reason)
{
    // The reason is put in capitals and any brackets in it become "[ ]".
    return reply_program(log_prog_number,
                         {reply_comment(QStringLiteral("NOT SAVED ") + file_name_part(path)),
                          reply_comment(reason.toUpper())});
}

QStringList compare_reply_program(const QString &log_prog_number, const QString &path,
                                  const ProgramDifference &difference)
{
    QStringList comments{reply_comment(QStringLiteral("COMPARE ") + file_name_part(path))};
    if (difference.same) {
        // Added as written, since the text holds no brackets to replace.
        comments.append(QStringLiteral("(SAME)"));
    } else {
        // The side that had ended says so in a line of its own.
        const auto side = [](const QString &label, const std::optional<QString> &line) {
            // A line's own brackets are swapped: "G0 X1 (ROUGH)" gives "(FILE: G0 X1 [ROUGH])".
            return line ? reply_comment(label + *line) : QStringLiteral("(END OF FILE)");
        };
        comments << reply_comment(QStringLiteral("DIFFERENT AT LINE %1").arg(difference.line))
                 << side(QStringLiteral("FILE: "), difference.in_file)
                 << side(QStringLiteral("MACHINE: "), difference.from_machine);
    }
    return reply_program(log_prog_number, comments);
}

QString compare_note(const QString &path, const ProgramDifference &difference)
{
    const QString verdict = difference.same
                                ? QStringLiteral("Same")
                                : QStringLiteral("Different at Line %1").arg(difference.line);
    // Only the file name is shown, never its folder.
    return QStringLiteral("Compare %1: %2").arg(file_name_part(path), verdict);
}

} // namespace dnc
