// Requests answered by what happened to the control's own program, played
// over a pseudo-terminal against the headless server as a process: the
// confirmation of a save (SaveReply=1) and the compare of a program with a
// file ("(C*O1000)").
#include "engine/requests.h"
#include "support/pty_pair.h"
#include "support/served_mill.h"

#include <QDir>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the control reads after its start signal, until DC4, without the
// flow-control bytes before the answer and the DC4.
QByteArray answer_at_start_signal(PtyPair &control)
{
    control.send("\x11");
    QByteArray answer = read_until_dc4(control);
    while (answer.startsWith('\x13') || answer.startsWith('\x11'))
        answer.remove(0, 1);
    answer.chop(answer.endsWith('\x14') ? 1 : 0);
    return answer;
}

// The control asks for a save (or a compare) of `name` with `marker`,
// waits until the server waits for the program, and sends it.
::testing::AssertionResult send_program_for(ServedMill &served, const QByteArray &marker,
                                            const QByteArray &name, const QByteArray &program,
                                            const QString &waiting_note)
{
    HeadlessServer &server = served.server();
    const int waiting = server.count(waiting_note);
    served.mill().send("%\n" + marker + name + ")\n%\n\x14");
    if (!server.wait_for_count(waiting_note, waiting + 1))
        return ::testing::AssertionFailure() << server.output().right(2000).toStdString();
    served.mill().send(program + "\x14");
    return ::testing::AssertionSuccess();
}

const QByteArray kO1000 = "%\nO1000\nG01 X1.\nM30\n%\n";

// The control asks for `name` with its start signal; what it reads.
QByteArray get(PtyPair &control, const QByteArray &name)
{
    control.send("%\n(G*" + name + ")\n%\n\x14");
    return answer_at_start_signal(control);
}

