/*
 * Lays two versions of a program side by side as rows of kept, changed, removed and added lines.
 * side_by_side strips the lines both versions share at the start and end. It gives every remaining
 * line an integer id, so that equal lines compare as equal numbers, and asks shortest_edit for a
 * list of Keep, Delete and Insert steps. When that edit would take more than kMaxEdits steps, it
 * deletes the whole middle and inserts it anew instead. Each run of deletions and insertions is
 * paired into Changed rows, whose differing words changed_words finds with a longest-common-run
 * table over line_words. The lines left over become Removed or Added rows.
 */
#include "records/program_diff.h"

#include <QHash>
#include <algorithm>

namespace dnc
{

namespace
{

// Keep moves past one line of both sides, Delete past one line of `left` only, and Insert past one
// line of `right` only; side_by_side reads `l` and `r` forward by these steps.
enum Step : char { Keep, Delete, Insert };

// Beyond this many changed lines between two versions the middle part is
// shown as replaced as a whole (the memory for the shortest edit grows with
// its square).
constexpr int kMaxEdits = 4000;

// The shortest edit from `a` to `b` (Myers' greedy algorithm); false when
// it needs more than `max_d` steps.
bool shortest_edit(const std::vector<int> &a, const std::vector<int> &b, int max_d,
                   std::vector<Step> *steps)
{
    const int n = int(a.size());
    const int m = int(b.size());
    // The search never goes beyond `max` rounds, so `found` stays -1 when the edit needs more.
    const int max = std::min(n + m, max_d);
    // v is indexed by diagonal k plus offset, and the size 2*max+3 keeps k-1 and k+1 in range at
    // the outermost diagonals; with max=2, offset=3 and the indices 0..6 cover k=-3..3.
    const int offset = max + 1;
    std::vector<int> v(std::size_t(2 * max + 3), 0);
    // trace[d] holds v[k] for k = -d..d after round d.
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= max && found < 0; ++d) {
        for (int k = -d; k <= d; k += 2) {
            // Comes down from diagonal k+1 (an insertion, x unchanged) at the lower edge or when
            // that path reached further; otherwise it comes right from k-1 (a deletion, x+1).
            int x = (k == -d ||
                     (k != d && v[std::size_t(k - 1 + offset)] < v[std::size_t(k + 1 + offset)]))
                        ? v[std::size_t(k + 1 + offset)]
                        : v[std::size_t(k - 1 + offset)] + 1;
            int y = x - k;
            // Follows equal ids diagonally as far as they go.
            while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) {
                ++x;
                ++y;
            }
            // v[k] holds the furthest x reached on diagonal k after this round.
            v[std::size_t(k + offset)] = x;
            if (x >= n && y >= m)
                found = d;
        }
        // Snapshots v for k=-d..d, stored at index k+d, which the backtrack needs; the saved
        // values grow with the square of d.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    // Leaves `steps` untouched when the limit was reached.
    if (found < 0)
        return false;

    std::vector<Step> reversed;
    int x = n;
    int y = m;
    // Walks back from (n, m): for each round it works out from trace[d-1] which diagonal it came
    // from, emits Keeps for the diagonal run, then the single edit, all in reverse order.
    for (int d = found; d > 0; --d) {
        const std::vector<int> &before = trace[std::size_t(d - 1)];
        // trace[d-1] covers k=-(d-1)..d-1, hence the shift by d-1.
        const auto at = [&](int k) { return before[std::size_t(k + d - 1)]; };
        const int k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int prev_k = down ? k + 1 : k - 1;
        const int prev_x = at(prev_k);
        const int prev_y = prev_x - prev_k;
        // The Keeps end at the point that one edit step reaches from (prev_x, prev_y): one line
        // further down for an insertion, or one line further right for a deletion.
        while (x > prev_x + (down ? 0 : 1) && y > prev_y + (down ? 1 : 0)) {
            reversed.push_back(Keep);
            --x;
            --y;
        }
        reversed.push_back(down ? Insert : Delete);
        x = prev_x;
        y = prev_y;
    }
    // What is left after round 0 is the run of equal lines from the start.
    while (x > 0 && y > 0) {
        reversed.push_back(Keep);
        --x;
        --y;
    }
    // The steps were collected from the end, so they are reversed here.
    steps->assign(reversed.rbegin(), reversed.rend());
    return true;
}

// The words of `right` and `left` that are not in their longest common
// run of words.
void changed_words(const QString &left, const QString &right, QList<DiffSpan> *left_changes,
                   QList<DiffSpan> *right_changes)
{
    const QList<DiffSpan> lw = line_words(left);
    const QList<DiffSpan> rw = line_words(right);
    const auto text = [](const QString &line, const DiffSpan &s) {
        return QStringView(line).mid(s.start, s.length);
    };
    const qsizetype n = lw.size();
    const qsizetype m = rw.size();
    // A line of an NC program holds few words: the table stays small.
    std::vector<int> lcs(std::size_t((n + 1) * (m + 1)), 0);
    const auto cell = [&](qsizetype i, qsizetype j) -> int & {
        return lcs[std::size_t(i * (m + 1) + j)];
    };
    // Filled from the end, so cell(i+1, ·) and cell(·, j+1) are ready when they are read.
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            cell(i, j) = text(left, lw[i]) == text(right, rw[j])
                             ? cell(i + 1, j + 1) + 1
                             : std::max(cell(i + 1, j), cell(i, j + 1));
    }
    qsizetype i = 0;
    qsizetype j = 0;
    // Equal words are taken as common. Otherwise the right word is marked changed when skipping it
    // keeps at least as long a common run, and ties go to the right side. With "G01 X10" and "G01
    // X12", G01 matches; both cells after it are 0, so X12 is marked first and then X10.
    while (i < n || j < m) {
        if (i < n && j < m && text(left, lw[i]) == text(right, rw[j])) {
            ++i;
            ++j;
        } else if (j < m && (i == n || cell(i, j + 1) >= cell(i + 1, j))) {
            right_changes->append(rw[j++]);
        } else {
            left_changes->append(lw[i++]);
        }
    }
}

} // namespace

