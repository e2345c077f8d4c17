#include "ui/print/print_job.h"

#include "engine/program_file.h"
#include "nc/print_layout.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <cmath>

namespace dnc
{

namespace
{

// The part name's size under the header.
constexpr int kPartNamePoints = 14;

// Every printed line uses this font; the style hint lets the system substitute a sans-serif font
// when Arial is absent.
QFont print_font(double points, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// An index that color_rgb has no RGB value for falls back to the given Qt colour, which is white
// for backgrounds and black for text below.
QColor colour_of(int index, Qt::GlobalColor otherwise)
{
    const std::optional<std::uint32_t> rgb = color_rgb(index);
    return rgb ? QColor(QRgb(*rgb)) : QColor(otherwise);
}

class PageWriter
{
public:
    PageWriter(QPainter &painter, const PrintLayout &layout, const PrintSource &source)
        : painter_(painter), layout_(layout), source_(source)
    {
    }

    // Maps a line position to a pixel top by the layout's line height, rounded to whole pixels:
    // with a line height of 50.4, position 3 tops at round(151.2) = 151.
    double top(int position) const { return std::round(position * layout_.line_height); }

    // One line of text with its top at line `position`.
    void text(double x, int position, const QString &line, double points)
    {
        painter_.setFont(print_font(points));
        painter_.setPen(Qt::black);
        // The metrics are taken on the painter's device so the ascent is in printer pixels; the
        // baseline sits one ascent below the line top.
        const QFontMetricsF metrics(painter_.font(), painter_.device());
        painter_.drawText(QPointF(x, top(position) + metrics.ascent()), line);
    }

    // A program line: plain, or in the editor's colours, each run of
    // characters with one display code drawn in its colours.
    void program_line(double x, int position, const QString &line)
    {
        // DisplayLine gives one display code per character; when colour is off, or it gives
        // nothing, the line is drawn plain in black.
        const std::optional<QString> codes =
            source_.colour ? DisplayLine(source_.rules, colour_state(), line) : std::nullopt;
        if (!codes) {
            text(x, position, line, layout_.font_points);
            return;
        }
        const double line_top = top(position);
        qsizetype start = 0;
        // Characters are grouped while their code stays equal, so codes AABBB draw as two runs, of
        // 2 and 3 characters, each with one font and one pair of colours.
        while (start < line.size()) {
            const char16_t code = codes->at(start).unicode();
            qsizetype end = start + 1;
            while (end < line.size() && codes->at(end).unicode() == code)
                ++end;
            const DisplayCodeParts parts = decode_display_code(code);
            painter_.setFont(print_font(layout_.font_points, parts.bold));
            const QFontMetricsF metrics(painter_.font(), painter_.device());
            const QString run = line.mid(start, end - start);
            const double width = metrics.horizontalAdvance(run);
            // A background code of zero means no fill, so the page shows white behind the run.
            if (parts.back_color != 0)
                painter_.fillRect(QRectF(x, line_top, width, layout_.line_height),
                                  colour_of(parts.back_color, Qt::white));
            painter_.setPen(colour_of(parts.color, Qt::black));
            painter_.drawText(QPointF(x, line_top + metrics.ascent()), run);
            // Each run starts where the previous run's advance ended, so bold and plain runs join
            // without gaps.
            x += width;
            start = end;
        }
    }

    // The rules between the columns, from just above the columns' first
    // line (`first_position`) to the bottom of the page: the header and the
    // part name above them stay whole.
    void separators(int first_position, double page_height)
    {
        QPen pen(Qt::black);
        pen.setWidth(std::max(layout_.pen_width, 1));
        painter_.setPen(pen);
        // Half a line before the next column's text, so that the rule never
        // touches its first characters.
        const double gap = std::max(5.0, std::round(layout_.line_height / 2));
        // With a line height of 40, gap = max(5, 20) = 20 and the rules start 20 pixels above the
        // top of the columns' first line; k starts at 1, so four columns get three rules.
        const double from = top(first_position) - layout_.line_height / 2;
        for (int k = 1; k < layout_.columns; ++k) {
            const double x = layout_.column_width * k + layout_.margin - gap;
            painter_.drawLine(QPointF(x, from), QPointF(x, page_height));
        }
    }

private:
    // The printing state always turns colour highlighting on and carries the editor's bold option.
    DisplayState colour_state() const
    {
        DisplayState state;
        state.UseColorHighlight = true;
        state.editor_bold = source_.editor_bold;
        return state;
    }

    QPainter &painter_;
    const PrintLayout &layout_;
    const PrintSource &source_;
};

} // namespace

bool print_source_from_file(const QString &path, PrintSource *source, QString *error)
{
    QStringList lines;
    if (!read_program_file(path, &lines, error))
        return false;
    const QFileInfo info(path);
    source->title = info.absoluteFilePath();
    source->lines = lines;
    // chars takes the file's size in bytes, not a count of decoded characters.
    source->chars = info.size();
    source->colour = false;
    return true;
}

PrintSource print_source_from_editor(const QString &title, const QStringList &lines)
{
    PrintSource source;
    source.title = title;
    source.lines = lines;
    // Each line counts two more characters, as if it ended in CR LF: lines "G0" and "X1" give 8.
    for (const QString &line : lines)
        source.chars += line.size() + 2;
    return source;
}

bool print_columns(QPrinter &printer, const PrintSource &source, int columns, int print_margin,
                   const QDateTime &when, QString *error)
{
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(source.title);
    QPainter painter;
    // When the painter cannot start, the reason names the output file if one is set and the
    // printer otherwise.
    if (!painter.begin(&printer)) {
        if (error) {
            *error = printer.outputFileName().isEmpty()
                         ? QStringLiteral("Cannot print on %1").arg(printer.printerName())
                         : QStringLiteral("Cannot write %1").arg(printer.outputFileName());
        }
        return false;
    }
    const QPageLayout page_layout = printer.pageLayout();
    // The paint area in device pixels, at the printer's resolution, sizes the layout; its width in
    // millimetres goes along as well.
    const QRect paint = page_layout.paintRectPixels(printer.resolution());
    const PrintPageMetrics metrics{double(paint.width()), double(paint.height()),
                                   page_layout.paintRect(QPageLayout::Millimeter).width()};
    const PrintLayout layout = print_layout(metrics, columns, print_margin);
    const std::optional<QString> part_name = print_part_name(source.lines);
    PageWriter writer(painter, layout, source);

    for (const PrintPage &page : print_pages(int(source.lines.size()), layout, bool(part_name))) {
        // Only later pages call newPage, because the first page exists once the painter has begun.
        if (page.number > 1)
            printer.newPage();
        // The rules are drawn before the text and only on pages with two or more columns, starting
        // from the second column's first position.
        if (page.columns.size() > 1)
            writer.separators(page.columns[1].start_position, metrics.height_px);
        writer.text(layout.margin, 1,
                    page.number == 1 ? print_first_header(source.title, source.chars, when)
                                     : print_page_header(source.title, page.number),
                    layout.font_points);
        if (part_name)
            writer.text(layout.margin, 2, *part_name, kPartNamePoints);
        for (int k = 0; k < page.columns.size(); ++k) {
            const PrintColumn &column = page.columns[k];
            // Column k starts k column widths to the right of the left margin.
            const double x = double(k) * layout.column_width + layout.margin;
            for (int i = 0; i < column.line_count; ++i)
                writer.program_line(x, column.start_position + i,
                                    source.lines.at(column.first_line + i));
        }
    }
    painter.end();
    return true;
}

} // namespace dnc
