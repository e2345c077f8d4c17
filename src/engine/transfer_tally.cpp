/*
 * Keeps at most one open transfer per machine and counts outgoing bytes into out_ and incoming
 * bytes into input_; when the transfer ends it becomes a TransferRecord. Every state change
 * happens under mutex_. close_locked builds the record inside the lock, and hand_over passes it to
 * the transfer_recorded hook only after the lock is released, so the hook can call back into the
 * tally without blocking on the mutex. begin() and send_started() open transfers, while finish(),
 * end() and line_lost() close them. Without the hook, arm, begin, send_started and the byte
 * counters return at once.
 */
#include "engine/transfer_tally.h"

#include "comm/tape_code.h"
#include "engine/engine.h"
#include "engine/machine.h"

namespace dnc
{

// The hash is reset too, so the next transfer's digest covers only its own bytes.
void TransferTally::Count::clear()
{
    bytes = 0;
    lines = 0;
    returns = 0;
    first_byte = QDateTime();
    hash.reset();
}

void TransferTally::Count::add(const QByteArray &data, char line_feed, char carriage_return)
{
    // Empty chunks return early, so first_byte is stamped by the first real data.
    if (data.isEmpty())
        return;
    if (bytes == 0)
        first_byte = QDateTime::currentDateTime();
    bytes += data.size();
    // "G1X1\nG0\n" with line feed '\n' adds 8 bytes and 2 lines. Carriage returns are counted
    // apart; line_count() falls back to them only when no line feeds came.
    lines += data.count(line_feed);
    returns += data.count(carriage_return);
    hash.addData(data);
}

TransferTally::TransferTally(Machine &machine) : machine_(machine) {}

bool TransferTally::recording() const
{
    // The hook is read on every call, so setting or clearing it takes effect at once.
    return bool(machine_.engine().hooks().transfer_recorded);
}

void TransferTally::arm(const TransferOrigin &origin)
{
    if (!recording())
        return;
    std::lock_guard lock(mutex_);
    armed_ = origin;
}

TransferOrigin TransferTally::armed_origin() const
{
    // Called from begin_locked with mutex_ held. The armed origin wins; without one, the engine's
    // current origin counts.
    if (armed_)
        return *armed_;
    return machine_.engine().current_origin();
}

void TransferTally::begin_locked(TransferKind kind, const QString &file,
                                 TransferDirection direction, std::optional<TransferOrigin> origin,
                                 bool adopt_input, std::optional<TransferRecord> *replaced)
{
    // An open transfer is closed as cancelled first. The record goes out through replaced, so the
    // caller hands it over after unlocking.
    if (open_) {
        const bool request = origin && origin->kind == TransferOrigin::Request;
        *replaced = close_locked(TransferResult::Cancelled,
                                 request ? QStringLiteral("by a newer request")
                                         : QStringLiteral("by the transfer that followed"));
    }
    Open o;
    o.kind = kind;
    o.direction = direction;
    o.file = file;
    o.origin = origin ? *origin : armed_origin();
    o.asked = QDateTime::currentDateTime();
    const MachineSettingsRecord &r = machine_.record();
    o.machine = r.global_machinename;
    open_ = std::move(o);
    // The armed origin is used once: it is cleared whenever a transfer opens, even when an
    // explicit origin was given.
    armed_.reset();
    // Both codes are recomputed per transfer from the machine's tape code, so the line counts
    // match the bytes on the wire.
    line_feed_ = char(convert_byte_for_sending(r, '\n'));
    carriage_return_ = char(convert_byte_for_sending(r, '\r'));
    out_.clear();
    // With adopt_input, an incoming transfer keeps what input_ counted since input_boundary();
    // otherwise it starts at zero.
    if (direction == TransferDirection::In && !adopt_input)
        input_.clear();
}

void TransferTally::begin(TransferKind kind, const QString &file, TransferDirection direction,
                          std::optional<TransferOrigin> origin, bool adopt_input)
{
    if (!recording())
        return;
    std::optional<TransferRecord> replaced;
    {
        std::lock_guard lock(mutex_);
        begin_locked(kind, file, direction, std::move(origin), adopt_input, &replaced);
    }
    hand_over(std::move(replaced));
}

void TransferTally::send_started(const QString &file, bool direct)
{
    if (!recording())
        return;
    std::optional<TransferRecord> replaced;
    {
        std::lock_guard lock(mutex_);
        // An answer waits for the machine's start signal with its record
        // open; the send is that answer going out.
        if (open_ && open_->direction == TransferDirection::Out && !direct &&
            open_->kind != TransferKind::Send && open_->kind != TransferKind::Direct &&
            out_.bytes == 0)
            return;
        // An open answer that has already sent bytes does not carry on: it is closed as cancelled,
        // and a Send or Direct transfer opens.
        begin_locked(direct ? TransferKind::Direct : TransferKind::Send, file,
                     TransferDirection::Out, std::nullopt, false, &replaced);
    }
    hand_over(std::move(replaced));
}

bool TransferTally::open() const
{
    std::lock_guard lock(mutex_);
    return open_.has_value();
}

std::optional<TransferKind> TransferTally::open_kind() const
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return std::nullopt;
    return open_->kind;
}

