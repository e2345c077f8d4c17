#include "engine/receiving.h"

#include "engine/auto_save.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/recovery_file.h"
#include "engine/request_programs.h"
#include "engine/requests.h"
#include "engine/saved_files_log.h"
#include "engine/send_engine.h"
#include "engine/transfer_tally.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace dnc
{

namespace
{

const QString kWaitingForCommand = QStringLiteral("Waiting for Server Command");
const QString kEmptyProgramIgnored = QStringLiteral("Empty Program Ignored");

QString file_name_part(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

Receiving::Receiving(Engine &engine, ReceivingOptions options)
    : engine_(engine), options_(std::move(options))
{
}

QString Receiving::file_list_folder() const
{
    const QString folder = options_.file_list_folder ? options_.file_list_folder() : QString();
    return folder.isEmpty() ? options_.user_data_folder : folder;
}

QString Receiving::saved_files_log_path() const
{
    return join_folder(options_.user_data_folder, QString::fromLatin1(kSavedFilesLogName));
}

ReceiveEngine &Receiving::receiver(Machine &machine)
{
    std::lock_guard lock(receivers_mutex_);
    std::shared_ptr<ReceiveEngine> &slot = receivers_[&machine];
    if (!slot) {
        slot = std::make_shared<ReceiveEngine>(machine, options_);
        // A machine that goes away takes its receive side with it (its
        // line's event thread has ended by then).
        QObject::connect(&machine, &QObject::destroyed, [self = weak_from_this(), key = &machine] {
            if (const auto receiving = self.lock()) {
                std::lock_guard guard(receiving->receivers_mutex_);
                receiving->receivers_.erase(key);
            }
        });
    }
    return *slot;
}

// ---------------------------------------------------------------- hooks

void Receiving::received(Machine &machine, const QByteArray &bytes)
{
    receiver(machine).received(bytes);
}

void Receiving::receive_start(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    ReceiveEngine &rx = receiver(machine);
    PortSession &port = machine.port();

    // What the machine sends while the receive is set up (from the moment
    // its port opens) waits for it, whichever way this ends. Within a
    // finish, the finish lets it go once it is done.
    rx.hold_input();
    struct ReleaseInput {
        ReceiveEngine &rx;
        ~ReleaseInput()
        {
            if (!rx.finishing)
                rx.release_input();
        }
    } release_input{rx};

    // Unsaved text in the editor is offered for saving before anything
    // changes: Cancel leaves the machine, its editor and its file name as
    // they were.
    if (ws.check_if_file_saved(index) == AnswerCancel) {
        machine.note(QStringLiteral("Receive Cancelled: the text in the editor was kept"));
        return;
    }
    machine.sender().forget_early_start_signal();

    machine.sender().stop_worker();
    r.RepeatSend = false;
    r.ok_to_save_settings_flag = false;
    display_filename(machine, QString());

    if (r.file_type == FileMazatrol || r.file_type == FileMazatrolT1) {
        r.waiting_for_xon_to_punch = false;
        r.mazak_pA_count = 0;
        r.mazak_receive_block_count = 0;
        r.receive_or_send = RequestGet;
        const EngineHooks &hooks = engine_.hooks();
        if (!hooks.mazatrol_prepare_receive || !hooks.mazatrol_prepare_receive(machine)) {
            r.ok_to_save_settings_flag = true;
            return;
        }
    }

    r.end_on_char_flag = false;
    r.trigger_autosave_flag = false;
    ws.set_editor_editable(index, false);
    r.is_doing_binary = false;
    r.skip_finish_recieving_flag = false;
    r.is_first_line = true;
    r.is_last_line = false;
    machine.dnc_from_veltrik = false;
    r.global_input_line_number = 1;
    r.looking_for_second_percent_sign = false;
    r.end_program_flag = false;
    r.first_time_flag = true;
    rx.start();

    ws.clear_editor(index);
    r.punching = false;
    r.save_filename.clear();
    // A compare request waits for a program only until the machine waits
    // for something else.
    rx.compare_file.clear();
    // A receive the web remote started on a served machine saves the next
    // program under the remote's file name, as a save request would.
    r.auto_receive_flag = r.auto_dnc_flag && engine_.use_remote_app() &&
                          engine_.remote_command_active && !r.filename().isEmpty();
    r.clear_button_flag = false;
    r.receive_button_flag = true;
    // The receive is on before the line opens and the notes say "Waiting":
    // what a control sends the moment the line is there is read, not
    // purged as the rest of a cancelled transfer.
    r.abort2 = false;

    if (!port.is_open()) {
        port.close_port();
        if (!port.port_start() && !port.port_start()) {
            machine.note(QStringLiteral("Cannot Initialize Serial Port: ") + port.port_name());
            return;
        }
    }

    if (engine_.hooks().receive_button_scripts &&
        !engine_.hooks().receive_button_scripts(machine)) {
        // The receive-button script failed (and has said why): no receive.
        r.abort2 = true;
        enable_buttons(machine);
        return;
    }

    port.set_flow_state(true);

    if (r.file_type == FileBinary)
        return;

    disable_buttons(machine);
    r.receive_button_flag = false;
    r.end_program_flag = false;
    r.punching = false;

    // The line is ready before the notes say so: a control (or its
    // operator) that sends as soon as the server waits must not send a
    // program whose end finishes nothing. A served machine's input is never
    // purged: what it sent since its last transfer ended is its next
    // request. For the operator's Receive only the input is purged: what is
    // still going out (the end of a send, its DC4) belongs to the machine.
    if (!r.auto_dnc_flag)
        port.purge(true, false);
    port.set_dtr(true);
    if (r.comm_handshake == HandshakeHwXonXoff) {
        port.set_rts(true);
    } else if (r.comm_handshake == HandshakeXonXoff) {
        port.handshake_line_setup();
        port.set_rts(true);
        port.set_dtr(true);
    }
    r.receiving_flag = true;
    // On record: what the machine sends from here on. A served machine's
    // requests open their own records when they are understood.
    TransferTally &tally = machine.transfer();
    tally.input_boundary();
    if (r.auto_receive_flag)
        tally.begin(TransferKind::Save, r.filename(), TransferDirection::In);
    else if (!r.auto_dnc_flag && r.file_type != FileMazatrol && r.file_type != FileMazatrolT1)
        tally.begin(r.direct_file ? TransferKind::Direct : TransferKind::Receive, QString(),
                    TransferDirection::In);

    machine.note(QStringLiteral("Waiting For Data"));
    if (r.auto_dnc_flag) {
        machine.note(r.auto_receive_flag
                         ? QStringLiteral("Waiting to Receive File ") + file_name_part(r.filename())
                         : kWaitingForCommand);
    }
    if (!rx.pending_note.isEmpty()) {
        machine.note(rx.pending_note);
        rx.pending_note.clear();
    }
}

void Receiving::finish_timer_fired(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    ReceiveEngine &rx = receiver(machine);
    machine.stop_timer(MachineTimer::Finish);
    r.abort2 = true;
    rx.finishing = true;
    finished_receiving_action(machine);
    rx.finishing = false;
    if (r.auto_dnc_flag)
        r.abort2 = false;
    else
        r.receiving_flag = false;
    engine_.remote_command_active = false;
    // The machine's next state is set up: what it sent meanwhile is
    // handled now.
    rx.release_input();
}

void Receiving::idle_timer_fired(Machine &machine)
{
    ReceiveEngine &rx = receiver(machine);
    machine.stop_timer(MachineTimer::Idle);
    rx.finishing = true;
    finished_receiving_action(machine);
    rx.finishing = false;
    rx.release_input();
}

void Receiving::apply_request_state(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    if (!r.auto_dnc_flag)
        return;
    switch (r.receive_or_send) {
    case RequestNone: {
        // A note that must be seen (a save that failed) stays the last one.
        const QString pending = receiver(machine).pending_note;
        display_filename(machine, QString());
        receive_start(machine);
        ws.set_editor_editable(index, false);
        machine.note(kWaitingForCommand);
        if (!pending.isEmpty())
            machine.note(pending);
        break;
    }
    case RequestGet:
        display_filename(machine, r.filename());
        ws.highlight_line(index, 1);
        frame_send(machine);
        r.abort2 = false;
        break;
    case RequestSave: {
        // The receive for a compare request's program waits for that
        // program to compare it.
        ReceiveEngine &rx = receiver(machine);
        const QString compare_file = rx.compare_file;
        receive_start(machine);
        rx.compare_file = compare_file;
        r.auto_receive_flag = true;
        display_filename(machine, r.filename());
        machine.note(compare_file.isEmpty() ? QStringLiteral("Waiting to Receive File")
                                            : QStringLiteral("Waiting to Compare File ") +
                                                  file_name_part(compare_file));
        break;
    }
    case RequestReset:
        // An answer or a save still open is over: the control said so.
        machine.transfer().cancelled_by(TransferOrigin{TransferOrigin::Request, {}});
        machine.transfer().end(TransferResult::Cancelled);
        machine.sender().stop_worker();
        if (const auto replaced = receiver(machine).take_replaced())
            awaited_program_replaced(machine, replaced->awaited, replaced->request);
        display_filename(machine, QString());
        r.abort2 = true;
        // Emptied before the receive starts: once it has started, the next
        // request may already be arriving.
        ws.clear_editor(index);
        ws.set_progress_bar(index, 0);
        receive_start(machine);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- finish

namespace
{

// The lines of a saved program file, counted as the editor would read it
// (CR LF, LF or CR end a line), without holding it in memory; -1 with the
// reason when it cannot be read.
qint64 count_program_lines(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return -1;
    }
    qint64 lines = 0;
    char last = '\n';
    bool after_cr = false;
    QByteArray chunk;
    while (!(chunk = file.read(1 << 20)).isEmpty()) {
        for (const char c : chunk) {
            if (c == '\n' && !after_cr)
                ++lines;
            else if (c == '\r')
                ++lines;
            after_cr = c == '\r';
        }
        last = chunk.back();
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return -1;
    }
    // A last line without its line end.
    if (last != '\n' && last != '\r')
        ++lines;
    return lines;
}

} // namespace

void Receiving::finished_receiving(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    machine.workspace().set_editor_editable(machine.index(), true);
    machine.mark_transfer_end();
    machine.transfer().finish();
    machine.note(r.direct_file ? QStringLiteral("Finished Receiving Direct")
                               : QStringLiteral("Finished Receiving"));
    r.ok_to_save_settings_flag = true;
}

void Receiving::finished_receiving_action(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    ReceiveEngine &rx = receiver(machine);
    const EngineHooks &hooks = engine_.hooks();

    ws.set_editor_editable(index, true);

    if (r.direct_file) {
        rx.finish_line_buffer();
        finished_receiving(machine);
        rx.close_direct_file();
        r.direct_file = false;
        if (r.auto_dnc_flag) {
            r.receive_or_send = RequestReset;
            ws.clear_editor(index);
            apply_request_state(machine);
        }
        enable_buttons(machine);
        return;
    }

    if (!r.auto_dnc_flag) {
        r.is_last_line = true;
        r.memo_modified = true;
        if (!rx.finish_line_buffer() && !r.ReceiveLineScript.isEmpty() && hooks.input_line_script) {
            QString empty_line;
            hooks.input_line_script(machine, empty_line);
        }
        bool saved = false;
        if (engine_.use_remote_app() && engine_.remote_command_active) {
            const QString name = r.filename();
            if (!r.skip_finish_recieving_flag && !name.isEmpty() && !editor_holds_program(machine)) {
                machine.note(kEmptyProgramIgnored);
            } else if (!r.skip_finish_recieving_flag && !name.isEmpty()) {
                const MachineSettingsRecord &current =
                    engine_.machine(engine_.current_machine()).record();
                saved = save_received_program(machine, complete_remote_file_name(name, current)) ==
                        Kept::Saved;
            }
            engine_.remote_command_active = false;
        }
        if (!r.punching) {
            if (r.skip_finish_recieving_flag)
                r.skip_finish_recieving_flag = false;
            else
                finished_receiving(machine);
            enable_buttons(machine);
        }
        r.punching = false;
        if (saved)
            machine.note(QStringLiteral("File Saved"));
        return;
    }

    // A spool file left when this finish is done is not wanted any more:
    // its program was saved, moved to a recovery file, or was a request.
    const auto drop_spool = qScopeGuard([&rx] { rx.discard_spool(); });
    // A newer request that came while the answer to the last one waited
    // for the start signal replaces that answer.
    const QStringList newer = rx.take_newer_request();
    if (!newer.isEmpty()) {
        machine.note(QStringLiteral("Newer Request Replaces ") + file_name_part(r.filename()));
        r.waiting_for_xon_to_punch = false;
        r.waiting_for_cts_to_punch = false;
        machine.sender().stop_worker();
        ws.set_editor_text(index, newer);
        look_for_auto_save(machine, newer);
    }
    // A last line that came without its line end belongs to the program
    // (and may hold the request).
    rx.finish_line_buffer();
    // The program is the finish's now: a line lost from here on cuts off no
    // receive.
    rx.program_taken();
    // Nothing but end codes, "%" and blanks (the end codes of a tape whose
    // end has ended the receive already, a control's empty tape): no
    // request, nothing to save. Whatever the machine waited for, it waits on.
    if (newer.isEmpty() && !editor_holds_program(machine)) {
        r.trigger_autosave_flag = false;
        keep_waiting(machine);
        return;
    }
    // A program that was awaited for saving may turn out to carry a new
    // request in its first lines: the request is served, and the program
    // is not dropped without a word.
    const bool awaited = r.auto_receive_flag;
    const QString awaited_name = r.filename();
    QString request_line;
    bool saved_files_log = false;
    bool compare = false;
    const QString compare_with = std::exchange(rx.compare_file, QString());
    const int code = request_check(machine, &saved_files_log, &request_line, &compare);
    if (awaited && (code == RequestReset || code == RequestGet || code == RequestSave)) {
        r.auto_receive_flag = false;
        awaited_program_replaced(machine, awaited_name, request_line);
    }
    r.receive_or_send = code;
    // The program a compare request waited for is compared, never saved,
    // also when it names a file of its own.
    if (awaited && !compare_with.isEmpty() && (code == RequestNone || code == RequestAutoSave)) {
        r.auto_receive_flag = false;
        compare_received_program(machine, compare_with);
        apply_request_state(machine);
        return;
    }
    switch (code) {
    case RequestReset:
        ws.clear_editor(index);
        apply_request_state(machine);
        return;
    case RequestGet: {
        const QStringList request = editor_request_lines(machine);
        ws.clear_editor(index);
        serve_request(machine, request, saved_files_log);
        apply_request_state(machine);
        return;
    }
    case RequestSave:
        ws.clear_editor(index);
        r.auto_receive_flag = true;
        rx.compare_file = compare ? r.filename() : QString();
        if (const QString why = save_name_problem(r.filename()); !why.isEmpty() && !compare)
            machine.note(QStringLiteral("Save Name Refused: %1: %2").arg(r.filename(), why));
        apply_request_state(machine);
        machine.transfer().begin(compare ? TransferKind::Compare : TransferKind::Save, r.filename(),
                                 TransferDirection::In, TransferOrigin{TransferOrigin::Request, {}},
                                 true);
        return;
    case RequestAutoSave:
        if (r.auto_receive_flag) {
            // A program that names its own file: the whole of it is the save.
            if (machine.transfer().open_kind() != TransferKind::Save)
                machine.transfer().begin(TransferKind::Save, r.filename(), TransferDirection::In,
                                         TransferOrigin{TransferOrigin::Request, {}}, true);
            r.auto_receive_flag = false;
            r.receive_or_send = RequestReset;
            if (save_requested_program(machine))
                apply_request_state(machine);
            return;
        }
        // The marker is there, but no line named a file (an auto-save
        // marker ":" or "O" that does not start its line): nothing to save,
        // and the machine must not stay stuck with this program in its
        // editor.
        r.receive_or_send = RequestNone;
        break;
    default:
        break;
    }
    if (r.auto_receive_flag) {
        r.auto_receive_flag = false;
        if (!save_requested_program(machine))
            return;
    }
    // A save's confirmation waits in the editor for the start signal.
    if (r.receive_or_send != RequestGet)
        ws.clear_editor(index);
    apply_request_state(machine);
}

bool Receiving::save_requested_program(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    QString path;
    QString problem;
    const Kept kept = save_received_program(machine, r.filename(), &path, &problem);
    machine.transfer().finish();
    if (kept != Kept::InEditor) {
        if (r.SaveReply)
            arm_save_reply(machine, path, kept == Kept::Saved ? QString() : problem);
        return true;
    }
    // Neither saved nor kept in a file (the disk takes nothing): the
    // program stays in the editor, unsaved, for the operator to save; the
    // machine waits again after the next Receive or Clear (or its reset
    // marker).
    receiver(machine).hold();
    r.memo_modified = true;
    r.receiving_flag = false;
    enable_buttons(machine);
    return false;
}

void Receiving::arm_save_reply(Machine &machine, const QString &path, const QString &problem)
{
    MachineSettingsRecord &r = machine.record();
    QStringList reply;
    if (problem.isEmpty()) {
        QString error;
        const qint64 lines = count_program_lines(path, &error);
        if (lines < 0) {
            machine.note(QStringLiteral("Cannot Open File %1: %2").arg(path, error));
            reply = not_saved_reply_program(r.LogProgNumber, path,
                                            QStringLiteral("saved, but cannot be read: ") + error);
        } else {
            reply = saved_reply_program(r.LogProgNumber, path, lines, QFileInfo(path).size());
        }
    } else {
        reply = not_saved_reply_program(r.LogProgNumber, path, problem);
    }
    serve_reply(machine, reply);
    r.receive_or_send = RequestGet;
    // On record as the save's answer going out.
    machine.transfer().begin(TransferKind::Save, path, TransferDirection::Out,
                             TransferOrigin{TransferOrigin::Request, {}});
}

void Receiving::compare_received_program(Machine &machine, const QString &path)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    ReceiveEngine &rx = receiver(machine);
    TransferTally &tally = machine.transfer();
    r.set_filename(path);
    // What the control sent: the editor's lines, or the spool file that
    // holds a big program whole.
    QStringList received;
    QString error;
    const QString spool = rx.spool_path(&error);
    if (spool.isEmpty() && error.isEmpty())
        received = ws.editor_lines(machine.index());
    else if (error.isEmpty() && !read_program_file(spool, &received, &error))
        error = spool + QStringLiteral(": ") + error;
    // A file the control may not have is missing for a compare too: the
    // reply would show it line by line.
    const SendRefusal refusal = send_check()(path);
    const bool allowed = refusal != SendRefusal::OutsideAllowedFolders;
    if (!allowed)
        machine.note(QStringLiteral("Not in the allowed folders: %1").arg(path));
    else if (refusal == SendRefusal::ServerFile)
        machine.note(
            QStringLiteral("File Not Compared: %1 is one of the server's own files").arg(path));
    QStringList in_file;
    QString file_error;
    const bool readable = refusal == SendRefusal::None && QFileInfo(path).isFile() &&
                          read_program_file(path, &in_file, &file_error);
    if (!file_error.isEmpty())
        machine.note(QStringLiteral("Cannot Open File %1: %2").arg(path, file_error));
    QString verdict;
    if (!readable) {
        const bool folder = allowed && QFileInfo(path).dir().exists();
        verdict = folder ? QStringLiteral("FILE NOT FOUND") : QStringLiteral("PATH NOT FOUND");
        machine.note(QStringLiteral("Compare %1: %2")
                         .arg(file_name_part(path), folder ? QStringLiteral("File Not Found")
                                                           : QStringLiteral("Path Not Found")));
        serve_not_found_reply(machine, not_found_program(r.LogProgNumber, path, folder));
        tally.expect_result(refusal == SendRefusal::None ? TransferResult::NotFound
                                                         : TransferResult::Refused);
    } else if (!error.isEmpty()) {
        // The program went to the disk but cannot be read back: no verdict.
        verdict = QStringLiteral("NOT COMPARED");
        machine.note(
            QStringLiteral("Compare %1: Not Compared: %2").arg(file_name_part(path), error));
        serve_reply(machine,
                    reply_program(r.LogProgNumber,
                                  {reply_comment(QStringLiteral("COMPARE ") + file_name_part(path)),
                                   reply_comment(QStringLiteral("NOT COMPARED"))}));
        tally.expect_result(TransferResult::SaveFailed, error);
    } else {
        const ProgramDifference difference = first_difference(in_file, received);
        verdict = difference.same ? QStringLiteral("SAME")
                                  : QStringLiteral("DIFFERENT AT LINE %1").arg(difference.line);
        machine.note(compare_note(path, difference));
        serve_reply(machine, compare_reply_program(r.LogProgNumber, path, difference));
        tally.expect_result(TransferResult::Done, verdict.toLower());
    }
    tally.finish();
    add_saved_files_log_entry(machine,
                              compare_log_entry(path, QDateTime::currentDateTime(), verdict));
    r.receive_or_send = RequestGet;
    // On record as the compare's answer going out.
    tally.begin(TransferKind::Compare, path, TransferDirection::Out,
                TransferOrigin{TransferOrigin::Request, {}});
}

Receiving::Kept Receiving::save_received_program(Machine &machine, const QString &name,
                                                 QString *saved_path, QString *problem)
{
    QString path;
    const bool saved = auto_save_file(machine, name, &path, SaveFor::Request, problem);
    if (saved_path)
        *saved_path = path;
    if (saved) {
        add_to_saved_files_log(machine, path);
        return Kept::Saved;
    }
    const QString kept =
        keep_program(machine, path, machine.workspace().editor_lines(machine.index()));
    return kept.isEmpty() ? Kept::InEditor : Kept::Recovered;
}

QString Receiving::keep_program(Machine &machine, const QString &name, const QStringList &lines)
{
    ReceiveEngine &rx = receiver(machine);
    // A big program received straight to the disk is moved from its spool
    // file, which needs no room on the disk; should even that fail, the
    // spool file keeps it where it is.
    const QString spool = rx.spool_path();
    // A name that cannot be a file's (too long, wildcards) gives the
    // machine's name to the recovery file instead, and the note says which
    // name the program came for.
    const bool refused = !name.isEmpty() && !save_name_problem(name).isEmpty();
    QString base = name;
    if (refused) {
        base = machine.record().global_machinename;
        for (QChar &c : base) {
            if (c == QLatin1Char('/') || c == QLatin1Char('*') || c == QLatin1Char('?'))
                c = QLatin1Char('_');
        }
    }
    QString path;
    QString reason;
    const QDateTime now = QDateTime::currentDateTime();
    bool written = false;
    if (spool.isEmpty()) {
        written = write_recovery_file(options_.user_data_folder, base, join_program_lines(lines),
                                      now, &path, &reason);
    } else {
        written = move_to_recovery(options_.user_data_folder, base, spool, now, &path, &reason);
        if (!written) {
            machine.note(QStringLiteral("Cannot move %1 to %2: %3").arg(spool, path, reason));
            path = spool;
            written = true;
        }
        rx.spool_taken();
    }
    QString text =
        written ? QStringLiteral("Program Kept in ") + path
                : QStringLiteral("Program Kept in the Editor Only: %1: %2").arg(path, reason);
    if (refused)
        text += QStringLiteral(" (sent for %1)").arg(name);
    // The note is seen again when the machine next waits (its "Waiting"
    // notes come at once).
    rx.pending_note =
        rx.pending_note.isEmpty() ? text : rx.pending_note + QStringLiteral("; ") + text;
    machine.note(text);
    return written ? path : QString();
}

void Receiving::keep_unfinished_program(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    ReceiveEngine &rx = receiver(machine);
    if ((!r.receiving_flag && !rx.held()) || r.punching || r.direct_file)
        return;
    // Only what came from the machine: while an answer goes out, or before
    // the first line of a program, the editor holds none of it.
    QStringList lines;
    const QString partial = rx.line_buffer();
    if (rx.spooling()) {
        // The spool file holds the whole program; the line that came
        // without its end goes after it.
        if (!partial.isEmpty())
            rx.line_received(partial);
    } else {
        if (rx.held() || rx.program_arrived())
            lines = machine.workspace().editor_lines(machine.index());
        if (!partial.isEmpty())
            lines.append(partial);
        if (!holds_program(lines))
            return;
    }
    const QString name = r.auto_receive_flag ? r.filename() : QString();
    machine.note(QStringLiteral("Receive Cut Off"));
    keep_program(machine, name, lines);
}

ServerFiles Receiving::server_files() const
{
    ServerFiles files;
    files.user_data_folder = options_.user_data_folder;
    for (int i = 0; i < engine_.machine_count(); ++i) {
        const MachineSettingsRecord &r = engine_.machine(i).record();
        files.script_files << r.SendButtonScript << r.ReceiveButtonScript << r.SendLineScript
                           << r.ReceiveLineScript;
    }
    return files;
}

void Receiving::awaited_program_replaced(Machine &machine, const QString &awaited,
                                         const QString &request)
{
    machine.note(
        QStringLiteral("Request %1 Replaces %2").arg(request, file_name_part(awaited)));
    // A tape of nothing but the new request is no program; anything more
    // is the machine's text and is kept.
    if (receiver(machine).spooling()) {
        keep_program(machine, awaited, {});
        return;
    }
    const QStringList lines = machine.workspace().editor_lines(machine.index());
    if (holds_program_besides_requests(lines, machine.record()))
        keep_program(machine, awaited, lines);
}

bool Receiving::editor_holds_program(Machine &machine)
{
    if (receiver(machine).spooling())
        return true;
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    // Line by line: a real program shows itself in its first lines.
    const int count = ws.editor_line_count(index);
    for (int line = 1; line <= count; ++line) {
        if (holds_program({ws.editor_line(index, line)}))
            return true;
    }
    return false;
}

void Receiving::keep_waiting(Machine &machine)
{
    MachineSettingsRecord &r = machine.record();
    machine.note(kEmptyProgramIgnored);
    machine.workspace().clear_editor(machine.index());
    // The receive goes on as it was (a save request still waits for its
    // program), ready for the next program, without starting anew.
    r.end_on_char_flag = false;
    r.end_program_flag = false;
    r.looking_for_second_percent_sign = false;
    r.is_first_line = true;
    r.is_last_line = false;
    r.first_time_flag = true;
    r.global_input_line_number = 1;
    receiver(machine).start();
}

// ---------------------------------------------------------------- requests

void Receiving::look_for_auto_save(Machine &machine, const QStringList &lines)
{
    MachineSettingsRecord &r = machine.record();
    const qsizetype count = std::min<qsizetype>(lines.size(), kRequestLines);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = lines.at(i);
        if (!line_has_marker(line, r.AutoSaveCommand) || !auto_save_line_applies(r, line))
            continue;
        const QString name = auto_save_name(r, line, file_list_folder());
        if (name.isEmpty())
            continue;
        r.set_filename(name);
        display_filename(machine, name);
        if (r.auto_dnc_flag)
            r.auto_receive_flag = true;
    }
}

int Receiving::request_check(Machine &machine, bool *saved_files_log, QString *request_line,
                             bool *compare)
{
    MachineSettingsRecord &r = machine.record();
    if (r.trigger_autosave_flag.exchange(false))
        return RequestAutoSave;
    if (!r.auto_dnc_flag)
        return RequestNone;
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    const int count = std::min(ws.editor_line_count(index), kRequestLines);
    QStringList lines;
    for (int line = 1; line <= count; ++line)
        lines.append(ws.editor_line(index, line));
    const RequestFound found =
        find_request(lines, r, file_list_folder(), options_.user_data_folder);
    if (saved_files_log)
        *saved_files_log = found.saved_files_log;
    if (compare)
        *compare = found.compare;
    if (!found.filename.isEmpty()) {
        r.set_filename(found.filename);
        if (found.show_filename)
            display_filename(machine, found.filename);
    }
    if (request_line)
        *request_line = found.line;
    return found.code;
}

bool Receiving::serve_file(Machine &machine, const QString &path, bool saved_files_log)
{
    MachineSettingsRecord &r = machine.record();
    const QFileInfo info(path);
    // A file outside the allowed folders is answered as missing, and as a
    // missing path, so that the answer tells nothing about what lies there.
    // The server's own files (DNC.ini holds the web remote's access token)
    // are answered as missing too, wherever they lie; only the log request
    // reads one of them, the saved-files log.
    const bool allowed = saved_files_log || options_.allowed_folders.allows(path);
    const bool own = !saved_files_log && is_server_file(path, server_files());
    if (!allowed)
        machine.note(QStringLiteral("Not in the allowed folders: %1").arg(path));
    else if (own)
        machine.note(
            QStringLiteral("File Not Sent: %1 is one of the server's own files").arg(path));
    if (allowed && !own && info.isFile())
        return load_editor_file(machine, path);
    serve_not_found_reply(machine,
                          not_found_program(r.LogProgNumber, path, allowed && info.dir().exists()));
    return false;
}

void Receiving::serve_not_found_reply(Machine &machine, const QStringList &reply)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    // The reply goes into the editor as built, so that a reply file that
    // cannot be written never sends an older reply naming another file.
    const QString reply_path =
        join_folder(options_.user_data_folder, QString::fromLatin1(kNotFoundName));
    QString error;
    if (!write_program_file(reply_path, join_program_lines(reply), &error)) {
        r.set_filename(reply_path);
        machine.note(QStringLiteral("Cannot write %1: %2").arg(reply_path, error));
    }
    ws.set_editor_text(index, reply);
    display_filename(machine, reply_path);
    ws.highlight_line(index, 1);
    r.memo_modified = false;
}

QStringList Receiving::editor_request_lines(Machine &machine) const
{
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    const int count = std::min(ws.editor_line_count(index), kRequestLines);
    QStringList lines;
    for (int line = 1; line <= count; ++line)
        lines.append(ws.editor_line(index, line));
    return lines;
}

SendCheck Receiving::send_check() const
{
    // One request looks at every file of a folder: the server's own files
    // and each folder are resolved once. A file that is no link lies in the
    // allowed folders when its folder does.
    struct Check {
        ServerFileCheck own;
        QString folder;
        bool folder_allowed = false;
    };
    auto check = std::make_shared<Check>(Check{ServerFileCheck(server_files()), {}, false});
    return [this, check](const QString &path) {
        const bool own = check->own(path);
        bool allowed = false;
        if (check->own.resolved_through_folder()) {
            const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
            if (folder != check->folder) {
                check->folder = folder;
                check->folder_allowed = options_.allowed_folders.allows(folder);
            }
            allowed = check->folder_allowed;
        } else {
            allowed = options_.allowed_folders.allows(path);
        }
        if (!allowed)
            return SendRefusal::OutsideAllowedFolders;
        return own ? SendRefusal::ServerFile : SendRefusal::None;
    };
}

bool Receiving::serve_request(Machine &machine, const QStringList &request, bool saved_files_log)
{
    MachineSettingsRecord &r = machine.record();
    // On record as what the control asked for, ending as its answer does.
    TransferTally &tally = machine.transfer();
    const TransferOrigin control{TransferOrigin::Request, {}};
    if (saved_files_log) {
        const bool found = serve_file(machine, r.filename(), true);
        tally.begin(TransferKind::Log, r.filename(), TransferDirection::Out, control);
        if (!found)
            tally.expect_result(TransferResult::NotFound);
        return found;
    }
    const SendCheck check = send_check();
    const ServedRequest asked = served_request(request, r, file_list_folder());
    if (asked.kind == ServedRequest::Kind::List) {
        serve_reply(machine, list_program(asked.as_given, asked.pattern, r, check));
        tally.begin(TransferKind::List, asked.pattern, TransferDirection::Out, control);
        return false;
    }
    if (asked.kind == ServedRequest::Kind::Restart)
        return serve_restart(machine, asked.files.first(), asked.block);
    const GetAnswer answer = answer_get_request(asked.files, r, check);
    for (const QString &note : answer.notes)
        machine.note(note);
    if (answer.program.isEmpty()) {
        // One file, sent as it is.
        if (!answer.single_file.isEmpty())
            r.set_filename(answer.single_file);
        const QString path = r.filename();
        const bool found = serve_file(machine, path);
        tally.begin(TransferKind::Get, path, TransferDirection::Out, control);
        // The control gets the not-found reply also for a file it may not
        // have; the record says why.
        if (!found && !options_.allowed_folders.allows(path))
            tally.expect_result(TransferResult::Refused,
                                QStringLiteral("not in the allowed folders"));
        else if (!found && is_server_file(path, server_files()))
            tally.expect_result(TransferResult::Refused,
                                QStringLiteral("one of the server's own files"));
        else if (!found)
            tally.expect_result(TransferResult::NotFound);
        return found;
    }
    const QString asked_for = asked.files.join(QStringLiteral(", "));
    if (answer.files_sent.isEmpty()) {
        serve_not_found_reply(machine, answer.program);
        tally.begin(TransferKind::Get, asked_for, TransferDirection::Out, control);
        tally.expect_result(TransferResult::NotFound);
        return false;
    }
    QStringList names;
    for (const QString &file : answer.files_sent)
        names.append(file_name_part(file));
    machine.note(QStringLiteral("One Tape of %1 Files: %2")
                     .arg(answer.files_sent.size())
                     .arg(names.join(QStringLiteral(", "))));
    serve_reply(machine, answer.program);
    // One row for the tape: what was asked for, and the files it holds.
    tally.begin(TransferKind::Get, asked_for, TransferDirection::Out, control);
    tally.expect_result(TransferResult::Done, QStringLiteral("%1 files: %2")
                                                  .arg(answer.files_sent.size())
                                                  .arg(answer.files_sent.join(QStringLiteral(", "))));
    return true;
}

bool Receiving::serve_restart(Machine &machine, const QString &path, const QString &block)
{
    MachineSettingsRecord &r = machine.record();
    const RestartAnswer answer = answer_restart_request(path, block, r, send_check());
    for (const QString &note : answer.notes)
        machine.note(note);
    TransferTally &tally = machine.transfer();
    const TransferOrigin control{TransferOrigin::Request, {}};
    if (!answer.found) {
        serve_not_found_reply(machine, answer.program);
        tally.begin(TransferKind::Get, path, TransferDirection::Out, control);
        if (answer.refusal == SendRefusal::OutsideAllowedFolders)
            tally.expect_result(TransferResult::Refused,
                                QStringLiteral("not in the allowed folders"));
        else if (answer.refusal == SendRefusal::ServerFile)
            tally.expect_result(TransferResult::Refused,
                                QStringLiteral("one of the server's own files"));
        else
            tally.expect_result(TransferResult::NotFound, QStringLiteral("restart at ") + block);
        return false;
    }
    // The file from the block on goes out as a whole file would, from the
    // editor: subprogram calls and LOOP blocks after the block work as in
    // a whole send.
    machine.note(QStringLiteral("Restart %1 at %2").arg(file_name_part(path), block.toUpper()));
    r.set_filename(path);
    serve_reply(machine, answer.program);
    tally.begin(TransferKind::Get, path, TransferDirection::Out, control);
    tally.expect_result(TransferResult::Done, QStringLiteral("restart at ") + block.toUpper());
    return true;
}

void Receiving::serve_reply(Machine &machine, const QStringList &program)
{
    machine.workspace().set_editor_text(machine.index(), program);
    display_filename(machine, machine.record().filename());
    machine.workspace().highlight_line(machine.index(), 1);
    machine.record().memo_modified = false;
}

// ---------------------------------------------------------------- saving

bool Receiving::auto_save_file(Machine &machine, const QString &name, QString *saved_path,
                               SaveFor save_for, QString *problem)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    ReceiveEngine &rx = receiver(machine);
    const QString path =
        complete_save_path(name, r.DefaultSaveDirectory, options_.user_data_folder);
    if (saved_path)
        *saved_path = path;
    TransferTally &tally = machine.transfer();
    tally.set_file(path);
    if (const QString why = save_name_problem(path);
        save_for == SaveFor::Request && !why.isEmpty()) {
        tally.expect_result(TransferResult::Refused, why);
        if (problem)
            *problem = why;
        const QString text = QStringLiteral("File Not Saved: %1: %2").arg(path, why);
        rx.pending_note = text;
        machine.note(text);
        return false;
    }
    if (save_for == SaveFor::Request && is_server_file(path, server_files())) {
        tally.expect_result(TransferResult::Refused,
                            QStringLiteral("one of the server's own files"));
        if (problem)
            *problem = QStringLiteral("one of the server's own files");
        const QString text =
            QStringLiteral("File Not Saved: %1 is one of the server's own files").arg(path);
        rx.pending_note = text;
        machine.note(text);
        return false;
    }
    // A big program a machine sent lies in its spool file, not the editor.
    QString spool_problem;
    const QString spool = save_for == SaveFor::Request ? rx.spool_path(&spool_problem) : QString();
    const bool allowed = options_.allowed_folders.allows(path);
    const SaveOutcome outcome =
        !allowed
            ? SaveOutcome{false, 0, QStringLiteral("not in the allowed folders"), {}, {}}
        : !spool_problem.isEmpty()
            ? SaveOutcome{false, 0, QStringLiteral("the program did not reach the disk whole: ") +
                                        spool_problem,
                          {}, {}}
        : spool.isEmpty() ? save_program(path, ws.editor_lines(machine.index()), r.backup_directory)
                          : save_program_file(path, spool, r.backup_directory);
    if (!outcome.saved) {
        tally.expect_result(allowed ? TransferResult::SaveFailed : TransferResult::Refused,
                            outcome.problem);
        if (problem)
            *problem = outcome.problem;
        const QString text = QStringLiteral("File Not Saved: %1: %2").arg(path, outcome.problem);
        rx.pending_note = text;
        machine.note(text);
        return false;
    }
    r.memo_modified = false;
    machine.mark_transfer_end();
    tally.program_saved(path);
    display_filename(machine, path);
    machine.note(QStringLiteral("File Saved"));
    if (!outcome.backup_problem.isEmpty()) {
        const QString where =
            outcome.backup_path.isEmpty() ? r.backup_directory : outcome.backup_path;
        const QString text =
            QStringLiteral("Backup Not Saved: %1: %2").arg(where, outcome.backup_problem);
        rx.pending_note = text;
        machine.note(text);
    }
    return true;
}

