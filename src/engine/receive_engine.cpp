#include "engine/receive_engine.h"

#include "comm/tape_code.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/requests.h"
#include "engine/send_engine.h"
#include "engine/transfer_tally.h"

#include <QRandomGenerator>
#include <QTimer>
#include <utility>

namespace dnc
{

namespace
{

constexpr int kNul = 0;
constexpr int kEtx = 3;
constexpr int kEot = 4;
constexpr int kLf = 10;
constexpr int kDc1 = 17;
constexpr int kDc2 = 18;
constexpr int kDc3 = 19;
constexpr int kDc4 = 20;
constexpr int kEsc = 27;
constexpr int kPercent = '%';

// More than this many bytes at once: the machine is asked to pause (XOFF)
// until the chunk has been handled.
constexpr qsizetype kOverfullInput = 4096;
// A direct receive reports its count every this many characters.
constexpr qint64 kDirectReportStep = 500;

const QString kReceivingData = QStringLiteral("Receiving Data");

QString file_name_part(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool is_mazatrol(const MachineSettingsRecord &record)
{
    return record.file_type == FileMazatrol || record.file_type == FileMazatrolT1;
}

} // namespace

ReceiveEngine::ReceiveEngine(Machine &machine, const ReceivingOptions &options)
    : machine_(machine), record_(machine.record()), options_(options)
{
}

ReceiveEngine::~ReceiveEngine()
{
    discard_spool();
}

QString ReceiveEngine::file_list_folder() const
{
    const QString folder = options_.file_list_folder ? options_.file_list_folder() : QString();
    return folder.isEmpty() ? options_.user_data_folder : folder;
}

// ---------------------------------------------------------------- line's event thread

void ReceiveEngine::received(const QByteArray &bytes)
{
    QByteArray flow_control;
    bool sends_again = false;
    bool pause_machine = false;
    {
        std::lock_guard lock(input_mutex_);
        if (holding_ || draining_ || !waiting_.isEmpty()) {
            // While the last bytes of an answer go out the input is held,
            // but the XON and XOFF that come before anything else are for
            // that answer: it may wait for them.
            qsizetype i = 0;
            const bool answer_ending = answer_ending_ && record_.punching;
            if (answer_ending && waiting_.isEmpty()) {
                for (; i < bytes.size(); ++i) {
                    const int c = convert_received_byte(record_, std::uint8_t(bytes[i]));
                    if (c != kDc1 && c != kDc3)
                        break;
                    flow_control.append(char(c));
                }
            }
            // Anything else means the machine sends its next tape: the
            // answer's last bytes must not wait for an XON that a machine
            // busy sending will not give (its next request, or its reset
            // marker, waits behind them).
            if (answer_ending) {
                for (qsizetype j = i; j < bytes.size() && !sends_again; ++j) {
                    const int c = convert_received_byte(record_, std::uint8_t(bytes[j]));
                    sends_again = c >= 0 && c != kDc1 && c != kDc3;
                }
            }
            waiting_.append(bytes.mid(i));
            // A machine that goes on sending while its input waits is asked
            // to pause until the server has caught up with it: the server
            // never falls far behind its control, so a request (or a reset)
            // that follows a flood is not stuck behind it.
            if (waiting_.size() > kOverfullInput && !record_.punching &&
                !record_.send_xon_flag.exchange(true))
                pause_machine = true;
            if (flow_control.isEmpty() && !sends_again && !pause_machine)
                return;
        } else {
            handling_ = true;
        }
    }
    if (pause_machine)
        machine_.sender().send_xoff();
    if (!flow_control.isEmpty() || sends_again || pause_machine) {
        for (const char c : std::as_const(flow_control)) {
            if (c == kDc1)
                machine_.dc1_received();
            else
                machine_.dc3_received();
        }
        if (sends_again)
            machine_.sender().machine_sends_again();
        return;
    }
    const QByteArray rest = handle_chunk(bytes);
    bool caught_up = false;
    bool drain = false;
    {
        std::lock_guard lock(input_mutex_);
        handling_ = false;
        waiting_.prepend(rest);
        caught_up = waiting_.isEmpty() && !holding_;
        // The hold that the end of this chunk's program set may have been
        // let go already (the finish is quick), before these bytes were
        // put back: nobody else would look at them until the machine sends
        // again, and a request among them would never be answered.
        if (!waiting_.isEmpty() && !holding_ && !drain_posted_) {
            drain_posted_ = true;
            drain = true;
        }
    }
    // The machine hears XON once everything it sent has been handled.
    if (caught_up)
        machine_.sender().send_pending_xon();
    if (drain)
        QMetaObject::invokeMethod(
            &machine_, [this] { drain_waiting_input(); }, Qt::QueuedConnection);
}

QByteArray ReceiveEngine::handle_chunk(const QByteArray &bytes)
{
    MachineSettingsRecord &r = record_;
    if (r.abort2) {
        machine_.port().purge(true, false);
        return {};
    }
    if (r.is_doing_binary || r.end_program_flag || bytes.isEmpty())
        return {};
    if (bytes.size() > kOverfullInput && !r.punching && !r.send_xon_flag) {
        r.send_xon_flag = true;
        machine_.sender().send_xoff();
    }

    Chunk chunk;
    chunk.line_taken = line_taken_without_end_;
    QString line;
    {
        std::lock_guard lock(buffer_mutex_);
        line.swap(r.global_string1);
    }
    const bool mazatrol = is_mazatrol(r);
    QByteArray rest;
    QByteArray mazatrol_bytes;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (r.abort2)
            break;
        const int c = convert_received_byte(r, std::uint8_t(bytes[i]));
        if (c < 0)
            continue;
        if (mazatrol) {
            // A Mazatrol control's messages belong to the block exchange;
            // XON, XOFF and DC2 keep their meaning. DC4 ends no program
            // there: the exchange ends when the control says so.
            if (c == kDc1 || c == kDc2 || c == kDc3)
                byte_received(c, line, chunk);
            else if (c != kDc4)
                mazatrol_bytes.append(char(c));
            continue;
        }
        byte_received(c, line, chunk);
        if (chunk.stop)
            break;
        // The end of a program held the input: what follows belongs to
        // the machine's next state.
        if (holding_) {
            rest = bytes.mid(i + 1);
            break;
        }
    }
    const EngineHooks &hooks = machine_.engine().hooks();
    if (!mazatrol_bytes.isEmpty() && hooks.mazatrol_received)
        hooks.mazatrol_received(machine_, mazatrol_bytes);
    {
        std::lock_guard lock(buffer_mutex_);
        r.global_string1 = chunk.stop ? QString() : line;
    }
    line_taken_without_end_ = chunk.line_taken;
    flush(chunk);

