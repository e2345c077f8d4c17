// Scripts for every machine of an Engine: when each kind runs, the state
// they share with the transfer, and how failures are reported.
//
// Each machine may carry four scripts (its settings name the files):
//   1 input-line  (ReceiveLineScript)    every received line, and once more
//                                         with an empty line at the end of a
//                                         receive (IsLastLine true)
//   2 output-line (SendLineScript)       every line about to be sent
//   3 send-button (SendButtonScript)     once, when Send is pressed
//   4 receive-button (ReceiveButtonScript) once, when Receive is pressed
// A line script works on the line through GetIOLine/SetIOLine. Send loads
// and runs the send-button script, then loads the output-line script (not
// when a script's Punch restarted the send); Receive likewise with the
// receive-button and input-line scripts. A script file name without a
// folder is looked for in the user-data folder.
//
// Failures:
//   - a script that cannot be loaded: the message "Script Error" with
//     "Cannot Load <file as configured> -<reason>" (kind 5: always a dialog,
//     on standard error in the headless server); that kind is absent for
//     this transfer and lines pass unchanged;
//   - an error while a script runs: "Script Error" with the file, the line
//     and Lua's text (kind 5), and the note "Script Error". A failing button
//     script ends its Send or Receive before anything is transferred; a
//     failing line script stops its transfer (the line in hand is kept as
//     it was, nothing is lost or half-changed);
//   - Reset halts a running script at once, also an endless one on another
//     thread, and also inside a routine that waits.
//
// install_scripting() fills the engine's script hooks; the returned object
// also runs utility scripts and owns what all machines share (the
// multi-file send list, the spreadsheet link, the file list).
//
// Threads: the button scripts, the output-line script and utilities run on
// the UI thread (a send worker waits for its line); the input-line script
// runs on the line's event thread.
#pragma once

