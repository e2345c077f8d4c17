// Which notes reach the front-end and which are counted: a note repeated in
// a row, a flood of a few notes in turn, and a machine that works through
// the same few steps at a control's pace.
#include "engine/note_repeats.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

using Clock = NoteRepeats::Clock;

// Feeds notes made at the given milliseconds; what reaches the front-end,
// as "A" for a note shown and "A x3" for a count passed on.
QStringList passed_on(const QList<QPair<QString, int>> &made)
{
    NoteRepeats repeats;
    QStringList out;
    const Clock::time_point start{};
    const auto record = [&out](const NoteRepeats::Output &o) {
        for (const auto &[text, times] : o.repeated)
            out << QStringLiteral("%1 x%2").arg(text).arg(times);
        if (o.show)
            out << o.show->text;
    };
    for (const auto &[text, ms] : made)
        record(repeats.made({text, NoteColour::AutoServe}, start + std::chrono::milliseconds(ms)));
    record(repeats.flush());
    return out;
}

// `notes` in turn, `rounds` times, one every `step_ms`, from `from_ms` on.
QList<QPair<QString, int>> in_turn(const QStringList &notes, int rounds, int step_ms,
                                   int from_ms = 0)
{
    QList<QPair<QString, int>> made;
    for (int i = 0; i < rounds * notes.size(); ++i)
        made.append({notes[i % notes.size()], from_ms + i * step_ms});
    return made;
}

TEST(NoteRepeats, ARepeatInARowIsCountedAndPassedOnAtTheNextNoteOrEverySecond)
{
    struct Case {
        const char *what;
        QList<QPair<QString, int>> made;
        QStringList expected;
    };
    const Case cases[] = {
        {"once", {{"A", 0}, {"B", 1}}, {"A", "B"}},
        {"in a row", {{"A", 0}, {"A", 1}, {"A", 2}, {"B", 3}}, {"A", "A x2", "B"}},
        {"the same text in another colour is another note",
         {{"A", 0}, {"B", 1}, {"A", 2}}, {"A", "B", "A"}},
        {"at least every second",
         {{"A", 0}, {"A", 10}, {"A", 1010}, {"A", 1020}, {"B", 1030}},
         {"A", "A x2", "A x1", "B"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(passed_on(c.made), c.expected) << c.what;
}

TEST(NoteRepeats, AFloodOfAFewNotesInTurnIsCounted)
{
    // Line noise: "Receiving Data", "Waiting For Data", "Waiting for
    // Server Command" a thousand times a second, then a request.
    const QStringList cycle = {"RD", "WFD", "WSC"};
    QList<QPair<QString, int>> made = in_turn(cycle, 300, 1);
    made.append({"Waiting For Remote Start", 900});
    const QStringList out = passed_on(made);

    // The first changes are shown, then only counts, then the request.
    EXPECT_LE(out.size(), NoteRepeats::kFloodChanges + 4) << out.join(", ").toStdString();
    EXPECT_EQ(out.last(), "Waiting For Remote Start");
    int counted = 0;
    int shown = 0;
    for (const QString &line : out) {
        if (line.contains(" x"))
            counted += line.section(" x", 1).toInt();
        else
            ++shown;
    }
    EXPECT_EQ(shown + counted, made.size());
}

TEST(NoteRepeats, ACountInTheMiddleOfAFloodIsFollowedByTheLastNoteMade)
{
    // One note a millisecond in turn, for 1.5 s: the first kFloodChanges
    // (32) are shown, the counting starts with the 33rd (at 32 ms) and is
    // passed on a second later, at the note made at 1032 ms, which is then
    // shown: the status line says where the machine is.
    const QStringList cycle = {"RD", "WFD", "WSC"};
    const QStringList out = passed_on(in_turn(cycle, 500, 1));
    ASSERT_GE(out.size(), 36) << out.join(", ").toStdString();
    for (int i = 0; i < NoteRepeats::kFloodChanges; ++i)
        EXPECT_EQ(out[i], cycle[i % 3]) << i;
    EXPECT_EQ(out.mid(32, 4), QStringList({"WSC x334", "RD x334", "WFD x333", "RD"}));
}

TEST(NoteRepeats, AMachineWorkingThroughTheSameStepsAtAControlsPaceKeepsEveryNote)
{
    // A save after the other, a few a second: every "File Saved" is seen.
    const QStringList cycle = {"Receiving Data", "File Saved", "Waiting For Data",
                               "Waiting for Server Command"};
    const QList<QPair<QString, int>> made = in_turn(cycle, 40, 50);
    QStringList expected;
    for (const auto &[text, ms] : made)
        expected << text;
    EXPECT_EQ(passed_on(made), expected);
}

} // namespace
} // namespace dnc
