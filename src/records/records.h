// The server's records of its machines' work, installed into the engine:
// every transfer and request goes to the transfer journal. Both front-ends
// get them through ServerCore; the web remote and the window read them.
//
// Threads: created and installed on the UI thread; the engine's hook runs
// on the transfer's thread and only queues.
#pragma once

#include "engine/transfer_record.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace dnc
{

class Engine;
class RecentTransfers;
class RecordKeeper;

struct RecordsOptions {
    QString user_data_folder; // journal.db goes here
    int journal_days = 730;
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
    RecordKeeper &keeper() { return *keeper_; }
    // Each machine's last transfers (for the dashboard).
    std::shared_ptr<const RecentTransfers> recent() const { return recent_; }
    // Fills the last transfers of `machines` from the journal.
    void load_recent(const QStringList &machines);

    // Any thread: a transfer's record to keep.
    void add(TransferRecord record);

private:
    RecordsOptions options_;
    std::shared_ptr<RecentTransfers> recent_;
    std::unique_ptr<RecordKeeper> keeper_;
};

// Makes the records and installs them into the engine's hook; the hook
// keeps them alive as long as the engine.
std::shared_ptr<Records> install_records(Engine &engine, RecordsOptions options);

} // namespace dnc
