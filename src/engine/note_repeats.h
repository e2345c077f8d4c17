// Which of a machine's notes reach the front-end as they are made, and which
// are only counted: a control that floods its line (a DC2 for every block,
// line noise that ends one empty program after the other) must not bury the
// log under the same few notes.
//
// - A note that repeats the one before it (same text, same colour) is
//   counted.
// - When the machine goes back and forth among the same few notes
//   (kFloodNotes or fewer) faster than anyone can read (kFloodChanges
//   changes within kReportInterval), every further note among them is
//   counted too, until another note comes. A machine that works through
//   the same few steps at the pace of a control (a save after the other)
//   keeps every note.
//
// The counts are passed on, each with its note's text, before the next
// note that is written, at least every kReportInterval while the repeats go
// on, and, in a back-and-forth, when the caller asks once it has stopped
// (report_pending(), a kReportInterval after the last note); a front-end that keeps a log writes
// "(repeated N times)". A count passed on in the middle of a back-and-forth
// is followed by the note the machine made last, so that its status line
// says where it is.
//
// Pure logic; the caller serialises the calls.
#pragma once

#include "engine/workspace.h"

#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace dnc
{

class NoteRepeats
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReportInterval{1000};
    static constexpr int kFloodNotes = 4;
    static constexpr int kFloodChanges = 32;

    struct Note {
        QString text;
        NoteColour colour{};
        bool operator==(const Note &other) const
        {
            return colour == other.colour && text == other.text;
        }
    };
    // What to pass on now, in this order: the counts, then a note.
    struct Output {
        QList<QPair<QString, int>> repeated; // text, times counted
        std::optional<Note> show;
    };

    Output made(const Note &note, Clock::time_point now);
    // A back-and-forth among a few notes is being counted.
    bool flooding() const { return !flood_.empty(); }
    // The counts not passed on yet, and the note the machine made last when
    // the front-end shows another one.
    Output report_pending();
    // The counts not passed on yet (the machine goes away).
    Output flush();

private:
    void count(const Note &note, Clock::time_point now, Output &out);
    // The counts so far into `out`; in a back-and-forth `reshow` adds the
    // last note made when the front-end shows another one.
    void report(Output &out, bool reshow);
    void remember(const Note &note, Clock::time_point now);
    bool starts_flood(const Note &note, Clock::time_point now) const;

    std::optional<Note> last_made_;
    std::optional<Note> last_shown_;
    // The last notes made and when, a run of one note counted once.
    std::deque<std::pair<Note, Clock::time_point>> recent_;
    // The notes of the back-and-forth, while it lasts.
    std::vector<Note> flood_;
    // The counts not passed on yet, in the order the notes were first
    // counted.
    std::vector<std::pair<Note, int>> counts_;
    Clock::time_point counting_since_{};
};

} // namespace dnc
