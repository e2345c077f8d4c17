/*
 * Builds the modal header sent before restarting an NC program part-way, and finds the restart
 * line. parse_restart_point reads an N or L restart point. find_restart_line turns that point into
 * a line index, using first_block_index to skip program-number lines and "%" lines. restart_header
 * replays every block before that line to collect the last work offset, plane, units, distance
 * mode, feed mode, tool, spindle, coolant and tool-length settings. It then puts the last motion
 * code in front of the restart block when that block has no motion or cycle code of its own.
 */
#include "nc/restart_header.h"

#include "nc/block_text.h"

#include <cmath>
#include <vector>

namespace dnc
{

namespace
{

// One letter-address word of a line. begin and end let callers tell where the block number is and
// where words can be inserted after it.
struct Word {
    char16_t letter = 0; // upper case
    QStringView number;  // as written, blanks and tabs around it removed
    qsizetype begin = 0; // position of the letter in the line
    qsizetype end = 0;   // just after the number
};

bool is_letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The words of one line outside its comments, in line order. `out` is
// cleared first (one vector serves every line of a long program).
void line_words(QStringView line, std::vector<Word> &out)
{
    out.clear();
    const qsizetype size = line.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = line[i].unicode();
        // An unclosed "(" ends the line's words, since everything after it is comment.
        if (c == u'(') {
            const qsizetype close = line.indexOf(u')', i + 1);
            if (close < 0)
                return;
            i = close + 1;
            continue;
        }
        if (!is_letter(c)) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        // Only blanks, not tabs, are skipped between a letter and its number, so "X 12.5" counts
        // as an X word.
        while (j < size && line[j] == u' ')
            ++j;
        const qsizetype run = number_run(line, j);
        // A letter with no number after it gives no word. Lower-case letters are stored in upper
        // case by subtracting 32.
        if (run > 0) {
            const QStringView number = trim_control(line.sliced(j, run));
            if (!number.isEmpty())
                out.push_back(Word{char16_t(c >= u'a' ? c - 32 : c), number, i, j + run});
        }
        // When run is 0, this simply steps past the letter.
        i = j + run;
    }
}

// The number of a G or M word in tenths (G59.1 is 591, G01 is 10), or -1
// when it is no plain number.
int code_tenths(QStringView number)
{
    bool ok = false;
    const double value = number.toDouble(&ok);
    // The range check keeps value x 10 within int. Negative, infinite or non-numeric text gives
    // -1, which matches none of the group tests.
    if (!ok || !std::isfinite(value) || value < 0 || value > 100000)
        return -1;
    const double tenths = value * 10;
    const double rounded = std::round(tenths);
    // Only numbers with at most one decimal place qualify: G59.1 gives 591, G1 and G01 give 10,
    // and G59.15 gives -1.
    return std::abs(tenths - rounded) < 1e-6 ? int(rounded) : -1;
}

QString word_text(const Word &w)
{
    return QChar(w.letter) + w.number.toString();
}

bool is_motion(int g)
{
    // In tenths, these are G0, G1, G2 and G3.
    return g == 0 || g == 10 || g == 20 || g == 30;
}

// Canned cycles, and G80 that cancels them: the motion group as well.
bool is_cycle(int g)
{
    // In tenths, these are G73, G74, G76 and G80 to G89.
    return g == 730 || g == 740 || g == 760 || (g >= 800 && g <= 890 && g % 10 == 0);
}

bool is_work_offset(int g)
{
    // In tenths, these are G54 to G59, G59.1 to G59.9, and G54.1.
    return (g >= 540 && g <= 590 && g % 10 == 0) || (g >= 591 && g <= 599) || g == 541;
}

bool is_program_number_line(QStringView words_part, const std::vector<Word> &words)
{
    const QStringView trimmed = trim_control(words_part);
    // Apart from a leading ":", the line counts only when its first word is O and that word starts
    // at the beginning of the trimmed text.
    if (trimmed.startsWith(u':'))
        return true;
    return !words.empty() && words.front().letter == u'O' &&
           words.front().begin == trimmed.data() - words_part.data();
}

// A line's blanks and "/" in front of its words, then its block number
// with the blanks after it: where a word put in front of the block goes.
qsizetype block_words_start(QStringView line, const std::vector<Word> &words)
{
    qsizetype i = 0;
    // Leading blanks, tabs and block-delete slashes are skipped, and an N word counts only when it
    // starts exactly there. For "/N10 X5" the start is at X.
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t' || line[i] == u'/'))
        ++i;
    if (!words.empty() && words.front().letter == u'N' && words.front().begin == i) {
        i = words.front().end;
        while (i < line.size() && line[i] == u' ')
            ++i;
    }
    return i;
}

} // namespace

