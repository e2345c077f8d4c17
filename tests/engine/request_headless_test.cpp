// The headless server as a process, serving two machines over
// pseudo-terminals: it opens every machine's port, an auto-serve machine
// waits for its control's requests and answers them until the server is
// stopped.
#include "dnc-sim/child_process.h"
#include "engine/requests.h"
#include "support/back_to_back_control.h"
#include "support/big_transfer.h"
#include "support/pty_pair.h"
#include "support/served_mill.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/ioctl.h>

namespace dnc::test
{
namespace
{

TEST(RequestHeadless, ServesEveryAutoServeMachineUntilStopped)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair mill;
    PtyPair lathe;
    const QString folder = data.path() + "/";
    QDir(folder).mkdir("progs");
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    QFile file(folder + "progs/O1000.NC");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(program);
    file.close();
    const QByteArray line = "CommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
                            "CommStopBits=1\nCommHandshake=0\nEOB=2\n";
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
              "\nCom2=" + lathe.slave_path().toUtf8() + "\n[Mill]\nCommPort=1\n" + line +
              "AutoServe=1\nDefaultExt=NC\nDefaultDir=" + folder.toUtf8() +
              "progs/\nDefaultSaveDir=" + folder.toUtf8() + "progs/\n[Lathe]\nCommPort=2\n" + line);
    ini.close();

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting for Server Command"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_line("Lathe: COM2 Ready")) << server.output().toStdString();

    // A get request, answered at the control's DC1.
    mill.send("%\n(G*O1000)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting For Remote Start"));
    const int waiting = server.count("Mill: Waiting for Server Command");
    mill.send("\x11");
    EXPECT_EQ(read_until_dc4(mill), program + "\x14");
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", waiting + 1));

    // A save request and the program that follows.
    mill.send("%\n(S*P2)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting to Receive File"));
    mill.send("%\nO2\nG1\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: File Saved")) << server.output().toStdString();
    QFile saved(folder + "progs/P2.NC");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("%\nO2\nG1\n%\n"));

    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.output().endsWith("Server stopped\n")) << server.output().toStdString();
}

TEST(RequestHeadless, AProgramComingInWhenTheServerStopsIsKept)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair mill;
    const QString folder = data.path() + "/";
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
              "\n[Mill]\nCommPort=1\nCommBaudRate=115200\nCommDataBits=8\nCommParity=NONE\n"
              "CommStopBits=1\nCommHandshake=0\nEOB=2\nAutoServe=1\nDefaultExt=NC\n"
              "DefaultSaveDir=" +
              folder.toUtf8() + "\n");
    ini.close();

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting For Data")) << server.output().toStdString();
    mill.send("%\n(S*P8)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting to Receive File"));
    mill.send("%\nO8\n");
    ASSERT_TRUE(server.wait_for_line("Mill: Receiving File P8.NC"));
    mill.send("G1 X8.\nG1 X9");
    QThread::msleep(200);
    EXPECT_EQ(server.stop(), 0);

    const QStringList kept = QDir(folder + "recovered").entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1) << server.output().toStdString();
    EXPECT_TRUE(kept.first().startsWith("P8-")) << kept.first().toStdString();
    QFile file(folder + "recovered/" + kept.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "%\nO8\nG1 X8.\nG1 X9\n");
    EXPECT_TRUE(server.output().contains("Mill: Program Kept in " + folder + "recovered/" +
                                         kept.first() + "\n"))
        << server.output().toStdString();
    EXPECT_FALSE(QFile::exists(folder + "P8.NC"));
}

TEST(RequestHeadless, TheDemoConfigurationAnswersItsControl)
{
    // The demo's data folder as scripts/demo.sh sets it up: its machine on
    // a pseudo-terminal, its folders pointing at the copy.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair control;
    const QString folder = data.path() + "/";
    const QDir demo(DNC_DEMO_DATA);
    for (const QString &name : demo.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demo.filePath(name), folder + name)) << name.toStdString();
    QFile ini(folder + "DNC.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    ini.close();
    text.replace("[DUREravur]\n", "[DUREravur]\nCom1=" + control.slave_path().toUtf8() + "\n");
    text.replace("[Mill 1]\n", "[Mill 1]\nDefaultDir=" + folder.toUtf8() +
                                   "\nDefaultSaveDir=" + folder.toUtf8() + "\n");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    QFile program(folder + "O1000.nc");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));

    HeadlessServer server(folder);
    // The port opens first, then receiving starts (and says so).
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting For Data")) << server.output().toStdString();
    // The demo's control: a request tape ending in a second "%" and DC4,
    // the DC4 a moment after the rest, then its start signal.
    control.send("%\n(G*O1000)\n%\n");
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting For Remote Start"))
        << server.output().toStdString();
    control.send("\x14");
    QThread::msleep(200);
    control.send("\x11");
    EXPECT_EQ(read_until_dc4(control), program.readAll() + "\x14");
    EXPECT_EQ(server.stop(), 0);
}

