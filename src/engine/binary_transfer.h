// Binary transfer: a file's bytes sent to or received from a machine's line
// exactly as they are, without lines, stripping, scripts or tape code, for
// machines of file type Binary and for the "Send Binary" and "Receive
// Binary" commands of any machine.
//
// While a binary transfer runs, the line has 8 data bits, no parity, 1 stop
// bit and no flow control of any kind (no XON/XOFF in the driver, no
// RTS/CTS), whatever the machine's handshake says, so that every one of the
// 256 byte values travels and none is taken for a control character. When
// the transfer ends the line gets the machine's normal settings back; the
// machine's settings record is never changed.
//
// A send runs on its own worker thread and a receive on the line's event
// thread, so the window and the other machines stay responsive; one binary
// transfer runs per machine at a time, any number of machines at once.
//
// Notes (with the machine's "Binary-" prefix on a Binary machine):
//   send     "Sending File", "Sent N Bytes" each time more than 500 bytes
//            went out since the last report, "Finished Sending N Bytes";
//            "Send Cancelled" after a Stop
//   receive  "Receiving Binary File", "Waiting For Data", "Receiving Data"
//            at the first byte, "Received N Bytes" as for a send, and
//            "Finished Receiving N Bytes" once the line has been silent for
//            the idle time (AutoReceiveSeconds, at least 2 s) or at a Stop;
//            what arrived is kept, also when the line is lost
//
// Threads: UI thread, except received() (the line's event thread).
#pragma once

#include "engine/send_worker.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

namespace dnc
{

class Machine;

class BinaryTransfer
{
public:
    // A report each time more than this many bytes moved since the last.
    static constexpr qint64 kReportStep = 500;
    // The shortest idle time that ends a receive.
    static constexpr int kMinimumIdleMs = 2000;

    explicit BinaryTransfer(Machine &machine);
    // Ends a transfer still running (see shut_down()).
    ~BinaryTransfer();
    BinaryTransfer(const BinaryTransfer &) = delete;
    BinaryTransfer &operator=(const BinaryTransfer &) = delete;

    // ---- UI thread ----
    // Sends the file at `path`. False when nothing started: a binary
    // transfer or a send already runs on the machine, the file is missing
    // ("File Not Found") or cannot be opened ("Cannot Open File"), or the
    // line cannot be opened.
    bool send(const QString &path);
    // Receives into the file at `path` (created, or emptied). False when
    // nothing started: a binary transfer or a send already runs, the file
    // cannot be created ("Cannot Create File"), or the line cannot be
    // opened.
    bool receive(const QString &path);
    // Stop: a receive ends at once, a send after the bytes being written.
    void stop();
    // The line went away during a receive: it ends, keeping what arrived,
    // and says so.
    void line_lost();
    // The machine goes away: a send's worker ends and the file is closed,
    // with nothing reported.
    void shut_down();
    bool sending() const { return sending_; }
    bool receiving() const;
    // The idle time that ends a receive for AutoReceiveSeconds `seconds`.
    static int idle_interval_ms(int seconds);

    // ---- line's event thread ----
    // Bytes from the machine while record.is_doing_binary is set.
    void received(const QByteArray &bytes);

private:
    struct SendRun;

    void send_body(const std::shared_ptr<SendRun> &run, const std::atomic<bool> &stop);
    void end_send(bool completed, qint64 count);
    void idle_timer_fired();
    // `lost`: the line went away; otherwise the idle time or a Stop ended it.
    void end_receive(bool lost = false);
    // Both ends: the line back to the machine's own settings, the buttons
    // and the remote's transfer flag.
    void restore_line();
    void report(const QString &verb, qint64 count);

    Machine &machine_;
    SendWorker worker_;
    QTimer idle_timer_;
    std::atomic<bool> sending_{false};
    std::shared_ptr<SendRun> send_run_; // UI thread

    // The receive: the file and its count, shared by the line's event thread
    // and the UI thread's end.
    mutable std::mutex receive_mutex_;
    bool receiving_ = false;
    QFile receive_file_;
    QString receive_error_;
    qint64 received_ = 0;
    qint64 received_reported_ = 0;
    std::atomic<qint64> last_data_ms_{0}; // steady clock
    std::atomic<bool> idle_timer_armed_{false};
    int idle_ms_ = kMinimumIdleMs; // UI thread
};

// "Send Binary", and Send on a machine of file type Binary: sends the file
// selected in the file list (exactly one file; otherwise the stop action
// and "No File Selected"), or, for a web remote command, the machine's
// global_filename.
void send_binary(Machine &machine);

// "Receive Binary", and Receive on a machine of file type Binary: receives
// into the file the operator names in a save dialog (starting in
// DefaultSaveDirectory), or, for a web remote command, into the machine's
// global_filename.
void receive_binary(Machine &machine);

} // namespace dnc
