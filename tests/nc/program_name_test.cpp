/*
 * Checks program_name, which passes over empty and blank lines, "%" lines and comment lines. The
 * next line must start with O or ":" followed by digits. The result is a capital O with the digits
 * as written; anything else, or no such line, gives an empty name.
 */
#include "nc/program_name.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

TEST(ProgramName, TheProgramNumberTheProgramStartsWith)
{
    struct Case {
        const char *what;
        QStringList lines;
        QString name;
    };
    const Case cases[] = {
        {"after the tape start", {"%", "O0007", "G0 X1.", "M30", "%"}, "O0007"},
        {"with its comment", {"%", "O1234 (PART7)"}, "O1234"},
        {"no blank before the comment", {"O1234(PART7)"}, "O1234"},
        {"colon form", {"%", ":0100", "G0 X1."}, "O0100"},
        {"leader and comment lines first", {"", "  ", "%", "(MILL 1 - OP 10)", " O55"}, "O55"},
        {"lower case as typed", {"o12"}, "O12"},
        {"a block first: no name", {"%", "G0 X1.", "O1000"}, ""},
        {"an O without a number", {"%", "O", "G0"}, ""},
        {"an O word of something else", {"%", "OFFSET"}, ""},
        {"nothing but end codes", {"%", "%"}, ""},
        {"empty", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(program_name(c.lines), c.name) << c.what;
}

} // namespace
} // namespace dnc