// Points the name `link` at `device` in one step, as udev does with a
// /dev/serial/by-id/ name when its adapter is plugged in.
bool point_link(const QString &link, const QString &device)
{
    const QString fresh = link + ".new";
    QFile::remove(fresh);
    return QFile::link(device, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

TEST(RequestHeadless, ALineThatComesBackIsServedWithoutARestart)
{
    // The mill's line is a name that points at a pseudo-terminal, as a
    // /dev/serial/by-id/ name points at an adapter. The pty closes (the
    // adapter is unplugged) and a new one appears under the same name. The
    // drill's line is not there when the server starts and appears later;
    // the lathe's never does.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    const QString folder = data.path() + "/";
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(write_file(folder + "O1000.NC", program));
    auto mill = std::make_unique<PtyPair>();
    ASSERT_TRUE(point_link(folder + "ttyMILL", mill->slave_path()));
    ASSERT_TRUE(
        write_file(folder + "DNC.ini",
                   "[DUREravur]\nMultiInstance=1\nCom1=" + folder.toUtf8() +
                       "ttyMILL\nCom2=" + folder.toUtf8() + "ttyLATHE\nCom3=" + folder.toUtf8() +
                       "ttyDRILL\n" + served_section("Mill", 1, folder) +
                       served_section("Lathe", 2, folder) + served_section("Drill", 3, folder)));

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting for Server Command"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_line("Lathe: Cannot Initialize Serial Port: COM2"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_line("Drill: Cannot Initialize Serial Port: COM3"))
        << server.output().toStdString();
    const int waiting = server.count("Mill: Waiting for Server Command");
    EXPECT_EQ(ask_for(*mill, "O1000"), program + "\x14") << server.output_now();
    // The line goes while the mill waits for its next request.
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", waiting + 1));

    mill->close_master();
    ASSERT_TRUE(server.wait_for_line("Mill: COM1 Not Connected")) << server.output().toStdString();
    // Every line before this note has been read: the count is complete.
    const int mill_waiting = server.count("Mill: Waiting for Server Command");
    const QStringList lathe_notes = server.lines_starting("Lathe: ");
    PtyPair mill_again;
    ASSERT_TRUE(point_link(folder + "ttyMILL", mill_again.slave_path()));
    PtyPair drill;
    ASSERT_TRUE(point_link(folder + "ttyDRILL", drill.slave_path()));
    // The first try comes 2 s after the loss.
    ASSERT_TRUE(server.wait_for_line("Mill: COM1 is connected again"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", mill_waiting + 1))
        << server.output().toStdString();
    EXPECT_EQ(ask_for(mill_again, "O1000"), program + "\x14") << server.output_now();
    ASSERT_TRUE(server.wait_for_line("Drill: COM3 is connected again"))
        << server.output().toStdString();
    ASSERT_TRUE(server.wait_for_line("Drill: Waiting for Server Command"))
        << server.output().toStdString();
    EXPECT_EQ(ask_for(drill, "O1000"), program + "\x14") << server.output_now();

    // One note when the line went, one when it came back; the lathe's
    // line failed again (its first try came before the mill's) without a
    // word.
    EXPECT_EQ(server.count("Mill: COM1 Not Connected"), 1);
    EXPECT_EQ(server.count("Mill: COM1 is connected again"), 1);
    EXPECT_EQ(server.lines_starting("Lathe: "), lathe_notes);
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestHeadless, ALineLostAroundAnAnswerIsServedAgainAndSaysSo)
{
    // The adapter goes while an answer is going out, or the moment its last
    // byte is out, and comes back at once. The served machine's receive
    // starts again while the loss is being noticed, so either that start or
    // the next try to reconnect opens the new line. Either way the request
    // the control sends the moment the log says the line is back is
    // answered, and the log says so once for every time the line went.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    const QString folder = data.path() + "/";
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    QByteArray long_program = "%\nO2000\n";
    for (int i = 0; i < 400; ++i)
        long_program += "G01 X" + QByteArray::number(i) + ". Y1. F100\n";
    long_program += "M30\n%\n";
    ASSERT_TRUE(write_file(folder + "O1000.NC", program));
    ASSERT_TRUE(write_file(folder + "O2000.NC", long_program));
    auto mill = std::make_unique<PtyPair>();
    ASSERT_TRUE(point_link(folder + "ttyMILL", mill->slave_path()));
    ASSERT_TRUE(
        write_file(folder + "DNC.ini", "[DUREravur]\nMultiInstance=1\nCom1=" + folder.toUtf8() +
                                           "ttyMILL\n" + served_section("Mill", 1, folder)));
    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting for Server Command"))
        << server.output().toStdString();

    struct Loss {
        const char *when;
        std::function<void(PtyPair &)> transfer;
    };
    const Loss losses[] = {
        {"while the answer goes out",
         [&](PtyPair &control) {
             control.send("%\n(G*O2000)\n%\n\x14\x11");
             QByteArray got;
             const QDeadlineTimer deadline(kTimeoutMs);
             while (got.size() < 1000 && !deadline.hasExpired())
                 got += control.read_for(10);
             ASSERT_GE(got.size(), 1000);
             ASSERT_FALSE(got.contains('\x14'));
         }},
        {"as the answer ends",
         [&](PtyPair &control) { ASSERT_EQ(ask_for(control, "O1000"), program + "\x14"); }},
        {"just after the answer",
         [&](PtyPair &control) {
             ASSERT_EQ(ask_for(control, "O1000"), program + "\x14");
             QThread::msleep(1);
         }},
    };
    int lost = 0;
    for (const Loss &loss : losses) {
        SCOPED_TRACE(loss.when);
        loss.transfer(*mill);
        mill->close_master();
        auto again = std::make_unique<PtyPair>();
        ASSERT_TRUE(point_link(folder + "ttyMILL", again->slave_path()));
        mill = std::move(again);
        ++lost;
        ASSERT_TRUE(server.wait_for_count("Mill: COM1 is connected again", lost))
            << server.output().toStdString();
        EXPECT_EQ(ask_for(*mill, "O1000"), program + "\x14") << server.output().toStdString();
    }
    EXPECT_EQ(server.count("Mill: COM1 Not Connected"), lost);
    EXPECT_EQ(server.count("Mill: COM1 is connected again"), lost);
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestHeadless, ANoteMadeAgainAndAgainIsWrittenOnceWithItsCount)
{
    // A control that sends DC2 ("Receiving Data") thousands of times in a
    // request: the log says it once and how often it came, and the request
    // is answered.
    ServedMill served;
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(served.start("O1000.NC", program));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();

    // The request's first line says "Receiving Data" too: 20,001 in all.
    constexpr int kFlood = 20000;
    mill.send("%\n" + QByteArray(kFlood, '\x12') + "(G*O1000)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting For Remote Start"))
        << server.output().right(2000).toStdString();
    mill.send("\x11");
    // The server asked the control to pause (XOFF, then XON) while it
    // worked through the flood: flow control, not part of the answer.
    QByteArray answer = read_until_dc4(mill);
    while (answer.startsWith('\x13') || answer.startsWith('\x11'))
        answer.remove(0, 1);
    EXPECT_EQ(answer, program + "\x14");
    EXPECT_EQ(server.stop(), 0);

    EXPECT_EQ(server.count("Mill: Receiving Data"), 1);
    // "(repeated N times)", or "(repeated once)" for a count of one.
    const QRegularExpression repeated(
        "^Mill: Receiving Data \\(repeated (?:once|(\\d+) times)\\)$");
    int repeats = 0;
    for (const QString &line : server.lines_starting("Mill: Receiving Data (")) {
        const QRegularExpressionMatch match = repeated.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        repeats += match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
    }
    EXPECT_EQ(repeats, kFlood) << server.output().right(2000).toStdString();
}

TEST(RequestHeadless, AMachineThatStoppedReadingDoesNotHoldTheStop)
{
    // The control asks for a long program and then reads nothing: the
    // line's output fills and the server's writes wait. SIGTERM still stops
    // the server, and the send it cut is noted with the line it reached.
    ServedMill served;
    constexpr int kLines = 20000;
    QByteArray program = "%\n";
    for (int i = 1; i <= kLines; ++i)
        program += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 500) + ".\n";
    program += "%\n";
    ASSERT_TRUE(served.start("BIG.NC", program));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    mill.send("%\n(G*BIG)\n%\n\x14\x11");

    // The line is full once what waits at the machine's end stops growing.
    int waiting = -1;
    for (int ms = 0; ms < kTimeoutMs; ms += 100) {
        QThread::msleep(100);
        int now = 0;
        ASSERT_EQ(::ioctl(mill.master_fd(), FIONREAD, &now), 0);
        if (now > 0 && now == waiting)
            break;
        waiting = now;
    }
    ASSERT_GT(waiting, 0) << server.output().toStdString();
    ASSERT_LT(waiting, program.size()) << "the program fit into the line";

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(server.stop(), 0) << server.output().toStdString();
    std::cout << "[   INFO   ] stop with a stalled line took " << stopping.elapsed()
              << " ms (target 2000 ms)\n";

    const QRegularExpression cut("^Mill: Send Stopped at Line (\\d+) of (\\d+): Server Stopping$");
    const QStringList noted = server.lines_starting("Mill: Send Stopped at Line ");
    ASSERT_EQ(noted.size(), 1) << server.output().toStdString();
    const QRegularExpressionMatch match = cut.match(noted.first());
    ASSERT_TRUE(match.hasMatch()) << noted.first().toStdString();
    EXPECT_GT(match.captured(1).toInt(), 0);
    EXPECT_LT(match.captured(1).toInt(), match.captured(2).toInt());
    EXPECT_TRUE(server.output().endsWith("Server stopped\n")) << server.output().toStdString();
}

TEST(RequestHeadless, BackToBackRequestsAreAllAnsweredAndLeaveNoDescriptorOpen)
{
    // A short run of the auto-serve soak (bench_auto_serve_soak runs a
    // thousand cycles): a control that never waits, get and save requests.
    ServedMill served;
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(served.start("O1000.NC", program));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();

    BackToBackControl control(mill.master_fd(), served.folder(), program + "\x14",
                              [&] { server.read_output(); });
    // The first cycles open what stays open: the descriptors are counted
    // after them, each time once a get request was answered (a save may
    // still have its file open a moment after its program came).
    constexpr int kWarmUp = 9;
    constexpr int kCycles = 61;
    static_assert(!BackToBackControl::is_save_cycle(kWarmUp - 1) &&
                  !BackToBackControl::is_save_cycle(kCycles - 1));
    int descriptors = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kWarmUp)
            descriptors = open_descriptors(server.pid());
        ASSERT_TRUE(control.run_cycle(cycle)) << control.failure().toStdString() << "\n"
                                              << server.output().right(1500).toStdString();
    }
    ASSERT_TRUE(control.saves_complete(kCycles, kTimeoutMs)) << control.failure().toStdString();
    // A descriptor still open a second later has leaked.
    const QDeadlineTimer settled(1000);
    while (open_descriptors(server.pid()) != descriptors && !settled.hasExpired())
        QThread::msleep(10);
    EXPECT_EQ(open_descriptors(server.pid()), descriptors);
    EXPECT_EQ(server.stop(), 0);
}