TEST(RequestReplies, TheSaveIsConfirmedAtTheNextStartSignal)
{
    ServedMill served;
    ASSERT_TRUE(served.start("O1000.NC", kO1000, "SaveReply=1\n"));
    HeadlessServer &server = served.server();
    const QString folder = served.folder();
    const QByteArray part = "%\nO7 (PART7)\nG01 X1.\nG01 Y2.\nM30\n%\n";

    struct Case {
        const char *what;
        QByteArray name;
        QString note; // what the server notes when the save is over
        QByteArray reply;
    };
    const Case cases[] = {
        {"saved", "PART7", "Mill: File Saved",
         "%\nO0099\n(SAVED PART7.NC)\n(6 LINES " + QByteArray::number(part.size()) +
             " CHARS)\nM30\n%\n"},
        {"a folder that is not there", folder.toUtf8() + "NOPE/PART8",
         "Mill: File Not Saved: " + folder + "NOPE/PART8.NC: the folder " + folder +
             "NOPE does not exist",
         "%\nO0099\n(NOT SAVED PART8.NC)\n(THE FOLDER " + folder.toUpper().toUtf8() +
             "NOPE DOES NOT EXIST)\nM30\n%\n"},
        {"a folder in the way of the file", "PART9",
         "Mill: File Not Saved: " + folder + "PART9.NC: not a regular file",
         "%\nO0099\n(NOT SAVED PART9.NC)\n(NOT A REGULAR FILE)\nM30\n%\n"},
    };
    ASSERT_TRUE(QDir(folder).mkpath("PART9.NC"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int notes = server.count(c.note);
        ASSERT_TRUE(send_program_for(served, "(S*", c.name, part, "Mill: Waiting to Receive File"));
        ASSERT_TRUE(server.wait_for_count(c.note, notes + 1))
            << server.output().right(2000).toStdString();
        EXPECT_EQ(answer_at_start_signal(served.mill()), c.reply)
            << server.output().right(2000).toStdString();
    }
    EXPECT_EQ(read_file(folder + "PART7.NC"), part);

    // A new request replaces the waiting confirmation, as it replaces any
    // waiting answer.
    const int saved = server.count("Mill: File Saved");
    ASSERT_TRUE(send_program_for(served, "(S*", "PART10", part, "Mill: Waiting to Receive File"));
    ASSERT_TRUE(server.wait_for_count("Mill: File Saved", saved + 1));
    EXPECT_EQ(get(served.mill(), "O1000"), kO1000);
    EXPECT_TRUE(server.wait_for_line("Mill: Newer Request Replaces PART10.NC"));

    // A program that names its own file (the auto-save marker) is
    // confirmed the same way.
    const QByteArray named = "%\n(A*PART11)\nO11\nM30\n%\n";
    const int saved_before = server.count("Mill: File Saved");
    served.mill().send(named + "\x14");
    ASSERT_TRUE(server.wait_for_count("Mill: File Saved", saved_before + 1));
    EXPECT_EQ(answer_at_start_signal(served.mill()), "%\nO0099\n(SAVED PART11.NC)\n(5 LINES " +
                                                         QByteArray::number(named.size()) +
                                                         " CHARS)\nM30\n%\n");
    EXPECT_EQ(read_file(folder + "PART11.NC"), named);
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestReplies, WithoutSaveReplyNothingWaitsAfterASave)
{
    ServedMill served;
    ASSERT_TRUE(served.start("O1000.NC", kO1000));
    HeadlessServer &server = served.server();
    ASSERT_TRUE(send_program_for(served, "(S*", "PART7", kO1000, "Mill: Waiting to Receive File"));
    ASSERT_TRUE(server.wait_for_line("Mill: File Saved"));
    // A start signal after the save finds nothing to send: the next answer
    // is the file asked for, nothing before it.
    served.mill().send("\x11");
    EXPECT_EQ(get(served.mill(), "O1000"), kO1000) << server.output().right(2000).toStdString();
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestReplies, TheNextProgramIsComparedWithTheFileAndNeverSaved)
{
    // The file as an editor on a PC wrote it: CR LF, an empty line.
    const QByteArray o1000 = "%\r\nO1000 (PART)\r\n\r\nG01 X1.5\r\nG01 Y2.\r\nM30\r\n%\r\n";
    ServedMill served;
    ASSERT_TRUE(served.start("O1000.NC", o1000));
    HeadlessServer &server = served.server();
    const QString folder = served.folder();
    const QStringList programs = {"*.NC", "*.nc"};
    const QStringList files_before = QDir(folder).entryList(programs, QDir::Files);

    struct Case {
        const char *what;
        QByteArray name;
        QByteArray program;
        QString note;
        QByteArray reply;
    };
    const Case cases[] = {
        {"same: blanks at the ends, no empty line, leader and trailer", "O1000",
         QByteArray(3, '\0') + "%\n  O1000 (PART)\nG01 X1.5 \nG01 Y2.\nM30\n%\n" +
             QByteArray(3, '\x7f'),
         "Mill: Compare O1000.NC: Same", "%\nO0099\n(COMPARE O1000.NC)\n(SAME)\nM30\n%\n"},
        {"different", "O1000", "%\nO1000 (PART)\nG01 X1.6\nG01 Y2.\nM30\n%\n",
         "Mill: Compare O1000.NC: Different at Line 4",
         "%\nO0099\n(COMPARE O1000.NC)\n(DIFFERENT AT LINE 4)\n(FILE: G01 X1.5)\n"
         "(MACHINE: G01 X1.6)\nM30\n%\n"},
        {"shorter", "O1000", "%\nO1000 (PART)\nG01 X1.5\n",
         "Mill: Compare O1000.NC: Different at Line 5",
         "%\nO0099\n(COMPARE O1000.NC)\n(DIFFERENT AT LINE 5)\n(FILE: G01 Y2.)\n"
         "(END OF FILE)\nM30\n%\n"},
        {"no such file", "O9", "%\nO9\nM30\n%\n", "Mill: Compare O9.NC: File Not Found",
         "%\nO0099\n(O9.NC)\n(FILE NOT FOUND)\nM30\n%\n"},
        {"never one of the server's own files", "DNC.INI", "%\nO9\nM30\n%\n",
         "Mill: Compare DNC.INI: File Not Found",
         "%\nO0099\n(DNC.INI)\n(FILE NOT FOUND)\nM30\n%\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int notes = server.count(c.note);
        ASSERT_TRUE(send_program_for(served, "(C*", c.name, c.program,
                                     "Mill: Waiting to Compare File " + c.name +
                                         (c.name.contains('.') ? "" : ".NC")));
        ASSERT_TRUE(server.wait_for_count(c.note, notes + 1))
            << server.output().right(2000).toStdString();
        EXPECT_EQ(answer_at_start_signal(served.mill()), c.reply)
            << server.output().right(2000).toStdString();
    }
    // Nothing was saved; the log names each compare, newest first.
    EXPECT_EQ(read_file(folder + "O1000.NC"), o1000);
    QStringList files_after = QDir(folder).entryList(programs, QDir::Files);
    files_after.removeOne(kSavedFilesLogName);
    files_after.removeOne(kNotFoundName);
    EXPECT_EQ(files_after, files_before);
    EXPECT_TRUE(QDir(folder + "recovered").isEmpty());
    QStringList entries;
    for (const QString &line :
         QString::fromLatin1(read_file(folder + kSavedFilesLogName)).split('\n'))
        if (line.startsWith("(COMPARE "))
            entries << line;
    ASSERT_EQ(entries.size(), 5) << read_file(folder + kSavedFilesLogName).toStdString();
    EXPECT_TRUE(entries.at(4).startsWith("(COMPARE " + (folder + "O1000.NC").toUpper() + " "));
    EXPECT_TRUE(entries.at(4).endsWith(" SAME)"));
    EXPECT_TRUE(entries.at(3).endsWith(" DIFFERENT AT LINE 4)"));
    EXPECT_TRUE(entries.at(1).endsWith(" FILE NOT FOUND)"));

    // The machine serves on as before.
    EXPECT_EQ(get(served.mill(), "O1000"), "%\nO1000 (PART)\n\nG01 X1.5\nG01 Y2.\nM30\n%\n");
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
} // namespace dnc::test
