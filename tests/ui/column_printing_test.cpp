// Column printing rendered to PDF and read back with the poppler tools, as
// a printed page would be read: the number of pages, what stands in each
// column, the headers and the part name, and the editor's colours.
#include "nc/print_layout.h"
#include "support/pdf_text.h"
#include "ui/print/print_columns_dialog.h"
#include "ui/print/print_job.h"

#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// A program of `count` numbered lines; `extra` replaces lines by number
// (1-based).
QStringList program(int count, const QMap<int, QString> &extra = {})
{
    QStringList lines;
    for (int n = 1; n <= count; ++n)
        lines << extra.value(n, QStringLiteral("N%1 G01 X%2.5 Y-1.25").arg(n).arg(n % 97));
    return lines;
}

void pdf_printer(QPrinter &printer, const QString &path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
}

// The layout the job uses on that printer.
PrintLayout layout_of(QPrinter &printer, int columns)
{
    const QPageLayout page = printer.pageLayout();
    const QRect paint = page.paintRectPixels(printer.resolution());
    return print_layout({double(paint.width()), double(paint.height()),
                         page.paintRect(QPageLayout::Millimeter).width()},
                        columns, 0);
}

class ColumnPrinting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }

    // Prints `lines` into a PDF and returns its pages' text.
    QStringList print(const QStringList &lines, int columns, int *per_column = nullptr)
    {
        const QString pdf = dir.filePath(QStringLiteral("job%1.pdf").arg(++jobs));
        QPrinter printer(QPrinter::HighResolution);
        pdf_printer(printer, pdf);
        if (per_column)
            *per_column = layout_of(printer, columns).lines_per_page - 3 + 1;
        PrintSource source = print_source_from_editor(QStringLiteral("/nc/O4711.NC"), lines);
        QString error;
        EXPECT_TRUE(print_columns(printer, source, columns, 0, when, &error))
            << error.toStdString();
        return pdf_text_pages(pdf);
    }

    QTemporaryDir dir;
    int jobs = 0;
    const QDateTime when{QDate(2024, 3, 5), QTime(14, 7, 9)};
};

TEST_F(ColumnPrinting, PagesColumnsAndHeaders)
{
    int per_column = 0;
    print({QStringLiteral("G0")}, 4, &per_column);
    const int per_page = 4 * per_column;

    // One line more than page 1 holds: exactly one more page.
    QStringList pages = print(program(per_page + 1), 4);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QRegularExpression(
        QStringLiteral("File:/nc/O4711.NC\\s+Page 1 Tuesday \\S+ \\S+.* Chars=\\d+"))))
        << pages[0].left(300).toStdString();
    EXPECT_TRUE(
        pages[1].contains(QRegularExpression(QStringLiteral("File:/nc/O4711.NC\\s+Page 2"))));
    EXPECT_FALSE(pages[1].contains(QStringLiteral("Chars=")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("N%1 G01").arg(per_page + 1)));
    // The four columns of page 1 side by side: the first row holds the first
    // line of each, in column order; the last row the last line of each.
    for (const int row : {0, per_column - 1}) {
        const QString first = QStringLiteral("N%1 G01").arg(row + 1);
        const QString last = QStringLiteral("N%1 G01").arg(row + 1 + 3 * per_column);
        const QString text_row = pages[0].split(QLatin1Char('\n')).filter(first + " ").value(0);
        qsizetype at = -1;
        for (int k = 0; k < 4; ++k) {
            const qsizetype next =
                text_row.indexOf(QStringLiteral("N%1 G01").arg(row + 1 + k * per_column));
            EXPECT_GT(next, at) << "row " << row << " column " << k << ": "
                                << text_row.toStdString();
            at = next;
        }
        EXPECT_TRUE(text_row.contains(last)) << text_row.toStdString();
    }

    // Page 1 exactly full: no second page.
    EXPECT_EQ(print(program(per_page), 4).size(), 1);
}

