/*
 * Checks check_file_verdict, which compares an editor's lines with a program file and answers
 * Same, Different, NoText or Unreadable, and first_difference, which finds the first line where a
 * machine's program departs from the file's lines. The fixture writes each case's bytes to a real
 * file in a temporary folder, so reading and line splitting run as they would on disk; one
 * overload takes the bytes directly. Each case carries a label that is printed with any failing
 * expectation.
 */
#include "nc/file_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dnc
{
namespace
{

class FileCheck : public ::testing::Test
{
protected:
    // QFile opened WriteOnly truncates, so writing the same name again replaces the old bytes; the
    // loop in VerdictsOverFilesOnDisk relies on that. A failed open is recorded as a test failure,
    // but the path is still returned.
    QString write(const char *name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(FileCheck, VerdictsOverFilesOnDisk)
{
    const QStringList editor = {"%", "O1000", "G01 X1.5", "%"};
    struct FileCase {
        const char *what;
        QByteArray bytes;
        FileCheckVerdict verdict;
    };
    // Together the cases show a line-by-line comparison: moving a break while keeping the byte
    // count still differs, one final break is dropped but a second one adds an empty line, and an
    // empty file gives Different, not NoText.
    const FileCase cases[] = {
        {"same, CR LF", "%\r\nO1000\r\nG01 X1.5\r\n%\r\n", FileCheckVerdict::Same},
        // Line ends are not a difference: a file saved on Linux, one from
        // an old control, one that mixes them, one without the last break.
        {"same, LF", "%\nO1000\nG01 X1.5\n%\n", FileCheckVerdict::Same},
        {"same, CR", "%\rO1000\rG01 X1.5\r%\r", FileCheckVerdict::Same},
        {"same, mixed line ends", "%\r\nO1000\nG01 X1.5\r%\n", FileCheckVerdict::Same},
        {"no line break after the last line", "%\r\nO1000\r\nG01 X1.5\r\n%",
         FileCheckVerdict::Same},
        {"one character changed, LF", "%\nO1000\nG01 X1.6\n%\n", FileCheckVerdict::Different},
        {"letter case", "%\r\no1000\r\nG01 X1.5\r\n%\r\n", FileCheckVerdict::Different},
        {"line breaks moved, same size", "%\r\nO1000\r\nG01\r\n X1.5%\r\n",
         FileCheckVerdict::Different},
        {"a line more than the editor", "%\nO1000\nG01 X1.5\n%\nXYZ\n",
         FileCheckVerdict::Different},
        {"a line less than the editor", "%\nO1000\nG01 X1.5\n", FileCheckVerdict::Different},
        {"an empty line more", "%\nO1000\nG01 X1.5\n%\n\n", FileCheckVerdict::Different},
        {"empty file", "", FileCheckVerdict::Different},
    };
    for (const FileCase &c : cases) {
        const QString path = write("prog.nc", c.bytes);
        EXPECT_EQ(check_file_verdict(editor, path), c.verdict) << c.what;
    }
}

TEST_F(FileCheck, EncodingAndLineEnds)
{
    // Bytes are characters (Latin-1): a UTF-8 file of the same text differs.
    const QStringList accented = {QStringLiteral("(R\u00C9GLAGE)")};
    EXPECT_EQ(check_file_verdict(accented, write("utf8.nc", "(R\xC3\x89GLAGE)\r\n")),
              FileCheckVerdict::Different);
    EXPECT_EQ(check_file_verdict(accented, write("latin1.nc", "(R\xC9GLAGE)\r\n")),
              FileCheckVerdict::Same);
    // A CR alone ends a file line too.
    EXPECT_EQ(check_file_verdict(QStringList{"AB\rC"}, QByteArray("AB\rC\r\n")),
              FileCheckVerdict::Different);
    // The last break is dropped and the one before it ends an empty line, which matches the
    // editor's empty second line.
    EXPECT_EQ(check_file_verdict(QStringList{"ABC", ""}, QByteArray("ABC\r\n\r\n")),
              FileCheckVerdict::Same);
    // An editor holding one empty line is not empty.
    EXPECT_EQ(check_file_verdict(QStringList{""}, QByteArray("\r\n")), FileCheckVerdict::Same);
}

TEST_F(FileCheck, NothingToCompare)
{
    // An empty editor gives NoText even though the file exists and holds a line; a missing file
    // gives Unreadable and fills the optional error text.
    EXPECT_EQ(check_file_verdict(QStringList(), write("any.nc", "X\r\n")),
              FileCheckVerdict::NoText);
    QString error;
    EXPECT_EQ(check_file_verdict(QStringList{"X"}, dir.filePath("missing.nc"), &error),
              FileCheckVerdict::Unreadable);
    EXPECT_FALSE(error.isEmpty());
}

// Line numbers count the file's lines from 1, its empty third line included, and 0 means no
// difference, so one changed character is reported at 4. Machine-side blanks at the ends, empty
// lines and leader and trailer bytes are passed over, while letter case and inner blanks count. A
// side that has run out gives the empty optional, and a longer machine program is reported at 7,
// one past the file's six lines.
TEST(ProgramCompare, WhereAMachinesProgramDiffersFromTheFile)
{
    const QStringList lines = {"%", "O1000 (PART)", "", "G01 X1.5", "M30", "%"};
    struct Case {
        const char *what;
        QStringList machine;
        qsizetype line; // 0: same
        std::optional<QString> in_file = {};
        std::optional<QString> from_machine = {};
    };
    const std::optional<QString> ended;
    const Case cases[] = {
        {"same", {"%", "O1000 (PART)", "", "G01 X1.5", "M30", "%"}, 0},
        {"blanks at the ends, no empty line, leader and trailer",
         {QString(QChar(0)) + "\x7f", "  %", "O1000 (PART)  ", "\tG01 X1.5", "M30", "%",
          "\x7f\x7f"},
         0},
        {"one character", {"%", "O1000 (PART)", "G01 X1.6", "M30", "%"}, 4, "G01 X1.5", "G01 X1.6"},
        {"letter case", {"%", "o1000 (PART)"}, 2, "O1000 (PART)", "o1000 (PART)"},
        {"blanks inside a line", {"%", "O1000 (PART)", "G01  X1.5"}, 4, "G01 X1.5", "G01  X1.5"},
        {"the machine's program is shorter", {"%", "O1000 (PART)", "G01 X1.5"}, 5, "M30", ended},
        {"the machine's program is longer",
         {"%", "O1000 (PART)", "G01 X1.5", "M30", "%", "O1001"},
         7,
         ended,
         "O1001"},
        {"nothing came", {}, 1, "%", ended},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramDifference difference = first_difference(lines, c.machine);
        EXPECT_EQ(difference.same, c.line == 0);
        EXPECT_EQ(difference.line, c.line);
        EXPECT_EQ(difference.in_file, c.in_file);
        EXPECT_EQ(difference.from_machine, c.from_machine);
    }
}

} // namespace
} // namespace dnc
