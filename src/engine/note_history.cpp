/*
 * Keeps a mutex-guarded deque of at most kCapacity notes, folds in-a-row repeats into the newest
 * entry, and bumps an atomic revision so a reader can see a change without locking.
 */
#include "engine/note_history.h"

#include <algorithm>

namespace dnc
{

void NoteHistory::add(const QString &text, const QDateTime &time)
{
    std::lock_guard lock(mutex_);
    entries_.push_back({time, text, 0});
    while (entries_.size() > size_t(kCapacity))
        entries_.pop_front();
    revision_.fetch_add(1, std::memory_order_release);
}

void NoteHistory::add_repeats(int times)
{
    std::lock_guard lock(mutex_);
    if (entries_.empty() || times <= 0)
        return;
    entries_.back().repeats += times;
    revision_.fetch_add(1, std::memory_order_release);
}

std::vector<NoteEntry> NoteHistory::newest_first(int limit) const
{
    std::lock_guard lock(mutex_);
    // A negative limit counts as zero; reverse iterators walk from the newest entry.
    const size_t count = std::min(entries_.size(), size_t(std::max(limit, 0)));
    return std::vector<NoteEntry>(entries_.rbegin(), entries_.rbegin() + qsizetype(count));
}

} // namespace dnc