// A blank ends a word. A letter starts an address word that takes digits, dots and a sign only
// right after the letter; a letter without a number takes the run of letters, and any other
// characters run until a blank or a letter. "G01X-12.5(TOOL" gives "G01", "X-12.5", "(" and
// "TOOL".
QList<DiffSpan> line_words(const QString &line)
{
    QList<DiffSpan> words;
    int i = 0;
    const int size = int(line.size());
    while (i < size) {
        if (line[i].isSpace()) {
            ++i;
            continue;
        }
        const int start = i;
        if (line[i].isLetter()) {
            // An address letter and its number: "X-12.5", "G01".
            ++i;
            while (i < size && (line[i].isDigit() || line[i] == QLatin1Char('.') ||
                                ((line[i] == QLatin1Char('-') || line[i] == QLatin1Char('+')) &&
                                 i == start + 1)))
                ++i;
            if (i == start + 1) {
                // A letter without a number: the run of letters.
                while (i < size && line[i].isLetter())
                    ++i;
            }
        } else {
            while (i < size && !line[i].isSpace() && !line[i].isLetter())
                ++i;
        }
        words.append({start, i - start});
    }
    return words;
}

std::vector<DiffRow> side_by_side(const QStringList &left, const QStringList &right)
{
    std::vector<DiffRow> rows;
    // What both begin and end with needs no search.
    qsizetype head = 0;
    while (head < left.size() && head < right.size() && left[head] == right[head])
        ++head;
    qsizetype tail = 0;
    // Bounded by what is left after `head`, so that a line is never counted in both head and tail.
    while (tail < left.size() - head && tail < right.size() - head &&
           left[left.size() - 1 - tail] == right[right.size() - 1 - tail])
        ++tail;

    QHash<QString, int> ids;
    const auto id_of = [&ids](const QString &line) {
        // ids.value gives a known line's id, or the next unused number for a new one, so equal
        // lines on either side share one id.
        return ids.insert(line, ids.value(line, int(ids.size()))).value();
    };
    std::vector<int> a;
    std::vector<int> b;
    for (qsizetype i = head; i < left.size() - tail; ++i)
        a.push_back(id_of(left[i]));
    for (qsizetype i = head; i < right.size() - tail; ++i)
        b.push_back(id_of(right[i]));
    std::vector<Step> steps;
    // Beyond the limit every middle line is deleted and then inserted, which the loop below pairs
    // into Changed rows.
    if (!shortest_edit(a, b, kMaxEdits, &steps)) {
        steps.assign(a.size(), Delete);
        steps.insert(steps.end(), b.size(), Insert);
    }

    // l and r index the next line of each side not yet placed; rows carry them plus 1 as line
    // numbers.
    int l = 0; // lines of each side done
    int r = 0;
    const auto same = [&] {
        rows.push_back({DiffRow::Same, l + 1, r + 1, left[l], right[r], {}, {}});
        ++l;
        ++r;
    };
    for (qsizetype i = 0; i < head; ++i)
        same();
    // Each run of deletions and insertions: pairs of lines changed, then
    // what one side has more.
    std::size_t s = 0;
    while (s < steps.size()) {
        if (steps[s] == Keep) {
            same();
            ++s;
            continue;
        }
        QStringList removed;
        QStringList added;
        // l and r do not move inside the run, so the p-th deletion is left[l+p].
        while (s < steps.size() && steps[s] != Keep) {
            if (steps[s] == Delete)
                removed << left[l + removed.size()];
            else
                added << right[r + added.size()];
            ++s;
        }
        // Three deletions and one insertion give one Changed row and then two Removed rows with
        // right_line 0.
        const qsizetype pairs = std::min(removed.size(), added.size());
        for (qsizetype p = 0; p < pairs; ++p) {
            DiffRow row{DiffRow::Changed, l + 1, r + 1, removed[p], added[p], {}, {}};
            changed_words(row.left, row.right, &row.left_changes, &row.right_changes);
            rows.push_back(row);
            ++l;
            ++r;
        }
        for (qsizetype p = pairs; p < removed.size(); ++p)
            rows.push_back({DiffRow::Removed, ++l, 0, removed[p], {}, {}, {}});
        for (qsizetype p = pairs; p < added.size(); ++p)
            rows.push_back({DiffRow::Added, 0, ++r, {}, added[p], {}, {}});
    }
    // After the middle steps, l and r stand at the first line of the shared tail.
    for (qsizetype i = 0; i < tail; ++i)
        same();
    return rows;
}

} // namespace dnc
