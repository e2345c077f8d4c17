// Auto-serve over a pseudo-terminal, the test playing the control: get,
// save, log, reset and auto-save requests, the not-found reply, failed saves,
// a file loaded while serving, and many cycles in a row.
#include "comm/fake_serial_line.h"
#include "engine/receive_fixture.h"
#include "engine/requests.h"
#include "support/full_folder.h"

#include <QDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace dnc::test
{
namespace
{

const QString kWaiting = QStringLiteral("Waiting for Server Command");
const QString kRemoteStart = QStringLiteral("Waiting For Remote Start");
const QByteArray kDc1 = "\x11";
const QByteArray kDc4 = "\x14";

const QByteArray kServeKeys = "AutoServe=1\n"
                              "DefaultExt=NC\n"
                              "DefaultDir={data}progs/\n"
                              "DefaultSaveDir={data}saved/\n";

const QStringList kO1000 = {"%", "O1000", "G01 X1. Y2.", "M30", "%"};

// A machine serving the folders progs/ (to read) and saved/ (to save), with
// O1000.NC in progs/, waiting for commands. `keys` come first: they win over
// the same keys of the plain setting.
struct Serving {
    explicit Serving(const QByteArray &keys = {}) : served(keys + kServeKeys)
    {
        served.make_folder("progs");
        served.make_folder("saved");
        served.write_file("progs/O1000.NC", lines_with_lf(kO1000));
        served.open();
    }

    // The control sends a request program and waits until the server
    // answers by waiting for its start signal.
    bool request(const QByteArray &line)
    {
        const int starts = served.note_count(kRemoteStart);
        served.control_sends("%\n" + line + "\n%\n" + kDc4);
        return served.wait_for_note(kRemoteStart, starts + 1);
    }
    // The control gives its start signal and reads the answer; the server
    // then waits for the next command.
    QByteArray read_answer()
    {
        const int waiting = served.note_count(kWaiting);
        served.control_sends(kDc1);
        const QByteArray answer = served.control_reads_until_dc4();
        served.wait_for_note(kWaiting, waiting + 1);
        return answer;
    }
    // The control sends a program that the server takes without sending
    // anything back; the server then waits for the next command.
    bool send_program(const QByteArray &program)
    {
        const int waiting = served.note_count(kWaiting);
        served.control_sends(program + kDc4);
        return served.wait_for_note(kWaiting, waiting + 1);
    }

    ServedMachine served;
};

// The recovery files in the user-data folder.
QStringList recovered_files(const ServedMachine &served)
{
    return QDir(served.path("recovered")).entryList(QDir::Files, QDir::Name);
}

TEST(RequestCycle, GetRequestSendsTheNamedFile)
{
    struct Case {
        const char *what;
        QString request; // "{data}": the user-data folder
        QString file;    // where the requested file lies, in the data folder
    };
    const Case cases[] = {
        {"read folder and extension", "(G*O1000)", "progs/O1000.NC"},
        {"a folder of its own", "(G*{data}other/O5)", "other/O5.NC"},
        {"a folder written with \\", "(G*{back}other\\O6.NC)", "other/O6.NC"},
    };
    for (const Case &c : cases) {
        Serving serving;
        ServedMachine &served = serving.served;
        ASSERT_TRUE(served.wait_for_note(kWaiting)) << c.what;
        served.make_folder("other");
        const QStringList program = {"%", "O5", "G1 X" + QString(c.file), "%"};
        served.write_file(c.file, lines_with_lf(program));
        QString request = c.request;
        request.replace("{data}", served.data_folder());
        request.replace("{back}", QString(served.data_folder()).replace('/', '\\'));

        ASSERT_TRUE(serving.request(request.toLatin1())) << c.what;
        EXPECT_EQ(served.record().filename(), served.path(c.file)) << c.what;
        EXPECT_EQ(serving.read_answer(), lines_with_lf(program) + kDc4) << c.what;
        EXPECT_TRUE(served.workspace().has_note(0, "Finished Sending")) << c.what;
    }
}

TEST(RequestCycle, EndCharactersAfterTheRequestLeaveTheAnswerAlone)
{
    // A control whose tape ends with a second "%" and then DC4: the second
    // "%" ends the request program, and the DC4 that follows must not end
    // another (empty) one that wipes the answer waiting for the start
    // signal.
    // The control sends slowly: the DC4 comes once the answer is ready.
    Serving serving("EndSecondPercent=1\nEndChar20=1\n");
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    served.control_sends("%\n(G*O1000)\n%\n");
    ASSERT_TRUE(served.wait_for_note(kRemoteStart));
    served.control_sends(kDc4);
    process_events_for(200);
    EXPECT_EQ(served.editor(), kO1000);
    EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
}

TEST(RequestCycle, MissingFileIsAnsweredWithTheNotFoundProgram)
{
    struct Case {
        QByteArray request;
        QString kind;
    };
    const Case cases[] = {{"(G*NOPE)", "FILE"}, {"(G*{data}gone/NOPE)", "PATH"}};
    for (const Case &c : cases) {
        Serving serving;
        ServedMachine &served = serving.served;
        QByteArray request = c.request;
        request.replace("{data}", served.data_folder().toLatin1());
        ASSERT_TRUE(serving.request(request));
        const QStringList reply = {"%",   "O0099", "(NOPE.NC)", "(" + c.kind + " NOT FOUND)",
                                   "M30", "%"};
        EXPECT_EQ(serving.read_answer(), lines_with_lf(reply) + kDc4) << c.kind.toStdString();
        EXPECT_EQ(served.read_file(kNotFoundName), lines_with_lf(reply));
    }
}

TEST(RequestCycle, SaveRequestThenProgramIsSavedBackedUpAndLogged)
{
    Serving serving("BackupDirectory={data}backup/\n");
    ServedMachine &served = serving.served;
    served.make_folder("backup");
    served.write_file("backup/PART7-01.NC", "%\n");
    served.write_file("backup/part7-07.nc", "%\n");

    ASSERT_TRUE(serving.send_program("%\n(S*PART7)\n%\n"));
    EXPECT_TRUE(served.workspace().has_note(0, "Waiting to Receive File"));
    EXPECT_TRUE(served.record().auto_receive_flag);

    const QByteArray program = "%\nO7 (PART 7)\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(serving.send_program(program));
    EXPECT_TRUE(served.workspace().has_note(0, "Receiving File PART7.NC"));
    EXPECT_TRUE(served.workspace().has_note(0, "File Saved"));
    EXPECT_EQ(served.read_file("saved/PART7.NC"), program);
    EXPECT_EQ(served.read_file("backup/PART7-08.NC"), program);
    const QStringList log = QString::fromLatin1(served.read_file(kSavedFilesLogName)).split('\n');
    ASSERT_EQ(log.size(), 6);
    EXPECT_EQ(log.mid(0, 3), QStringList({"%", "(L* )", "(SAVED FILES LOG)"}));
    EXPECT_TRUE(log[3].startsWith("(" + served.path("saved/PART7.NC").toUpper() + " "));
    EXPECT_TRUE(log[3].endsWith(" " + QString::number(program.size()) + "CHARS)"))
        << log[3].toStdString();
    EXPECT_EQ(log.mid(4), QStringList({"%", ""}));
    EXPECT_TRUE(served.editor().isEmpty());
    EXPECT_FALSE(served.record().auto_receive_flag);

    // The log request sends the log as it lies in the user-data folder.
    ASSERT_TRUE(serving.request("(L*)"));
    EXPECT_EQ(serving.read_answer(), served.read_file(kSavedFilesLogName) + kDc4);
}

TEST(RequestCycle, AutoSaveAndTheLogKeepsMaxLogEntries)
{
    Serving serving("MaxLog=2\n");
    ServedMachine &served = serving.served;
    for (const char *name : {"P1", "P2", "P3"})
        ASSERT_TRUE(serving.send_program(QByteArray("%\n(A*") + name + ")\nG1\n%\n"));
    EXPECT_EQ(served.read_file("saved/P3.NC"), "%\n(A*P3)\nG1\n%\n");
    const QStringList log = QString::fromLatin1(served.read_file(kSavedFilesLogName)).split('\n');
    ASSERT_EQ(log.size(), 7);
    EXPECT_TRUE(log[3].contains("/SAVED/P3.NC "));
    EXPECT_TRUE(log[4].contains("/SAVED/P2.NC "));
    EXPECT_EQ(log[5], "%");
}

TEST(RequestCycle, ResetMarkerStopsWhateverRuns)
{
    Serving serving;
    ServedMachine &served = serving.served;

    // In the middle of the program that a save request announced: nothing
    // is saved, what came of the program is kept, and the machine waits
    // again.
    ASSERT_TRUE(serving.send_program("%\n(S*PART9)\n%\n"));
    const int waiting = served.note_count(kWaiting);
    served.control_sends("%\nO9\nG1\n(X*)\nG2\n%\n");
    ASSERT_TRUE(served.wait_for_note(kWaiting, waiting + 1));
    EXPECT_FALSE(served.record().auto_receive_flag);
    EXPECT_FALSE(QFile::exists(served.path("saved/PART9.NC")));
    EXPECT_TRUE(served.workspace().has_note(0, "Request (X*) Replaces PART9.NC"));
    const QStringList kept = recovered_files(served);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(served.read_file("recovered/" + kept.first()), "%\nO9\nG1\n");

    // While the answer to a get request waits for the start signal: the
    // send is off, a DC1 then starts nothing.
    ASSERT_TRUE(serving.request("(G*O1000)"));
    const int waiting_again = served.note_count(kWaiting);
    served.control_sends("(X*)\n");
    ASSERT_TRUE(served.wait_for_note(kWaiting, waiting_again + 1));
    served.control_sends(kDc1);
    EXPECT_TRUE(served.pty().read_for(300).isEmpty());
    EXPECT_TRUE(served.editor().isEmpty());

    // And the machine is served as before.
    ASSERT_TRUE(serving.request("(G*O1000)"));
    EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
}

TEST(RequestCycle, ANewerRequestReplacesTheAnswerThatWaits)
{
    // The control asks for O1000, then, before giving its start signal,
    // for O2000: the machine gets O2000. Its start signal may follow the
    // newer request at once.
    for (const bool dc1_at_once : {false, true}) {
        SCOPED_TRACE(dc1_at_once ? "start signal right after" : "start signal later");
        Serving serving;
        ServedMachine &served = serving.served;
        const QStringList o2000 = {"%", "O2000", "G01 X20.", "M30", "%"};
        served.write_file("progs/O2000.NC", lines_with_lf(o2000));
        ASSERT_TRUE(serving.request("(G*O1000)"));
        const int starts = served.note_count(kRemoteStart);
        served.control_sends("%\n(G*O2000)\n%\n" + kDc4 + (dc1_at_once ? kDc1 : QByteArray()));
        ASSERT_TRUE(served.wait_for_note("Newer Request Replaces O1000.NC"));
        ASSERT_TRUE(served.wait_for_note(kRemoteStart, starts + 1));
        if (!dc1_at_once)
            served.control_sends(kDc1);
        EXPECT_EQ(served.control_reads_until_dc4(), lines_with_lf(o2000) + kDc4);
        // Lines that hold no request leave the answer alone.
        ASSERT_TRUE(serving.request("(G*O1000)"));
        served.control_sends("%\nG1 X1.\n%\n" + kDc4);
        process_events_for(100);
        EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
    }
}

TEST(RequestCycle, AResetMarkerThatCancelsAnAnswerLeavesTheMachineServed)
{
    // The control's reset marker comes while a long answer goes out. The
    // send may see the cancel before the UI thread runs the reset (here it
    // always does: the UI thread waits until the send has said "Send
    // Cancelled"); the end of the cancelled send must not undo the reset
    // that has set the machine waiting again.
    Serving serving;
    ServedMachine &served = serving.served;
    QStringList big = {"%"};
    for (int i = 1; i <= 20000; ++i)
        big << QStringLiteral("N%1 G01 X%2.").arg(i).arg(i % 500);
    big << "%";
    served.write_file("progs/BIG.NC", lines_with_lf(big));
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    ASSERT_TRUE(serving.request("(G*BIG)"));
    auto reader = std::make_unique<MachineReader>(served.pty().master_fd());
    served.control_sends(kDc1);
    ASSERT_TRUE(wait_until([&] { return reader->received_size() >= 20000; }));

    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    served.workspace().set_note_hook([&](const QString &text) {
        if (text != "Send Cancelled")
            return;
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    });
    const int waiting = served.note_count(kWaiting);
    served.control_sends("%\n(X*)\n%\n");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return cancelled; }));
    }
    served.workspace().set_note_hook({});
    ASSERT_TRUE(served.wait_for_note(kWaiting, waiting + 1));
    reader->stop();
    reader.reset();
    served.pty().read_for(0);

    ASSERT_TRUE(serving.request("(G*O1000)"));
    EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
}

