// The account of a machine's transfers as they happen: which transfer is
// open, who started it, and what went over the line for it (bytes, lines,
// SHA-256). The engine opens and ends transfers at fixed points; the end
// makes a TransferRecord for EngineHooks::transfer_recorded. Without that
// hook nothing is counted.
//
// Counting: an outgoing transfer counts the bytes written to the line from
// its start; an incoming one the bytes the receive took since it was set
// up (TransferTally::input_boundary()), so that a program that names its
// own file (the auto-save marker) is counted whole although it is known to
// be a save only at its end. What a control sends after a program's end is
// taken (and counted) only once the server is ready for it, so it never
// counts for the program before. Lines are the ends of block that went
// over the line.
//
// Threads: any. The frame actions arm and open transfers on the UI thread,
// the send worker and the line's event thread count bytes and end them.
#pragma once

#include "engine/transfer_record.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <mutex>
#include <optional>

namespace dnc
{

class Machine;

class TransferTally
{
public:
    explicit TransferTally(Machine &machine);

    // Someone takes the records (the hook is set).
    bool recording() const;

    // UI thread: who asked for what the machine does next (the frame's
    // Send and Receive); a transfer opened later without an origin of its
    // own counts as theirs.
    void arm(const TransferOrigin &origin);

    // A transfer starts. An open one ends first, as cancelled ("replaced").
    // Without `origin` the armed one counts. `adopt_input`: an incoming
    // transfer takes the bytes that arrived since the input boundary.
    void begin(TransferKind kind, const QString &file, TransferDirection direction,
               std::optional<TransferOrigin> origin = std::nullopt, bool adopt_input = false);
    // The editor's program (or a direct send file) starts to go out: the
    // answer to a request that is open (get, log, ...) carries on with it;
    // otherwise a send (or direct send) begins.
    void send_started(const QString &file, bool direct);
    bool open() const;
    std::optional<TransferKind> open_kind() const;

    void set_file(const QString &path);
    // The thread of the save: the open transfer's program was saved at
    // `path` (its content is kept for the program history now).
    void program_saved(const QString &path);
    // How the open transfer ends unless it is cut short: finish() reports
    // this instead of "done" (a get answered with the not-found reply).
    void expect_result(TransferResult result, const QString &detail = {});
    // Who stopped the open transfer: a cancel reports "cancelled by" them.
    void cancelled_by(const TransferOrigin &origin);

    // The open transfer ended as it should: done, or the expected result.
    void finish();
    // The open transfer ended with `result` (a cancel without detail names
    // whoever cancelled it, see cancelled_by()).
    void end(TransferResult result, const QString &detail = {});
    // The machine's line went away: the open transfer ends as "line lost",
    // where it was ("at line N of M" for a send).
    void line_lost();

    // A receive that waits for the machine was set up: what the machine
    // sends from now on is a new input.
    void input_boundary();

    // The bytes that went over the line (line's event thread, send worker):
    // written, or taken by the receive (or by a binary receive).
    void bytes_in(const QByteArray &bytes);
    void bytes_out(const QByteArray &bytes);

private:
    struct Count {
        qint64 bytes = 0;
        qint64 lines = 0;
        qint64 returns = 0; // a machine that ends its blocks with CR alone
        QDateTime first_byte;
        QCryptographicHash hash{QCryptographicHash::Sha256};
        void clear();
        void add(const QByteArray &bytes, char line_feed, char carriage_return);
        qint64 line_count() const { return lines > 0 ? lines : returns; }
    };
    struct Open {
        TransferKind kind = TransferKind::Send;
        TransferDirection direction = TransferDirection::Out;
        QString file;
        QString machine; // its name when the transfer began
        TransferOrigin origin;
        QDateTime asked;
        std::optional<TransferResult> expected;
        QString expected_detail;
        std::optional<TransferOrigin> canceller;
        QString saved_content;
    };

    // With mutex_ held: the record of the open transfer, which is closed.
    std::optional<TransferRecord> close_locked(TransferResult result, QString detail);
    void hand_over(std::optional<TransferRecord> record);
    TransferOrigin armed_origin() const;
    void begin_locked(TransferKind kind, const QString &file, TransferDirection direction,
                      std::optional<TransferOrigin> origin, bool adopt_input,
                      std::optional<TransferRecord> *replaced);

    Machine &machine_;
    mutable std::mutex mutex_;
    std::optional<Open> open_;
    std::optional<TransferOrigin> armed_;
    Count out_;   // the open outgoing transfer
    Count input_; // since the input boundary
    // The line feed and carriage return as the machine's tape code writes
    // them, taken when a transfer or input starts.
    char line_feed_ = '\n';
    char carriage_return_ = '\r';
};

} // namespace dnc
