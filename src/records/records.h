// The server's records of its machines' work, installed into the engine:
// every transfer and request goes to the transfer journal, and with
// program history on every saved program is committed to git. Both
// front-ends get them through ServerCore; the web remote and the window
// read them.
//
// Threads: created and installed on the UI thread; the engine's hook runs
// on the transfer's thread and only queues; listeners run on the records
// thread.
#pragma once

#include "engine/transfer_record.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dnc
{

class AllowedFolders;
class Engine;
class ProgramHistory;
class RecentTransfers;
class RecordKeeper;

struct RecordsOptions {
    QString user_data_folder; // journal.db goes here
    int journal_days = 730;
    bool program_history = false;
    // A problem for the operator (said once until it is over), and its end.
    std::function<void(const QString &)> problem;
    std::function<void(const QString &)> recovered;
};

class Records
{
public:
    explicit Records(RecordsOptions options);
    // Writes what is queued and stops the records thread.
    ~Records();
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    QString journal_path() const;
    // Null when program history is off.
    ProgramHistory *history() const { return history_.get(); }
    RecordKeeper &keeper() { return *keeper_; }
    // Each machine's last transfers (for the dashboard).
    std::shared_ptr<const RecentTransfers> recent() const { return recent_; }
    // Fills the last transfers of `machines` from the journal.
    void load_recent(const QStringList &machines);
    // The last program changes in the save folders (an empty one: the
    // user-data folder) as {"changes": [{"file", "commit", "author",
    // "when", "message"}]}, without files outside `allowed`.
    QByteArray last_changes_json(const QStringList &save_folders,
                                 const AllowedFolders &allowed) const;

    // `listener` gets every row once it is recorded (records thread).
    void listen(std::function<void(const TransferRecord &)> listener);

    // Any thread: a transfer's record to keep.
    void add(TransferRecord record);

private:
    void recorded(const TransferRecord &record);

    RecordsOptions options_;
    std::shared_ptr<ProgramHistory> history_;
    std::shared_ptr<RecentTransfers> recent_;
    std::mutex listeners_mutex_;
    std::vector<std::function<void(const TransferRecord &)>> listeners_;
    std::unique_ptr<RecordKeeper> keeper_;
};

// Makes the records and installs them into the engine's hook; the hook
// keeps them alive as long as the engine.
std::shared_ptr<Records> install_records(Engine &engine, RecordsOptions options);

} // namespace dnc
