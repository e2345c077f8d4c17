// Sending ("punching") a machine's program: the start, the line step that
// the worker repeats, flow control (XON/XOFF from the receive side, CTS
// events, HW Xon/Xoff), the end with trailer and DC4, a cancel, and the
// single-line output path used by subprogram files, scripts and automation.
//
// The worker sends from a snapshot of the editor taken when the send starts
// and taken again only when the editor's revision changes, so reading the
// next line never waits for the UI thread. Highlight and progress updates
// are coalesced: the editor's highlight moves at most every 50 ms, the
// progress at most every 21 lines and only when its percentage changes.
//
// Waits (for XON, CTS, pacing, the character delay) sleep on a condition
// variable that every flow change, stop and cancel wakes; they never spin.
//
// A direct send ("Send Text", record.direct_file with a direct send file
// open) reads its lines from the file instead of the editor, one at a time,
// and sends them with the tape code and end of block but without stripping,
// scripts or expansion; it notes "Sent N Chars" every 2000 characters and
// its progress by the part of the file read. It ends at the end of the file
// with "Finished Sending Direct" (however many lines the file has), and the
// file is closed and direct_file cleared when it ends or is stopped.
#pragma once

#include "comm/event_pool.h"
#include "engine/direct_send_file.h"
#include "engine/line_pacer.h"
#include "engine/send_worker.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace dnc
{

class Machine;
struct MachineSettingsRecord;

class SendEngine
{
public:
    explicit SendEngine(Machine &machine);
    // Stops the worker and waits for it.
    ~SendEngine();
    SendEngine(const SendEngine &) = delete;
    SendEngine &operator=(const SendEngine &) = delete;

    // ---- UI thread ----
    // Start punch: takes the program from the editor and starts the worker,
    // which writes the leader (BeforeString) and then the lines.
    void start_punch();

    // A Select Start send that restarts the program at editor line `line`:
    // the header blocks go out before it, and `block` (the line with the
    // motion word it lacked) in its place. Taken by the next start punch
    // with SelectStart on, which then starts at that line; dropped when the
    // line no longer reads `line_text` (the program was edited since).
    struct StartHeader {
        int line = 0;
        QString line_text;
        QStringList header;
        QString block;
    };
    void arm_start_header(StartHeader header);
    void disarm_start_header();
    // Wait for remote start: the send starts at the machine's DC1 (or CTS
    // with RTS/CTS); note "Waiting For Remote Start".
    void wait_for_remote_start();
    // HW-flow timer fired: the flow indicator goes off once the characters
    // stopped flowing.
    void hw_flow_timer_fired();

    // Output outside a send: runs `work` on the machine's worker thread, as
    // the line's one writer (a single line for automation, a line of the
    // back-plot program, its trailer), so that waits for XON, CTS or room
    // in the output buffer never hold the UI thread. `done` gets work's
    // result on the UI thread, exactly once; when the machine is removed
    // first it gets kOutputMachineGone, from inside the removal, and must
    // not touch the machine then. A send started meanwhile stops the work
    // at its next check (result 1). Work stopped (or cancelled) before it
    // began gets kOutputNotRun: nothing was written and nothing noted. False,
    // and `done` is not called, while a send's worker runs or other output
    // work is under way.
    bool run_output(std::function<int()> work, std::function<void(int)> done);
    static constexpr int kOutputMachineGone = -1;
    static constexpr int kOutputNotRun = 2;
    // Output work started by run_output() has not reported yet.
    bool output_busy() const { return bool(output_done_); }

    // ---- any thread ----
    // Stop worker: punch_thread_run and punching off, the worker told to
    // stop at its next check (after the current character). Whoever stops
    // the worker takes the machine over: the run it stopped neither notes
    // its end nor touches the buttons and flags any more.
    void stop_worker();
    // A Stop during a send: abort2 on; the worker ends after the current
    // character with "Send Cancelled", without trailer or DC4. A send cut
    // by a lost line ends with "Send Stopped at Line N of M: line lost"
    // instead, in the notes and as a problem of the line, and the editor's
    // marker stays on the line it reached. A served machine goes back to
    // waiting for its control's requests (after a lost line, once the line
    // is back).
    void cancel();
    // Flags changed: every wait of the worker looks at them again now.
    void wake();
    bool worker_running() const { return worker_.running(); }
    // The last send went out whole (it finished, or nothing was sent yet):
    // what it left in the line's buffers is the end of that program, for
    // the machine, not leftovers for the next Send to discard.
    bool last_send_whole() const { return last_send_whole_; }
    // Waits for the worker to end (see SendWorker::wait()).
    bool wait_for_worker(int timeout_ms = -1) { return worker_.wait(timeout_ms); }

    // ---- line's event thread ----
    void dc1_received();
    void dc3_received();
    void cts_changed(bool cts);
    // While the last bytes of an answer wait for the machine's XON, the
    // machine sends something else than XON or XOFF: it is sending its next
    // tape and no longer reading, so its XOFF holds nothing any more and
    // the last bytes go.
    void machine_sends_again();

    // ---- the machine's start signal that comes early (any thread) ----
    // A request ended: a CTS that rises from now on, before the answer
    // waits for it, starts the answer as soon as it is ready. (An early DC1
    // needs nothing of this: it waits with the rest of the machine's input
    // until the answer is ready.)
    void expect_start_signal();
    // A receive starts: a signal that came early no longer counts.
    void forget_early_start_signal();

    // Writes the XOFF character (DC3, or 24 for tape code "Other").
    void send_xoff();
    // Writes DC1 when the server's own XOFF (record.send_xon_flag) still
    // waits for it; any thread.
    void send_pending_xon();

    // Finished sending: punching off, the note ("Finished Sending", or
    // "Send Cancelled" after a cancel), buttons enabled, the request state
    // with auto-serve, the next file of a script's file queue, the repeat
    // timer with RepeatSend. The end of every send runs it; scripts and
    // automation may run it too (a direct send file stays open for the
    // send that follows).
    void finished_sending() { finished_sending(false); }

    // The single-line output path: output-line script, preparation, tape
    // code, end of block, flow control and character delay, by character or
    // by line. Returns 0 when the line was sent or skipped, 1 when the send
    // was cancelled (abort2, exit_loops_flag or the worker's stop).
    int punch_line_main(const QString &line);
    // Writes the trailer (AfterString, control-string syntax) with the flow
    // control and exits of a line. 0 written (or none set), 1 cancelled.
    int write_trailer();

    // ---- the direct send file (UI thread) ----
    // Opens the file that the next send reads instead of the editor (while
    // record.direct_file is set). False with the system's reason.
    bool open_direct_file(const QString &path, QString *error);
    // Closes it; a running direct send then ends quietly at its next line.
    void close_direct_file();
    bool direct_file_open() const { return direct_.is_open(); }

    // ---- send worker only (the LOOP and subprogram hooks) ----
    // The program as this send reads it: the editor's snapshot.
    const QStringList &program_lines() const { return lines_; }
    // Number of the send the worker runs; every start punch makes a new one.
    quint64 run_number() const { return own_run_; }

private:
    enum class Exit { None, Quiet, Cancelled };

    // What a stream of writes keeps between blocks: the pacer and, for HW
    // Xon/Xoff, the characters written of the current line.
    struct OutputState {
        LinePacer pacer;
        int chars_in_line = 0;
    };

    void worker_body(const std::atomic<bool> &stop);
    // The worker ends its own run: the record's send flags go off unless a
    // newer send has taken over. False when a newer send owns them.
    bool stop_own_run();
    // Looked at before each line: a cancel ends the run with "Send
    // Cancelled", a quiet stop or send flags gone off end it without a
    // word. False when the worker must stop.
    bool send_goes_on(const std::atomic<bool> &stop);
    // One step (one editor line, or more when a LOOP or subprogram jump
    // continues the step). False when the worker must stop.
    bool line_step(const std::atomic<bool> &stop);
    // One line (or piece of a long line) of the direct send file.
    bool direct_line_step(const std::atomic<bool> &stop);
    // Writes one line that is ready to go (by line or character by
    // character, with flow control), starting a fresh line for HW Xon/Xoff.
    // On a cancel or a quiet stop it ends the run and returns false.
    bool send_prepared_line(const QString &line, bool by_line, const std::atomic<bool> &stop);
    void end_punch(const std::atomic<bool> *stop);
    // `direct_run`: the send read the direct send file, which is closed now.
    void finished_sending(bool direct_run);
    // The machine's start signal came (UI thread): the armed back-plot line
    // loop, or the editor's program.
    void start_at_signal();
    void output_finished(quint64 id);
    // The cancel exit: "Send Cancelled", the worker stops, buttons enabled.
    void send_cancelled();
    // The system gave no worker thread: noted with its reason, and the send
    // ends as a cancelled one.
    void send_not_started(const QString &reason);

    // Editor lines from the snapshot (1-based; beyond the end: empty).
    QString program_line(int line);
    void refresh_snapshot_if_changed();
    void show_line(int line);
    void report_progress(int line);

    Exit check_exits(const std::atomic<bool> *stop) const;
    // Waits until the machine allows sending (`xon`), or an exit.
    Exit wait_for_xon(const std::atomic<bool> *stop);
    // Writes bytes with flow control: `by_char` writes one character at a
    // time with the character delay after each (and the exits checked
    // before each); otherwise the whole block, then the delay. Software
    // XON/XOFF paces by the baud rate in both cases.
    // `read_cts` reads the CTS line into the flow state before each write.
    Exit output(OutputState &state, const QByteArray &bytes, bool by_char, bool wait_xon,
                const std::atomic<bool> *stop, bool read_cts = false);
    // Sleeps up to `duration`, ending early at an exit or a wake-up.
    void pause(std::chrono::steady_clock::duration duration, const std::atomic<bool> *stop);
    void pause_until(std::chrono::steady_clock::time_point when, const std::atomic<bool> *stop);
    qint64 write_chunk(const char *data, qsizetype size, const std::atomic<bool> *stop);
    void note_sending_data();
    void configure_pacer(LinePacer &pacer) const;

    Machine &machine_;
    MachineSettingsRecord &record_;
    SendWorker worker_;

    std::atomic<bool> last_send_whole_{true};
    std::mutex wait_mutex_;
    FiberCondition wake_cv_;
    unsigned wake_count_ = 0; // guarded by wait_mutex_

    // Every start and stop of a send changes the send flags of the record
    // (punching, punch_thread_run) under this lock; a send's run number
    // tells a replaced worker that the flags are no longer its own.
    std::mutex run_mutex_;
    quint64 run_number_ = 0; // guarded by run_mutex_

    // UI thread only: the restart header for the next Select Start send.
    std::optional<StartHeader> armed_start_;

    DirectSendFile direct_;

    // Worker thread only.
    quint64 own_run_ = 0;
    bool direct_run_ = false; // this run reads the direct send file
    qint64 direct_chars_ = 0;
    qint64 direct_reported_ = 0;
    QStringList lines_;
    quint64 lines_revision_ = 0;
    // This run's restart header, sent after the leader, and the block sent
    // once in place of its first line.
    QStringList start_header_;
    std::optional<QString> start_block_;
    int start_block_line_ = 0;
    OutputState worker_output_;
    int last_progress_percent_ = -1;
    std::chrono::steady_clock::time_point last_highlight_{};

    // The start signal (RTS/CTS) that came before the answer was ready.
    std::mutex signal_mutex_;
    bool early_signal_window_ = false; // guarded by signal_mutex_
    bool early_cts_ = false;           // guarded by signal_mutex_

    // Highlight requests posted to the UI thread, at most one at a time.
    std::atomic<int> highlight_target_{0};
    std::atomic<bool> highlight_pending_{false};

    // run_output(): the work under way and its result (UI thread, except
    // the result, which the worker leaves).
    std::function<void(int)> output_done_;
    quint64 output_id_ = 0;
    std::atomic<int> output_result_{kOutputMachineGone};

    // HW Xon/Xoff: when the last character was written (steady clock, ns),
    // and whether the HW-flow timer is already running.
    std::atomic<qint64> last_char_ns_{0};
    std::atomic<bool> hw_flow_timer_armed_{false};
};

// The note for a send that ended before its last line: "Send Stopped at
// Line N of M: <why>", N the line it reached (never beyond M); without "of
// M" for a direct send, whose length is not known in lines.
QString send_stopped_note(int line, int end_line, const QString &why);

} // namespace dnc