TEST(RequestCycle, AStartSignalBeforeTheAnswerIsReadyStartsIt)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    // The control gives its DC1 right behind the request, before the
    // server has loaded the answer.
    served.control_sends("%\n(G*O1000)\n%\n" + kDc4 + kDc1);
    EXPECT_EQ(served.control_reads_until_dc4(), lines_with_lf(kO1000) + kDc4);
}

TEST(RequestCycle, ACtsThatRisesBeforeTheAnswerIsReadyStartsIt)
{
    // RTS/CTS needs modem lines: the machine's line is a fake one.
    ServedMachine served(kServeKeys + "CommHandshake=4\n");
    served.make_folder("progs");
    served.write_file("progs/O1000.NC", lines_with_lf(kO1000));
    auto *line = new FakeSerialLine;
    served.machine().port().use_line(std::unique_ptr<SerialLine>(line));
    line->set_cts(false);
    served.open();
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    line->inject("%\n(G*O1000)\n%\n" + kDc4);
    line->wait_events_delivered();
    // CTS rises before the UI thread has run the request's finish.
    line->set_cts(true);
    line->wait_events_delivered();
    ASSERT_TRUE(served.wait_for_note("Finished Sending"));
    EXPECT_TRUE(line->written().contains(lines_with_lf(kO1000)));
}

