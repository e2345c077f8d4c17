// The records thread: takes each transfer's record from the engine's
// threads at once and does the slow part on a thread of its own, so that a
// slow or full disk or a repository on a network share never holds a line:
//   - a saved program is committed to the program history (when on), and a
//     sent one is looked up there for the commit it was sent from;
//   - the row is written to the transfer journal;
//   - whoever listens (the machines' status on the message bus) gets it.
// Rows older than the kept days are removed at start and once a day.
//
// A journal that cannot be written is noted once ("problem"), never stops
// anything, and keeps the rows it could not write (up to kMaxHeldRows) to
// write them when it can again ("recovered" notes that, with what was lost).
//
// Threads: add() and the getters on any thread; the callbacks run on the
// records thread.
#pragma once

#include "engine/transfer_record.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dnc
{

class Journal;
class ProgramHistory;

struct RecordKeeperOptions {
    QString journal_path;
    // Rows that started longer ago go; 0 or less: every row is kept.
    int journal_days = 730;
    // Null: no program history.
    std::shared_ptr<ProgramHistory> history;
    // A problem for the operator, said once until it is over.
    std::function<void(const QString &)> problem;
    // A problem that is over.
    std::function<void(const QString &)> recovered;
    // Each row as it is recorded (the commit filled in), also when the
    // journal cannot be written.
    std::function<void(const TransferRecord &)> recorded;
    // How often rows that could not be written are tried again.
    std::chrono::milliseconds retry_interval{10000};
};

class RecordKeeper
{
public:
    // Rows waiting for the disk beyond this many are dropped (and counted).
    static constexpr std::size_t kMaxHeldRows = 100000;

    explicit RecordKeeper(RecordKeeperOptions options);
    // Writes what is queued (as far as the disk lets it) and ends the thread.
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper &) = delete;
    RecordKeeper &operator=(const RecordKeeper &) = delete;

    // Any thread, never waits for the disk.
    void add(TransferRecord record);
    // Waits until every row added so far has been handled (written, or
    // held because the journal cannot be written). False on the time-out.
    bool wait_idle(std::chrono::milliseconds timeout);
    const QString &journal_path() const { return options_.journal_path; }
    // Rows that could not be written and are held / were dropped.
    std::size_t held_rows() const;
    std::size_t dropped_rows() const;

private:
    void run();
    void prepare(TransferRecord &record);
    // With the rows handed over: writes the held and the new rows.
    void write(std::deque<TransferRecord> rows);
    void clean_up();

    RecordKeeperOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<TransferRecord> queue_; // guarded by mutex_
    bool busy_ = false;                // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    std::size_t held_count_ = 0;       // guarded by mutex_
    std::size_t dropped_ = 0;          // guarded by mutex_

    // Records thread only.
    std::unique_ptr<Journal> journal_;
    std::deque<TransferRecord> held_;
    bool failing_ = false;
    std::size_t dropped_reported_ = 0;
    std::chrono::steady_clock::time_point next_clean_up_{};
    std::thread thread_;
};

} // namespace dnc