// The files of the data folder's recovered/, by name.
QStringList recovered_files(const QString &folder)
{
    return QDir(folder + "recovered").entryList(QDir::Files, QDir::Name);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a control that asked for a file reads: the server's XOFF and XON
// that come before the answer (it paused the control while it caught up)
// are flow control.
QByteArray without_leading_flow(QByteArray bytes)
{
    while (bytes.startsWith('\x13') || bytes.startsWith('\x11'))
        bytes.remove(0, 1);
    return bytes;
}

TEST(RequestHeadless, ASaveNameNoFileCanHaveIsRefusedAndTheMachineServesOn)
{
    // A name the file system cannot take, or one with the wildcards of a
    // get request: refused at once, the program kept under the machine's
    // name in recovered/, and the next requests served. The longest name a
    // file can have is saved as asked.
    ServedMill served;
    const QByteArray o1000 = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(served.start("O1000.NC", o1000));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    const QString folder = served.folder();

    struct Case {
        const char *what;
        QByteArray name;
        bool saved;
    };
    const Case cases[] = {
        {"243 characters, 246 with the extension", QByteArray(243, 'L'), true},
        {"260 characters", QByteArray(260, 'L'), false},
        {"a \"*\"", "A*", false},
        {"a \"?\"", "Q?", false},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray program = "%\nO" + QByteArray::number(++number) + "\nG1 X1.\n%\n";
        const QString path = folder + QString::fromLatin1(c.name) + ".NC";
        const QStringList kept_before = recovered_files(folder);
        const int waiting = server.count("Mill: Waiting to Receive File");
        const int saved = server.count("Mill: File Saved");
        mill.send("%\n(S*" + c.name + ")\n%\n\x14");
        ASSERT_TRUE(server.wait_for_count("Mill: Waiting to Receive File", waiting + 1))
            << server.output().right(2000).toStdString();
        mill.send(program + "\x14");
        if (c.saved) {
            ASSERT_TRUE(server.wait_for_count("Mill: File Saved", saved + 1))
                << server.output().right(2000).toStdString();
            EXPECT_EQ(read_file(path), program);
            continue;
        }
        const QDeadlineTimer deadline(kTimeoutMs);
        while (recovered_files(folder).size() == kept_before.size() && !deadline.hasExpired())
            server.read_output();
        QStringList kept = recovered_files(folder);
        for (const QString &name : kept_before)
            kept.removeOne(name);
        ASSERT_EQ(kept.size(), 1) << server.output().right(2000).toStdString();
        EXPECT_TRUE(kept.first().startsWith("Mill-")) << kept.first().toStdString();
        EXPECT_EQ(read_file(folder + "recovered/" + kept.first()), program);
        ASSERT_TRUE(server.wait_for_line("Mill: Program Kept in " + folder + "recovered/" +
                                         kept.first() + " (sent for " + path + ")"))
            << server.output().right(2000).toStdString();
        EXPECT_EQ(server.lines_starting("Mill: Save Name Refused: " + path + ": ").size(), 1);
        EXPECT_FALSE(QFileInfo::exists(path));
    }

    // The machine answers at once, and saves a good name as asked.
    const int waiting = server.count("Mill: Waiting to Receive File");
    mill.send("%\n(S*GOOD1)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting to Receive File", waiting + 1));
    const int saved = server.count("Mill: File Saved");
    mill.send("%\nO99\n%\n\x14");
    ASSERT_TRUE(server.wait_for_count("Mill: File Saved", saved + 1));
    EXPECT_EQ(read_file(folder + "GOOD1.NC"), "%\nO99\n%\n");
    EXPECT_EQ(without_leading_flow(ask_for(mill, "O1000")), o1000 + "\x14");
    EXPECT_EQ(server.stop(), 0);
}