TEST(RequestCycle, RequestsSentTheMomentATransferEndsAreAnswered)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    // A control on its own thread that never waits for the server: each
    // request goes out with its start signal, right after the last answer's
    // DC4; each save request with its program.
    std::atomic<bool> done{false};
    QStringList failures;
    std::thread control([&] {
        PtyPair &pty = served.pty();
        for (int cycle = 0; cycle < 40 && failures.isEmpty(); ++cycle) {
            if (cycle % 4 == 3) {
                const QByteArray name = "B" + QByteArray::number(cycle);
                pty.send("%\n(S*" + name + ")\n%\n" + kDc4 + "%\nO" + QByteArray::number(cycle) +
                         "\n%\n" + kDc4);
                continue;
            }
            pty.send("%\n(G*O1000)\n%\n" + kDc4 + kDc1);
            QByteArray answer;
            for (int ms = 0; ms < 5000 && !answer.contains(kDc4); ms += 10)
                answer += pty.read_for(10);
            if (answer != lines_with_lf(kO1000) + kDc4)
                failures
                    << QStringLiteral("cycle %1: %2").arg(cycle).arg(QString::fromLatin1(answer));
        }
        done = true;
    });
    wait_until([&] { return done.load(); }, 60000);
    control.join();
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    for (int cycle = 3; cycle < 40; cycle += 4) {
        const QString name = QStringLiteral("saved/B%1.NC").arg(cycle);
        ASSERT_TRUE(wait_until([&] { return QFile::exists(served.path(name)); })) << cycle;
        EXPECT_EQ(served.read_file(name), "%\nO" + QByteArray::number(cycle) + "\n%\n");
    }
}