void Receiving::add_to_saved_files_log(Machine &machine, const QString &path)
{
    add_saved_files_log_entry(
        machine, saved_files_log_entry(path, QDateTime::currentDateTime(), QFileInfo(path).size()));
}

void Receiving::add_saved_files_log_entry(Machine &machine, const QString &entry)
{
    const MachineSettingsRecord &r = machine.record();
    const QString log_path = saved_files_log_path();
    QString error;
    if (!dnc::add_to_saved_files_log(log_path, entry, r.MAX_LOG, r.LogCommand, &error))
        machine.note(QStringLiteral("Cannot write %1: %2").arg(log_path, error));
}

bool Receiving::save_editor_as(Machine &machine, const QString &chosen_name)
{
    MachineSettingsRecord &r = machine.record();
    Workspace &ws = machine.workspace();
    const int index = machine.index();
    const int lines = ws.editor_line_count(index);
    if (lines == 0 || (lines == 1 && ws.editor_line(index, 1).isEmpty()))
        return false;
    ws.set_editor_editable(index, true);
    r.punching = false;
    r.end_program_flag = false;
    if (chosen_name.isEmpty())
        return false;
    return auto_save_file(machine, with_default_extension(chosen_name, r.DefaultExtension));
}

QString Receiving::save_dialog_folder(Machine &machine) const
{
    const MachineSettingsRecord &r = machine.record();
    if (r.nc_filename.contains(QLatin1Char('/')))
        return QFileInfo(r.nc_filename).path();
    if (!r.DefaultSaveDirectory.isEmpty())
        return r.DefaultSaveDirectory;
    return file_list_folder();
}