std::optional<RestartPoint> parse_restart_point(QStringView text)
{
    const QStringView t = trim_control(text);
    // At least a letter and one digit are needed, so "N" alone is rejected.
    if (t.size() < 2)
        return std::nullopt;
    const char16_t letter = t[0].unicode();
    RestartPoint point;
    if (letter == u'N' || letter == u'n')
        point.by = RestartPoint::By::BlockNumber;
    else if (letter == u'L' || letter == u'l')
        point.by = RestartPoint::By::FileLine;
    else
        return std::nullopt;
    const QStringView digits = t.sliced(1);
    for (QChar c : digits) {
        // Only ASCII digits may follow the letter; a sign, blank or decimal point rejects the
        // text. toLongLong can still fail on more digits than 64 bits hold.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    point.number = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The letter is stored in upper case, so "n120" becomes "N120".
    point.text = QChar(letter >= u'a' ? char16_t(letter - 32) : letter) + digits.toString();
    return point;
}

qsizetype first_block_index(const QStringList &lines)
{
    std::vector<Word> words;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        line_words(line, words);
        // Lines without words (comment-only lines included), program-number lines and a lone "%"
        // are skipped. When no block is found, lines.size() is returned.
        if (words.empty() || is_program_number_line(line, words))
            continue;
        if (trim_control(line) == u"%")
            continue;
        return i;
    }
    return lines.size();
}

std::optional<qsizetype> find_restart_line(const QStringList &lines, const RestartPoint &point)
{
    const qsizetype first = first_block_index(lines);
    if (point.by == RestartPoint::By::FileLine) {
        if (point.number < 1 || point.number > lines.size() || first >= lines.size())
            return std::nullopt;
        return std::max<qsizetype>(point.number - 1, first);
    }
    std::vector<Word> words;
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // A line with no N in it cannot match, so it is not split into words.
        if (!line.contains(u'N') && !line.contains(u'n'))
            continue;
        line_words(line, words);
        for (const Word &w : words) {
            // Only the first N word of each line is compared; a later N on the same line is never
            // looked at.
            if (w.letter != u'N')
                continue;
            bool ok = false;
            const qint64 number = w.number.toLongLong(&ok);
            if (ok && number == point.number)
                return i;
            break;
        }
    }
    return std::nullopt;
}