TEST_F(ColumnPrinting, PartNameFromTheFirstNineLinesOnEveryPage)
{
    int per_column = 0;
    print({QStringLiteral("G0")}, 1, &per_column);
    // Two pages of one column, with a part number on line 9, or on line 10.
    const int lines = 2 * per_column - 4;
    QStringList pages = print(program(lines, {{9, QStringLiteral("(PN 4711-B)")}}), 1);
    ASSERT_EQ(pages.size(), 2);
    for (const QString &page : pages) {
        const QStringList rows = page.split(QLatin1Char('\n'));
        const qsizetype header = rows.indexOf(QRegularExpression(QStringLiteral(".*File:.*")));
        ASSERT_GE(header, 0);
        // The part name stands right under the header, before the program.
        const QString below = rows.mid(header + 1).join(QLatin1Char('\n')).trimmed();
        EXPECT_TRUE(below.startsWith(QStringLiteral("4711-B"))) << below.left(80).toStdString();
    }
    pages = print(program(lines, {{10, QStringLiteral("(PN 4711-B)")}}), 1);
    const QString under_header =
        pages.value(0).section(QStringLiteral("Chars="), 1).section(QLatin1Char('\n'), 1).trimmed();
    EXPECT_TRUE(under_header.startsWith(QStringLiteral("N1 G01")))
        << under_header.left(80).toStdString();
}

TEST_F(ColumnPrinting, EditorColoursOnPaper)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    HighlightSettings settings;
    settings.Address = {QStringLiteral("X"), QStringLiteral("Y"), {}, {}, {}};
    settings.Color = {QStringLiteral("clRed"), QStringLiteral("clBlue"), {}, {}, {}};
    settings.CommentColor = QStringLiteral("clLime");
    settings.UseColorHighlight = true;
    PrintSource source =
        print_source_from_editor(QStringLiteral("O1"), {QStringLiteral("G01X10.5Y2.0(ROUGH)")});
    source.colour = true;
    source.rules = build_highlight_rules(settings);
    const QString pdf = dir.filePath(QStringLiteral("colour.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    pdf_printer(printer, pdf);
    ASSERT_TRUE(print_columns(printer, source, 1, 0, when, nullptr));
    QProcess tool;
    tool.start(QStringLiteral("pdftoppm"),
               {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("colour"))});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QImage page(dir.filePath(QStringLiteral("colour.png")));
    ASSERT_FALSE(page.isNull());

    // Where each colour's ink is, left to right on the program's line.
    auto ink = [](QRgb p) {
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        if (r > 160 && g < 110 && b < 110)
            return 'X'; // red
        if (b > 160 && r < 110 && g < 110)
            return 'Y'; // blue
        if (g > 160 && r < 110 && b < 110)
            return 'C'; // lime: the comment
        if (r < 90 && g < 90 && b < 90)
            return 'G'; // black
        return ' ';
    };
    const int top = page.height() / 10; // the header and the line are near the top
    QMap<char, int> first_x;
    for (int x = 0; x < page.width(); ++x) {
        for (int y = top / 4; y < top; ++y) {
            const char c = ink(page.pixel(x, y));
            if (c != ' ' && !first_x.contains(c))
                first_x[c] = x;
        }
    }
    ASSERT_TRUE(first_x.contains('X') && first_x.contains('Y') && first_x.contains('C'))
        << "colours found: " << std::string(first_x.keys().begin(), first_x.keys().end());
    EXPECT_LT(first_x['G'], first_x['X']);
    EXPECT_LT(first_x['X'], first_x['Y']);
    EXPECT_LT(first_x['Y'], first_x['C']);
}

TEST_F(ColumnPrinting, TheDialogPrintsWithTheChosenColumnsOnThePrinterChosen)
{
    PrintColumnsDialog dialog;
    const QString pdf = dir.filePath(QStringLiteral("dialog.pdf"));
    dialog.set_printer_chooser([&](QPrinter &printer) {
        pdf_printer(printer, pdf);
        return true;
    });
    QStringList problems;
    dialog.set_problem_reporter([&](const QString &problem) { problems << problem; });
    int chosen = 0;
    QObject::connect(&dialog, &PrintColumnsDialog::columns_chosen,
                     [&](int columns) { chosen = columns; });
    dialog.set_columns(3);
    EXPECT_EQ(dialog.columns(), 3);
    dialog.set_job(print_source_from_editor(QStringLiteral("O1"), program(10)), 0);
    auto *print_button = dialog.findChild<QPushButton *>(QStringLiteral("printButton"));
    ASSERT_TRUE(print_button);
    print_button->click();
    EXPECT_EQ(chosen, 3);
    EXPECT_TRUE(problems.isEmpty());
    const QStringList pages = pdf_text_pages(pdf);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QRegularExpression(QStringLiteral("File:O1\\s+Page 1"))));

    // A printer that cannot start is reported, naming where it would print.
    dialog.set_printer_chooser([&](QPrinter &printer) {
        pdf_printer(printer, dir.filePath(QStringLiteral("no/such/folder/x.pdf")));
        return true;
    });
    print_button->click();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Cannot write ")));
}

} // namespace
} // namespace dnc::test