// Sends `bytes` as a control does that honours the server's XOFF and XON:
// it stops sending at the server's DC3 until its DC1. False when the
// server leaves it stopped for longer than the test's time-out.
bool send_honouring_flow(PtyPair &control, const QByteArray &bytes, HeadlessServer &server)
{
    bool stopped = false;
    qsizetype sent = 0;
    QDeadlineTimer deadline(kTimeoutMs);
    while (sent < bytes.size()) {
        for (const char c : control.read_for(stopped ? 10 : 0)) {
            if (c == '\x13')
                stopped = true;
            else if (c == '\x11')
                stopped = false;
        }
        server.read_output();
        if (stopped) {
            if (deadline.hasExpired())
                return false;
            continue;
        }
        deadline.setRemainingTime(kTimeoutMs);
        const QByteArray piece = bytes.mid(sent, 256);
        if (!control.send(piece))
            return false;
        sent += piece.size();
    }
    return true;
}

TEST(RequestHeadless, AControlThatFloodsItsLineIsServedAndItsNotesAreCounted)
{
    // Line noise, ending on XOFF: every few hundred bytes it ends a program
    // (DC4) that holds no request. The server keeps up with the control
    // (it pauses it while it works through what came), the notes it makes
    // again and again are counted instead of written, and afterwards a
    // reset marker and a request are served at once.
    ServedMill served;
    const QByteArray o1000 = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(served.start("O1000.NC", o1000));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();

    QRandomGenerator random(26);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (char &c : noise) {
        c = char(random.generate() & 0xff);
        // No request marker, which all hold "*".
        if (c == '*')
            c = '+';
    }
    noise += '\x13';
    ASSERT_TRUE(send_honouring_flow(mill, noise, server))
        << "the server left the control stopped\n"
        << server.output().right(2000).toStdString();

    // The reset marker, and the request right behind it. (The notes of the
    // reset may be among those counted: the answer is what shows it.)
    ASSERT_TRUE(send_honouring_flow(mill, "%\n(X*)\n%\n", server));
    EXPECT_EQ(without_leading_flow(ask_for(mill, "O1000")), o1000 + "\x14")
        << server.output().right(2000).toStdString();
    EXPECT_EQ(server.stop(), 0);

    // About a thousand programs went by; the log holds a few hundred lines
    // at most, and says how often the notes came.
    const qsizetype lines = server.output().count('\n');
    EXPECT_LT(lines, 300) << server.output().right(2000).toStdString();
    EXPECT_FALSE(server.lines_starting("Mill: Waiting For Data (repeated ").isEmpty())
        << server.output().right(2000).toStdString();
}

