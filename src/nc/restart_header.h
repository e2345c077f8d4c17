// Restarting a program in the middle, after a broken tool or a stop: the
// control needs the modal state the program had set before the block it
// starts at (work offset, plane, units, distance and feed mode, the tool,
// the spindle, the coolant, the tool length offset), or the block runs with
// whatever the control was left in. The restart header is that state as
// blocks sent in front of the restart block.
//
// The program as these functions see it:
// - a word is a letter (either case) and the number text that follows it;
//   text inside parentheses is a comment and never holds words (a "(" that
//   is not closed runs to the end of the line);
// - the lines before the program's first block are the "%" line, the
//   program number line ("O1000" or ":1000"), blank lines and lines that
//   hold nothing but comments.
//
// Every function here is a pure function of its arguments, and each looks
// at every line at most once, so a program of a million lines restarts at
// its last block at once.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace dnc
{

// Where a restart begins: at the block with a block number ("N350") or at
// a line of the file ("L812", counted from 1).
struct RestartPoint {
    enum class By { BlockNumber, FileLine };
    By by = By::BlockNumber;
    qint64 number = 0;
    // "N350" or "L812" as the operator wrote it (letter in upper case).
    QString text;
};

// The restart point a text names: "N" or "L" (either case) and a whole
// number, blanks around it ignored. Nothing for any other text.
std::optional<RestartPoint> parse_restart_point(QStringView text);

// Index (from 0) of the program's first block: the first line that holds a
// word and is not the program number line. lines.size() when there is none.
qsizetype first_block_index(const QStringList &lines);

// Index (from 0) of the line a restart begins at, or nothing when the
// program has no such block: by block number the first block from the first
// block on whose N word has that number (N0350 is N350); by file line that
// line, never one before the first block (a restart there is the whole
// program from its first block).
std::optional<qsizetype> find_restart_line(const QStringList &lines, const RestartPoint &point);

struct RestartHeader {
    // The blocks that set the modal state, in this order, each only when
    // the program set it before the restart line:
    // - work offset (G54-G59, G59.x, G54.1 with its P word), plane
    //   (G17/G18/G19), units (G20/G21), distance (G90/G91) and feed mode
    //   (G93/G94/G95) in one block, each word as the program wrote it;
    // - the last tool word, and "M6" when the program changes tools with
    //   M6 (else the tool word as written, as a lathe calls "T0101");
    // - the last spindle speed with its direction (M3 or M4); the speed
    //   alone when the spindle was stopped (M5) or never started; a
    //   lathe's G96/G97 in front of it, since S means surface speed under
    //   G96 and revolutions under G97;
    // - the coolant that was on (M7, M8 or both; M9 turns it off);
    // - "G43" with the last H word while the tool length offset is active
    //   (G49 cancels it).
    QStringList lines;
    // The restart line itself, with the last motion word (G0/G1/G2/G3)
    // put in front of its words (after its block number) when it has no
    // motion word of its own. A canned cycle or G80 after the last motion
    // word leaves the line as it is: a feed move put in front would turn a
    // drilling position into a cut.
    QString block;
};

// The restart header for a restart at `restart_line` (index from 0): the
// lines from the program's first block up to it are looked at.
RestartHeader restart_header(const QStringList &lines, qsizetype restart_line);

} // namespace dnc
