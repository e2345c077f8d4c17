/*
 * Keeps the last per_machine_ transfer records of each machine in memory, newest first, keyed by
 * the machine name in lower case. load seeds them from the journal and add extends them, while
 * last and machines read them under the same mutex.
 */
#include "records/recent_transfers.h"

#include "records/journal.h"

namespace dnc
{

void RecentTransfers::load(const QString &path, const QStringList &machines)
{
    for (const QString &machine : machines) {
        JournalQuery query;
        query.machine = machine;
        query.limit = per_machine_;
        std::vector<JournalRow> rows;
        QString error;
        // A machine whose journal query fails starts with no records.
        if (!query_journal(path, query, &rows, &error))
            continue;
        // Oldest first, so that each lands in front of the one before.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            add(it->record);
    }
}

void RecentTransfers::add(const TransferRecord &record)
{
    const QString key = record.machine.toLower();
    std::lock_guard lock(mutex_);
    // names_ keeps the name as the record spells it, for machines().
    names_.insert(key, record.machine);
    std::deque<TransferRecord> &rows = rows_[key];
    rows.push_front(record);
    // The oldest records drop off the back beyond per_machine_.
    while (int(rows.size()) > per_machine_)
        rows.pop_back();
}

std::vector<TransferRecord> RecentTransfers::last(const QString &machine) const
{
    std::lock_guard lock(mutex_);
    const auto it = rows_.constFind(machine.toLower());
    if (it == rows_.constEnd())
        return {};
    // A copy, newest first, made while the lock is held.
    return {it->begin(), it->end()};
}

QStringList RecentTransfers::machines() const
{
    std::lock_guard lock(mutex_);
    return names_.values();
}

} // namespace dnc
