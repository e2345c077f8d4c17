/*
 * Moves a file's raw bytes to or from a machine's line. A send opens the file, puts the port into
 * binary mode and hands a shared SendRun to a worker, which reads pieces, writes them to the port
 * and posts end_send back to the UI thread. A receive opens the output file under receive_mutex_;
 * the line's event thread then feeds received(), which writes each chunk straight through and arms
 * a single-shot idle timer on the UI thread. end_receive, reached from that timer, stop(),
 * line_lost() or a failed write, closes the file and gives the port its normal settings back. The
 * record's is_doing_binary and punching flags mark a transfer in progress.
 */
#include "engine/binary_transfer.h"

#include "comm/event_pool.h"
#include "engine/engine.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "engine/program_file.h"
#include "engine/send_engine.h"
#include "engine/transfer_tally.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace dnc
{

namespace
{

using Clock = std::chrono::steady_clock;

// The most a send reads and writes at once without a character delay.
constexpr qint64 kSendChunk = 4096;

// A monotonic clock, so a change of the wall clock neither shortens nor lengthens the idle time.
qint64 steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

// Shared by the UI thread and the worker through shared_ptr, so a posted end still finds it valid
// after send_run_ has been dropped; count is the bytes written so far.
struct BinaryTransfer::SendRun {
    enum class Outcome { Completed, Stopped, Failed };
    QFile file;
    qint64 size = 0;
    Outcome outcome = Outcome::Stopped;
    QString problem; // Failed: why
    qint64 count = 0;
};

BinaryTransfer::BinaryTransfer(Machine &machine) : machine_(machine)
{
    idle_timer_.setSingleShot(true);
    // machine_ is the connection's context, so the timeout runs in machine_'s thread and the
    // connection goes away with it.
    QObject::connect(&idle_timer_, &QTimer::timeout, &machine_, [this] { idle_timer_fired(); });
}

BinaryTransfer::~BinaryTransfer()
{
    // Joins the worker before any member it uses is destroyed.
    shut_down();
}

int BinaryTransfer::idle_interval_ms(int seconds)
{
    // Negative seconds count as 0 and the product is 64-bit: 0 or 1 s gives 2000 ms, 5 s gives
    // 5000 ms, and a huge value is clamped to INT_MAX.
    const qint64 ms = qint64(std::max(seconds, 0)) * 1000;
    return int(std::clamp<qint64>(ms, kMinimumIdleMs, std::numeric_limits<int>::max()));
}

bool BinaryTransfer::receiving() const
{
    // received() reads receiving_ on the line's event thread, so every access goes through the
    // lock.
    std::lock_guard lock(receive_mutex_);
    return receiving_;
}

void BinaryTransfer::report(const QString &verb, qint64 count)
{
    machine_.note(QStringLiteral("%1 %2 Bytes").arg(verb).arg(count));
}

// ---------------------------------------------------------------- send

bool BinaryTransfer::send(const QString &path)
{
    MachineSettingsRecord &r = machine_.record();
    Engine &engine = machine_.engine();
    // Already transferring or shutting down: refused without a message.
    if (r.is_doing_binary || machine_.closing())
        return false;
    if (r.punching || machine_.sender().worker_running()) {
        // Two writers on one line would mix their bytes.
        machine_.note(QStringLiteral("Cannot start a binary transfer while sending"));
        return false;
    }
    r.abort2 = false;
    const QFileInfo info(path);
    if (!info.isFile()) {
        engine.show_message(QStringLiteral("File Not Found"), path, MessageOk);
        return false;
    }
    auto run = std::make_shared<SendRun>();
    run->file.setFileName(path);
    // A file that another program is still writing may refuse the first
    // open; a moment later it is free.
    if (!run->file.open(QIODevice::ReadOnly) && !run->file.open(QIODevice::ReadOnly)) {
        engine.show_message(QStringLiteral("Cannot Open File"),
                            QStringLiteral("%1: %2").arg(path, run->file.errorString()), MessageOk);
        return false;
    }
    run->size = run->file.size();

    // Set before the port is switched and cleared again if switching fails.
    r.is_doing_binary = true;
    display_filename(machine_, info.absoluteFilePath());
    r.direct_file = false;
    disable_buttons(machine_);
    if (!machine_.port().open_binary()) {
        r.is_doing_binary = false;
        enable_buttons(machine_);
        return false;
    }
    Workspace &ws = machine_.workspace();
    machine_.note(QStringLiteral("Sending File"));
    if (engine.multi_machine())
        ws.progress_bar_visible(machine_.index(), true);
    ws.set_progress_bar(machine_.index(), 0);
    // Cleared before the worker starts, so a Stop from an earlier transfer does not end this one
    // at once; punching makes a second send or receive refuse.
    r.binary_abort = false;
    r.punching = true;
    sending_ = true;
    send_run_ = run;
    machine_.transfer().begin(TransferKind::Binary, info.absoluteFilePath(),
                              TransferDirection::Out);
    QString no_thread;
    // The worker holds the run by value, so it lives as long as the body runs.
    if (!worker_.start([this, run](const std::atomic<bool> &stop) { send_body(run, stop); },
                       machine_.port().event_loop(), &no_thread)) {
        run->problem = QStringLiteral("Send Not Started: the system gave no thread for it (%1)")
                           .arg(no_thread);
        // send_run_ is already set, so end_send finds run->problem and reports it.
        end_send(false, 0);
        return false;
    }
    return true;
}

void BinaryTransfer::send_body(const std::shared_ptr<SendRun> &run, const std::atomic<bool> &stop)
{
    MachineSettingsRecord &r = machine_.record();
    // A negative punch_wait means no delay.
    const auto delay = std::chrono::milliseconds(std::max(r.punch_wait, 0));
    qint64 reported = 0;
    int last_percent = 0;
    for (;;) {
        // Checked once per piece, so a Stop ends the send after the piece being written.
        if (r.binary_abort || stop) {
            fiber::sleep_for(delay);
            run->outcome = SendRun::Outcome::Stopped;
            break;
        }
        // With a character delay one byte at a time; otherwise a piece that
        // ends where the next report falls due, so that each report names
        // the count at which it fell due.
        const qint64 want =
            delay.count() > 0 ? 1 : std::min(kSendChunk, reported + kReportStep + 1 - run->count);
        const QByteArray piece = run->file.read(want);
        // An empty read with no error is the end of the file, so an empty file completes at once
        // with 0 bytes.
        if (piece.isEmpty()) {
            if (run->file.error() != QFileDevice::NoError) {
                run->outcome = SendRun::Outcome::Failed;
                run->problem = QStringLiteral("Cannot read %1: %2")
                                   .arg(run->file.fileName(), run->file.errorString());
            } else {
                run->outcome = SendRun::Outcome::Completed;
            }
            break;
        }
        // The abort flag goes to the write so a Stop can cut it short; a short write is then told
        // apart from a closed line by that flag.
        const qint64 written = machine_.port().write_raw(piece, &r.binary_abort);
        run->count += written;
        if (written < piece.size()) {
            if (r.binary_abort) {
                run->outcome = SendRun::Outcome::Stopped;
            } else {
                run->outcome = SendRun::Outcome::Failed;
                run->problem = QStringLiteral("Send Cancelled: %1 closed after %2 Bytes")
                                   .arg(machine_.port().port_name())
                                   .arg(run->count);
            }
            break;
        }
        if (delay.count() > 0)
            fiber::sleep_for(delay);
        if (run->count - reported > kReportStep) {
            reported = run->count;
            report(QStringLiteral("Sent"), run->count);
        }
        // With size 2000 and 501 sent the bar shows 25; an empty file shows 100. Only a change
        // updates the bar.
        const int percent = run->size > 0 ? int(run->count * 100 / run->size) : 100;
        if (percent != last_percent) {
            last_percent = percent;
            machine_.workspace().set_progress_bar(machine_.index(), percent);
        }
    }
    run->file.close();
    machine_.run_on_ui([this, run] {
        // shut_down() or a newer send has replaced send_run_: this run's end is dropped.
        if (send_run_ == run)
            end_send(run->outcome == SendRun::Outcome::Completed, run->count);
    });
}

void BinaryTransfer::end_send(bool completed, qint64 count)
{
    MachineSettingsRecord &r = machine_.record();
    // Clears send_run_, so a second posted end for the same run is ignored.
    const std::shared_ptr<SendRun> run = std::exchange(send_run_, nullptr);
    sending_ = false;
    if (completed)
        machine_.transfer().finish();
    else if (machine_.port().lost())
        machine_.transfer().line_lost();
    else if (run && !run->problem.isEmpty())
        machine_.transfer().end(TransferResult::Cancelled, run->problem);
    else
        machine_.transfer().end(TransferResult::Cancelled);
    r.is_doing_binary = false;
    // Before frame_stop and the notes, so the port's ready note comes ahead of the transfer's
    // final note.
    restore_line();
    // The stop action: flags back to idle, buttons enabled, an auto-serve
    // machine waits for its control again.
    frame_stop(machine_);
    if (completed)
        report(QStringLiteral("Finished Sending"), count);
    else if (run && !run->problem.isEmpty())
        machine_.note(run->problem);
    else
        machine_.note(QStringLiteral("Send Cancelled"));
    r.punching = false;
    machine_.workspace().set_progress_bar(machine_.index(), 0);
    machine_.engine().remote_command_active = false;
}

// ---------------------------------------------------------------- receive

bool BinaryTransfer::receive(const QString &path)
{
    MachineSettingsRecord &r = machine_.record();
    Engine &engine = machine_.engine();
    // Cleared even when the receive is then refused.
    r.direct_file = false;
    if (r.is_doing_binary || machine_.closing())
        return false;
    if (r.punching || machine_.sender().worker_running()) {
        machine_.note(QStringLiteral("Cannot start a binary transfer while sending"));
        return false;
    }
    r.abort2 = false;
    QString problem;
    {
        std::lock_guard lock(receive_mutex_);
        receive_file_.setFileName(path);
        // Each chunk goes to the disk as it arrives (one write per chunk of
        // the line, not per byte): what arrived is kept whatever happens.
        const auto mode = QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
        // Truncate empties an existing file; the second open is the same retry as for a send.
        if (!receive_file_.open(mode) && !receive_file_.open(mode)) {
            problem = receive_file_.errorString();
        } else {
            // Counters and the error are reset only once the file is open, under the same lock
            // received() takes.
            receiving_ = true;
            received_ = 0;
            received_reported_ = 0;
            receive_error_.clear();
        }
    }
    if (!problem.isEmpty()) {
        engine.show_message(QStringLiteral("Cannot Create File"),
                            QStringLiteral("%1: %2").arg(path, problem), MessageOk);
        // Buttons are enabled here although disable_buttons has not run yet.
        enable_buttons(machine_);
        return false;
    }
    // A timer left from an earlier receive must not end this one early.
    idle_timer_.stop();
    idle_timer_armed_ = false;
    idle_ms_ = idle_interval_ms(r.AutoReceiveSeconds);
    disable_buttons(machine_);
    display_filename(machine_, QFileInfo(path).absoluteFilePath());
    r.binary_abort = false;
    // From here on the machine's bytes come to received().
    r.is_doing_binary = true;
    if (!machine_.port().open_binary()) {
        {
            std::lock_guard lock(receive_mutex_);
            // Cleared under the lock so bytes already on their way are ignored; the emptied file
            // stays on the disk.
            receiving_ = false;
            receive_file_.close();
        }
        r.is_doing_binary = false;
        enable_buttons(machine_);
        return false;
    }
    // Whatever the line held from before is not part of the file.
    machine_.port().purge(true, false);
    machine_.transfer().begin(TransferKind::Binary, QFileInfo(path).absoluteFilePath(),
                              TransferDirection::In);
    machine_.note(QStringLiteral("Receiving Binary File"));
    machine_.note(QStringLiteral("Waiting For Data"));
    machine_.workspace().set_progress_bar(machine_.index(), 0);
    return true;
}

void BinaryTransfer::received(const QByteArray &bytes)
{
    bool first = false;
    bool failed = false;
    qint64 report_count = -1;
    QString path;
    QString problem;
    {
        // Only the file and counters are touched under the lock; notes and posting happen after it
        // is released.
        std::lock_guard lock(receive_mutex_);
        // During a send, what the machine says is not wanted.
        if (!receiving_ || !receive_error_.isEmpty() || bytes.isEmpty())
            return;
        // Taken before the write, so it is true for the first non-empty chunk only.
        first = received_ == 0;
        if (receive_file_.write(bytes) != bytes.size()) {
            receive_error_ = receive_file_.errorString();
            path = receive_file_.fileName();
            problem = receive_error_;
            failed = true;
        } else {
            received_ += bytes.size();
            // With chunks of 300 bytes: 300 and 600 (600 > 500) report 600; 900 does not (300);
            // 1200 does (600).
            if (received_ - received_reported_ > kReportStep) {
                received_reported_ = received_;
                report_count = received_;
            }
        }
    }
    // Stamped also after a failed write, before the end is posted.
    last_data_ms_ = steady_ms();
    if (failed) {
        machine_.note(QStringLiteral("Cannot write %1: %2").arg(path, problem));
        // end_receive touches the timer and the window, so it runs on the UI thread.
        machine_.run_on_ui([this] { end_receive(); });
        return;
    }
    if (first)
        machine_.note(QStringLiteral("Receiving Data"));
    if (report_count >= 0)
        report(QStringLiteral("Received"), report_count);
    // The idle time counts from the last data: the timer is started once
    // and, when it fires early, started again for the time still to go.
    if (!idle_timer_armed_.exchange(true))
        machine_.run_on_ui([this] { idle_timer_.start(idle_ms_); });
}

void BinaryTransfer::idle_timer_fired()
{
    // Idle 2000 ms, timer started at 0, data at 1500: at 2000 since is 500, so it restarts for
    // 1501 ms, fires at 3501 with since 2001, and ends the receive.
    const qint64 since = steady_ms() - last_data_ms_;
    if (since < idle_ms_) {
        idle_timer_.start(int(idle_ms_ - since) + 1);
        return;
    }
    idle_timer_armed_ = false;
    end_receive();
}

void BinaryTransfer::line_lost()
{
    // Does nothing when no receive runs, since end_receive returns at once.
    end_receive(true);
}

void BinaryTransfer::end_receive(bool lost)
{
    MachineSettingsRecord &r = machine_.record();
    qint64 count = 0;
    QString problem;
    QString path;
    {
        std::lock_guard lock(receive_mutex_);
        // A second end (the timer after a Stop, say) finds receiving_ cleared and does nothing.
        if (!receiving_)
            return;
        receiving_ = false;
        count = received_;
        // A flush failure is recorded only when no write failed earlier, keeping the first reason.
        if (!receive_file_.flush() && receive_error_.isEmpty())
            receive_error_ = receive_file_.errorString();
        receive_file_.close();
        problem = receive_error_;
        path = receive_file_.fileName();
    }
    idle_timer_.stop();
    idle_timer_armed_ = false;
    r.is_doing_binary = false;
    // A write failure wins over a lost line, so the result names the save problem.
    if (!problem.isEmpty())
        machine_.transfer().end(TransferResult::SaveFailed, problem);
    else if (lost)
        machine_.transfer().line_lost();
    else
        machine_.transfer().finish();
    restore_line();
    // A file that could not be written, or a line that went away, must not
    // end as if all had arrived.
    if (!problem.isEmpty())
        machine_.note(QStringLiteral("Cannot write %1: %2").arg(path, problem));
    else if (lost)
        machine_.note(QStringLiteral("%1 lost: %2 Bytes received and kept in %3")
                          .arg(machine_.port().port_name())
                          .arg(count)
                          .arg(path));
    else
        report(QStringLiteral("Finished Receiving"), count);
    r.direct_file = false;
    enable_buttons(machine_);
    machine_.engine().remote_command_active = false;
}

// ---------------------------------------------------------------- both

void BinaryTransfer::restore_line()
{
    // Re-opened with the machine's own settings; the ready note comes first,
    // the transfer's final note after it.
    machine_.port().open_port();
}

void BinaryTransfer::stop()
{
    MachineSettingsRecord &r = machine_.record();
    // Seen by the worker through the record; the send then ends by its posted end_send.
    r.binary_abort = true;
    idle_timer_.stop();
    idle_timer_armed_ = false;
    if (receiving())
        end_receive();
}

void BinaryTransfer::shut_down()
{
    machine_.record().binary_abort = true;
    // The worker is stopped and joined first; with send_run_ reset, its posted end finds no match
    // and reports nothing.
    worker_.stop();
    worker_.wait();
    send_run_.reset();
    sending_ = false;
    idle_timer_.stop();
    std::lock_guard lock(receive_mutex_);
    // The receive file is closed under the lock with no flush check and no transfer result.
    receiving_ = false;
    receive_file_.close();
}

// ---------------------------------------------------------------- commands

void send_binary(Machine &machine)
{
    Engine &engine = machine.engine();
    MachineSettingsRecord &r = machine.record();
    if (r.is_doing_binary)
        return;
    QString path;
    // A remote command names the file through the record; otherwise exactly one existing selected
    // file is needed.
    if (engine.remote_command_active) {
        path = r.filename();
    } else {
        const QStringList selected = machine.workspace().selected_files();
        if (selected.size() != 1 || !QFileInfo(selected.first()).isFile()) {
            frame_stop(machine);
            engine.show_message(QStringLiteral("No File Selected"), QString(), MessageOk);
            return;
        }
        path = selected.first();
    }
    // On a failed start the remote flag is cleared here; after a started send end_send clears it.
    if (!machine.binary().send(path))
        engine.remote_command_active = false;
}

void receive_binary(Machine &machine)
{
    Engine &engine = machine.engine();
    MachineSettingsRecord &r = machine.record();
    r.direct_file = false;
    if (r.is_doing_binary)
        return;
    QString path;
    // exchange clears the remote flag when it is read, before the receive starts.
    if (engine.remote_command_active.exchange(false))
        path = r.filename();
    else
        path = machine.workspace().ask_file_name(machine.index(), FileQuestion::Save,
                                                 r.DefaultSaveDirectory, QStringLiteral(".*"));
    // An empty name, as from a cancelled dialog, starts nothing.
    if (path.isEmpty())
        return;
    machine.binary().receive(path);
}

} // namespace dnc