TEST(RequestCycle, ARequestSentTheMomentThePortOpensIsAnswered)
{
    ServedMachine served(kServeKeys);
    served.make_folder("progs");
    served.write_file("progs/O1000.NC", lines_with_lf(kO1000));
    // The control sends its request as soon as the server first says it
    // waits, while the server is still starting the machine's receive.
    bool sent = false;
    served.workspace().set_note_hook([&](const QString &text) {
        if (text == kWaiting && !sent) {
            sent = true;
            served.pty().send("%\n(G*O1000)\n%\n" + kDc4);
        }
    });
    served.open();
    served.workspace().set_note_hook({});
    ASSERT_TRUE(sent);
    ASSERT_TRUE(served.wait_for_note(kRemoteStart));
    served.control_sends(kDc1);
    EXPECT_EQ(served.control_reads_until_dc4(), lines_with_lf(kO1000) + kDc4);
}

TEST(RequestCycle, OnlyTheFirstTenLinesAreLookedAt)
{
    for (const int line : {10, 11}) {
        Serving serving;
        ServedMachine &served = serving.served;
        ASSERT_TRUE(served.wait_for_note(kWaiting));
        QByteArray program;
        for (int i = 1; i < line; ++i)
            program += "G1 X" + QByteArray::number(i) + "\n";
        program += "(G*O1000)\n";
        const int answers = served.note_count(kRemoteStart) + served.note_count(kWaiting);
        served.control_sends(program + kDc4);
        ASSERT_TRUE(wait_until([&] {
            return served.note_count(kRemoteStart) + served.note_count(kWaiting) > answers;
        })) << line;
        served.control_sends(kDc1);
        if (line == 10)
            EXPECT_EQ(served.control_reads_until_dc4(), lines_with_lf(kO1000) + kDc4);
        else
            EXPECT_TRUE(served.pty().read_for(300).isEmpty());
    }
}

