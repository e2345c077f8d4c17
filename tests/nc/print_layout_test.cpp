/*
 * Checks the print layout. print_layout derives the font size, resolution, line height, margin,
 * column width and lines per page from the page metrics, the column count and the margin setting.
 * print_part_name finds a part name, and the header functions build page titles. print_pages
 * spreads a count of program lines over pages of columns using the layout's lines per page.
 */
#include "nc/print_layout.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// An A4 page's printable area at 600 dpi.
constexpr PrintPageMetrics kA4{4724.0, 6803.0, 200.0};

TEST(PrintLayout, SizesFollowTheColumnsAndTheMargin)
{
    for (const auto &[columns, points] : {std::pair{1, 11}, {2, 10}, {3, 8}, {4, 6}}) {
        const PrintLayout l = print_layout(kA4, columns, 0);
        EXPECT_EQ(l.font_points, points) << columns;
        EXPECT_NEAR(l.dpi, 600, 0.5);
        // For one column the font is 11 points, so the line height is 11 × 600 / 72 × 1.1 ≈ 100.8
        // dots, the margin is qRound(201.7) = 202, the column width is 4724 − 202 = 4522, and the
        // lines per page are qRound(6803 / 100.8 − 4) = 63.
        EXPECT_NEAR(l.line_height, points * 600 / 72.0 * 1.1, 0.5);
        EXPECT_EQ(l.margin, qRound(2 * l.line_height));
        EXPECT_EQ(l.column_width, (4724 - l.margin) / columns);
        EXPECT_EQ(l.lines_per_page, qRound(6803 / l.line_height - 4));
        EXPECT_EQ(l.pen_width, 3);
    }
    // "PrintMargin" 3: five line heights.
    const PrintLayout wide = print_layout(kA4, 1, 3);
    EXPECT_EQ(wide.margin, qRound(5 * wide.line_height));
    // A margin that would leave no room is held at half the page; a page
    // too small for a line still takes one per column.
    EXPECT_EQ(print_layout(kA4, 4, 1000).margin, 4724 / 2);
    EXPECT_GT(print_layout(kA4, 4, 1000).column_width, 0);
    const PrintLayout tiny = print_layout({100, 50, 10}, 2, 0);
    EXPECT_GE(tiny.lines_per_page, 5);
}

TEST(PrintLayout, PartNameFromTheFirstNineLines)
{
    const QStringList filler(8, QStringLiteral("G01 X1."));
    struct Case {
        const char *what;
        QStringList lines;
        std::optional<QString> name;
    };
    // Only a line holding "(PN" counts, and the name is everything after "PN", with the leading
    // blank and any closing parenthesis included; lines after the ninth are not searched.
    const Case cases[] = {
        {"on line 3", {"%", "O1000", "(PN 4711-B)", "G0 X0"}, QString(" 4711-B")},
        {"on line 9", filler + QStringList{"(PN 9)"}, QString(" 9")},
        {"on line 10 is not looked at", filler + QStringList{"G1", "(PN 10)"}, std::nullopt},
        {"text after PN kept to the line's end", {"(DRILL PN A-7) T1"}, QString(" A-7) T1")},
        {"PN without a comment is no part name", {"PN 12", "(PN 3)"}, QString(" 3")},
        {"a comment without PN", {"(PART 1)"}, std::nullopt},
        {"no text", {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print_part_name(c.lines), c.name) << c.what;
}

TEST(PrintLayout, HeadersNameTheFileThePageAndTheSize)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString first = print_first_header(QStringLiteral("/nc/O1000.NC"), 1234, when);
    EXPECT_TRUE(first.startsWith("File:/nc/O1000.NC  Page 1 Tuesday ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith(" Chars=1234")) << first.toStdString();
    EXPECT_EQ(print_page_header(QStringLiteral("/nc/O1000.NC"), 7), "File:/nc/O1000.NC  Page 7");
}

TEST(PrintLayout, PagesFillColumnAfterColumn)
{
    const PrintLayout four = print_layout(kA4, 4, 0);
    // A column prints from position 3 through lines_per_page. With a part name, the first column
    // of every page starts at 5 and holds two lines fewer, which is why per_page lines then need
    // two pages and 2 * per_page − 4 fill two exactly.
    const int per_column = four.lines_per_page - 3 + 1; // from line 3
    const int per_page = 4 * per_column;
    struct Case {
        const char *what;
        int lines;
        bool part_name;
        int pages;
    };
    const Case cases[] = {
        {"an empty program still prints its header", 0, false, 1},
        {"one line", 1, false, 1},
        {"page 1 exactly full", per_page, false, 1},
        {"one line more: exactly one more page", per_page + 1, false, 2},
        {"column 1 of page 2 exactly full", per_page + per_column, false, 2},
        {"a part name takes two lines of column 1 on every page", per_page, true, 2},
        {"two pages under a part name", 2 * per_page - 4, true, 2},
    };
    for (const Case &c : cases) {
        const QList<PrintPage> pages = print_pages(c.lines, four, c.part_name);
        EXPECT_EQ(pages.size(), c.pages) << c.what;
        int next = 0;
        // Every page has four columns, empty ones included, and each column's first line continues
        // where the previous column ended, so no line is skipped or printed twice.
        for (const PrintPage &page : pages) {
            ASSERT_EQ(page.columns.size(), 4) << c.what;
            for (int k = 0; k < 4; ++k) {
                const PrintColumn &column = page.columns[k];
                EXPECT_EQ(column.first_line, next) << c.what;
                EXPECT_EQ(column.start_position, k == 0 && c.part_name ? 5 : 3) << c.what;
                next += column.line_count;
            }
        }
        EXPECT_EQ(next, c.lines) << c.what;
    }
}

} // namespace
} // namespace dnc