void TransferTally::set_file(const QString &path)
{
    std::lock_guard lock(mutex_);
    if (open_)
        open_->file = path;
}

void TransferTally::program_saved(const QString &path)
{
    const auto &keep = machine_.engine().hooks().program_saved;
    if (!keep || !open())
        return;
    // The hook runs outside the lock; open_ is checked again afterwards because the transfer may
    // have closed in the meantime.
    const QString content = keep(machine_, path);
    std::lock_guard lock(mutex_);
    if (open_)
        open_->saved_content = content;
}

void TransferTally::expect_result(TransferResult result, const QString &detail)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return;
    open_->expected = result;
    open_->expected_detail = detail;
}

void TransferTally::cancelled_by(const TransferOrigin &origin)
{
    std::lock_guard lock(mutex_);
    if (open_)
        open_->canceller = origin;
}

void TransferTally::finish()
{
    std::optional<TransferRecord> record;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        // Without expect_result() this is Done with an empty detail.
        const TransferResult result = open_->expected.value_or(TransferResult::Done);
        record = close_locked(result, open_->expected_detail);
    }
    hand_over(std::move(record));
}

void TransferTally::end(TransferResult result, const QString &detail)
{
    std::optional<TransferRecord> record;
    {
        std::lock_guard lock(mutex_);
        // With nothing open, close_locked gives nullopt and nothing is handed over.
        record = close_locked(result, detail);
    }
    hand_over(std::move(record));
}

void TransferTally::line_lost()
{
    std::optional<TransferRecord> record;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        const MachineSettingsRecord &r = machine_.record();
        const Count &count = open_->direction == TransferDirection::Out ? out_ : input_;
        QString where;
        if (open_->kind == TransferKind::Binary || open_->kind == TransferKind::Mazatrol) {
            where = QStringLiteral("after %1 bytes").arg(count.bytes);
        } else if (open_->direction == TransferDirection::In) {
            where = QStringLiteral("after %1 lines").arg(count.line_count());
        } else if (open_->kind == TransferKind::Direct) {
            where = QStringLiteral("at line %1").arg(r.global_line_index.load());
        } else {
            where = QStringLiteral("at line %1 of %2")
                        .arg(r.global_line_index.load())
                        .arg(r.global_end_line.load());
        }
        record = close_locked(TransferResult::LineLost, where);
    }
    hand_over(std::move(record));
}

void TransferTally::input_boundary()
{
    std::lock_guard lock(mutex_);
    // An incoming transfer already open (a Mazatrol receive set up before
    // its receive) keeps what it counted.
    if (open_ && open_->direction == TransferDirection::In)
        return;
    // With no incoming transfer open, input_ starts over and the line codes are refreshed for the
    // new input.
    input_.clear();
    const MachineSettingsRecord &r = machine_.record();
    line_feed_ = char(convert_byte_for_sending(r, '\n'));
    carriage_return_ = char(convert_byte_for_sending(r, '\r'));
}

void TransferTally::bytes_in(const QByteArray &bytes)
{
    if (!recording())
        return;
    std::lock_guard lock(mutex_);
    // Incoming bytes are counted even with no transfer open, so a later begin() with adopt_input
    // can take them.
    input_.add(bytes, line_feed_, carriage_return_);
}

void TransferTally::bytes_out(const QByteArray &bytes)
{
    if (!recording())
        return;
    std::lock_guard lock(mutex_);
    // Outgoing bytes count only while an outgoing transfer is open; all others are dropped.
    if (open_ && open_->direction == TransferDirection::Out)
        out_.add(bytes, line_feed_, carriage_return_);
}

std::optional<TransferRecord> TransferTally::close_locked(TransferResult result, QString detail)
{
    if (!open_)
        return std::nullopt;
    // open_ is moved out and reset first, so the tally is closed and the record is built from the
    // local copy.
    Open o = std::move(*open_);
    open_.reset();
    Count &count = o.direction == TransferDirection::Out ? out_ : input_;
    TransferRecord record;
    record.end = QDateTime::currentDateTime();
    // The start is the first byte's time when any byte went; otherwise it is the time the transfer
    // was asked for.
    record.start = count.first_byte.isValid() ? count.first_byte : o.asked;
    record.machine_index = machine_.index();
    record.machine = o.machine;
    record.kind = o.kind;
    record.file = o.file;
    record.bytes = count.bytes;
    record.lines = o.kind == TransferKind::Binary ? 0 : count.line_count();
    record.sha256 = QString::fromLatin1(count.hash.result().toHex());
    record.result = result;
    if (result == TransferResult::Cancelled && detail.isEmpty() && o.canceller)
        detail = QStringLiteral("by ") + transfer_origin_text(*o.canceller);
    record.detail = detail;
    record.origin = o.origin;
    record.saved_content = o.saved_content;
    // The counter is cleared so the next transfer in that direction starts at zero; for an
    // incoming transfer this also empties input_.
    count.clear();
    return record;
}

void TransferTally::hand_over(std::optional<TransferRecord> record)
{
    if (!record)
        return;
    // The hook is read again here; if it was cleared after the record closed, the record is
    // dropped.
    if (const auto &take = machine_.engine().hooks().transfer_recorded)
        take(machine_, *record);
}

} // namespace dnc