bool Receiving::load_file_for_auto_serve(Machine &machine, const QString &path)
{
    MachineSettingsRecord &r = machine.record();
    if (r.auto_dnc_flag)
        frame_clear(machine, false);
    r.direct_file = false;
    if (!load_editor_file(machine, path))
        return false;
    machine.workspace().set_editor_editable(machine.index(), true);
    if (r.auto_dnc_flag) {
        r.set_filename(QFileInfo(path).absoluteFilePath());
        r.receive_or_send = RequestGet;
        apply_request_state(machine);
    }
    return true;
}

bool Receiving::start_direct_receive(Machine &machine, const QString &path)
{
    MachineSettingsRecord &r = machine.record();
    QString error;
    if (!receiver(machine).open_direct_file(path, &error)) {
        r.direct_file = false;
        engine_.show_message(QStringLiteral("Cannot Create File"),
                             QStringLiteral("%1: %2").arg(path, error), MessageOk);
        return false;
    }
    machine.workspace().clear_editor(machine.index());
    r.direct_file = true;
    receive_start(machine);
    display_filename(machine, path);
    return true;
}

std::shared_ptr<Receiving> install_receiving(Engine &engine, ReceivingOptions options)
{
    auto receiving = std::make_shared<Receiving>(engine, std::move(options));
    EngineHooks &hooks = engine.hooks();
    hooks.received = [receiving](Machine &machine, const QByteArray &bytes) {
        receiving->received(machine, bytes);
    };
    hooks.receive_action = [receiving](Machine &machine) { receiving->receive_start(machine); };
    hooks.direct_receive = [receiving](Machine &machine, const QString &path) {
        return receiving->start_direct_receive(machine, path);
    };
    hooks.close_direct_receive = [receiving](Machine &machine) {
        receiving->receiver(machine).close_direct_file();
    };
    hooks.apply_request_state = [receiving](Machine &machine) {
        receiving->apply_request_state(machine);
    };
    hooks.finish_timer = [receiving](Machine &machine) { receiving->finish_timer_fired(machine); };
    hooks.idle_timer = [receiving](Machine &machine) { receiving->idle_timer_fired(machine); };
    hooks.send_ending = [receiving](Machine &machine) {
        if (machine.record().auto_dnc_flag)
            receiving->receiver(machine).hold_input_at_answer_end();
    };
    hooks.line_lost = [receiving](Machine &machine) {
        receiving->keep_unfinished_program(machine);
    };
    hooks.served_line_reopening = [receiving](Machine &machine, bool reopening) {
        ReceiveEngine &rx = receiving->receiver(machine);
        if (reopening)
            rx.hold_input();
        else
            rx.release_input();
    };
    return receiving;
}

} // namespace dnc
