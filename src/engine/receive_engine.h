// Receiving on one machine: the receive handler that turns the bytes from
// the machine's line into program lines, the line handler that puts them
// into the editor (or a direct file), and the end-of-program rules.
//
// What a byte does (after the tape code's receive conversion, which drops
// CR and the strip characters):
//   NUL, ESC          dropped
//   LF                ends a line: the end string (EndOnString), the "$NAME%"
//                     file name on the first line, the reset marker (auto-
//                     serve), the line handler, the auto-save marker within
//                     the first ten lines
//   ETX, EOT          end the program with EndChar34, otherwise dropped
//   DC1 / DC3         the machine's XON / XOFF (never stored)
//   DC2               note "Receiving Data"
//   DC4               ends the program with EndChar20 (never stored)
//   "%"               stored; the second one ends the program with
//                     EndSecondPercent
// An end code (DC4, ETX, EOT) that follows a program ended by its second
// "%", with nothing stored in between, is that tape's own end: it ends no
// further (empty) program, also when the next receive has started.
// A Mazatrol machine (file types 2 and 3) keeps only DC1, DC2 and DC3 here
// and hands everything else but DC4 to its block exchange
// (EngineHooks::mazatrol_received), which frames the control's messages.
// Lines that start with "///" never reach the editor; with StripBlankLines
// lines are trimmed and empty ones dropped. The end of a program passes a
// line still in the buffer to the line handler and, while a receive runs
// (receiving_flag), starts the machine's 1 ms finish timer so that the
// finish runs on the UI thread. With AfterReceiveTimer the idle timer ends
// the program when no line came for AutoReceiveSeconds.
//
// Nothing that arrives between two programs is lost: while the machine's
// next state is being set up (the finish of a program with auto-serve, the
// end of a send, a receive start) the input is held. Bytes that arrive
// meanwhile wait in order and are handled, on the UI thread, once the
// machine is ready: a control that sends its next request right after the
// end of the last answer, or the moment its port opens, is answered; its
// start signal (DC1) that comes before the answer is ready starts the
// answer once it is.
//
// While the answer to a request waits for the machine's start signal, the
// lines that arrive are kept aside; when they end as a program with a
// request in it, that newer request replaces the waiting answer (the
// finish serves it instead).
//
// A received line is at most kMaxLineLength characters: a line that grows
// beyond it is ended there (noted), so a line without line ends cannot take
// the server's memory.
//
// A program received for saving (a served machine's save request, or one
// that named itself) that grows beyond kSpoolThreshold characters goes
// straight to the disk: what arrived so far and every further line go into
// a spool file in the user-data folder, and the editor keeps only the
// program's first lines (those a request is looked for in). The finish
// saves, or keeps, the spool file instead of the editor's lines, so a
// program of any size takes little memory.
//
// Threads: received() runs on the line's event thread; the rest on the UI
// thread. The lines of one chunk go to the editor together
// (Workspace::memo_add_lines) before anything that depends on them (the
// finish, a send started by DC1, a reset) and at the end of the chunk; the
// idle timer is restarted once per chunk. No lock is held while the editor,
// a script or the UI thread is called; bytes are handled by one thread at a
// time (the event thread, or the UI thread for bytes that waited).
#pragma once

