// Receiving and auto-serve for every machine of an Engine: the frame's
// Receive action, the finish of a receive on the UI thread, automatic
// saving with numbered backups and the saved-files log, the requests a
// machine sends with auto-serve on, and saving the editor under a chosen
// name.
//
// install_receiving() fills the engine's hooks (received, receive_action,
// direct_receive, close_direct_receive, apply_request_state, finish_timer,
// idle_timer); from then on every machine receives. The front-end keeps the
// returned object for the operations it starts itself (Save, loading a file
// while auto-serve is on).
//
// The auto-serve cycle of one machine:
//   waiting ("Waiting for Server Command", receiving)
//     -> a program arrives and ends -> the request check of its first lines:
//   get "(G*NAME)" / log "(L*)"  the file (or the not-found reply) is loaded
//                                and sent at the machine's DC1 (CTS), then
//                                back to waiting;
//   save "(S*NAME)"              the next program is saved as NAME, logged,
//                                back to waiting;
//   auto-save marker             the program itself is saved under the name
//                                it carries, logged, back to waiting;
//   reset "(X*)"                 back to waiting (also in the middle of any
//                                program, as soon as its line arrives);
//   nothing                      back to waiting.
// A receive that holds no program (only "%", blanks and end codes) changes
// nothing: the machine waits on for what it waited for. A program awaited
// for saving that carries a request of its own is kept in a recovery file,
// and the request is served.
//
// Threads: UI thread, except received() (the line's event thread).
#pragma once

