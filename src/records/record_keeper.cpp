/*
 * Runs the records thread. add() queues rows under mutex_ and wakes run(), which swaps the whole
 * queue out and lets prepare() fill each row's commit from the program history. run() then hands
 * each row to the recorded callback and passes the batch to write(). write() appends the new rows
 * to held_ and clears held_ only after a successful journal append, so rows outlive a failing
 * disk. wait_idle() watches queue_ and busy_, which run() resets after every pass; clean_up() runs
 * at start and then whenever next_clean_up_ has passed, checked after each pass.
 */
#include "records/record_keeper.h"

#include "records/journal.h"
#include "records/program_history.h"

namespace dnc
{

namespace
{

// This is only checked after a pass of run(), so with no new rows and nothing held, clean-up can
// come later than this.
constexpr auto kCleanUpInterval = std::chrono::hours(24);

QString commit_message(const TransferRecord &record)
{
    return QStringLiteral("%1 from %2 at %3 (%4 lines)")
        .arg(transfer_kind_name(record.kind), record.machine,
             record.end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(record.lines);
}

bool is_sent_file(TransferKind kind)
{
    // These kinds get the commit their file already has; only a finished Save makes a new commit.
    return kind == TransferKind::Send || kind == TransferKind::Get || kind == TransferKind::Direct;
}

} // namespace

RecordKeeper::RecordKeeper(RecordKeeperOptions options) : options_(std::move(options))
{
    journal_ = std::make_unique<Journal>(options_.journal_path);
    // The thread starts last, once journal_ exists, because run() uses it at once through
    // clean_up().
    thread_ = std::thread([this] { run(); });
}

RecordKeeper::~RecordKeeper()
{
    {
        std::lock_guard lock(mutex_);
        // This is set under the lock so that run()'s wait predicate cannot miss it between
        // checking and sleeping.
        stopping_ = true;
    }
    wake_.notify_all();
    // run() still handles the rows it swapped out together with stopping_, so rows queued before
    // this point are written before the join returns.
    thread_.join();
}

void RecordKeeper::add(TransferRecord record)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(record));
    }
    wake_.notify_all();
}

bool RecordKeeper::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // busy_ covers rows already swapped out of queue_, so an empty queue alone does not mean they
    // are handled.
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

std::size_t RecordKeeper::held_rows() const
{
    std::lock_guard lock(mutex_);
    return held_count_;
}

std::size_t RecordKeeper::dropped_rows() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void RecordKeeper::run()
{
    clean_up();
    for (;;) {
        std::deque<TransferRecord> rows;
        bool stop = false;
        {
            std::unique_lock lock(mutex_);
            // Rows held for the disk are tried again now and then, and when
            // new rows come.
            const auto until = held_.empty()
                                   ? std::chrono::steady_clock::time_point::max()
                                   : std::chrono::steady_clock::now() + options_.retry_interval;
            // With rows held, the wait ends after retry_interval even without new rows, and
            // write() retries with an empty batch; otherwise it sleeps until a row or the stop
            // comes.
            wake_.wait_until(lock, until, [this] { return stopping_ || !queue_.empty(); });
            // The whole queue is taken in one swap, so add() waits only for this moment and never
            // for the disk work.
            rows.swap(queue_);
            busy_ = true;
            stop = stopping_;
        }
        for (TransferRecord &record : rows) {
            prepare(record);
            // Listeners get the row whether or not the disk takes it.
            if (options_.recorded)
                options_.recorded(record);
        }
        write(std::move(rows));
        if (std::chrono::steady_clock::now() >= next_clean_up_)
            clean_up();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            // held_ belongs to this thread alone; its size is copied under the lock for
            // held_rows().
            held_count_ = held_.size();
        }
        idle_.notify_all();
        if (stop)
            return;
    }
}

void RecordKeeper::prepare(TransferRecord &record)
{
    ProgramHistory *history = options_.history.get();
    if (!history || record.file.isEmpty())
        return;
    QString error;
    // An empty commit id means committing failed; the row is still recorded, just without a
    // commit.
    if (record.kind == TransferKind::Save && record.result == TransferResult::Done) {
        record.commit = history->commit_file(record.file, record.machine, commit_message(record),
                                             &error, record.saved_content);
        if (record.commit.isEmpty() && options_.problem)
            options_.problem(QStringLiteral("Program history: %1 saved but not committed: %2")
                                 .arg(record.file, error));
    } else if (is_sent_file(record.kind)) {
        // A failed lookup leaves the commit empty and is not reported.
        record.commit = history->commit_of(record.file, &error);
    }
}

void RecordKeeper::write(std::deque<TransferRecord> rows)
{
    for (TransferRecord &row : rows)
        held_.push_back(std::move(row));
    // Beyond the limit the oldest rows go: memory stays bounded however
    // long the disk stays full.
    std::size_t dropped_now = 0;
    // For example, with 100000 rows held and 5 new ones, the 5 oldest go and dropped_ rises by 5.
    while (held_.size() > kMaxHeldRows) {
        held_.pop_front();
        ++dropped_now;
    }
    if (dropped_now) {
        std::lock_guard lock(mutex_);
        dropped_ += dropped_now;
    }
    if (held_.empty())
        return;

    QString error;
    bool written = journal_->is_open() || journal_->open(&error);
    // Each try appends every held row, oldest first, ahead of the new ones.
    std::vector<TransferRecord> batch(held_.begin(), held_.end());
    if (written)
        written = journal_->append(batch, &error);
    if (!written) {
        // A journal that failed is opened again for the next try (the
        // folder may be back, the file replaced).
        journal_->close();
        // Because of failing_, the problem is reported once per outage rather than at every retry.
        if (!failing_ && options_.problem)
            options_.problem(QStringLiteral("Journal cannot be written: %1: %2 (transfers go "
                                            "on; their rows are kept until it can)")
                                 .arg(options_.journal_path, error));
        failing_ = true;
        return;
    }
    if (failing_) {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            dropped = dropped_;
        }
        QString text = QStringLiteral("Journal written again: %1").arg(options_.journal_path);
        // dropped_reported_ keeps each recovery to the losses since the last report: dropped_ at
        // 12 after an earlier report of 5 reports 7.
        if (dropped > dropped_reported_)
            text += QStringLiteral(" (%1 rows were lost while it could not be written)")
                        .arg(dropped - dropped_reported_);
        dropped_reported_ = dropped;
        failing_ = false;
        if (options_.recovered)
            options_.recovered(text);
    }
    held_.clear();
}

void RecordKeeper::clean_up()
{
    // The next run is scheduled first, so a switched-off or failing clean-up still waits a day.
    next_clean_up_ = std::chrono::steady_clock::now() + kCleanUpInterval;
    if (options_.journal_days <= 0)
        return;
    QString error;
    if (!journal_->is_open() && !journal_->open(&error))
        return;
    // The cutoff is journal_days back from the current local time; an error here is not reported.
    journal_->remove_started_before(QDateTime::currentDateTime().addDays(-options_.journal_days),
                                    &error);
}

} // namespace dnc