TEST(RequestCycle, ProgramThatCannotBeSavedIsKeptAndTheMachineServedAgain)
{
    FullFolder full;
    struct Case {
        const char *what;
        QString save_folder; // "{data}" for the user-data folder
        const char *reason;
    };
    const Case cases[] = {
        {"a save folder that does not exist", "{data}missing/", "does not exist"},
        {"a full disk", full.path(), "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.save_folder == full.path() && !full.available()) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << full.skip_reason().toStdString()
                      << "\n";
            continue;
        }
        Serving serving("DefaultSaveDir=" + c.save_folder.toUtf8() + "\n");
        ServedMachine &served = serving.served;
        QString folder = c.save_folder;
        folder.replace("{data}", served.data_folder());
        // A good older version of the program, which must survive.
        const bool full_disk = folder == full.path();
        if (full_disk) {
            QFile old(folder + "P1.NC");
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("%\nO1 (OLD)\n%\n");
            old.close();
            full.fill();
        }
        ASSERT_TRUE(serving.send_program("%\n(S*P1)\n%\n"));
        const QByteArray program = "%\nO1\nG1 X5.\n%\n";
        ASSERT_TRUE(serving.send_program(program));

        const QString path = folder + "P1.NC";
        const QStringList not_saved = served.notes_containing("File Not Saved: " + path + ": ");
        ASSERT_FALSE(not_saved.isEmpty()) << served.workspace().notes(0).join('|').toStdString();
        EXPECT_TRUE(not_saved.first().endsWith(c.reason)) << not_saved.first().toStdString();
        EXPECT_FALSE(served.workspace().has_note(0, "File Saved"));
        EXPECT_FALSE(served.read_file(kSavedFilesLogName).contains("/P1.NC "));
        if (full_disk) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), "%\nO1 (OLD)\n%\n");
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
            full.make_room();
        }
        const QStringList kept = recovered_files(served);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept.first().startsWith("P1-")) << kept.first().toStdString();
        EXPECT_EQ(served.read_file("recovered/" + kept.first()), program);
        EXPECT_TRUE(served.workspace().has_note(0, "Program Kept in " + served.path("recovered/") +
                                                       kept.first()));

        // The machine is served at once, as after a save.
        EXPECT_TRUE(served.editor().isEmpty());
        ASSERT_TRUE(serving.request("(G*O1000)"));
        EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
    }
}

