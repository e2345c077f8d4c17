// Two versions of a program side by side: which lines pair up, which are
// only on one side, and which words of a changed line are marked.
#include "records/program_diff.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// A row as "<kind> <left line>|<right line>": S same, C changed, - removed,
// + added.
QString shape(const DiffRow &row)
{
    // The kind's numeric value picks the letter: 0 gives S, 1 gives C, 2 gives - and 3 gives +.
    const char *kinds = "SC-+";
    // In the expected rows a line number of 0 stands for no line on that side, as in "+ 0|4" for a
    // line only on the right.
    return QStringLiteral("%1 %2|%3")
        .arg(QChar(kinds[row.kind]))
        .arg(row.left_line)
        .arg(row.right_line);
}

QStringList shapes(const std::vector<DiffRow> &rows)
{
    QStringList list;
    for (const DiffRow &row : rows)
        list << shape(row);
    return list;
}

TEST(ProgramDiff, LinesPairUpAsTheyShould)
{
    struct Case {
        const char *what;
        QStringList left;
        QStringList right;
        QStringList rows;
    };
    const QStringList base{"%", "O1000", "G0 X0", "G1 X10 F500", "M30", "%"};
    const std::vector<Case> cases{
        {"the same", base, base, {"S 1|1", "S 2|2", "S 3|3", "S 4|4", "S 5|5", "S 6|6"}},
        {"one line changed",
         base,
         {"%", "O1000", "G0 X0", "G1 X12 F500", "M30", "%"},
         {"S 1|1", "S 2|2", "S 3|3", "C 4|4", "S 5|5", "S 6|6"}},
        {"a line added",
         base,
         {"%", "O1000", "G0 X0", "M8", "G1 X10 F500", "M30", "%"},
         {"S 1|1", "S 2|2", "S 3|3", "+ 0|4", "S 4|5", "S 5|6", "S 6|7"}},
        {"a line removed",
         base,
         {"%", "O1000", "G1 X10 F500", "M30", "%"},
         {"S 1|1", "S 2|2", "- 3|0", "S 4|3", "S 5|4", "S 6|5"}},
        {"changes far apart",
         base,
         {"%", "O1001", "G0 X0", "G1 X10 F500", "M5", "M30", "%"},
         {"S 1|1", "C 2|2", "S 3|3", "S 4|4", "+ 0|5", "S 5|6", "S 6|7"}},
        {"two lines for one",
         base,
         {"%", "O1000", "G0 X0", "G1 X10", "F500", "M30", "%"},
         {"S 1|1", "S 2|2", "S 3|3", "C 4|4", "+ 0|5", "S 5|6", "S 6|7"}},
        {"from nothing", {}, {"%", "%"}, {"+ 0|1", "+ 0|2"}},
        {"to nothing", {"%", "%"}, {}, {"- 1|0", "- 2|0"}},
    };
    // Each case's name goes into the failure message, so a mismatch says which pairing failed.
    for (const Case &c : cases)
        EXPECT_EQ(shapes(side_by_side(c.left, c.right)), c.rows) << c.what;
}

TEST(ProgramDiff, TheWordsThatChangedAreMarked)
{
    // One line on each side that differs in part gives a single Changed row, not a removed row and
    // an added row.
    const std::vector<DiffRow> rows =
        side_by_side({"N40 G01 X12.5 Y-3. F500 (ROUGH)"}, {"N40 G01 X12.75 Y-3. F450 (ROUGH)"});
    ASSERT_EQ(rows.size(), 1u);
    const DiffRow &row = rows[0];
    ASSERT_EQ(row.kind, DiffRow::Changed);
    // Turns each span's start and length back into the text it marks, so the checks compare words
    // rather than offsets.
    const auto words = [](const QString &line, const QList<DiffSpan> &spans) {
        QStringList list;
        for (const DiffSpan &s : spans)
            list << line.mid(s.start, s.length);
        return list;
    };
    // N40, G01, Y-3. and (ROUGH) match on both sides and so are not marked.
    EXPECT_EQ(words(row.left, row.left_changes), (QStringList{"X12.5", "F500"}));
    EXPECT_EQ(words(row.right, row.right_changes), (QStringList{"X12.75", "F450"}));
}

TEST(ProgramDiff, NcWordsAndTheRestAreWords)
{
    // NC words split at each address letter even without spaces (N10G0X-1.5 gives N10, G0, X-1.5),
    // while other text splits only at spaces, so "5)" stays one word.
    const QString line = "N10G0X-1.5 (TOOL 5) M30";
    QStringList words;
    for (const DiffSpan &s : line_words(line))
        words << line.mid(s.start, s.length);
    EXPECT_EQ(words, (QStringList{"N10", "G0", "X-1.5", "(", "TOOL", "5)", "M30"}));
}

TEST(ProgramDiff, ALongProgramWithChangesEverywhereStaysExact)
{
    QStringList left;
    QStringList right;
    for (int i = 0; i < 20000; ++i) {
        const QString line = QStringLiteral("N%1 G01 X%2").arg(i).arg(i % 97);
        left << line;
        // i % 1000 == 500 holds for 500, 1500, ..., 19500: 20 lines get " F100".
        right << (i % 1000 == 500 ? line + " F100" : line);
    }
    const std::vector<DiffRow> rows = side_by_side(left, right);
    // Changed lines pair up in place, so no row is added or removed and the count stays at 20000.
    ASSERT_EQ(rows.size(), 20000u);
    int changed = 0;
    for (const DiffRow &row : rows)
        changed += row.kind == DiffRow::Changed;
    EXPECT_EQ(changed, 20);
}

} // namespace
} // namespace dnc
