// A machine's notes with their times, so that what happened an hour ago
// can still be read after the status line moved on: the newest
// kCapacity notes, older ones dropped. A note made again in a row is one
// entry that counts its repeats.
//
// Threads: any thread (notes come from the UI thread, the send worker and
// the line's event thread).
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace dnc
{

struct NoteEntry {
    // When the note was first made, in UTC: notes come from every thread,
    // and only the UI thread turns times into local ones.
    QDateTime time;
    QString text;
    int repeats = 0; // how many more times it was made right after
};

class NoteHistory
{
public:
    static constexpr int kCapacity = 1000;

    void add(const QString &text, const QDateTime &time = QDateTime::currentDateTimeUtc());
    // The newest note was made again `times` more times.
    void add_repeats(int times);
    // At most `limit` entries, the newest first.
    std::vector<NoteEntry> newest_first(int limit = kCapacity) const;
    // Changes with every note and repeat.
    quint64 revision() const { return revision_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::deque<NoteEntry> entries_; // the oldest first
    std::atomic<quint64> revision_{0};
};

} // namespace dnc
