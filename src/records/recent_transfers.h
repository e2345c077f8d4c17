// Each machine's last few transfers, kept in memory for the dashboard,
// which asks for them every few seconds: filled from the journal at start
// and by every row recorded since.
//
// Threads: any.
#pragma once

#include "engine/transfer_record.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>
#include <vector>

namespace dnc
{

class RecentTransfers
{
public:
    explicit RecentTransfers(int per_machine = 5) : per_machine_(per_machine) {}

    // The last rows of `machines` from the journal at `path`.
    void load(const QString &path, const QStringList &machines);
    void add(const TransferRecord &record);
    // Newest first; machine names are matched without regard to case.
    std::vector<TransferRecord> last(const QString &machine) const;
    QStringList machines() const;

private:
    const int per_machine_;
    mutable std::mutex mutex_;
    QHash<QString, std::deque<TransferRecord>> rows_; // by lower-case name
    QHash<QString, QString> names_;                   // lower-case -> as written
};

} // namespace dnc
