// Two versions of a program side by side: the lines both have, the lines
// one of them changed (with the words that changed marked), and the lines
// only one of them has. Lines are compared as they are; words are the NC
// words and the runs of other characters between blanks ("G01", "X12.5",
// "(TOOL", "5)").
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace dnc
{

struct DiffSpan {
    int start = 0; // in the line's text
    int length = 0;
    bool operator==(const DiffSpan &) const = default;
};

struct DiffRow {
    enum Kind { Same, Changed, Removed, Added };
    Kind kind = Same;
    int left_line = 0; // 1-based; 0: none on this side
    int right_line = 0;
    QString left;
    QString right;
    QList<DiffSpan> left_changes; // Changed rows: the words that differ
    QList<DiffSpan> right_changes;
};

// The rows from `left` (the older version) to `right` (the newer).
std::vector<DiffRow> side_by_side(const QStringList &left, const QStringList &right);

// The words of a line: each NC word (letter and number) and each run of
// other characters that are not blanks.
QList<DiffSpan> line_words(const QString &line);

} // namespace dnc