#include "config/lock_down.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace dnc
{

class Machine;
struct MachineSettingsRecord;

// Folders that receiving and the requests use; set once at installation.
struct ReceivingOptions {
    // The user-data folder ("log.nc", "notfound.nc", the last resort for a
    // file name without folder).
    QString user_data_folder;
    // The folder the front-end's file list shows, the fallback for an empty
    // default folder; called from any thread. Without it (or when it gives
    // an empty text) the user-data folder is used.
    std::function<QString()> file_list_folder;
    // The folders a machine's get, save and auto-save requests may reach
    // (every folder when not restricted). The saved-files log, the server's
    // own file, is always served.
    AllowedFolders allowed_folders;
};

// The longest line a machine can send; a longer one is cut into lines of
// this length.
inline constexpr qsizetype kMaxLineLength = 1024 * 1024;

// A program received for saving that grows beyond this many characters is
// received straight to the disk.
inline constexpr qint64 kSpoolThreshold = 1024 * 1024;

class ReceiveEngine
{
public:
    ReceiveEngine(Machine &machine, const ReceivingOptions &options);
    // A spool file nobody took is removed.
    ~ReceiveEngine();
    ReceiveEngine(const ReceiveEngine &) = delete;
    ReceiveEngine &operator=(const ReceiveEngine &) = delete;

    // ---- line's event thread ----
    // One chunk of bytes from the machine.
    void received(const QByteArray &bytes);

    // ---- holding the input ----
    // Any thread: the bytes that arrive from now on wait, in order, instead
    // of being handled.
    void hold_input();
    // Send worker: the same, while the last bytes of an answer go out. An
    // XON or XOFF that comes before any other byte still acts at once: it
    // is for those bytes.
    void hold_input_at_answer_end();
    // UI thread: the machine is ready for what follows; the bytes that
    // waited are handled from the UI thread's event loop, then the line's
    // event thread handles bytes itself again.
    void release_input();

    // ---- UI thread ----
    // A receive starts: the line buffer is emptied, a held program is let
    // go (see hold()) and lines kept aside while an answer waited are
    // dropped.
    void start();
    // The program that ended while an answer waited for its start signal
    // and that holds a request; empty when there is none. Taken once.
    QStringList take_newer_request();
    // A line left in the buffer without its line end goes to the line
    // handler. False when the buffer was empty.
    bool finish_line_buffer();
    // What the line buffer holds now (a line still without its line end).
    QString line_buffer();
    // The line handler for one line, adding straight to the editor.
    void line_received(const QString &line);

    // After a received program could not be saved with auto-serve on: the
    // program stays in the editor and the machine's further lines are not
    // added to it, until the next receive starts (Receive, Clear, or the
    // machine's reset marker).
    void hold();
    bool held() const { return held_; }

    // Any thread: a line of the machine's program has gone into the editor
    // (or the direct file) since the receive started or the last program
    // was taken. While an answer goes out the editor holds the answer, not
    // the machine's text.
    bool program_arrived() const { return program_arrived_; }
    // The finish has taken the program from the editor.
    void program_taken();

    // The spool file that holds the whole program received so far, closed
    // for reading (empty when the program is in the editor). *problem (when
    // given) gets why it is incomplete (a write failed), else empty.
    QString spool_path(QString *problem = nullptr);
    // The spool file's content now belongs elsewhere (it was moved): it is
    // no longer removed.
    void spool_taken();
    // Removes the spool file (the program was saved, or is not wanted).
    void discard_spool();
    bool spooling() const { return spooling_; }

    // A program awaited for saving (a save request's, or one that named
    // itself) that the machine's reset marker cut short: the name it was
    // meant for and the marker's line. Taken once, by the reset.
    struct Replaced {
        QString awaited;
        QString request;
    };
    std::optional<Replaced> take_replaced();

    // Direct receive: received lines are written to this file instead of
    // the editor while record.direct_file is set. Opening replaces a file
    // still open; closing reports a write that failed.
    bool open_direct_file(const QString &path, QString *error);
    void close_direct_file();
    bool direct_file_open() const;

    // A note that could not be seen when it was made (a failed save),
    // shown again when the next receive starts.
    QString pending_note;
    // UI thread: the file that the program awaited now is compared with (a
    // compare request), instead of being saved; empty for a save.
    QString compare_file;
    // UI thread: a finish is running; a receive that it starts leaves the
    // input held until the finish is done.
    bool finishing = false;

private:
    enum class IdleTimer { Unchanged, Restart, Stop };

    // What one chunk collects for the editor and the idle timer.
    struct Chunk {
        QStringList lines;
        IdleTimer idle = IdleTimer::Unchanged;
        bool stop = false; // the rest of the chunk is not handled
        // An end of program took the line before its LF arrived; that LF
        // ends no further line.
        bool line_taken = false;
    };

    // Handles a chunk; returns the bytes left when the input was held in
    // the middle of it (they wait for release_input()).
    QByteArray handle_chunk(const QByteArray &bytes);
    void drain_waiting_input();
    bool answer_waits_for_start() const;
    void byte_received(int c, QString &line, Chunk &chunk);
    // Appends a character, ending the line first when it is full.
    void append_to_line(QString &line, QChar c, Chunk &chunk);
    void line_end(QString &line, Chunk &chunk);
    void end_action(QString &line, Chunk &chunk, bool at_line_end);
    void reset_marker_seen(const QString &line, Chunk &chunk);
    // The answer waits for its start signal: a line that arrives is kept
    // aside; an end of program among them with a request is a newer
    // request.
    void set_aside(const QString &line);
    void newer_request_seen(Chunk &chunk);
    void auto_save_marker(const QString &line);
    // The line handler; `chunk` null: straight to the editor.
    void handle_line(QString line, Chunk *chunk);
    void write_direct(const QString &line);
    // Starts the spool file with the editor's lines (after the chunk's).
    void start_spool(Chunk &chunk);
    void write_spool(const QString &line);
    void flush(Chunk &chunk);
    void finish_chunk(Chunk &chunk);
    QString file_list_folder() const;

    Machine &machine_;
    MachineSettingsRecord &record_;
    const ReceivingOptions &options_;

    // The line buffer (record.global_string1) is taken by the chunk being
    // handled and put back at its end; the UI thread takes it at a finish.
    std::mutex buffer_mutex_;
    // Chunk::line_taken between chunks (the UI thread's finish takes a
    // line too).
    std::atomic<bool> line_taken_without_end_{false};

    std::atomic<bool> held_{false};
    std::atomic<bool> program_arrived_{false};
    // The last program ended on its second "%" and nothing was stored since
    // (line's event thread; kept across a receive start).
    bool ended_on_percent_ = false;

    // The input held while the machine's next state is set up: bytes wait
    // in `waiting_` while holding_ is set, and until the UI thread has
    // handled the ones before them (draining_). handling_: the event thread
    // is handling a chunk itself.
    std::mutex input_mutex_;
    std::atomic<bool> holding_{false};
    bool answer_ending_ = false; // see hold_input_at_answer_end()
    QByteArray waiting_;
    bool handling_ = false;
    bool draining_ = false;
    bool drain_posted_ = false;

    // Lines that arrived while an answer waited for its start signal, and
    // a program among them that holds a request (line's event thread, taken
    // by the UI thread's finish).
    QStringList aside_lines_;
    std::mutex newer_mutex_;
    QStringList newer_request_;
    std::optional<Replaced> replaced_; // guarded by newer_mutex_

    // The spool file of a big program received for saving; program_chars_
    // counts the characters received so far (the thread handling bytes; a
    // new receive on the UI thread sets it back to 0).
    std::atomic<qint64> program_chars_{0};
    std::atomic<bool> spooling_{false};
    std::mutex spool_mutex_;
    QFile spool_;
    QString spool_error_;

    mutable std::mutex direct_mutex_;
    QFile direct_file_;
    QString direct_error_;
    qint64 direct_chars_ = 0;
    qint64 direct_reported_ = 0;
};

} // namespace dnc
