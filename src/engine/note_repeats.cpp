/*
 * Decides for each note whether it is shown or only counted. A repeat of the last note, or any
 * member of an ongoing back-and-forth, is counted; any other note passes on the pending counts and
 * is then shown. remember() keeps a short history of note changes, and starts_flood() reads it to
 * detect a back-and-forth. count() tallies the notes and reports every kReportInterval, and
 * report() drains the tallies into the Output.
 */
#include "engine/note_repeats.h"

#include <algorithm>

namespace dnc
{

NoteRepeats::Output NoteRepeats::made(const Note &note, Clock::time_point now)
{
    Output out;
    // An exact repeat of the last note made is counted and shows nothing, whether or not a flood
    // runs.
    if (last_made_ && note == *last_made_) {
        count(note, now, out);
        return out;
    }
    if (!flood_.empty()) {
        if (std::find(flood_.begin(), flood_.end(), note) != flood_.end()) {
            remember(note, now);
            count(note, now, out);
            return out;
        }
        // Another note ends the back-and-forth; it is shown next.
        flood_.clear();
    } else if (starts_flood(note, now)) {
        // The flood's members are the distinct notes in recent_, which starts_flood() just found
        // to be at most kFloodNotes.
        for (const auto &[seen, when] : recent_) {
            if (std::find(flood_.begin(), flood_.end(), seen) == flood_.end())
                flood_.push_back(seen);
        }
        remember(note, now);
        count(note, now, out);
        return out;
    }
    // The counts pending so far go out before the new note, so a log writes "(repeated N times)"
    // under the note it belongs to.
    report(out, false);
    remember(note, now);
    last_shown_ = note;
    out.show = note;
    return out;
}

NoteRepeats::Output NoteRepeats::report_pending()
{
    Output out;
    report(out, true);
    return out;
}

NoteRepeats::Output NoteRepeats::flush()
{
    Output out;
    report(out, false);
    return out;
}

void NoteRepeats::count(const Note &note, Clock::time_point now, Output &out)
{
    last_made_ = note;
    // The interval runs from the first count after a report. Example: counts start at t=0 ms, and
    // a repeat at t=1000 ms reports and clears them, so the next repeat starts a new interval.
    if (counts_.empty())
        counting_since_ = now;
    const auto it = std::find_if(counts_.begin(), counts_.end(),
                                 [&](const auto &entry) { return entry.first == note; });
    if (it == counts_.end())
        counts_.emplace_back(note, 1);
    else
        ++it->second;
    if (now - counting_since_ >= kReportInterval)
        report(out, true);
}

void NoteRepeats::report(Output &out, bool reshow)
{
    for (const auto &[note, times] : counts_)
        out.repeated.append({note.text, times});
    counts_.clear();
    // For plain repeats last_made_ equals last_shown_, so only a back-and-forth puts the latest
    // note back on the status line.
    if (reshow && last_made_ && last_shown_ && !(*last_made_ == *last_shown_)) {
        last_shown_ = last_made_;
        out.show = last_made_;
    }
}

void NoteRepeats::remember(const Note &note, Clock::time_point now)
{
    last_made_ = note;
    // A run of one note keeps its first time, so recent_ holds up to kFloodChanges changes, not
    // kFloodChanges notes.
    if (!recent_.empty() && recent_.back().first == note)
        return;
    recent_.emplace_back(note, now);
    while (recent_.size() > std::size_t(kFloodChanges))
        recent_.pop_front();
}

bool NoteRepeats::starts_flood(const Note &note, Clock::time_point now) const
{
    // kFloodChanges changes within kReportInterval, among at most
    // kFloodNotes notes, this one among them.
    if (recent_.size() < std::size_t(kFloodChanges) ||
        now - recent_.front().second >= kReportInterval)
        return false;
    // Example: 32 entries alternating A and B within a second give distinct {A, B}, so a further A
    // or B starts a flood.
    std::vector<Note> distinct;
    for (const auto &[seen, when] : recent_) {
        if (std::find(distinct.begin(), distinct.end(), seen) == distinct.end())
            distinct.push_back(seen);
    }
    return distinct.size() <= std::size_t(kFloodNotes) &&
           std::find(distinct.begin(), distinct.end(), note) != distinct.end();
}

} // namespace dnc