    // XON follows once everything the machine sent is handled (see
    // received() and drain_waiting_input()); an answer that starts before
    // sends it first, ahead of its program.

    // On record as taken: what follows the end of a program belongs to the
    // machine's next state and is counted when that takes it.
    machine_.transfer().bytes_in(bytes.left(bytes.size() - rest.size()));
    return rest;
}

void ReceiveEngine::hold_input()
{
    std::lock_guard lock(input_mutex_);
    holding_ = true;
    answer_ending_ = false;
}

void ReceiveEngine::hold_input_at_answer_end()
{
    std::lock_guard lock(input_mutex_);
    holding_ = true;
    answer_ending_ = true;
}

void ReceiveEngine::release_input()
{
    enum class Next { Nothing, CaughtUp, Drain } next = Next::Nothing;
    {
        std::lock_guard lock(input_mutex_);
        holding_ = false;
        answer_ending_ = false;
        if (waiting_.isEmpty()) {
            if (!handling_ && !draining_)
                next = Next::CaughtUp;
        } else if (!drain_posted_) {
            drain_posted_ = true;
            next = Next::Drain;
        }
    }
    if (next == Next::CaughtUp) {
        // Nothing waits: a machine paused meanwhile may send again.
        machine_.sender().send_pending_xon();
    } else if (next == Next::Drain) {
        // From the event loop, not from within the caller: the bytes may
        // start a finish, a send or a reset of their own.
        QTimer::singleShot(0, &machine_, [this] { drain_waiting_input(); });
    }
}

void ReceiveEngine::drain_waiting_input()
{
    for (;;) {
        QByteArray bytes;
        {
            std::unique_lock lock(input_mutex_);
            drain_posted_ = false;
            if (machine_.closing() || holding_)
                return;
            if (waiting_.isEmpty()) {
                // Caught up: a machine paused meanwhile may send again.
                lock.unlock();
                machine_.sender().send_pending_xon();
                return;
            }
            if (handling_) {
                // The event thread is still in a chunk that came before
                // these bytes: they wait for it.
                drain_posted_ = true;
                QTimer::singleShot(1, &machine_, [this] { drain_waiting_input(); });
                return;
            }
            bytes.swap(waiting_);
            draining_ = true;
        }
        const QByteArray rest = handle_chunk(bytes);
        std::lock_guard lock(input_mutex_);
        draining_ = false;
        waiting_.prepend(rest);
    }
}

void ReceiveEngine::byte_received(int c, QString &line, Chunk &chunk)
{
    MachineSettingsRecord &r = record_;
    switch (c) {
    case kNul:
    case kEsc:
        return;
    case kEtx:
        if (r.EndChar34 && !ended_on_percent_) {
            r.end_on_char_flag = true;
            end_action(line, chunk, false);
        }
        return;
    case kEot:
        if (r.EndChar34 && r.file_type == FileNormal && !ended_on_percent_) {
            r.end_on_char_flag = true;
            end_action(line, chunk, false);
        }
        return;
    case kLf:
        line_end(line, chunk);
        return;
    case kDc1:
        // A send that waits for this XON reads the editor: it gets every
        // line that came before.
        flush(chunk);
        machine_.dc1_received();
        return;
    case kDc2:
        machine_.note(kReceivingData);
        return;
    case kDc3:
        machine_.dc3_received();
        return;
    case kDc4:
        if (r.EndChar20 && !r.end_on_char_flag && !ended_on_percent_)
            end_action(line, chunk, false);
        return;
    case kPercent:
        append_to_line(line, QLatin1Char('%'), chunk);
        if (r.EndSecondPercent && r.looking_for_second_percent_sign) {
            r.end_on_char_flag = true;
            end_action(line, chunk, false);
            ended_on_percent_ = true;
        } else {
            r.looking_for_second_percent_sign = true;
        }
        return;
    default:
        append_to_line(line, QChar(char16_t(c)), chunk);
        return;
    }
}

void ReceiveEngine::append_to_line(QString &line, QChar c, Chunk &chunk)
{
    if (line.size() >= kMaxLineLength) {
        // No line end for a megabyte: the line ends here and the receive
        // goes on with the next one.
        machine_.note(QStringLiteral("Line Cut: a received line was longer than %1 characters")
                          .arg(kMaxLineLength));
        line_end(line, chunk);
    }
    line.append(c);
    chunk.line_taken = false;
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
        ended_on_percent_ = false;
}

void ReceiveEngine::line_end(QString &line, Chunk &chunk)
{
    MachineSettingsRecord &r = record_;
    // "...%" ended the program (second "%", DC4) and took the line; its own
    // line end follows and must not add an empty line to the program.
    const bool taken = chunk.line_taken;
    chunk.line_taken = false;
    if (taken && line.isEmpty())
        return;
    if (r.EndOnString && line_has_marker(line, r.EndofReceiveString)) {
        end_action(line, chunk, true);
        return;
    }
    if (r.first_time_flag.exchange(false)) {
        if (r.auto_receive_flag) {
            machine_.note(QStringLiteral("Receiving File ") + file_name_part(r.filename()));
        } else {
            if (line.startsWith(QLatin1Char('$'))) {
                const qsizetype percent = line.indexOf(QLatin1Char('%'));
                display_filename(machine_, percent < 0 ? QString() : line.mid(1, percent - 1));
            }
            machine_.note(kReceivingData);
        }
    }
    if (r.auto_dnc_flag && line_has_marker(line, r.ResetCommand)) {
        reset_marker_seen(line, chunk);
        line.clear();
        return;
    }
    if (r.punching) {
        // No line of the machine goes into the editor while the answer to
        // its request is going out; one that comes while the answer waits
        // for the start signal may be a newer request.
        if (answer_waits_for_start())
            set_aside(line);
        line.resize(0);
        return;
    }
    const int number = r.global_input_line_number;
    handle_line(line, &chunk);
    r.global_input_line_number = number + 1;
    // The same first lines as the request check at the finish looks at.
    if (number <= kRequestLines && line_has_marker(line, r.AutoSaveCommand))
        auto_save_marker(line);
    line.resize(0);
}

bool ReceiveEngine::answer_waits_for_start() const
{
    const MachineSettingsRecord &r = record_;
    return r.auto_dnc_flag && (r.waiting_for_xon_to_punch || r.waiting_for_cts_to_punch);
}

void ReceiveEngine::set_aside(const QString &line)
{
    const MachineSettingsRecord &r = record_;
    const QString kept = r.StripBlankLines ? line.trimmed() : line;
    if ((r.StripBlankLines && kept.isEmpty()) || kept.startsWith(QLatin1String("///")))
        return;
    std::lock_guard lock(newer_mutex_);
    aside_lines_.append(QString(kept.constData(), kept.size()));
}

void ReceiveEngine::end_action(QString &line, Chunk &chunk, bool at_line_end)
{
    MachineSettingsRecord &r = record_;
    if (r.abort2) {
        chunk.stop = true;
        return;
    }
    if (r.auto_dnc_flag && r.punching) {
        // The answer to a request waits for the machine's start signal or
        // is going out. An end character now ends no program in the editor,
        // which holds the answer (the DC4 after the second "%" that already
        // ended the request must not wipe it). While the answer waits, a
        // program with a request in it that the machine sent meanwhile is a
        // newer request, and it wins.
        if (answer_waits_for_start()) {
            if (!line.isEmpty()) {
                set_aside(line);
                chunk.line_taken = !at_line_end;
            }
            newer_request_seen(chunk);
        }
        line.resize(0);
        return;
    }
    if (!line.isEmpty()) {
        handle_line(line, &chunk);
        line.resize(0);
        chunk.line_taken = !at_line_end;
    }
    // After the line handler, which restarts it: a finished program must
    // not be finished a second time by the idle timer.
    chunk.idle = IdleTimer::Stop;
    r.is_last_line = true;
    if (r.receiving_flag) {
        // With auto-serve, what the machine sends next is for the state
        // its request leads to: it waits until the finish has set that up.
        if (r.auto_dnc_flag) {
            hold_input();
            machine_.sender().expect_start_signal();
        }
        flush(chunk);
        machine_.start_timer(MachineTimer::Finish);
    }
}

void ReceiveEngine::newer_request_seen(Chunk &chunk)
{
    MachineSettingsRecord &r = record_;
    QStringList lines;
    {
        std::lock_guard lock(newer_mutex_);
        lines.swap(aside_lines_);
    }
    if (lines.isEmpty() ||
        find_request(lines, r, file_list_folder(), options_.user_data_folder).code == RequestNone)
        return;
    {
        std::lock_guard lock(newer_mutex_);
        newer_request_ = lines;
    }
    // The waiting answer must not start now: its CTS is ignored from here
    // on, and a DC1 that follows waits with the rest of the input for the
    // newer request's answer.
    r.waiting_for_cts_to_punch = false;
    if (r.receiving_flag) {
        hold_input();
        machine_.sender().expect_start_signal();
        flush(chunk);
        machine_.start_timer(MachineTimer::Finish);
    }
}

void ReceiveEngine::reset_marker_seen(const QString &line, Chunk &chunk)
{
    MachineSettingsRecord &r = record_;
    flush(chunk);
    r.abort2 = true;
    // A program awaited for saving must not vanish with the reset: the
    // reset keeps what came of it.
    if (r.auto_receive_flag.exchange(false) && program_arrived_ && !r.punching) {
        std::lock_guard lock(newer_mutex_);
        replaced_ = Replaced{r.filename(), line.trimmed()};
    }
    r.receive_or_send = RequestReset;
    Machine &machine = machine_;
    // Clear with auto-serve stops whatever runs and goes back to waiting.
    // What the control sends after its marker (its next request, often in
    // the same breath) waits until the machine waits again; it is neither
    // thrown away with the reset nor handled before it.
    hold_input();
    machine.run_on_ui([this, &machine] {
        const OriginScope control(TransferOrigin{TransferOrigin::Request, {}});
        frame_clear(machine, false);
        machine.record().abort2 = false;
        release_input();
    });
}

void ReceiveEngine::auto_save_marker(const QString &line)
{
    MachineSettingsRecord &r = record_;
    if (!auto_save_line_applies(r, line))
        return;
    const QString name = auto_save_name(r, line, file_list_folder());
    if (name.isEmpty())
        return;
    r.set_filename(name);
    display_filename(machine_, name);
    if (machine_.engine().remote_command_active)
        r.receive_or_send = RequestRemoteReceive;
    if (r.auto_dnc_flag)
        r.auto_receive_flag = true;
}

void ReceiveEngine::handle_line(QString line, Chunk *chunk)
{
    MachineSettingsRecord &r = record_;
    if (held_)
        return;
    const EngineHooks &hooks = machine_.engine().hooks();
    if (!r.ReceiveLineScript.isEmpty() && hooks.input_line_script)
        hooks.input_line_script(machine_, line);
    r.is_first_line = false;
    program_arrived_ = true;
    if (r.direct_file) {
        write_direct(line);
    } else {
        if (r.StripBlankLines)
            line = line.trimmed();
        const bool add =
            !(r.StripBlankLines && line.isEmpty()) && !line.startsWith(QLatin1String("///"));
        if (add && spooling_) {
            write_spool(line);
        } else if (add && chunk) {
            program_chars_.fetch_add(line.size() + 1, std::memory_order_relaxed);
            // A copy of its own size: the buffer the line was collected in
            // is used again for the next line.
            chunk->lines.append(QString(line.constData(), line.size()));
            if (program_chars_.load(std::memory_order_relaxed) > kSpoolThreshold &&
                r.auto_dnc_flag && r.auto_receive_flag && !r.punching)
                start_spool(*chunk);
        } else if (add) {
            Workspace &ws = machine_.workspace();
            ws.memo_add(machine_.index(), line);
            ws.highlight_line(machine_.index(), ws.editor_line_count(machine_.index()));
        }
    }
    if (chunk)
        chunk->idle = IdleTimer::Restart;
}

void ReceiveEngine::write_direct(const QString &line)
{
    QString report;
    {
        std::lock_guard lock(direct_mutex_);
        if (!direct_file_.isOpen())
            return;
        QByteArray bytes = text_to_line_bytes(line);
        bytes.append('\n');
        if (direct_file_.write(bytes) != bytes.size() && direct_error_.isEmpty()) {
            direct_error_ = direct_file_.errorString();
            report =
                QStringLiteral("Cannot write %1: %2").arg(direct_file_.fileName(), direct_error_);
        }
        direct_chars_ += line.size();
        if (report.isEmpty() && direct_chars_ - direct_reported_ > kDirectReportStep) {
            direct_reported_ = direct_chars_;
            report = QStringLiteral("Received") + QString::number(direct_chars_) +
                     QStringLiteral(" Chars");
        }
    }
    if (!report.isEmpty())
        machine_.note(report);
}

void ReceiveEngine::start_spool(Chunk &chunk)
{
    flush(chunk);
    Workspace &ws = machine_.workspace();
    const int index = machine_.index();
    const QStringList lines = ws.editor_lines(index);
    QString report;
    {
        std::lock_guard lock(spool_mutex_);
        const QString stem = join_folder(options_.user_data_folder, QStringLiteral(".receiving-"));
        for (int attempt = 0; attempt < 100 && !spool_.isOpen(); ++attempt) {
            spool_.setFileName(stem + QString::number(QRandomGenerator::global()->generate(), 16) +
                               QStringLiteral(".nc"));
            if (!spool_.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                spool_.error() != QFileDevice::OpenError)
                break;
        }
        if (!spool_.isOpen()) {
            // The program stays in the editor, as any other.
            report =
                QStringLiteral("Cannot write %1: %2").arg(spool_.fileName(), spool_.errorString());
        } else {
            spool_error_.clear();
            for (const QString &line : lines) {
                QByteArray bytes = text_to_line_bytes(line);
                bytes.append('\n');
                if (spool_.write(bytes) != bytes.size() && spool_error_.isEmpty())
                    spool_error_ = spool_.errorString();
            }
            spooling_ = true;
        }
    }
    if (!report.isEmpty()) {
        machine_.note(report);
        return;
    }
    // The editor keeps the lines a request is looked for in.
    ws.set_editor_text(index, lines.mid(0, kRequestLines));
    machine_.note(
        QStringLiteral("Receiving File %1 to Disk").arg(file_name_part(record_.filename())));
}

void ReceiveEngine::write_spool(const QString &line)
{
    QString report;
    {
        std::lock_guard lock(spool_mutex_);
        if (!spool_.isOpen())
            return;
        QByteArray bytes = text_to_line_bytes(line);
        bytes.append('\n');
        if (spool_.write(bytes) != bytes.size() && spool_error_.isEmpty()) {
            spool_error_ = spool_.errorString();
            report = QStringLiteral("Cannot write %1: %2").arg(spool_.fileName(), spool_error_);
        }
    }
    if (!report.isEmpty())
        machine_.note(report);
}

QString ReceiveEngine::spool_path(QString *problem)
{
    std::lock_guard lock(spool_mutex_);
    if (!spooling_)
        return {};
    if (spool_.isOpen()) {
        if (!spool_.flush() && spool_error_.isEmpty())
            spool_error_ = spool_.errorString();
        spool_.close();
    }
    if (problem)
        *problem = spool_error_;
    return spool_.fileName();
}

void ReceiveEngine::spool_taken()
{
    std::lock_guard lock(spool_mutex_);
    spool_.close();
    spool_.setFileName(QString());
    spooling_ = false;
}

void ReceiveEngine::discard_spool()
{
    std::lock_guard lock(spool_mutex_);
    if (!spooling_)
        return;
    spool_.close();
    spool_.remove();
    spool_.setFileName(QString());
    spooling_ = false;
}

void ReceiveEngine::program_taken()
{
    program_arrived_ = false;
    program_chars_.store(0, std::memory_order_relaxed);
}

void ReceiveEngine::flush(Chunk &chunk)
{
    MachineSettingsRecord &r = record_;
    if (!chunk.lines.isEmpty()) {
        Workspace &ws = machine_.workspace();
        const int index = machine_.index();
        ws.memo_add_lines(index, chunk.lines);
        chunk.lines.clear();
        ws.highlight_line(index, ws.editor_line_count(index));
    }
    if (chunk.idle == IdleTimer::Restart) {
        if (r.AfterReceiveTimer && r.AutoReceiveSeconds > 0)
            machine_.start_timer(MachineTimer::Idle, r.AutoReceiveSeconds * 1000);
    } else if (chunk.idle == IdleTimer::Stop) {
        machine_.stop_timer(MachineTimer::Idle);
    }
    chunk.idle = IdleTimer::Unchanged;
}

// ---------------------------------------------------------------- UI thread

void ReceiveEngine::start()
{
    {
        std::lock_guard lock(buffer_mutex_);
        record_.global_string1.clear();
    }
    {
        std::lock_guard lock(newer_mutex_);
        aside_lines_.clear();
        newer_request_.clear();
    }
    // line_taken_without_end_ stays: the LF of a line that ended the last
    // program (its second "%") may come after this receive has started,
    // and must not start the next program with an empty line.
    held_ = false;
    program_taken();
    discard_spool();
}

std::optional<ReceiveEngine::Replaced> ReceiveEngine::take_replaced()
{
    std::lock_guard lock(newer_mutex_);
    return std::exchange(replaced_, std::nullopt);
}

QStringList ReceiveEngine::take_newer_request()
{
    std::lock_guard lock(newer_mutex_);
    QStringList lines;
    lines.swap(newer_request_);
    return lines;
}

bool ReceiveEngine::finish_line_buffer()
{
    QString line;
    {
        std::lock_guard lock(buffer_mutex_);
        line.swap(record_.global_string1);
    }
    if (line.isEmpty())
        return false;
    line_taken_without_end_ = true;
    handle_line(line, nullptr);
    return true;
}

QString ReceiveEngine::line_buffer()
{
    std::lock_guard lock(buffer_mutex_);
    return record_.global_string1;
}

void ReceiveEngine::line_received(const QString &line)
{
    handle_line(line, nullptr);
}

void ReceiveEngine::hold()
{
    held_ = true;
}

bool ReceiveEngine::open_direct_file(const QString &path, QString *error)
{
    close_direct_file();
    std::lock_guard lock(direct_mutex_);
    direct_file_.setFileName(path);
    direct_error_.clear();
    direct_chars_ = 0;
    direct_reported_ = 0;
    if (!direct_file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = direct_file_.errorString();
        return false;
    }
    return true;
}

void ReceiveEngine::close_direct_file()
{
    QString report;
    {
        std::lock_guard lock(direct_mutex_);
        if (!direct_file_.isOpen())
            return;
        if (!direct_file_.flush() && direct_error_.isEmpty())
            direct_error_ = direct_file_.errorString();
        direct_file_.close();
        if (!direct_error_.isEmpty())
            report =
                QStringLiteral("Cannot write %1: %2").arg(direct_file_.fileName(), direct_error_);
    }
    if (!report.isEmpty())
        machine_.note(report);
}

bool ReceiveEngine::direct_file_open() const
{
    std::lock_guard lock(direct_mutex_);
    return direct_file_.isOpen();
}

} // namespace dnc