TEST(RequestCycle, ProgramThatNoFileCanHoldStaysInTheEditor)
{
    // The save folder is missing and no recovery folder can be made (a
    // file has its name).
    Serving serving("DefaultSaveDir={data}missing/\nBackupDirectory={data}nobackup/\n");
    ServedMachine &served = serving.served;
    served.write_file("recovered", "in the way");
    ASSERT_TRUE(serving.send_program("%\n(S*P1)\n%\n"));
    served.control_sends("%\nO1\nG1\n%\n" + kDc4);
    ASSERT_TRUE(wait_until(
        [&] { return !served.notes_containing("Program Kept in the Editor").isEmpty(); }));
    EXPECT_FALSE(
        served.notes_containing("File Not Saved: " + served.path("missing/P1.NC")).isEmpty());
    EXPECT_FALSE(served.workspace().has_note(0, "File Saved"));
    process_events_for(100);
    EXPECT_EQ(served.editor(), QStringList({"%", "O1", "G1", "%"}));
    EXPECT_TRUE(served.record().memo_modified);

    // Further programs do not mix into it; the machine's reset lets it go.
    served.control_sends("%\nO2\n%\n" + kDc4);
    process_events_for(100);
    EXPECT_EQ(served.editor(), QStringList({"%", "O1", "G1", "%"}));
    const int waiting = served.note_count(kWaiting);
    served.control_sends("(X*)\n");
    ASSERT_TRUE(served.wait_for_note(kWaiting, waiting + 1));

    // A backup folder that is missing does not stop the save itself.
    served.make_folder("missing");
    ASSERT_TRUE(serving.send_program("%\n(S*P2)\n%\n"));
    ASSERT_TRUE(serving.send_program("%\nO2\n%\n"));
    EXPECT_EQ(served.read_file("missing/P2.NC"), "%\nO2\n%\n");
    EXPECT_TRUE(served.workspace().has_note(0, "File Saved"));
    EXPECT_FALSE(served.notes_containing("Backup Not Saved").isEmpty());
    EXPECT_TRUE(served.read_file(kSavedFilesLogName).contains("/MISSING/P2.NC "));
}

