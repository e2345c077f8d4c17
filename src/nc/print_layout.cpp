/*
 * Computes print geometry from the printer's page, finds the part name, formats the page headers
 * and splits a program's lines into columns and pages. print_layout comes first; print_pages uses
 * its columns and lines_per_page, and the result of print_part_name decides whether column 1
 * starts lower.
 */
#include "nc/print_layout.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace dnc
{

namespace
{

// The part name is looked for in this many first lines.
constexpr int kPartNameLines = 9;
// Where the text starts: line 3, or line 5 under a part name.
constexpr int kFirstTextLine = 3;
constexpr int kFirstTextLineUnderPartName = 5;

} // namespace

int print_font_points(int columns)
{
    switch (std::clamp(columns, 1, 4)) {
    case 1:
        return 11;
    case 2:
        return 10;
    case 3:
        return 8;
    default:
        return 6;
    }
}

PrintLayout print_layout(const PrintPageMetrics &page, int columns, int print_margin)
{
    PrintLayout l;
    l.columns = std::clamp(columns, 1, 4);
    l.font_points = print_font_points(l.columns);
    // Pixels per inch come from the page width: 4960 px over 210 mm gives about 600 dpi. An
    // unknown width falls back to 72. At 600 dpi the pen is 3 px wide.
    l.dpi = page.width_mm > 0 ? page.width_px / (page.width_mm / 25.4) : 72.0;
    l.pen_width = int(std::lround(l.dpi * 0.005));
    // At 600 dpi and 11 points, a line is 11 x 600 / 72 x 1.1, about 100.8 pixels.
    l.line_height = l.font_points * l.dpi / 72.0 * 1.1;
    const int width = int(page.width_px);
    // A negative PrintMargin counts as 0. PrintMargin 0 at 100.8 px per line gives round(2 x
    // 100.8) = 202 pixels.
    l.margin = int(std::lround((std::max(print_margin, 0) + 2) * l.line_height));
    // A margin that leaves the columns no room is taken down to half the
    // page, so that the program still shows.
    l.margin = std::clamp(l.margin, 0, std::max(width / 2, 0));
    l.column_width = std::max((width - l.margin) / l.columns, 1);
    // Four line positions are taken off the page height. For example, 7016 px at 100.8 px per line
    // gives round(69.6 - 4) = 66.
    l.lines_per_page = int(std::lround(page.height_px / l.line_height - 4));
    // Column 1 under a part name starts at line 5: keep room for one line.
    l.lines_per_page = std::max(l.lines_per_page, kFirstTextLineUnderPartName);
    return l;
}

std::optional<QString> print_part_name(const QStringList &lines)
{
    const qsizetype count = std::min<qsizetype>(lines.size(), kPartNameLines);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = lines.at(i);
        const qsizetype pn = line.indexOf(QLatin1String("PN"));
        // A line needs both "PN" and "(" somewhere, in any order. The name is everything after the
        // first "PN", so "(PNPART7)" gives "PART7".
        if (pn < 0 || !line.contains(QLatin1Char('(')))
            continue;
        QString name = line.mid(pn + 2);
        if (name.endsWith(QLatin1Char(')')))
            name.chop(1);
        return name;
    }
    return std::nullopt;
}

QString print_first_header(const QString &title, qint64 chars, const QDateTime &when)
{
    const QLocale system = QLocale::system();
    // The day name is always English, while the date and time follow the system locale.
    return QStringLiteral("File:%1  Page 1 %2 %3 %4 Chars=%5")
        .arg(title, QLocale(QLocale::English).dayName(when.date().dayOfWeek()),
             system.toString(when.date(), QLocale::ShortFormat),
             system.toString(when.time(), QLocale::LongFormat))
        .arg(chars);
}

QString print_page_header(const QString &title, int page)
{
    return QStringLiteral("File:%1  Page %2").arg(title).arg(page);
}

QList<PrintPage> print_pages(int line_count, const PrintLayout &layout, bool has_part_name)
{
    QList<PrintPage> pages;
    int next = 0;
    // The do-while makes at least one page, so a program with no lines still gets a page with its
    // header.
    do {
        PrintPage page;
        page.number = int(pages.size()) + 1;
        for (int k = 0; k < layout.columns; ++k) {
            PrintColumn column;
            column.start_position =
                k == 0 && has_part_name ? kFirstTextLineUnderPartName : kFirstTextLine;
            // A column holds positions from its start through lines_per_page. With 66 positions,
            // column 1 under a part name holds 62 lines and each other column holds 64.
            const int room = layout.lines_per_page - column.start_position + 1;
            column.first_line = next;
            // Once the lines run out, the remaining columns on the page get zero lines; they are
            // kept, not dropped.
            column.line_count = std::clamp(line_count - next, 0, room);
            next += column.line_count;
            page.columns.append(column);
        }
        pages.append(page);
    } while (next < line_count);
    return pages;
}

} // namespace dnc