#include "scripting/file_list.h"
#include "scripting/script_engine.h"
#include "scripting/script_globals.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace dnc
{

class Engine;
class Machine;
class Scripting;
class SpreadsheetLink;

struct ScriptingOptions {
    // The user-data folder: scripts and files named without a folder.
    QString user_data_folder;
    // The file list the list-file functions walk and whose selection
    // GetSelectedFilename reads (the window's). Unset: a list of the
    // calling machine's DefaultReadDirectory with its extension filter
    // (FilterFiles), made at its first use.
    std::shared_ptr<FileList> file_list;
    // Where the running spreadsheet listens (a UNO connection string, see
    // docs/scripts.md).
    QString spreadsheet_connection = QStringLiteral("socket,host=localhost,port=2002;urp;");
    // The Python interpreter with the UNO module.
    QString python = QStringLiteral("/usr/bin/python3");
};

// Everything scripts have per machine: the engine, the globals, the print
// buffer, the script text file and the queue of files that SendFile sends.
class MachineScripts
{
public:
    MachineScripts(Machine &machine, Scripting &scripting);
    ~MachineScripts();
    MachineScripts(const MachineScripts &) = delete;
    MachineScripts &operator=(const MachineScripts &) = delete;

    Machine &machine() { return machine_; }
    Scripting &scripting() { return scripting_; }
    ScriptEngine &engine() { return engine_; }
    ScriptGlobals &globals() { return globals_; }

    // ---- hosting (UI thread) ----
    // load_script(kind): every `compiled` flag off, the print buffer
    // emptied, the globals reset; then the kind's file loaded and its flag
    // set. A file that cannot be loaded gives the "Script Error" message.
    void load_script(int kind);
    // Runs the loaded script; a failure is reported (see above). False
    // when it did not run to its end.
    bool run_script();
    void halt_script() { engine_.halt(); }
    void reset_script_globals() { globals_.reset(); }
    // The file of a script kind, as the engine opens it.
    QString script_file(const QString &configured) const;

    // ---- the print buffer (any thread) ----
    void print(const QString &line);
    QStringList print_buffer() const;
    void clear_print();

    // ---- the script text file (any thread) ----
    // Close an open file first; false with the reason.
    bool create_file(const QString &path, QString *error);
    bool open_file(const QString &path, QString *error);
    // False with the reason when no file is open for writing or the write
    // failed.
    bool write_file(const QString &text, QString *error);
    void close_file();

    // ---- SendFile (any thread) ----
    // Sends `lines` through the single-line output path on a thread of
    // their own, after the files handed over before. `wait` keeps the
    // caller until they are sent (the UI thread handles its events
    // meanwhile); the line's event thread never waits (it must go on
    // reading the machine's XON and XOFF).
    void send_lines(QStringList lines, bool wait);
    // Files not yet sent are dropped and the one going out stops (Reset).
    void cancel_file_sends();
    // Stops the file sender (machine going away).
    void stop_file_sender();

    // A Send or Receive cannot begin its scripts (the machine is closing,
    // or its script runs on this thread below): said unless closing; false.
    bool refuse_start();
    // A line script failed or was stopped: report (unless halted) and
    // stop the machine's transfer.
    void line_script_failed(ScriptEngine::Outcome outcome, const QString &error, bool receiving);
    // The failure report: note "Script Error" and the kind-5 message.
    void report_error(const QString &error);

private:
    void file_sender_body();

    Machine &machine_;
    Scripting &scripting_;
    ScriptGlobals globals_;
    ScriptEngine engine_;

    mutable std::mutex print_mutex_;
    QStringList print_buffer_;

    std::mutex file_mutex_;
    QFile file_;

    std::mutex sender_mutex_;
    std::condition_variable sender_cv_;
    std::deque<QStringList> sender_jobs_; // guarded by sender_mutex_
    quint64 jobs_queued_ = 0;             // guarded by sender_mutex_
    quint64 jobs_done_ = 0;               // guarded by sender_mutex_
    bool sender_stop_ = false;            // guarded by sender_mutex_
    quint64 sender_generation_ = 0;       // guarded by sender_mutex_
    std::thread sender_thread_;
};

class Scripting : public std::enable_shared_from_this<Scripting>
{
public:
    Scripting(Engine &engine, ScriptingOptions options);
    ~Scripting();
    Scripting(const Scripting &) = delete;
    Scripting &operator=(const Scripting &) = delete;

    Engine &engine() { return engine_; }
    const ScriptingOptions &options() const { return options_; }

    // The machine's scripts (made at first use; any thread).
    std::shared_ptr<MachineScripts> scripts(Machine &machine);

    // ---- the engine's hooks ----
    bool send_button_scripts(Machine &machine);
    bool receive_button_scripts(Machine &machine);
    void input_line_script(Machine &machine, QString &line);
    void output_line_script(Machine &machine, QString &line);
    void reset_scripts(Machine &machine);
    void script_queue_next(Machine &machine);
    void machine_closing(Machine &machine);

    // Runs the script file at `path` in the machine's engine (the
    // utilities menu): globals reset, loaded without touching the compiled
    // flags, run. False with the reason when it cannot be loaded; a run
    // that fails is reported like any script's.
    bool run_utility_script(Machine &machine, const QString &path, QString *error);

    // ---- shared by all machines (any thread) ----
    // The multi-file send list: appended to, taken whole, freed.
    void add_multi_file(const QString &path);
    // The list, or nothing when there is none.
    std::optional<QStringList> multi_files() const;
    void set_multi_files(std::optional<QStringList> files);

    // The file list (UI thread).
    FileList &file_list(Machine &caller);

    SpreadsheetLink &spreadsheet();

    // A name a script gives for a file: without a folder it is in the
    // user-data folder.
    QString script_path(const QString &name) const;

private:
    // The next file of the multi-file send, once the file before has left
    // the line.
    void send_queued_file(Machine &machine, const QString &name,
                          std::chrono::steady_clock::time_point give_up);

    Engine &engine_;
    const ScriptingOptions options_;
    std::mutex machines_mutex_;
    std::unordered_map<const Machine *, std::shared_ptr<MachineScripts>> machines_;
    mutable std::mutex multi_mutex_;
    std::optional<QStringList> multi_files_;
    std::shared_ptr<FileList> file_list_; // UI thread
    std::mutex spreadsheet_mutex_;
    std::unique_ptr<SpreadsheetLink> spreadsheet_;
};

// Fills the engine's script hooks with a Scripting of `options` and returns
// it. The hooks keep it alive.
std::shared_ptr<Scripting> install_scripting(Engine &engine, ScriptingOptions options);

} // namespace dnc