TEST(RequestCycle, RequestsNeverOverwriteTheServersOwnFiles)
{
    struct Case {
        const char *request; // "{data}": the user-data folder
        const char *target;  // the file that must stay as it was
    };
    const Case cases[] = {
        {"(S*DNC.ini)", "DNC.ini"},
        {"(S*dnc.INI)", "DNC.ini"},
        {"(S*{data}progs/../DNC.ini)", "DNC.ini"},
        {"(S*{back}DNCUtilities.ini)", "DNCUtilities.ini"},
        {"(S*LOG.NC)", "log.nc"},
        {"(S*notfound.nc)", "notfound.nc"},
        {"(S*link.NC)", "DNC.ini"},
        {"(S*send.lua)", "send.lua"},
        {"(S*{data}recovered/P1.NC)", "recovered/P1.NC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        Serving serving("DefaultSaveDir={data}\nSendEvent=send.lua\n");
        ServedMachine &served = serving.served;
        const QByteArray own = "[Mill]\nCommPort=1\n";
        for (const char *name :
             {"DNC.ini", "DNCUtilities.ini", "log.nc", "notfound.nc", "send.lua"})
            served.write_file(name, own);
        served.make_folder("recovered");
        served.write_file("recovered/P1.NC", own);
        ASSERT_TRUE(QFile::link(served.path("DNC.ini"), served.path("link.NC")));
        QByteArray request = c.request;
        request.replace("{data}", served.data_folder().toUtf8());
        request.replace("{back}", QString(served.data_folder()).replace('/', '\\').toUtf8());

        ASSERT_TRUE(serving.send_program("%\n" + request + "\n%\n"));
        const QByteArray program = "%\nO77\nG1 X7.\n%\n";
        ASSERT_TRUE(serving.send_program(program));
        EXPECT_EQ(served.read_file(c.target), own);
        const QStringList refused = served.notes_containing("File Not Saved: ");
        ASSERT_FALSE(refused.isEmpty()) << served.workspace().notes(0).join('|').toStdString();
        EXPECT_TRUE(refused.first().endsWith(" is one of the server's own files"))
            << refused.first().toStdString();
        EXPECT_FALSE(served.workspace().has_note(0, "File Saved"));
        const QStringList kept = QDir(served.path("recovered"))
                                     .entryList({"*-*-*.nc"}, QDir::Files | QDir::CaseSensitive);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(served.read_file("recovered/" + kept.first()), program);
        ASSERT_TRUE(serving.request("(G*O1000)"));
        EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
    }

    // A folder in the name is used as given.
    Serving serving("DefaultSaveDir={data}\n");
    ServedMachine &served = serving.served;
    ASSERT_TRUE(
        serving.send_program("%\n(S*" + served.path("progs/../saved/P9").toUtf8() + ")\n%\n"));
    ASSERT_TRUE(serving.send_program("%\nO9\n%\n"));
    EXPECT_EQ(served.read_file("saved/P9.NC"), "%\nO9\n%\n");
}

TEST(RequestCycle, ReceiveCutOffByALostLineIsKept)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(serving.send_program("%\n(S*P4)\n%\n"));
    served.control_sends("%\nO4\nG1 X1.\nG1 X2");
    ASSERT_TRUE(wait_until([&] { return served.editor().size() == 3; }));
    served.pty().close_master(); // the adapter is unplugged
    ASSERT_TRUE(wait_until([&] { return !recovered_files(served).isEmpty(); }));
    const QStringList kept = recovered_files(served);
    EXPECT_TRUE(kept.first().startsWith("P4-")) << kept.first().toStdString();
    EXPECT_EQ(served.read_file("recovered/" + kept.first()), "%\nO4\nG1 X1.\nG1 X2\n");
    EXPECT_TRUE(served.workspace().has_note(0, "Receive Cut Off"));
    EXPECT_FALSE(QFile::exists(served.path("saved/P4.NC")));
}

TEST(RequestCycle, ALineWithoutEndIsCutAtOneMegabyteAndTheReceiveGoesOn)
{
    // A control that sends a megabyte and more without a line end (noise,
    // a wrong end of block): the line ends at 1 MB, the rest of it and the
    // lines after it are saved as sent.
    constexpr qsizetype kMegabyte = 1024 * 1024;
    for (const qsizetype length : {kMegabyte, kMegabyte + 3}) {
        SCOPED_TRACE(length);
        Serving serving;
        ServedMachine &served = serving.served;
        ASSERT_TRUE(serving.send_program("%\n(S*P14)\n%\n"));
        QByteArray endless(length, 'X');
        endless[0] = 'A';
        endless[length - 1] = 'Z';
        const int waiting = served.note_count(kWaiting);
        // The control writes on its own thread while the UI thread runs
        // the server's events; a megabyte through the receive is slow
        // under ThreadSanitizer.
        std::thread control(
            [&] { served.pty().send("%\nO14\n" + endless + "\nG1 X1.\nM30\n%\n" + kDc4, 60000); });
        const bool saved = served.wait_for_note(kWaiting, waiting + 1, 60000);
        control.join();
        ASSERT_TRUE(saved);

        const bool cut = length > kMegabyte;
        const QByteArray kept =
            cut ? endless.left(kMegabyte) + "\n" + endless.mid(kMegabyte) : endless;
        EXPECT_TRUE(served.read_file("saved/P14.NC") == "%\nO14\n" + kept + "\nG1 X1.\nM30\n%\n");
        EXPECT_EQ(served.notes_containing("Line Cut: a received line was longer than").size(),
                  cut ? 1 : 0);
        EXPECT_TRUE(served.workspace().has_note(0, "File Saved"));
    }
}

