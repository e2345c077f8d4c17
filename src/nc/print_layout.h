// Printing NC programs in one to four columns per portrait page: the sizes
// taken from the page the printer reports, the part name found in the
// program's first lines, the header texts, and which lines go into which
// column of which page. The drawing itself belongs to the window
// (ui/print/print_job.h); everything here is plain arithmetic on texts.
//
// Sizes are in the printer's device pixels. A line at position p (p = 1 is
// the header) is drawn with its top at round(p x line height). Page 1
// carries "File:<title>  Page 1 <day> <date> <time> Chars=<count>", every
// further page "File:<title>  Page <n>"; with a part name, it follows in
// large type on line 2 of every page and column 1 starts on line 5 instead
// of line 3 (the other columns start on line 3). Lines are neither wrapped
// nor clipped.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace dnc
{

// What the printer reports about its page (the printable area).
struct PrintPageMetrics {
    double width_px = 0;
    double height_px = 0;
    double width_mm = 0;
};

struct PrintLayout {
    int columns = 1;
    int font_points = 11;   // 11, 10, 8 or 6 points for 1 to 4 columns
    double dpi = 0;         // pixels per inch across the page
    int pen_width = 0;      // of the column separators
    double line_height = 0; // font size x 1.1, in pixels
    int margin = 0;         // left, ("PrintMargin" + 2) line heights
    int lines_per_page = 0; // the last line position of a column
    int column_width = 0;
};

// The font size for `columns` (1 to 4; others are taken as the nearest).
int print_font_points(int columns);

// The layout of `columns` columns on the page, with the left margin of
// "PrintMargin" `print_margin`. However small the page or large the margin,
// every column keeps a positive width and room for at least one line.
PrintLayout print_layout(const PrintPageMetrics &page, int columns, int print_margin);

// The part name: the text after the first "PN" of the first line among the
// program's first nine that holds both "(" and "PN", up to the line's end,
// without a final ")" (a blank after "PN" stays). Nothing when no such line.
std::optional<QString> print_part_name(const QStringList &lines);

// The header of page 1, at `when`: "File:" + title + "  Page 1 " + the
// English day name + " " + the short date + " " + the long time (of the
// system's locale) + " Chars=" + chars.
QString print_first_header(const QString &title, qint64 chars, const QDateTime &when);
// The header of every further page.
QString print_page_header(const QString &title, int page);

// Which lines of the program one column holds, and where it starts.
struct PrintColumn {
    int first_line = 0;     // 0-based index into the program's lines
    int line_count = 0;     // may be 0: a column after the program's end
    int start_position = 0; // line position of its first line
};

struct PrintPage {
    int number = 1;
    QList<PrintColumn> columns; // always layout.columns of them
};

// The pages of a program of `line_count` lines: column after column, each
// filled from its start position down to lines_per_page, a new page only
// while lines are left. An empty program prints one page with its header.
QList<PrintPage> print_pages(int line_count, const PrintLayout &layout, bool has_part_name);

} // namespace dnc