TEST(RequestHeadless, AResetMarkerInTheMiddleOfAnAnswerLeavesTheMachineServed)
{
    // The control asks for a long program, reads some of it (at the line's
    // 115200 baud, under a second's worth) and punches its reset marker:
    // the answer stops, and the machine answers the very next request,
    // each time.
    ServedMill served;
    QByteArray big = "%\n";
    for (int i = 1; i <= 60000; ++i)
        big += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 500) + ". Y1.\n";
    big += "%\n";
    ASSERT_TRUE(served.start("BIG.NC", big));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    const QByteArray o1000 = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(write_file(served.folder() + "O1000.NC", o1000));

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        mill.send("%\n(G*BIG)\n%\n\x14\x11");
        QByteArray got;
        QDeadlineTimer deadline(kTimeoutMs);
        while (got.size() < 8000 && !deadline.hasExpired())
            got += mill.read_for(10);
        ASSERT_GE(got.size(), 8000);
        // A control that punches reads nothing meanwhile: the line fills.
        const int waiting = server.count("Mill: Waiting for Server Command");
        mill.send("%\n(X*)\n%\n");
        ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", waiting + 1))
            << server.output().right(2000).toStdString();
        const QByteArray answer = ask_for(mill, "O1000");
        EXPECT_TRUE(answer.endsWith(o1000 + "\x14")) << server.output().right(2000).toStdString();
        EXPECT_EQ(answer.count('\x14'), 1);
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestHeadless, AMarkerInTheProgramAwaitedForSavingTakesOverWithoutLosingIt)
{
    // After "(S*PARTA)" the control sends a program that carries another
    // request in its first lines. The new request is served, the log says
    // which request replaced which, and PARTA's program is kept.
    ServedMill served;
    const QByteArray o1000 = "%\nO1000\nG01 X1.\nM30\n%\n";
    ASSERT_TRUE(served.start("O1000.NC", o1000));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    const QString folder = served.folder();

    // The control gives its start signal once the answer waits for it (a
    // send that starts empties what the line holds of the machine's input).
    int answers = 0;
    const auto start_answer = [&] {
        ASSERT_TRUE(server.wait_for_count("Mill: Waiting For Remote Start", ++answers));
        mill.send("\x11");
    };
    struct Case {
        const char *marker;
        QByteArray program;
        QByteArray kept; // what recovered/ holds of it
        std::function<void()> then;
    };
    const Case cases[] = {
        {"(S*PARTB)", "%\nO1\nG1\n(S*PARTB)\nG2\n%\n", "%\nO1\nG1\n(S*PARTB)\nG2\n%\n",
         [&] {
             // The next program is PARTB.
             const int saved = server.count("Mill: File Saved");
             mill.send("%\nO2\n%\n\x14");
             ASSERT_TRUE(server.wait_for_count("Mill: File Saved", saved + 1));
             EXPECT_EQ(read_file(folder + "PARTB.NC"), "%\nO2\n%\n");
         }},
        {"(G*O1000)", "%\nO1\n(G*O1000)\nG2\n%\n", "%\nO1\n(G*O1000)\nG2\n%\n",
         [&] {
             start_answer();
             EXPECT_EQ(read_until_dc4(mill), o1000 + "\x14");
         }},
        {"(L*)", "%\nO1\n(L*)\nG2\n%\n", "%\nO1\n(L*)\nG2\n%\n",
         [&] {
             start_answer();
             EXPECT_TRUE(read_until_dc4(mill).startsWith("%\n(L* )\n(SAVED FILES LOG)\n"));
         }},
        // The reset marker acts as its line arrives: what came before it.
        {"(X*)", "%\nO1\n(X*)\nG2\n%\n", "%\nO1\n", [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker);
        const QStringList kept_before = recovered_files(folder);
        const int waiting = server.count("Mill: Waiting to Receive File");
        mill.send("%\n(S*PARTA)\n%\n\x14");
        ASSERT_TRUE(server.wait_for_count("Mill: Waiting to Receive File", waiting + 1));
        const QString replaced =
            "Mill: Request " + QString::fromLatin1(c.marker) + " Replaces PARTA.NC";
        const int replacements = server.count(replaced);
        const qsizetype kept_notes = server.lines_starting("Mill: Program Kept in ").size();
        mill.send(c.program + "\x14");
        ASSERT_TRUE(server.wait_for_count(replaced, replacements + 1))
            << server.output().right(2000).toStdString();
        // The note that the program is kept comes once its file is there.
        const QDeadlineTimer deadline(kTimeoutMs);
        while (server.lines_starting("Mill: Program Kept in ").size() == kept_notes &&
               !deadline.hasExpired())
            server.read_output();
        QStringList kept = recovered_files(folder);
        for (const QString &name : kept_before)
            kept.removeOne(name);
        ASSERT_EQ(kept.size(), 1) << server.output().right(2000).toStdString();
        EXPECT_TRUE(kept.first().startsWith("PARTA-")) << kept.first().toStdString();
        EXPECT_EQ(read_file(folder + "recovered/" + kept.first()), c.kept);
        EXPECT_FALSE(QFileInfo::exists(folder + "PARTA.NC"));
        c.then();
    }
    // And the machine is served as before.
    EXPECT_EQ(ask_for(mill, "O1000"), o1000 + "\x14");
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestHeadless, ALineLostInTheMiddleOfAnAnswerSaysWhereAndKeepsNothing)
{
    // The control asks for a long program and its cable is pulled after
    // 20 KB: the log says where the answer stopped; the answer is not
    // taken for a program the machine sent, so nothing goes to recovered/.
    ServedMill served;
    constexpr int kLines = 60000;
    QByteArray program = "%\n";
    for (int i = 1; i <= kLines - 2; ++i)
        program +=
            "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 500) + ". Y1. F100\n";
    program += "%\n";
    ASSERT_TRUE(served.start("BIG.NC", program));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    mill.send("%\n(G*BIG)\n%\n\x14\x11");
    QByteArray got;
    const QDeadlineTimer deadline(kTimeoutMs);
    while (got.size() < 20000 && !deadline.hasExpired())
        got += mill.read_for(10);
    ASSERT_GE(got.size(), 20000);
    mill.close_master();

    const QRegularExpression stopped("^Mill: Send Stopped at Line (\\d+) of (\\d+): line lost$");
    const QDeadlineTimer noted(kTimeoutMs);
    while (server.lines_starting("Mill: Send Stopped").isEmpty() && !noted.hasExpired())
        server.read_output();
    ASSERT_TRUE(server.wait_for_line("Mill: COM1 Not Connected"));
    EXPECT_EQ(server.stop(), 0);
    const QStringList notes = server.lines_starting("Mill: Send Stopped");
    ASSERT_EQ(notes.size(), 1) << server.output().right(2000).toStdString();
    const QRegularExpressionMatch match = stopped.match(notes.first());
    ASSERT_TRUE(match.hasMatch()) << notes.first().toStdString();
    EXPECT_EQ(match.captured(2).toInt(), kLines);
    EXPECT_GT(match.captured(1).toInt(), 1);
    EXPECT_LT(match.captured(1).toInt(), kLines);
    EXPECT_EQ(server.count("Mill: Send Cancelled"), 0);
    EXPECT_EQ(server.count("Mill: Receive Cut Off"), 0);
    EXPECT_TRUE(recovered_files(served.folder()).isEmpty())
        << recovered_files(served.folder()).join(", ").toStdString();
}

// Far more than an editor is meant to hold, yet quick on a pseudo-terminal;
// less under ThreadSanitizer, which makes every step many times slower and
// whose own bookkeeping grows with every memory access (so the process's
// memory tells nothing there).
#if defined(__SANITIZE_THREAD__)
constexpr qsizetype kBigSaveBytes = 4 << 20;
constexpr bool kServerMemoryTellsTheTruth = false;
#else
constexpr qsizetype kBigSaveBytes = 40 << 20;
constexpr bool kServerMemoryTellsTheTruth = true;
#endif

TEST(RequestHeadless, ABigProgramForSavingGoesStraightToTheDisk)
{
    // A save request and a program of tens of megabytes: it is saved byte
    // for byte, the server's memory stays far below the program's size, and
    // nothing of its way to the disk is left behind.
    ServedMill served;
    ASSERT_TRUE(served.start("O1000.NC", "%\nO1000\n%\n"));
    PtyPair &mill = served.mill();
    HeadlessServer &server = served.server();
    const QString folder = served.folder();
    QByteArray program = "%\nO9000\n";
    program.reserve(kBigSaveBytes + 64);
    for (qint64 n = 1; program.size() < kBigSaveBytes; ++n)
        program += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 977) +
                   ".5 Y-1.25 F1500\n";
    program += "M30\n%\n";

    mill.send("%\n(S*HUGE)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill: Waiting to Receive File"));
    const int waiting = server.count("Mill: Waiting for Server Command");
    ASSERT_TRUE(mill.send(program + "\x14", kTimeoutMs));
    ASSERT_TRUE(server.wait_for_line("Mill: File Saved"))
        << server.output().right(2000).toStdString();
    const qint64 peak_kb = status_kb("VmHWM:", server.pid());
    std::cout << "[   INFO   ] saving " << program.size() / 1024 << " KB took at most " << peak_kb
              << " KB of the server's memory\n";
    if (kServerMemoryTellsTheTruth) {
        EXPECT_LT(peak_kb, 100 * 1024);
    }
    EXPECT_EQ(read_file(folder + "HUGE.NC"), program);
    // The log is written once the file is saved.
    ASSERT_TRUE(server.wait_for_count("Mill: Waiting for Server Command", waiting + 1));
    EXPECT_TRUE(read_file(folder + kSavedFilesLogName)
                    .contains(" " + QByteArray::number(program.size()) + "CHARS)"));
    EXPECT_TRUE(server.output().contains("Mill: Receiving File HUGE.NC to Disk\n"));
    EXPECT_EQ(QDir(folder).entryList({".receiving-*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(server.stop(), 0);
}

TEST(RequestHeadless, TheDemoEndRulesSaveTheProgramThatFollowsASaveRequest)
{
    // The demo's DNC.ini ends a receive on the second "%" and on DC4. The
    // request tape "%", "(S*PART7)", "%", DC4 ends at its second "%"; its
    // DC4 belongs to it and ends no (empty) program. A tape of nothing but
    // "%" is no program: it is ignored, and the save still waits.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DNC_BUILD_DIR"))
        << "run through ctest, or set DNC_BUILD_DIR to the build folder";
    QTemporaryDir data;
    PtyPair control;
    const QString folder = data.path() + "/";
    const QDir demo(DNC_DEMO_DATA);
    for (const QString &name : demo.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demo.filePath(name), folder + name)) << name.toStdString();
    QByteArray ini = read_file(folder + "DNC.ini");
    ASSERT_TRUE(ini.contains("EndChar20=1") && ini.contains("EndSecondPercent=1"));
    ini.replace("[DUREravur]\n", "[DUREravur]\nCom1=" + control.slave_path().toUtf8() + "\n");
    ini.replace("[Mill 1]\n", "[Mill 1]\nDefaultDir=" + folder.toUtf8() +
                                  "\nDefaultSaveDir=" + folder.toUtf8() + "\n");
    ASSERT_TRUE(write_file(folder + "DNC.ini", ini));

    HeadlessServer server(folder);
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting For Data")) << server.output().toStdString();
    const QByteArray part7 = "%\nO0007\nG0 X1\nM30\n%\n";
    control.send("%\n(S*PART7)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill 1: Waiting to Receive File"));
    const int waiting = server.count("Mill 1: Waiting for Server Command");
    control.send(part7 + "\x14");
    ASSERT_TRUE(server.wait_for_line("Mill 1: File Saved")) << server.output().toStdString();
    EXPECT_EQ(read_file(folder + "PART7.nc"), part7);
    // The log is written once the file is saved.
    ASSERT_TRUE(server.wait_for_count("Mill 1: Waiting for Server Command", waiting + 1));
    const QByteArray log = read_file(folder + kSavedFilesLogName);
    EXPECT_TRUE(log.contains("/PART7.NC ")) << log.toStdString();
    EXPECT_TRUE(log.contains(" " + QByteArray::number(part7.size()) + "CHARS)"))
        << log.toStdString();

    control.send("%\n(S*PART8)\n%\n\x14");
    ASSERT_TRUE(server.wait_for_count("Mill 1: Waiting to Receive File", 2));
    control.send("%\n%\n\x14");
    ASSERT_TRUE(server.wait_for_line("Mill 1: Empty Program Ignored"))
        << server.output().toStdString();
    const QByteArray part8 = "%\nO0008\nM30\n%\n";
    control.send(part8 + "\x14");
    ASSERT_TRUE(server.wait_for_count("Mill 1: File Saved", 2)) << server.output().toStdString();
    EXPECT_EQ(read_file(folder + "PART8.nc"), part8);
    EXPECT_EQ(server.count("Mill 1: Empty Program Ignored"), 1);
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
} // namespace dnc::test
