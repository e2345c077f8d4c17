// The control asks for a program from a block on after a tool break,
// "(B*O1000 N350)", played over a pseudo-terminal against the headless
// server as a process: the answer carries the modal state the program had
// set before the block, and subprogram calls and LOOP blocks after the
// block work as in a whole send.
#include "support/pty_pair.h"
#include "support/served_mill.h"

#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// The control sends a request program of `lines` and its start signal;
// what it reads until DC4, without the DC4.
QByteArray request(PtyPair &control, const QByteArray &lines)
{
    control.send("%\n" + lines + "%\n\x14\x11");
    QByteArray answer = read_until_dc4(control);
    answer.chop(answer.endsWith('\x14') ? 1 : 0);
    return answer;
}

// Sets every modal group, some of them twice, with a LOOP and a call of a
// subprogram stored after its end.
const QByteArray kMill = "%\n"
                         "O1000 (BRACKET)\n"
                         "(T1 FACE MILL D50)\n"
                         "N10 G54 G17 G20 G91 G93\n"
                         "N20 G21 G90 G94 T1 M6\n"
                         "N30 G0 X0 Y0 S1500 M3\n"
                         "N40 G43 H1 Z5. M8 (G49 M9)\n"
                         "N50 G1 Z-1. F100.\n"
                         "N300 X10.\n"
                         "N350 X20. (PASS)\n"
                         "N360 Y10.\n"
                         "(LOOP 350,1)\n"
                         "M98 P2000\n"
                         "N400 M30\n"
                         "O2000\n"
                         "N1 Z5.\n"
                         "M99\n"
                         "%\n";

// The header every restart after N40 gets, line by line.
const QByteArray kHeader = "G54 G17 G21 G90 G94\n"
                           "T1 M6\n"
                           "S1500 M3\n"
                           "M8\n"
                           "G43 H1\n";

TEST(RequestRestart, FromABlockByNumberAndByLine)
{
    ServedMill served;
    const QString folder = served.folder();
    ASSERT_TRUE(write_file(folder + "O3000.NC", "%\nO3000\nN1 X1.\nN2 X2.\nN3 M30\n%\n"));
    ASSERT_TRUE(served.start("O1000.NC", kMill, "UseSubPrograms=1\nUseLOOP=1\n"));
    PtyPair &mill = served.mill();

    // The program's opening lines, the restart comment, the header, the
    // block with the motion word it lacked, and from there on as a whole
    // send: the LOOP repeats N350 to N360 once, the call sends O2000's
    // lines, and the send ends with M30.
    const QByteArray from_n350 = "N350 G1 X20. (PASS)\n"
                                 "N360 Y10.\n"
                                 "N350 G1 X20. (PASS)\n"
                                 "N360 Y10.\n"
                                 "N1 Z5.\n"
                                 "N400 M30\n";
    // From N300 the program's own N350 goes out as the file has it.
    QByteArray from_n300 = "N300 G1 X10.\n" + from_n350;
    from_n300.replace("N350 G1 X20.", "N350 X20.");
    struct Case {
        const char *what;
        QByteArray request;
        QByteArray answer;
    };
    const Case cases[] = {
        {"by block number", "(B*O1000 N350)\n",
         "%\nO1000 (BRACKET)\n(T1 FACE MILL D50)\n(RESTART AT N350)\n" + kHeader + from_n350},
        {"by line of the file", "(B*O1000 L9)\n",
         "%\nO1000 (BRACKET)\n(T1 FACE MILL D50)\n(RESTART AT L9)\n" + kHeader + from_n300},
        {"a program that sets nothing", "(B*O3000 N2)\n",
         "%\nO3000\n(RESTART AT N2)\nN2 X2.\nN3 M30\n"},
        {"a block that is not there", "(B*O1000 N999)\n",
         "%\nO0099\n(O1000.NC)\n(BLOCK N999 NOT FOUND)\nM30\n"},
        {"a line past the end", "(B*O1000 L99)\n",
         "%\nO0099\n(O1000.NC)\n(BLOCK L99 NOT FOUND)\nM30\n"},
        {"no block", "(B*O1000)\n", "%\nO0099\n(O1000.NC)\n(BLOCK NOT FOUND)\nM30\n"},
        {"a file that is not there", "(B*O9 N350)\n", "%\nO0099\n(O9.NC)\n(FILE NOT FOUND)\nM30\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(request(mill, c.request).toStdString(), c.answer.toStdString())
            << served.server().output().right(1500).toStdString();
    }
    EXPECT_TRUE(served.server().wait_for_line("Mill: Restart O1000.NC at N350"));
    // A get request after the restarts is served as before, from the top.
    EXPECT_TRUE(request(mill, "(G*O1000)\n")
                    .startsWith("%\nO1000 (BRACKET)\n(T1 FACE MILL D50)\n"
                                "N10 G54"));
    EXPECT_EQ(served.server().stop(), 0);
}

TEST(RequestRestart, AnotherMarkerAndTheProgramCompleteToItsEnd)
{
    // Without subprogram expansion the whole rest of the file goes out,
    // its closing "%" included; the marker is the machine's own text.
    ServedMill served;
    ASSERT_TRUE(served.start("O1000.NC", kMill, "RestartCommand=(RS*\n"));
    PtyPair &mill = served.mill();
    EXPECT_EQ(request(mill, "(RS*O1000 N400)\n"),
              "%\nO1000 (BRACKET)\n(T1 FACE MILL D50)\n(RESTART AT N400)\n" + kHeader +
                  "N400 G1 M30\nO2000\nN1 Z5.\nM99\n%\n");
    // The default marker is no restart request now: the get marker after
    // it is what the control asked for.
    EXPECT_EQ(request(mill, "(B*O1000 N400)\n(G*O3000)\n"),
              "%\nO0099\n(O3000.NC)\n(FILE NOT FOUND)\nM30\n%\n");
    EXPECT_EQ(served.server().stop(), 0);
}

} // namespace
} // namespace dnc::test