TEST(RequestCycle, FileLoadedWhileServingIsSentAtTheStartSignal)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    const int starts = served.note_count(kRemoteStart);
    ASSERT_TRUE(served.receiving().load_file_for_auto_serve(served.machine(),
                                                            served.path("progs/O1000.NC")));
    ASSERT_TRUE(served.wait_for_note(kRemoteStart, starts + 1));
    EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
    EXPECT_TRUE(served.editor().isEmpty());
}

TEST(RequestCycle, ServerIsReadyWhenItSaysItWaits)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    // A control that sends the moment the server says it waits: its first
    // line may arrive before the UI thread has left the receive start.
    std::atomic<bool> ready_at_every_note{true};
    served.workspace().set_note_hook([&](const QString &text) {
        if (text != kWaiting)
            return;
        if (!served.record().receiving_flag)
            ready_at_every_note = false;
        served.workspace().memo_add(0, "(FIRST LINE)");
    });
    ASSERT_TRUE(serving.request("(G*O1000)"));
    EXPECT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4);
    served.workspace().set_note_hook({});
    EXPECT_TRUE(ready_at_every_note);
    EXPECT_EQ(served.editor(), QStringList({"(FIRST LINE)"}));
}

TEST(RequestCycle, ControlThatAsksTheMomentTheServerWaitsIsAlwaysServed)
{
    Serving serving;
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    // The control runs on its own thread, as a real one does, and sends its
    // next request as soon as the server says it waits.
    const auto wait_for = [&](const QString &note, int count) {
        for (int ms = 0; ms < 5000; ++ms) {
            if (served.note_count(note) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    std::atomic<bool> done{false};
    int served_cycles = 0;
    std::thread control([&] {
        PtyPair &pty = served.pty();
        for (int cycle = 0; cycle < 100; ++cycle) {
            const int waiting = served.note_count(kWaiting);
            const int starts = served.note_count(kRemoteStart);
            pty.send("%\n(G*O1000)\n%\n" + kDc4);
            if (!wait_for(kRemoteStart, starts + 1))
                break;
            pty.send(kDc1);
            QByteArray answer;
            for (int ms = 0; ms < 5000 && !answer.contains(kDc4); ms += 10)
                answer += pty.read_for(10);
            if (answer != lines_with_lf(kO1000) + kDc4 || !wait_for(kWaiting, waiting + 1))
                break;
            ++served_cycles;
        }
        done = true;
    });
    wait_until([&] { return done.load(); }, 120000);
    control.join();
    EXPECT_EQ(served_cycles, 100);
}

int open_descriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

TEST(RequestCycle, TwoHundredCyclesLoseNothingAndLeakNoFiles)
{
    Serving serving("CommBaudRate=256000\nCommHandshake=1\n");
    ServedMachine &served = serving.served;
    ASSERT_TRUE(served.wait_for_note(kWaiting));
    const int descriptors = open_descriptors();
    for (int cycle = 0; cycle < 200; ++cycle) {
        if (cycle % 2 == 0) {
            ASSERT_TRUE(serving.request("(G*O1000)")) << cycle;
            ASSERT_EQ(serving.read_answer(), lines_with_lf(kO1000) + kDc4) << cycle;
        } else {
            const QByteArray name = "P" + QByteArray::number(cycle);
            const QByteArray program = "%\nO" + QByteArray::number(cycle) + "\nG1 X1.\n%\n";
            ASSERT_TRUE(serving.send_program("%\n(S*" + name + ")\n%\n")) << cycle;
            ASSERT_TRUE(serving.send_program(program)) << cycle;
            ASSERT_EQ(served.read_file("saved/" + name + ".NC"), program) << cycle;
        }
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

} // namespace
} // namespace dnc::test
