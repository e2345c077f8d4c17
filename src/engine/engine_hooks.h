// Work of other parts of the server that the machine object, the sender and
// the frame actions call at fixed points: receiving, auto-serve requests,
// scripts, LOOP blocks and subprograms. Each hook is optional; an empty hook
// means the feature is not there and the step is skipped.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace dnc
{

class Machine;
struct TransferRecord;

// What the send step does with a line after a LOOP or subprogram hook.
enum class DripFeedStep {
    Send,     // send the line as usual
    Continue, // do not send it; the step goes on at record.global_line_index
    Stop,     // the send ends here (the hook has said why, e.g. a message)
};

struct EngineHooks {
    // Line's event thread: every chunk of bytes the machine sent. Without
    // it the machine object only acts on DC1/DC3 (see Machine::received).
    // A receive handler calls Machine::dc1_received()/dc3_received() for
    // the flow-control characters it finds.
    std::function<void(Machine &, const QByteArray &bytes)> received;

    // UI thread: the frame's Receive action (also run by Stop with
    // auto-serve and by the port start).
    std::function<void(Machine &)> receive_action;

    // UI thread: "Receive Text": received lines go into the file at `path`
    // instead of the editor until the receive finishes. False (with a
    // message) when the file cannot be created.
    std::function<bool(Machine &, const QString &path)> direct_receive;
    // UI thread, Stop: a direct receive file still open is closed.
    std::function<void(Machine &)> close_direct_receive;

    // UI thread: auto-serve acts on record.receive_or_send (finished
    // sending and Clear set it to 103 first).
    std::function<void(Machine &)> apply_request_state;

    // UI thread, when Send is pressed: loads and runs the send-button
    // script and loads the output-line script. False when the send-button
    // script failed: the Send ends there and nothing is sent.
    std::function<bool(Machine &)> send_button_scripts;

    // UI thread, when a receive starts (the frame's Receive): the script
    // globals back to 0, the receive-button script loaded and run, the
    // input-line script loaded. False when the receive-button script failed:
    // the receive does not start.
    std::function<bool(Machine &)> receive_button_scripts;

    // Line's event thread (or the UI thread at the finish of a receive):
    // runs the input-line script on a received `line` and leaves its result
    // there. Called only when ReceiveLineScript is set. A script that fails
    // ends the receive itself (abort2 and the frame's Clear).
    std::function<void(Machine &, QString &line)> input_line_script;

    // Thread of the send (worker, or the caller of punch_line_main): runs
    // the output-line script on `line` and leaves its result there. Called
    // only when SendLineScript is set and global_skip_basic_flag is off. A
    // script that fails sets abort2, so the line is not sent and the send
    // ends as cancelled.
    std::function<void(Machine &, QString &line)> output_line_script;

    // UI thread, Reset: script library state and globals back to their
    // start, a running script halted.
    std::function<void(Machine &)> reset_scripts;

    // UI thread, when a machine starts to go away (removal, or the end of
    // the program), before its send worker and its line's event thread are
    // ended: whatever runs for it on other threads (a script) is halted, so
    // that those threads can end. Each feature that installs it calls the
    // one installed before it.
    std::function<void(Machine &)> machine_closing;

    // Send worker: a raw editor line that starts with "(LOOP " while UseLOOP
    // is on. The marker line itself is never sent (Send is taken as
    // Continue with the next line).
    std::function<DripFeedStep(Machine &, const QString &raw_line)> loop_line;

    // Send worker: a prepared line while UseSubprograms is on (calls, M99
    // returns, M30).
    std::function<DripFeedStep(Machine &, const QString &prepared_line)> subprogram_line;

    // UI thread: the frame's finish timer (1 ms, the end of a receive moved
    // to the UI thread) and idle timer (AfterReceiveTimer) fired. Start them
    // from any thread with Machine::start_timer().
    std::function<void(Machine &)> finish_timer;
    std::function<void(Machine &)> idle_timer;

    // Send worker: the last bytes of a send (its trailer, its DC4) are
    // about to go out; the send's flags go off right after them. Receiving
    // holds a served machine's input from here until it waits for the next
    // request (XON and XOFF for those last bytes still act), so that a
    // request sent the moment they arrive is not lost.
    std::function<void(Machine &)> send_ending;

    // UI thread: the machine's line was lost (an adapter unplugged, a
    // device server gone, the other end hung up) in whatever it was doing.
    std::function<void(Machine &)> line_lost;

    // UI thread: a served machine's lost line is about to be opened again
    // (reopening true), or that try is over (false: it failed, or the
    // machine's receive is set up again). Receiving holds the machine's
    // input in between, so that a request sent the moment the line is back
    // is not lost.
    std::function<void(Machine &, bool reopening)> served_line_reopening;

    // UI thread, after a send finished while a script's file queue is
    // active (record.global_script_file_flag): sends the next queued file.
    std::function<void(Machine &)> script_queue_next;

    // UI thread: the machine's start signal (DC1, or CTS with RTS/CTS) came
    // while its back-plot send was armed (Machine::dnc_from_veltrik). The
    // back-plot bridge starts its line loop; without the hook nothing is
    // sent (the editor's program was not asked for).
    std::function<void(Machine &)> back_plot_start;

    // ---- Mazatrol machines (file types 2 and 3): the block exchange ----
    // UI thread, the frame's Send: the send file opened, the exchange
    // waiting for the control's requests. False: the send does not start.
    std::function<bool(Machine &)> mazatrol_prepare_send;
    // UI thread, the frame's Receive: the receive file opened (unless
    // auto-serve is on), the exchange waiting for the control's blocks.
    // False: the receive does not start.
    std::function<bool(Machine &)> mazatrol_prepare_receive;
    // UI thread, the frame's Reset: the exchange stops, its files close and
    // a receive file that received nothing is deleted.
    std::function<void(Machine &)> mazatrol_reset;
    // Line's event thread: what the control sent, after the tape code's
    // conversion, without the flow-control characters DC1 to DC4.
    std::function<void(Machine &, const QByteArray &bytes)> mazatrol_received;

    // ---- records ----
    // Any thread: a transfer or request of the machine has ended (see
    // TransferTally). While it is set, the machines count what goes over
    // their lines for the record. Keep it quick: it runs on the transfer's
    // own thread.
    std::function<void(Machine &, const TransferRecord &)> transfer_recorded;
    // The thread of the save (UI thread): a program was just saved at
    // `path`. The program history keeps its content as saved now (another
    // save may replace the file before the records thread commits it) and
    // returns what names it for the commit; empty: nothing kept.
    std::function<QString(Machine &, const QString &path)> program_saved;
    // Any thread: the machine's note, as the front-end shows it (repeats of
    // the same note are not passed on). Keep it quick.
    std::function<void(Machine &, const QString &text)> noted;
};

} // namespace dnc