RestartHeader restart_header(const QStringList &lines, qsizetype restart_line)
{
    // The modal state, each part as the last block that set it wrote it.
    QString work_offset, plane, units, distance, feed_mode, motion;
    QString tool, speed, speed_mode, last_h, length_word, length_h;
    int spindle = 0; // 3, 4, or 0 when stopped or never started
    bool uses_m6 = false, mist = false, flood = false;

    std::vector<Word> words;
    // Only blocks before the restart line are replayed. A restart_line past the end replays the
    // whole program.
    const qsizetype end = std::min<qsizetype>(restart_line, lines.size());
    for (qsizetype i = first_block_index(lines); i < end; ++i) {
        line_words(lines.at(i), words);
        if (words.empty())
            continue;
        QString line_h;
        QString line_p;
        // H and P are gathered first, so a G43 or G54.1 still pairs with an H or P written after
        // it on the same line.
        for (const Word &w : words) {
            if (w.letter == u'H')
                line_h = word_text(w);
            else if (w.letter == u'P')
                line_p = word_text(w);
        }
        if (!line_h.isEmpty())
            last_h = line_h;
        for (const Word &w : words) {
            switch (w.letter) {
            case u'G': {
                // A G word for which code_tenths returns -1 matches no group and is ignored.
                const int g = code_tenths(w.number);
                // A canned cycle or G80 clears the remembered motion, so nothing is put in front
                // of a restart block that follows a cycle.
                if (is_motion(g))
                    motion = word_text(w);
                else if (is_cycle(g))
                    motion.clear();
                else if (g == 170 || g == 180 || g == 190)
                    plane = word_text(w);
                else if (g == 200 || g == 210)
                    units = word_text(w);
                else if (g == 900 || g == 910)
                    distance = word_text(w);
                else if (g == 930 || g == 940 || g == 950)
                    feed_mode = word_text(w);
                else if (g == 960 || g == 970)
                    speed_mode = word_text(w);
                else if (is_work_offset(g))
                    work_offset = g == 541 && !line_p.isEmpty()
                                      ? word_text(w) + QLatin1Char(' ') + line_p
                                      : word_text(w);
                else if (g == 430 || g == 440) {
                    length_word = word_text(w);
                    // The H written on the same line as G43 or G44 is kept with it. When there is
                    // none, the last H seen anywhere is used when the header is built.
                    length_h = line_h;
                } else if (g == 490)
                    length_word.clear();
                break;
            }
            case u'M': {
                const int m = code_tenths(w.number);
                // M3 and M4 set spindle to 3 or 4 through m / 10, M5 stops it, and M9 turns off
                // both mist and flood.
                if (m == 60)
                    uses_m6 = true;
                else if (m == 30 || m == 40)
                    spindle = m / 10;
                else if (m == 50)
                    spindle = 0;
                else if (m == 70)
                    mist = true;
                else if (m == 80)
                    flood = true;
                else if (m == 90)
                    mist = flood = false;
                break;
            }
            case u'T':
                tool = word_text(w);
                break;
            case u'S':
                speed = word_text(w);
                break;
            default:
                break;
            }
        }
    }

    RestartHeader header;
    QStringList modal;
    // The modal words go on one line in this fixed order: work offset, plane, units, distance
    // mode, feed mode.
    for (const QString *word : {&work_offset, &plane, &units, &distance, &feed_mode}) {
        if (!word->isEmpty())
            modal.append(*word);
    }
    if (!modal.isEmpty())
        header.lines.append(modal.join(QLatin1Char(' ')));
    if (!tool.isEmpty())
        header.lines.append(uses_m6 ? tool + QStringLiteral(" M6") : tool);
    // For example, G96, S200 and M3 give the line "G96 S200 M3". A speed mode with no S word and a
    // stopped spindle prints nothing.
    if (!speed.isEmpty() || spindle != 0) {
        QStringList parts;
        if (!speed_mode.isEmpty())
            parts.append(speed_mode);
        if (!speed.isEmpty())
            parts.append(speed);
        if (spindle != 0)
            parts.append(QStringLiteral("M%1").arg(spindle));
        header.lines.append(parts.join(QLatin1Char(' ')));
    }
    if (mist || flood) {
        QStringList parts;
        if (mist)
            parts.append(QStringLiteral("M7"));
        if (flood)
            parts.append(QStringLiteral("M8"));
        header.lines.append(parts.join(QLatin1Char(' ')));
    }
    if (!length_word.isEmpty()) {
        // G43 with H5 on its own line gives "G43 H5". Without an H on that line, the last H seen
        // is used, and with no H at all the word stands alone.
        const QString h = length_h.isEmpty() ? last_h : length_h;
        header.lines.append(h.isEmpty() ? length_word : length_word + QLatin1Char(' ') + h);
    }

    // A restart line outside the program gives the header without a block.
    if (restart_line < 0 || restart_line >= lines.size())
        return header;
    const QString &block = lines.at(restart_line);
    header.block = block;
    line_words(block, words);
    // Nothing is inserted when no motion was remembered, when the block has no words, or when it
    // is a lone "%".
    if (motion.isEmpty() || words.empty() || trim_control(block) == u"%")
        return header;
    for (const Word &w : words) {
        if (w.letter != u'G')
            continue;
        const int g = code_tenths(w.number);
        // The restart block's own motion or cycle code takes precedence, so nothing is inserted.
        if (is_motion(g) || is_cycle(g))
            return header;
    }
    // The motion goes after any block-delete slash and N number. With motion G01, the block "N50
    // X10" becomes "N50 G01 X10".
    const qsizetype at = block_words_start(block, words);
    // A block written without blanks gets the motion without a blank: "N50X10" becomes
    // "N50G01X10".
    const bool blanks = block.contains(u' ');
    header.block.insert(at, blanks ? motion + QLatin1Char(' ') : motion);
    return header;
}

} // namespace dnc