#include "engine/auto_save.h"
#include "engine/receive_engine.h"
#include "engine/request_programs.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace dnc
{

class Engine;
class Machine;

class Receiving : public std::enable_shared_from_this<Receiving>
{
public:
    Receiving(Engine &engine, ReceivingOptions options);
    Receiving(const Receiving &) = delete;
    Receiving &operator=(const Receiving &) = delete;

    const QString &user_data_folder() const { return options_.user_data_folder; }
    // The front-end's file-list folder, else the user-data folder.
    QString file_list_folder() const;
    // "log.nc" in the user-data folder.
    QString saved_files_log_path() const;

    // The machine's receive side (any thread).
    ReceiveEngine &receiver(Machine &machine);

    // ---- the engine's hooks ----
    // Line's event thread: a chunk of bytes from the machine.
    void received(Machine &machine, const QByteArray &bytes);
    // The frame's Receive: clears the editor (after offering unsaved text
    // for saving), opens the port when it is closed, and receives; with
    // auto-serve the note is "Waiting for Server Command" (or "Waiting to
    // Receive File NAME" while a save request is pending). A Mazatrol
    // machine first opens its receive file
    // (EngineHooks::mazatrol_prepare_receive); without one nothing starts.
    void receive_start(Machine &machine);
    // The 1 ms finish timer (an end rule fired) and the idle timer.
    void finish_timer_fired(Machine &machine);
    void idle_timer_fired(Machine &machine);
    // Auto-serve acts on record.receive_or_send: 0 waiting, 101 send
    // global_filename at the machine's start signal, 102 receive the file
    // named by a save request, 103 stop and wait. Nothing without
    // auto-serve.
    void apply_request_state(Machine &machine);

    // ---- operations ----
    // The end of a received program: reports it, saves it where asked, and
    // with auto-serve acts on the request it carries.
    void finished_receiving_action(Machine &machine);
    // The request in the first lines of the editor (auto-serve; 104 when a
    // script asked for an auto-save). Sets global_filename for 101 and 102;
    // *saved_files_log (when given) tells a log request from a get request;
    // *request_line (when given) gets the line that holds the request;
    // *compare (when given) tells a compare request from a save request.
    int request_check(Machine &machine, bool *saved_files_log = nullptr,
                      QString *request_line = nullptr, bool *compare = nullptr);
    // Loads the requested file into the editor, or the not-found reply
    // (also written to "notfound.nc"); false for the reply. A file outside
    // the allowed folders, and any of the server's own files (DNC.ini,
    // notfound.nc, the recovered programs, ...), is answered as missing;
    // the log request (`saved_files_log`) reads the saved-files log
    // wherever the allowed folders are.
    bool serve_file(Machine &machine, const QString &path, bool saved_files_log = false);
    // Answers the get request in `request` (the first lines of the request
    // program): one file as serve_file() does, several files and several
    // get markers as one tape, wildcard names that match nothing (or too
    // much) with the not-found reply, a list request with the program
    // list; the log request (`saved_files_log`) as serve_file() does. False
    // for a reply.
    bool serve_request(Machine &machine, const QStringList &request, bool saved_files_log);
    // Whether a file may go to a machine: inside the allowed folders and
    // not one of the server's own files.
    SendCheck send_check() const;
    // Who a save is for: the operator may save anywhere; a save that a
    // machine's request or the web remote asked for never replaces one of
    // the server's own files (DNC.ini, log.nc, the scripts, ...).
    enum class SaveFor { Operator, Request };

    // Saves the editor's program under `name` (a name without folder goes
    // to DefaultSaveDirectory, else the user-data folder) with a numbered
    // copy in the backup folder. Notes "File Saved"; a save that fails
    // notes "File Not Saved: " with the path and why (the missing folder,
    // the system's reason such as "No space left on device"), and a copy
    // that fails is reported without undoing the save. *saved_path (when
    // given) receives the full path, *problem (when given) why it failed.
    bool auto_save_file(Machine &machine, const QString &name, QString *saved_path = nullptr,
                        SaveFor save_for = SaveFor::Operator, QString *problem = nullptr);
    // Adds the saved file at `path` to "log.nc".
    void add_to_saved_files_log(Machine &machine, const QString &path);
    // Adds an entry of its own (a compare) to "log.nc".
    void add_saved_files_log_entry(Machine &machine, const QString &entry);

    // Where a program that a request or the web remote asked to save ends
    // up.
    enum class Kept {
        Saved,     // under its name, and logged
        Recovered, // the save failed; it is in a recovery file
        InEditor,  // even the recovery file failed: only the editor has it
    };
    // Saves the editor's program under `name` for a machine's request or
    // the web remote, logs it, and when that fails keeps it in a recovery
    // file (recovered/<name>-<date>-<time>.nc in the user-data folder) and
    // notes where. *saved_path and *problem (when given) receive the full
    // path and why the save failed.
    Kept save_received_program(Machine &machine, const QString &name, QString *saved_path = nullptr,
                               QString *problem = nullptr);
    // Writes `lines` to a recovery file for a program meant to be `name`
    // and notes "Program Kept in <path>"; when that fails too, notes that
    // the editor keeps it. A name no file can have (see save_name_problem)
    // gives the machine's name to the recovery file, and the note names the
    // one the program was sent for. The path, or empty.
    QString keep_program(Machine &machine, const QString &name, const QStringList &lines);
    // A receive cut off in the middle (the line was lost, the server
    // stops): what arrived so far goes to a recovery file. Nothing happens
    // when no program is coming in, or when nothing but end codes, "%" and
    // blanks came; an answer going out is never taken for one.
    void keep_unfinished_program(Machine &machine);
    // The server's own files, which requests never overwrite.
    ServerFiles server_files() const;

    // The frame's Save with the name the operator chose in the save dialog
    // (empty: the dialog was cancelled). An empty editor is not saved. A
    // name without extension gets DefaultExtension (unless that is ".*").
    // True when the file was saved.
    bool save_editor_as(Machine &machine, const QString &chosen_name);
    // Where the save dialog starts: the folder of the file in the editor,
    // else DefaultSaveDirectory, else the file list's folder.
    QString save_dialog_folder(Machine &machine) const;

    // A file picked in the file list (or dropped) while auto-serve is on:
    // Clear, load it, and send it at the machine's start signal.
    bool load_file_for_auto_serve(Machine &machine, const QString &path);

    // "Receive Text": received lines go straight into the file at `path`
    // instead of the editor; the finish closes it. False (with a message)
    // when the file cannot be created.
    bool start_direct_receive(Machine &machine, const QString &path);

private:
    void finished_receiving(Machine &machine);
    // The auto-save marker in the first lines of a program that was not
    // received line by line (a newer request): the name it gives, and with
    // auto-serve the program is saved under it.
    void look_for_auto_save(Machine &machine, const QStringList &lines);
    // Auto-serve, for a program to be saved under global_filename (0,
    // 104): saved and logged, or kept in a recovery file; true when the
    // machine goes back to waiting. Only when even the recovery file fails
    // does the program stay in the editor, held there (false).
    bool save_requested_program(Machine &machine);
    // SaveReply: the confirmation of the save at `path` (empty `problem`),
    // or of its failure, into the editor, to go out at the machine's start
    // signal (receive_or_send 101).
    void arm_save_reply(Machine &machine, const QString &path, const QString &problem);
    // The program a compare request waited for (in the editor, or in the
    // spool file of a big one) compared with the file at `path`: the note,
    // the saved-files log's entry and the reply program into the editor, to
    // go out at the machine's start signal (receive_or_send 101). A file
    // that is missing, or that the machine may not have, gets the
    // not-found reply.
    void compare_received_program(Machine &machine, const QString &path);
    // The not-found reply into the editor, and into "notfound.nc".
    void serve_not_found_reply(Machine &machine, const QStringList &reply);
    // A tape or reply program built for a request into the editor, to be
    // sent at the machine's start signal.
    void serve_reply(Machine &machine, const QStringList &program);
    // The answer to a restart request for `path` at `block`: the file from
    // the block on with its restart header, or a not-found reply.
    bool serve_restart(Machine &machine, const QString &path, const QString &block);
    // The first lines of the editor, where a request is looked for.
    QStringList editor_request_lines(Machine &machine) const;
    // The program awaited for saving as `awaited` carried the request on
    // `request` (or was cut by the reset marker there): notes "Request
    // <request> Replaces <name>" and keeps the program in a recovery file
    // when it holds more than requests.
    void awaited_program_replaced(Machine &machine, const QString &awaited,
                                  const QString &request);
    // The editor holds a program (see holds_program()).
    bool editor_holds_program(Machine &machine);
    // A receive that holds no program: "Empty Program Ignored", and the
    // machine goes on waiting for what it waited for.
    void keep_waiting(Machine &machine);

    Engine &engine_;
    const ReceivingOptions options_;
    std::mutex receivers_mutex_;
    std::unordered_map<const Machine *, std::shared_ptr<ReceiveEngine>> receivers_;
};

// Fills the engine's receive hooks with a Receiving of `options` and
// returns it. The hooks keep it alive.
std::shared_ptr<Receiving> install_receiving(Engine &engine, ReceivingOptions options);

} // namespace dnc
