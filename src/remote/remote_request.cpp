/*
 * Turns one decoded web remote request into a UTF-8 reply and a list of actions for the UI thread,
 * and updates the session that all clients share. handle_remote_request first copies the command,
 * file name, machine and mask parameters into the session, then picks the machine record with
 * current_record, then switches on the command code. Each case builds its reply from the status,
 * folder, file, machine and notify documents and may queue SelectMachine, Command, Note or
 * ReadyNote actions. A path a command reaches is checked against the allowed folders, and refusal
 * answers 403 with no actions at all. The RemoteSession helpers keep folder either in folder form
 * or "\" for the list of roots.
 */
#include "remote/remote_request.h"

#include "remote/remote_documents.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cctype>

namespace dnc
{

namespace
{

// Compares bytes with ASCII case folding, so "FileName" matches "filename". The sizes are compared
// first, so std::equal never reads past the end of b.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for any byte that is not a hex digit, which lets percent_decode keep a malformed
// escape as it is.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString text_of(const std::string &bytes)
{
    return text_from_bytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A path as this system spells a folder: clean, absolute, one trailing "/".
QString folder_form(const QString &path)
{
    // cleanPath removes "." and ".." parts, doubled separators and any trailing "/", and then
    // exactly one "/" is added: "/data//nc/" becomes "/data/nc/". The root "/" stays "/".
    QString clean = QDir::cleanPath(path);
    if (!clean.endsWith(u'/'))
        clean += u'/';
    return clean;
}

bool folder_exists(const QString &path)
{
    // Empty, NUL-holding and relative paths are turned down before the file system is asked, so a
    // relative name is never resolved against the process's working directory.
    if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return false;
    return QFileInfo(path).isDir();
}

bool file_exists(const QString &path)
{
    // An empty path is not absolute, so it is refused here too.
    if (path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return false;
    return QFileInfo(path).isFile();
}

// The record the request acts on: the drop-down's machine in multi-machine
// mode, record 0 in single-machine mode. -1 when there is no record at all.
int current_record(const RemoteSnapshot &snapshot, int selected)
{
    // With three records in multi-machine mode, a selection of 5 gives record 2 and a selection of
    // -1 gives record 0.
    if (snapshot.records.empty())
        return -1;
    if (!snapshot.multi_machine)
        return 0;
    return std::clamp(selected, 0, static_cast<int>(snapshot.records.size()) - 1);
}

int machine_position(const QStringList &names, const QString &name)
{
    // The first name that matches without regard to letter case wins.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int remote_command_code(const QString &command)
{
    // The command must already be upper-cased, because the lookup below compares exactly.
    static const std::array<std::pair<const char *, int>, 13> codes{{
        {"LOG", RemoteLog},
        {"RESET", RemoteReset},
        {"RECEIVE", RemoteReceive},
        {"SEND", RemoteSend},
        {"STATUS", RemoteStatus},
        {"NOTIFY", RemoteNotify},
        {"MACHINE", RemoteMachine},
        {"FOLDERS", RemoteFolders},
        {"UPLEVEL", RemoteUpLevel},
        {"DOWNLEVEL", RemoteDownLevel},
        {"VIEWFILE", RemoteViewFile},
        {"SEARCH", RemoteSearch},
        {"HOMEFOLDER", RemoteHomeFolder},
    }};
    for (const auto &[text, code] : codes) {
        if (command == QLatin1String(text))
            return code;
    }
    return RemoteOther;
}

void RemoteParams::add(std::string name, std::string value)
{
    // Repeated names are stored in the order they came; raw returns the first of them.
    params_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> RemoteParams::raw(std::string_view name) const
{
    // For "?filename=a&FileName=b" this returns "a".
    for (const auto &[key, value] : params_) {
        if (same_name(key, name))
            return value;
    }
    return std::nullopt;
}

QString RemoteParams::text(std::string_view name) const
{
    // A missing parameter and an empty one both give an empty QString; raw tells them apart.
    const std::optional<std::string> value = raw(name);
    return value ? text_of(*value) : QString();
}

bool same_token(std::string_view given, std::string_view expected)
{
    // Every byte of the expected token is looked at, whatever was given.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    // The loop runs expected.size() times whatever the given length. A shorter given token reads
    // as 0 bytes past its end, and the length mismatch has already set difference to 1, so the
    // padding can never produce a match.
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    // An empty expected token matches nothing, not even an empty given one.
    return difference == 0 && !expected.empty();
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass only: "%2541" becomes "%41", not "A". "a%2" keeps its "%2", because an escape needs
    // both hex digits.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            // "%2F" gives 2*16+15 = 47, which is '/'. "%00" gives a NUL byte, which the path
            // checks above turn down.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void RemoteSession::set_folder(const QString &path)
{
    folder = folder_form(path);
}

void RemoteSession::go_home(const RemoteMachineView &machine)
{
    // Filtering with a non-empty default extension gives "*" followed by that extension; otherwise
    // the mask is "*". The folder stays as it is when the machine has no read folder.
    mask = machine.filter_files && !machine.default_extension.isEmpty()
               ? u'*' + machine.default_extension
               : QStringLiteral("*");
    if (!machine.default_read_directory.isEmpty())
        set_folder(remote_local_path(machine.default_read_directory));
}

void RemoteSession::go_up(const AllowedFolders &allowed)
{
    // "\" is the roots view, and cleanPath gives "/" at the file-system root; each of these, and
    // an unset folder, leads to the roots.
    if (folder == QStringLiteral("\\") || folder.isEmpty() || QDir::cleanPath(folder) == u'/') {
        folder = QStringLiteral("\\");
        return;
    }
    // This is an exact match of the folder against the allowed list.
    const bool at_allowed_root =
        allowed.restricted() && allowed.folders().contains(folder_form(folder));
    // "/data/nc/" goes up to "/data".
    const QString up = QDir::cleanPath(folder + QStringLiteral("/.."));
    // Going up from an allowed folder itself, or to a parent the allowed folders do not cover,
    // shows the allowed list instead.
    if (at_allowed_root || !allowed.allows(up))
        folder = QStringLiteral("\\");
    else
        set_folder(up);
}

QString RemoteSession::folder_below(const QString &name) const
{
    // In the roots view the name is the root path itself; otherwise it is joined under the current
    // folder.
    const QString below = remote_local_path(name.trimmed());
    const QString path = folder == QStringLiteral("\\") ? below : join_remote_folder(folder, below);
    return folder_exists(path) ? path : QString();
}

RemoteOutcome handle_remote_request(const RemoteParams &params, const RemoteSnapshot &snapshot,
                                    RemoteSession &session, const RemoteEnvironment &env)
{
    RemoteOutcome out;
    const AllowedFolders &allowed = env.allowed;
    // Computed on each call. Restricted servers list their allowed folders as the roots; otherwise
    // env.roots is used, or "/" when it is unset.
    const auto roots = [&env] {
        if (env.allowed.restricted())
            return env.allowed.folders();
        return env.roots ? env.roots() : QStringList{QStringLiteral("/")};
    };
    // A folder the session holds from before (the file list's folder, a
    // machine's read folder) that lies outside the allowed folders is never
    // listed: the client starts from the list of allowed folders instead.
    if (!session.folder.isEmpty() && session.folder != QStringLiteral("\\") &&
        !allowed.allows(session.folder))
        session.folder = QStringLiteral("\\");
    // Server files are looked for only when a user-data folder is set.
    const auto own_file = [&env](const QString &path) {
        return !env.server_files.user_data_folder.isEmpty() &&
               is_server_file(path, env.server_files);
    };
    // Clearing the actions means a refused request changes nothing on the UI thread, not even a
    // machine selection queued earlier in the same request.
    const auto refuse = [&out](const QString &path) {
        out.status = 403;
        out.reply = QStringLiteral("Not in the allowed folders: %1").arg(path).toUtf8();
        out.actions.clear();
        return out;
    };

    // A request without parameters only reports "Connected" status for the session's machine (the
    // drop-down's until one is named). It touches no session state and queues no actions, and the
    // reply is empty when there are no records.
    if (params.empty()) {
        const int addressed =
            current_record(snapshot, session.machine_index >= 0 ? session.machine_index
                                                                : snapshot.selected_machine);
        if (addressed >= 0)
            out.reply = status_document(snapshot.records[addressed], session.mask,
                                        QStringLiteral("Connected"), session.filename)
                            .toUtf8();
        return out;
    }

    // Upper-casing makes "status" and "Status" both RemoteStatus. An unknown command is
    // RemoteOther and is echoed back by the default case.
    const QString command = params.text("command").toUpper();
    const int code = remote_command_code(command);
    // Set before any check; run_commands resets it once the queued commands have run.
    session.pending_command = code;

    const std::optional<std::string> filename = params.raw("filename");
    // When the parameter is absent the session's name is cleared, so a later command never reuses
    // an earlier request's file.
    session.filename = filename ? text_of(percent_decode(*filename)) : QString();

    // The machine: the one named (letter case aside), else the drop-down's.
    // An unknown name means the drop-down's machine, and the session then
    // carries that machine's name rather than the unknown one.
    int selected = snapshot.selected_machine;
    const int named = machine_position(snapshot.machine_names, params.text("machine"));
    // With names [A, B, C], the drop-down on A and "machine=b", the index is 1, SelectMachine 1 is
    // queued, and record 1 is used below in multi-machine mode.
    session.machine_index = named >= 0 ? named : selected;
    session.machine_name =
        session.machine_index >= 0 && session.machine_index < snapshot.machine_names.size()
            ? snapshot.machine_names[session.machine_index]
            : QString();
    if (session.machine_index != selected && session.machine_index >= 0) {
        selected = session.machine_index;
        out.actions.push_back({RemoteAction::SelectMachine, selected, RemoteOther, {}});
    }

    const QString mask = params.text("mask");
    // "**.nc" becomes "*.nc", and an empty mask becomes "*".
    session.mask = mask.isEmpty()
                       ? QStringLiteral("*")
                       : QString(mask).replace(QStringLiteral("**"), QStringLiteral("*"));

    // -1 only when the snapshot holds no records.
    const int record = current_record(snapshot, selected);
    if (record < 0) {
        // No machine at all: nothing to report or act on.
        out.reply = code == RemoteOther ? command.toUtf8() : QByteArray();
        return out;
    }
    const RemoteMachineView &machine = snapshot.records[record];
    // Called afresh at each use: the request's file name turned into a full path using the
    // machine's default extension, its save folder and the file list's folder.
    const auto resolved = [&] {
        return resolve_remote_filename(
            remote_local_path(session.filename), machine.default_extension,
            remote_local_path(machine.default_save_directory), snapshot.file_list_folder);
    };
    const auto status = [&](const QString &text) {
        return status_document(machine, session.mask, text, session.filename);
    };
    const auto folders_and_files = [&](const QString &text) {
        return status(text) + folder_document(session.folder, session.mask, roots()) +
               file_document(session.folder, session.mask);
    };

    QString reply;
    switch (code) {
    // The reply stays empty.
    case RemoteLog:
        break;
    // The reply shows status_text from the snapshot, which is taken before the queued reset has
    // run.
    case RemoteReset:
        session.mask = QStringLiteral("*");
        out.actions.push_back({RemoteAction::Command, record, RemoteReset, {}});
        out.actions.push_back({RemoteAction::ReadyNote, record, RemoteOther, {}});
        reply = status(machine.status_text);
        break;
    case RemoteReceive:
        // Nothing is queued while the machine is sending; the client gets the busy reply instead.
        if (machine.sending) {
            reply = busy_reply(machine);
            break;
        }
        if (!allowed.allows(resolved()))
            return refuse(resolved());
        out.actions.push_back({RemoteAction::Command, record, RemoteReceive, resolved()});
        reply = notify_document(machine);
        break;
    // A missing file and a server file get the same "File not found:" note, so the reply does not
    // reveal the server's own files.
    case RemoteSend: {
        if (machine.sending) {
            reply = busy_reply(machine);
            break;
        }
        const QString path = resolved();
        if (!allowed.allows(path))
            return refuse(path);
        if (file_exists(path) && !own_file(path))
            out.actions.push_back({RemoteAction::Command, record, RemoteSend, path});
        else
            out.actions.push_back({RemoteAction::Note, record, RemoteOther,
                                   QStringLiteral("File not found:") + path});
        reply = notify_document(machine);
        break;
    }
    case RemoteStatus:
        // A STATUS without a file name takes the session back to the machine's mask and read
        // folder.
        if (session.filename.isEmpty())
            session.go_home(machine);
        reply = status(machine.status_text) +
                machine_document(snapshot.machine_names, session.machine_name);
        break;
    case RemoteNotify:
        reply = notify_document(machine);
        break;
    case RemoteMachine:
        reply = status(machine.status_text) +
                folder_document(session.folder, session.mask, roots()) +
                machine_document(snapshot.machine_names, session.machine_name);
        break;
    case RemoteFolders:
        reply = folders_and_files(QStringLiteral("Folders Loaded"));
        break;
    case RemoteUpLevel:
        session.go_up(allowed);
        reply = folders_and_files(QStringLiteral("Folders Loaded"));
        break;
    case RemoteDownLevel: {
        // A folder that does not exist leaves the reply empty with status 200. Only an existing
        // folder is checked against the allowed folders.
        const QString below = session.folder_below(params.text("downfolder"));
        if (below.isEmpty())
            break;
        if (!allowed.allows(below))
            return refuse(below);
        session.set_folder(below);
        reply = folders_and_files(QStringLiteral("Folders Loaded"));
        break;
    }
    case RemoteViewFile:
        if (!allowed.allows(resolved()))
            return refuse(resolved());
        // A server file is answered exactly like a missing one.
        reply = own_file(resolved()) ? QStringLiteral("File not found")
                                     : view_document(resolved(), machine.status_text);
        break;
    case RemoteSearch:
        reply = folders_and_files(QStringLiteral("Search: ") + session.mask);
        break;
    case RemoteHomeFolder:
        session.go_home(machine);
        // When the machine's read folder lies outside the allowed folders, the session shows the
        // allowed list instead.
        if (!allowed.allows(session.folder))
            session.folder = QStringLiteral("\\");
        reply = folders_and_files(QStringLiteral("Folders Loaded"));
        break;
    // Unknown commands echo the upper-cased command text.
    default:
        reply = command;
        break;
    }
    out.reply = reply.toUtf8();
    return out;
}

} // namespace dnc
