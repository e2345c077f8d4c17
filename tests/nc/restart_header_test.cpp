#include "nc/restart_header.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

// A mill program that sets every modal group, changes its mind about some
// of them on the way, and keeps words in its comments that must not count.
const QStringList kMill{
    "%",                                // 1
    "O1000 (BRACKET G55 T9)",           // 2
    "(SET UP: G59 M8 T7)",              // 3
    "N10 G20 G17 G91 G94 (INCH FIRST)", // 4
    "N20 G21 G90",                      // 5
    "N30 T1 M6 (FACE MILL T2)",         // 6
    "N40 G54 G00 X0 Y0 S1200 M3",       // 7
    "N50 G43 H1 Z5. M8",                // 8
    "N60 G01 Z-1. F200.",               // 9
    "N70 X50.",                         // 10
    "N80 M9 M5 G49 (OFF M8 M3 G43)",    // 11
    "N90 T2 M6",                        // 12
    "N100 G55 G18 S3000 M4 (G54)",      // 13
    "N110 G43 Z10. H2 M7",              // 14
    "N120 M8 G02 X10 Y10 R5",           // 15
    "N130 X20 (G1) Y20",                // 16
    "N140 G81 Z-5. R1. F50",            // 17
    "N150 X30",                         // 18
    "N160 G80",                         // 19
    "N170 G0 Z50",                      // 20
    "N180 X0 Y0",                       // 21
    "N190 M30",                         // 22
    "%",                                // 23
};

TEST(RestartHeader, ModalStateBeforeTheBlock)
{
    struct Case {
        const char *point;
        qsizetype line; // index from 0
        QStringList header;
        QString block;
    };
    const Case cases[] = {
        // The first block: nothing set before it.
        {"N10", 3, {}, "N10 G20 G17 G91 G94 (INCH FIRST)"},
        // Units and distance set twice: the later word wins; the comment's
        // words count for nothing.
        {"N30", 5, {"G17 G21 G90 G94"}, "N30 T1 M6 (FACE MILL T2)"},
        // The block has no motion word of its own: the last one goes in
        // front, after the block number.
        {"N70", 9, {"G54 G17 G21 G90 G94", "T1 M6", "S1200 M3", "M8", "G43 H1"}, "N70 G01 X50."},
        // M9, M5 and G49 put coolant, spindle and length offset off; the
        // speed stays as the program set it.
        {"N90", 11, {"G54 G17 G21 G90 G94", "T1 M6", "S1200"}, "N90 G01 T2 M6"},
        // G43 with its H later in the block; both coolants on; the plane
        // and the work offset changed.
        {"N130",
         15,
         {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"},
         "N130 G02 X20 (G1) Y20"},
        // Under a canned cycle no motion word is put in front.
        {"N150", 17, {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"}, "N150 X30"},
        {"N180",
         20,
         {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"},
         "N180 G0 X0 Y0"},
        // By line of the file, as by block number.
        {"L21",
         20,
         {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"},
         "N180 G0 X0 Y0"},
        // The closing "%" gets no motion word.
        {"L23", 22, {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"}, "%"},
        // A line before the first block restarts at the first block.
        {"L2", 3, {}, "N10 G20 G17 G91 G94 (INCH FIRST)"},
        // N0150 is N150.
        {"N0150", 17, {"G55 G18 G21 G90 G94", "T2 M6", "S3000 M4", "M7 M8", "G43 H2"}, "N150 X30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        const std::optional<RestartPoint> point = parse_restart_point(QString(c.point));
        ASSERT_TRUE(point);
        const std::optional<qsizetype> line = find_restart_line(kMill, *point);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.line);
        const RestartHeader header = restart_header(kMill, *line);
        EXPECT_EQ(header.lines, c.header);
        EXPECT_EQ(header.block, c.block);
    }
}

TEST(RestartHeader, AProgramThatSetsNothingHasNoHeader)
{
    const QStringList plain{"%", "O2000", "N1 X10 Y10", "N2 X20", "N3 M30", "%"};
    const RestartHeader header = restart_header(plain, 4);
    EXPECT_TRUE(header.lines.isEmpty());
    EXPECT_EQ(header.block, "N3 M30");
}

TEST(RestartHeader, LatheToolCallsAndCompactBlocks)
{
    // No M6 anywhere: the tool call as the program wrote it. Blocks written
    // without blanks get the motion word without one; a block-delete
    // slash stays in front.
    const QStringList lathe{":0100",  "G18G21G95", "T0101", "G97S800M4", "G1X20.Z1.F.2",
                            "N5X18.", "/N6X16.",   "X14.",  "M30"};
    const QStringList header_lines{"G18 G21 G95", "T0101", "G97 S800 M4"};
    struct Case {
        const char *point;
        QString block;
    };
    const Case cases[] = {{"N5", "N5G1X18."}, {"N6", "/N6G1X16."}, {"L8", "G1X14."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        const std::optional<qsizetype> line =
            find_restart_line(lathe, *parse_restart_point(QString(c.point)));
        ASSERT_TRUE(line);
        const RestartHeader header = restart_header(lathe, *line);
        EXPECT_EQ(header.lines, header_lines);
        EXPECT_EQ(header.block, c.block);
    }
}

TEST(RestartHeader, BlocksThatAreNotThere)
{
    const char *missing[] = {"N350", "N5", "L24", "L0"};
    for (const char *text : missing) {
        SCOPED_TRACE(text);
        const std::optional<RestartPoint> point = parse_restart_point(QString(text));
        ASSERT_TRUE(point);
        EXPECT_FALSE(find_restart_line(kMill, *point));
    }
    // A program without a block has no line to restart at.
    EXPECT_FALSE(find_restart_line({"%", "O1", "(ONLY TALK)", "%"}, *parse_restart_point(u"L2")));
}

TEST(RestartHeader, RestartPointTexts)
{
    struct Case {
        const char *text;
        bool valid;
        RestartPoint::By by;
        qint64 number;
        const char *as_text;
    };
    const Case cases[] = {
        {"N350", true, RestartPoint::By::BlockNumber, 350, "N350"},
        {" l812 ", true, RestartPoint::By::FileLine, 812, "L812"},
        {"N0350", true, RestartPoint::By::BlockNumber, 350, "N0350"},
        {"", false, {}, 0, ""},
        {"N", false, {}, 0, ""},
        {"N35.0", false, {}, 0, ""},
        {"X350", false, {}, 0, ""},
        {"N-3", false, {}, 0, ""},
        {"N 350", false, {}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<RestartPoint> point = parse_restart_point(QString(c.text));
        ASSERT_EQ(point.has_value(), c.valid);
        if (!point)
            continue;
        EXPECT_EQ(point->by, c.by);
        EXPECT_EQ(point->number, c.number);
        EXPECT_EQ(point->text, c.as_text);
    }
}

} // namespace
} // namespace dnc
