// The control's requests beyond "send this file" and "save this", played
// over a pseudo-terminal against the headless server as a process: wildcard
// names, several get markers in one request.
#include "support/pty_pair.h"
#include "support/served_mill.h"

#include <QDir>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

QByteArray program_text(const QByteArray &number)
{
    return "%\n" + number + "\nG01 X1.\nM30\n%\n";
}

// The control sends a request program of `lines` and its start signal;
// what it reads until DC4, without the DC4.
QByteArray request(PtyPair &control, const QByteArray &lines)
{
    control.send("%\n" + lines + "%\n\x14\x11");
    QByteArray answer = read_until_dc4(control);
    answer.chop(answer.endsWith('\x14') ? 1 : 0);
    return answer;
}

TEST(RequestMarkers, WildcardGetRequests)
{
    // Programs in the read folder and one in a sub-folder; at most four
    // files per request.
    ServedMill served;
    const QString folder = served.folder();
    ASSERT_TRUE(QDir(folder).mkpath("SUB"));
    const std::pair<const char *, const char *> files[] = {{"o1001.nc", "O1001"},
                                                           {"O1002.NC", "O1002"},
                                                           {"SUB/O1003.NC", "O1003"},
                                                           {"O2000.NC", "O2000"},
                                                           {"O3000.TXT", "O3000"}};
    for (const auto &[name, number] : files)
        ASSERT_TRUE(write_file(folder + name, program_text(number)));
    ASSERT_TRUE(served.start("O1000.NC", program_text("O1000"),
                             "RequestSubfolders=1\nRequestMaxFiles=4\n"));
    PtyPair &mill = served.mill();

    struct Case {
        const char *what;
        QByteArray name;
        QByteArray answer;
    };
    const Case cases[] = {
        {"one match", "O2*", program_text("O2000")},
        {"letter case ignored", "o2*", program_text("O2000")},
        {"several in name order, the sub-folder's last, one tape", "O100?",
         "%\nO1000\nG01 X1.\nM30\nO1001\nG01 X1.\nM30\nO1002\nG01 X1.\nM30\nO1003\nG01 X1.\n"
         "M30\n%\n"},
        {"a name with its extension", "O3*.TXT", program_text("O3000")},
        {"none", "O9*", "%\nO0099\n(O9*.NC)\n(FILE NOT FOUND)\nM30\n%\n"},
        {"too many", "O*", "%\nO0099\n(O*.NC)\n(5 FILES MATCH)\nM30\n%\n"},
        {"never the server's own files", "*.INI", "%\nO0099\n(*.INI)\n(FILE NOT FOUND)\nM30\n%\n"},
        {"a folder that is not there", "NONE/O*", "%\nO0099\n(O*.NC)\n(PATH NOT FOUND)\nM30\n%\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(request(mill, "(G*" + c.name + ")\n"), c.answer)
            << served.server().output().right(1500).toStdString();
    }
    EXPECT_TRUE(served.server().wait_for_line(
        "Mill: One Tape of 4 Files: O1000.NC, o1001.nc, O1002.NC, O1003.NC"));
    EXPECT_EQ(served.server().stop(), 0);
}

TEST(RequestMarkers, SeveralGetMarkersInOneRequest)
{
    ServedMill served;
    const QString folder = served.folder();
    ASSERT_TRUE(write_file(folder + "O2000.NC", program_text("O2000")));
    ASSERT_TRUE(served.start("O1000.NC", program_text("O1000")));
    PtyPair &mill = served.mill();

    // In line order, the missing one answered at its place.
    EXPECT_EQ(request(mill, "(G*O2000)\n(G*O9)\n(G*O1000)\n"),
              "%\nO2000\nG01 X1.\nM30\n(O9.NC)\n(FILE NOT FOUND)\nO1000\nG01 X1.\nM30\n%\n");
    // None there: the not-found reply, a pair of comment lines for each.
    EXPECT_EQ(request(mill, "(G*O8)\n(G*O9)\n"),
              "%\nO0099\n(O8.NC)\n(FILE NOT FOUND)\n(O9.NC)\n(FILE NOT FOUND)\nM30\n%\n");
    // A request after the answers is served as before.
    EXPECT_EQ(request(mill, "(G*O1000)\n"), program_text("O1000"));
    EXPECT_EQ(served.server().stop(), 0);
}

TEST(RequestMarkers, ProgramList)
{
    ServedMill served;
    const QString folder = served.folder();
    ASSERT_TRUE(write_file(folder + "O2000.NC", program_text("O2000")));
    ASSERT_TRUE(write_file(folder + "O2001.TXT", program_text("O2001")));
    ASSERT_TRUE(served.start("O1000.NC", program_text("O1000")));
    PtyPair &mill = served.mill();
    const QByteArray size = QByteArray::number(program_text("O1000").size());

    EXPECT_EQ(request(mill, "(D*O2*)\n"),
              "%\nO0099\n(LIST O2*)\n(O2000.NC " + size + ")\nM30\n%\n");
    EXPECT_EQ(request(mill, "(D*)\n"),
              "%\nO0099\n(LIST )\n(O1000.NC " + size + ")\n(O2000.NC " + size + ")\nM30\n%\n");
    EXPECT_EQ(request(mill, "(D*O9*)\n"), "%\nO0099\n(LIST O9*)\nM30\n%\n");

    // Past 200 files the rest are counted.
    for (int i = 0; i < 205; ++i)
        ASSERT_TRUE(
            write_file(folder + QStringLiteral("P%1.NC").arg(i, 3, 10, QLatin1Char('0')), "%\n"));
    const QList<QByteArray> lines = request(mill, "(D*)\n").split('\n');
    ASSERT_EQ(lines.size(), 3 + 200 + 1 + 2 + 1) << served.server().output().toStdString();
    EXPECT_EQ(lines.at(3), "(O1000.NC " + size + ")");
    EXPECT_EQ(lines.at(5), "(P000.NC 2)");
    EXPECT_EQ(lines.at(202), "(P197.NC 2)");
    EXPECT_EQ(lines.at(203), "(AND 7 MORE)");
    EXPECT_EQ(lines.at(204), "M30");
    EXPECT_EQ(served.server().stop(), 0);
}

} // namespace
} // namespace dnc::test
