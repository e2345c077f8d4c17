// Answers to a machine's get requests that go beyond one file, and the reply
// programs that tell the control what happened.
//
// A get name may hold wildcards: "*" stands for any run of characters, "?"
// for one, letter case ignored. "(G*O10*)" with DefaultExt ".NC" asks for
// every O10*.NC of the read folder (and, with RequestSubfolders, of its
// sub-folders). Several files, and several get markers in one request
// program, are sent as one tape: the first program's opening "%" and the
// last one's closing "%" only. "(D*O10*)" asks for the list of those files
// with their sizes. A reply program is built like the not-found reply: "%",
// LogProgNumber, comment lines, "M30", "%".
//
// Everything here is a pure function of its arguments and of the files it
// is asked to look at. File names use "/".
#pragma once

#include "config/machine_settings_record.h"
#include "nc/file_check.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace dnc
{

// Why a file may not go to a machine.
enum class SendRefusal {
    None,
    OutsideAllowedFolders, // answered as a missing path
    ServerFile,            // one of the server's own files: answered as missing
};
using SendCheck = std::function<SendRefusal(const QString &path)>;

// True when a get name holds "*" or "?".
bool has_wildcards(const QString &name);

struct FileMatches {
    // Full paths: the folder's own files in name order, then those of its
    // sub-folders one level deeper at a time, each level in name order.
    QStringList files;
    // The folder asked for, as the files' paths begin with it.
    QString folder;
    bool folder_exists = false;
};

// The files that `pattern_path` (a folder and a file-name pattern) names:
// regular files of that folder whose name matches (wildcard_match()), and with `subfolders`
// those of every folder below it (folders reached through a link are not
// entered). Files `check` refuses are left out (no check: none is).
FileMatches matching_files(const QString &pattern_path, bool subfolders, const SendCheck &check);

// A comment line of a reply program: "(" + text + ")", with a "(" or ")"
// inside the text written as "[" or "]" so that the comment stays one.
QString reply_comment(const QString &text);

// A reply program: "%", `log_prog_number`, the comment lines as given,
// "M30", "%".
QStringList reply_program(const QString &log_prog_number, const QStringList &comment_lines);

// One part of a tape: a program's lines as its file holds them, or the
// comment lines that stand for a file that could not be sent.
struct TapePart {
    QStringList lines;
    bool program = true;
};

// The parts as one tape, nothing changed but the "%" lines between
// programs: a program after the first loses its opening "%" line (when the
// first line that is not blank is "%"), a program before the last its
// closing one (when the last line that is not blank is "%"). A tape that
// starts or ends with comment lines gets the "%" a program would have
// brought.
QStringList one_tape(const QList<TapePart> &parts);

// A request answered with a program built here.
struct ServedRequest {
    enum class Kind {
        Other,   // another request comes first (or none)
        Get,     // get markers
        List,    // the list marker
        Restart, // the restart marker
    };
    Kind kind = Kind::Other;
    // Get: one file per get marker in the first lines (kRequestLines), in
    // line order, each completed as request_file_name() does.
    QStringList files;
    // List: the pattern as the operator wrote it, and completed with the
    // default extension and folder ("*" plus the extension when empty).
    QString as_given;
    QString pattern;
    // Restart: the file (in `files`, completed as a get name is) and the
    // block as the operator wrote it ("N350", "L812").
    QString block;
};

// What the request program in `lines` asks for. Its first request decides,
// in the order find_request() looks for them.
ServedRequest served_request(const QStringList &lines, const MachineSettingsRecord &record,
                             const QString &file_list_folder);

// The text after the list marker in `line`, up to the end of the comment,
// trimmed.
QString list_request_text(const MachineSettingsRecord &record, const QString &line);
// The pattern a list request's text names: "*" plus DefaultExtension ("*"
// when that is ".*") for an empty text, else the text with the default
// extension; the read folder in front of a name without one.
QString list_request_pattern(const MachineSettingsRecord &record, const QString &text,
                             const QString &file_list_folder);

// A restart request's text, "(B*O1000 N350)": the program name and the block
// after its last blank. The name is completed as a get name is; the block
// is empty when the text holds no blank.
struct RestartRequest {
    QString file;
    QString block;
};
RestartRequest restart_request(const MachineSettingsRecord &record, const QString &line,
                               const QString &file_list_folder);

// The answer to a restart request: the file's lines before its first block
// (the "%" line, the program number, the comments there), "(RESTART AT " +
// block + ")", the restart header, the restart block (with the motion word
// it lacks) and the rest of the file unchanged. A file that is missing or
// refused gets the not-found reply; a block that is not in the file the
// not-found reply with "(BLOCK " + block + " NOT FOUND)" as its fourth line.
struct RestartAnswer {
    QStringList program;
    bool found = false; // the program is the file from the block on
    SendRefusal refusal = SendRefusal::None;
    QStringList notes;
};
RestartAnswer answer_restart_request(const QString &path, const QString &block,
                                     const MachineSettingsRecord &record, const SendCheck &check);

// The restart answer built from a program's lines (no file involved).
// Nothing when the block is not there.
std::optional<QStringList> restart_program(const QStringList &lines, const QString &block);

// Most files a list names; the rest are counted.
inline constexpr int kListLines = 200;

// The program list: "%", LogProgNumber, "(LIST " + `as_given` + ")", one
// line "(" + name + " " + size in bytes + ")" per matching file in name
// order (a file of a sub-folder by its path below the folder), at most
// kListLines and then "(AND " + rest + " MORE)", "M30", "%". A folder that
// is not there gives "(PATH NOT FOUND)" instead of files.
QStringList list_program(const QString &as_given, const QString &pattern_path,
                         const MachineSettingsRecord &record, const SendCheck &check);

// What answers a get request.
struct GetAnswer {
    // One file asked for by its name, or the one file a wildcard name
    // matched: sent as any requested file is (the not-found reply when it
    // is missing). Empty when `program` is the answer.
    QString single_file;
    // The answer as a tape: the programs found, the comment lines for those
    // not found; the not-found reply when nothing at all was found.
    QStringList program;
    // The files in `program`, in tape order.
    QStringList files_sent;
    // What the operator should know (a file refused, a file that could not
    // be read).
    QStringList notes;
};

// The answer to a get request for `requested` (full paths, possibly with
// wildcards in their file names, as served_request() gives them). A
// wildcard name matching no file, or more than RequestMaxFiles, is
// answered by its name and "(FILE NOT FOUND)", "(PATH NOT FOUND)" or
// "(<count> FILES MATCH)".
GetAnswer answer_get_request(const QStringList &requested, const MachineSettingsRecord &record,
                             const SendCheck &check);

// The confirmation of a save a control asked for (SaveReply=1), sent at its
// next start signal: "(SAVED " + file name + ")", "(" + lines + " LINES " +
// characters + " CHARS)".
QStringList saved_reply_program(const QString &log_prog_number, const QString &path, qint64 lines,
                                qint64 chars);
// The same for a save that failed: "(NOT SAVED " + file name + ")", then
// the reason in capitals.
QStringList not_saved_reply_program(const QString &log_prog_number, const QString &path,
                                    const QString &reason);

// The answer to a compare request ("(C*O1000)": the next program the
// control sends is compared with O1000.NC): "(COMPARE " + file name + ")",
// then "(SAME)", or "(DIFFERENT AT LINE " + the file's line + ")", "(FILE: "
// + that line of the file + ")", "(MACHINE: " + the line the control sent
// there + ")"; the line of a side that had ended is "(END OF FILE)".
QStringList compare_reply_program(const QString &log_prog_number, const QString &path,
                                  const ProgramDifference &difference);
// The operator's note of a compare: "Compare O1000.NC: Same" or
// "Compare O1000.NC: Different at Line 37".
QString compare_note(const QString &path, const ProgramDifference &difference);

} // namespace dnc
