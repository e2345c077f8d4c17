// The automation object of the real headless server, driven by the real
// clients gdbus and busctl: every member and property, the errors that
// leave the server running, Close, and a server without a session bus.
#include "automation_fixture.h"
#include "support/pty_pair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

namespace dnc::test
{
namespace
{

// Line settings shared by both machine sections in SetUp: 9600 baud, 8 data bits, no parity, one
// stop bit. Each section then adds its own handshake and end-of-block keys.
const QByteArray kLine = "CommBaudRate=9600\nCommDataBits=8\nCommParity=NONE\nCommStopBits=1\n"
                         "WaitForSignal=0\n";

// Each test gets fresh data and runtime folders plus two pseudo-terminal pairs. The server opens
// the slave ends as Com1 and Com2, while the test plays the machines on the other ends. DNC.ini is
// written before any server starts, because the server reads it when it starts.
class AutomationProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body.
        ASSERT_FALSE(build_folder().isEmpty())
            << "run through ctest, or set DNC_BUILD_DIR to the build folder";
        ASSERT_TRUE(data.isValid() && runtime.isValid() && mill.ok() && lathe.ok());
        // Mill: ISO tape code, CR LF, no handshake. Lathe: XON/XOFF, LF.
        write_file("DNC.ini", "[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
                                  "\nCom2=" + lathe.slave_path().toUtf8() +
                                  "\n[Mill]\nCommPort=1\n" + kLine +
                                  "CommHandshake=1\nEOB=0\nPunchType=3\n[Lathe]\nCommPort=2\n" +
                                  kLine + "CommHandshake=0\nEOB=2\n");
        // Five lines, hence "(5,)" after LoadFile. The AutoServe test's control also requests this
        // program from the data folder.
        write_file("O1000.nc", "%\nO1000\nG01 X1.\nM30\n%\n");
    }

    QString path(const QString &name) const { return QDir(data.path()).filePath(name); }

    // Truncate lets a test overwrite the DNC.ini from SetUp before it starts its server. An ASSERT
    // here leaves only this helper, not the test.
    void write_file(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray read_file(const QString &name) const
    {
        QFile file(path(name));
        // "<missing>" makes a failed comparison show that the file is absent, rather than that it
        // is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    std::unique_ptr<TestProgram> server()
    {
        // EXPECT rather than ASSERT, so the helper still returns; callers assert on the pointer
        // themselves.
        auto started = start_server(data.path(), runtime.path());
        EXPECT_TRUE(started) << "the server did not come onto the bus";
        return started;
    }

    // Reads what reaches the machine until `count` bytes or the time-out.
    static QByteArray machine_reads(PtyPair &pty, qsizetype count)
    {
        return pty.read_exactly(count, kTimeoutMs);
    }

    // The speed the machine's line runs at now.
    speed_t line_speed(const PtyPair &pty)
    {
        // A second descriptor on the slave reads the settings of the same terminal the server
        // holds open. The result therefore shows whether the server changed the line's speed.
        const int fd = ::open(pty.slave_path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(fd, &t);
        ::close(fd);
        // Returns a B* constant, so callers compare with B9600, not with 9600.
        return cfgetospeed(&t);
    }

    QTemporaryDir data;
    QTemporaryDir runtime;
    PtyPair mill;
    PtyPair lathe;
};

// One step of a conversation with the server: a client command, what it
// must print (or, for a failure, a part of its error), and what the test
// looks at afterwards.
struct Step {
    // The whole argv; its first word is the program that run_tool starts.
    QStringList command;
    // On success, the exact standard output without its final line end; on failure, a part of
    // standard error.
    QString answer;
    bool fails = false;
    // Runs after the check, even when the check failed. It reads the machine's side of the line or
    // a file that was written.
    std::function<void()> then = {};
};

Step ok(const QStringList &command, const QString &answer, std::function<void()> then = {})
{
    return {command, answer, false, std::move(then)};
}

Step error(const QStringList &command, const QString &message)
{
    // Failing steps carry no follow-up check.
    return {command, message, true};
}

// Steps run in order against one server, so each one sees the editor text, current machine and
// settings left by the steps before it. Checking that the server runs after every step shows that
// each error answer left it up.
void run_steps(const std::vector<Step> &steps, TestProgram &server)
{
    for (const Step &step : steps) {
        // A short label for messages that skips the fixed words. For example, get("Status") has 7
        // words and gives "Status". call("GetLine", {"3"}) has 10 words and gives
        // "org.norvex.DurEravur.IDUREravurx.GetLine 3".
        const QString what = step.command.mid(step.command.size() > 9 ? 8 : 6).join(u' ');
        const ToolResult result = run_tool(step.command);
        if (step.fails) {
            EXPECT_NE(result.exit_code, 0) << what.toStdString();
            EXPECT_TRUE(result.err.contains(step.answer)) << what.toStdString() << "\n"
                                                          << result.err.toStdString();
        } else {
            EXPECT_EQ(result.exit_code, 0) << what.toStdString() << "\n"
                                           << result.err.toStdString();
            // Compared as std::string so that gtest prints both texts when they differ.
            EXPECT_EQ(result.out.toStdString(), step.answer.toStdString()) << what.toStdString();
        }
        if (step.then)
            step.then();
        // The ASSERT leaves only run_steps; the test body still goes on to stop the server.
        ASSERT_TRUE(server.running()) << "after " << what.toStdString() << "\n"
                                      << server.output().toStdString();
    }
}

// get, set and call are short names for the step table. call always targets /DUREravurx and its
// interface.
QStringList get(const QString &name)
{
    return property_get(name);
}
QStringList set(const QString &name, const QString &type, const QString &value)
{
    return property_set(name, type, value);
}
QStringList call(const QString &member, const QStringList &args = {})
{
    return member_call(member, args);
}
// A call with the signature given, whatever the object says it takes.
QStringList busctl_call(const QString &member, const QStringList &signature_and_args)
{
    // busctl sends exactly the signature given; {"s", "3"} hands GetLine a string, so the answer
    // comes from the server's own argument check.
    return QStringList{"busctl",      "--user",
                       "call",        "org.norvex.DurEravur",
                       "/DUREravurx", "org.norvex.DurEravur.IDUREravurx",
                       member} +
           signature_and_args;
}

// One server works through the whole table, and the order matters. For example, after Clear the
// file name is empty, so Save with new text fails. CommPort and Format are put back to valid
// values before the transfers.
TEST_F(AutomationProcess, EveryMemberAndProperty)
{
    auto running = server();
    ASSERT_TRUE(running);
    TestProgram &dnc = *running;
    const QString program = path("O1000.nc");

    const std::vector<Step> steps = {
        // The first transfer after start: the line goes out through the
        // tape code (ISO: even parity on bit 7) and the end of block.
        ok(call("SendLine", {"G01 X1"}), "('',)",
           [&] {
               // Six characters plus two end-of-block bytes make the 8 bytes read, each one after
               // the mill's tape code.
               EXPECT_EQ(machine_reads(mill, 8), QByteArray("\x47\x30\xB1\xA0\xD8\xB1\x8D\x0A"));
           }),

        // The editor.
        ok(call("LoadFile", {program}), "()"),
        ok(call("GetNumberOfLines"), "(5,)"),
        ok(call("GetLine", {"0"}), "('%',)"),
        ok(call("GetLine", {"3"}), "('G01 X1.',)"),
        ok(call("GetLine", {"6"}), "('',)"),
        ok(get("EditorText"), R"(s "%\r\nO1000\r\nG01 X1.\r\nM30\r\n%\r\n")"),
        ok(get("FileName"), QStringLiteral("s \"%1\"").arg(program)),
        ok(call("SetLine", {"3", "G01 X2."}), "()"),
        ok(call("GetLine", {"3"}), "('G01 X2.',)"),
        error(call("SetLine", {"6", "X"}),
              "org.norvex.DurEravur.Error: Line 6 is not in the editor"),
        error(call("SetLine", {"0", "X"}), "Line 0 is not in the editor"),
        error(call("SetLine", {"1", "'A\\nB'"}), "One line cannot hold a line break"),
        ok(call("GetNumberOfLines"), "(5,)"),
        ok(call("LoadFile", {path("missing.nc")}), "()"),
        // (busctl writes the apostrophe escaped)
        ok(get("Status"), QStringLiteral("s \"Can\\'t find  %1\"").arg(path("missing.nc"))),
        ok(call("GetNumberOfLines"), "(5,)"),
        ok(set("EditorText", "s", "G00 X0\nG01 X1\n"), ""),
        ok(call("GetNumberOfLines"), "(2,)"),
        ok(call("SaveFile", {path("out.nc")}), "()",
           [&] { EXPECT_EQ(read_file("out.nc"), QByteArray("G00 X0\nG01 X1\n")); }),
        error(call("SaveFile", {path("no/such/folder/out.nc")}), "Cannot write"),
        ok(call("Renumber"), "()"),
        ok(get("EditorText"), R"(s "N5G00X0\r\nN10G01X1\r\n")"),
        ok(set("FileName", "s", path("renumbered.nc")), ""),
        ok(call("Save"), "()",
           [&] { EXPECT_EQ(read_file("renumbered.nc"), QByteArray("N5G00X0\nN10G01X1\n")); }),
        ok(call("Clear"), "()"),
        ok(call("GetNumberOfLines"), "(0,)"),
        ok(get("FileName"), "s \"\""),
        ok(call("Save"), "()"), // an empty editor: nothing to save
        ok(set("EditorText", "s", "G00\n"), ""),
        error(call("Save"), "has no file name"),

        // Notes and the status line.
        ok(call("Note", {"Tool 5 loaded"}), "()"),
        ok(get("Status"), "s \"Tool 5 loaded\""),
        ok(set("Status", "s", "Set directly"), ""),
        ok(get("Status"), "s \"Set directly\""),

        // Machines.
        ok(get("Machines"), R"(s "Mill\r\nLathe\r\n")"),
        ok(get("CurrentMachine"), "s \"Mill\""),
        ok(set("CurrentMachine", "s", "lathe"), ""),
        ok(get("CurrentMachine"), "s \"Lathe\""),
        ok(set("CurrentMachine", "s", "Nowhere"), ""),
        ok(get("CurrentMachine"), "s \"Lathe\""),
        ok(set("CurrentMachine", "s", "MILL"), ""),
        ok(get("CurrentMachine"), "s \"Mill\""),
        error(set("Machines", "s", "Mill\nRouter\n"), "machine list cannot be replaced"),
        ok(set("Machines", "s", "Mill\r\nLathe\r\n"), ""),

        // Settings of the current machine, in memory only.
        ok(set("CommentChar", "s", "["), ""),
        ok(get("CommentChar"), "s \"[\""),
        ok(set("BlockIncrement", "i", "10"), ""),
        ok(get("BlockIncrement"), "i 10"),
        ok(set("StartBlock", "i", "100"), ""),
        ok(get("StartBlock"), "i 100"),
        ok(set("DefaultSaveDir", "s", "/nc/saved"), ""),
        ok(get("DefaultSaveDir"), "s \"/nc/saved/\""),
        ok(set("DefaultReadDir", "s", "/nc/parts/"), ""),
        ok(get("DefaultReadDir"), "s \"/nc/parts/\""),
        ok(set("CommPort", "i", "7"), ""),
        ok(get("CommPort"), "i 7"),
        error(set("CommPort", "i", "0"), "CommPort must be from 1 to 255, not 0"),
        ok(set("CommPort", "i", "1"), ""),
        ok(set("StopBits", "i", "2"), ""),
        ok(get("StopBits"), "i 2"),
        error(set("StopBits", "i", "3"), "StopBits must be from 1 to 2"),
        ok(get("EndofLine"), "s \"0\""),
        ok(set("EndofLine", "s", "2"), ""),
        ok(get("EndofLine"), "s \"2\""),
        error(set("EndofLine", "s", "7"), "EndofLine must be 0 (CR LF)"),
        error(set("EndofLine", "s", "LF"), "EndofLine must be"),
        ok(set("EndofLine", "s", "0"), ""),
        ok(get("Parity"), "s \"N\""),
        ok(set("Parity", "s", ""), ""),
        ok(get("Parity"), "s \"N\""),
        ok(set("Parity", "s", "Even"), ""),
        ok(get("Parity"), "s \"E\""),
        ok(set("Handshake", "i", "4"), ""),
        ok(get("Handshake"), "i 4"),
        error(set("Handshake", "i", "9"), "Handshake must be from 0 to 6"),
        ok(set("Handshake", "i", "1"), ""),
        ok(get("SkipComments"), "b false"),
        ok(set("SkipComments", "b", "true"), ""),
        ok(get("SkipComments"), "b true"),
        error(set("SkipComments", "s", "yes"), "takes type b"),
        ok(set("DataBits", "i", "7"), ""),
        ok(get("DataBits"), "i 7"),
        error(set("DataBits", "i", "9"), "DataBits must be from 7 to 8"),
        ok(set("Format", "i", "1"), ""),
        ok(get("Format"), "i 1"),
        error(set("Format", "i", "2"), "\"Other\" format requires translation file"),
        error(set("Format", "i", "0"), "Format must be from 1 to 3"),
        ok(set("BaudRate", "i", "19200"), "",
           [&] { EXPECT_EQ(line_speed(mill), speed_t(B9600)) << "the open port keeps its speed"; }),
        ok(get("BaudRate"), "i 19200"),
        error(set("BaudRate", "i", "0"), "BaudRate must be at least 1"),
        ok(set("AutoSaveString", "s", "(AS*"), ""),
        ok(get("AutoSaveString"), "s \"(AS*\""),
        ok(set("ResetString", "s", "(RS*"), ""),
        ok(get("ResetString"), "s \"(RS*\""),
        ok(set("SaveFileString", "s", "(SV*"), ""),
        ok(get("SaveFileString"), "s \"(SV*\""),
        ok(set("GetFileString", "s", "(GT*"), ""),
        ok(get("GetFileString"), "s \"(GT*\""),
        ok(set("ListFilesString", "s", "(LS*"), ""),
        ok(get("ListFilesString"), "s \"(LS*\""),
        ok(set("RestartString", "s", "(RT*"), ""),
        ok(get("RestartString"), "s \"(RT*\""),
        ok(set("CompareFileString", "s", "(CP*"), ""),
        ok(get("CompareFileString"), "s \"(CP*\""),
        ok(get("RequestSubfolders"), "b false"),
        ok(set("RequestSubfolders", "b", "true"), ""),
        ok(get("RequestSubfolders"), "b true"),
        ok(get("RequestMaxFiles"), "i 50"),
        ok(set("RequestMaxFiles", "i", "200"), ""),
        ok(get("RequestMaxFiles"), "i 200"),
        error(set("RequestMaxFiles", "i", "0"), "RequestMaxFiles must be from 1 to 10000"),
        ok(set("SaveReply", "b", "true"), ""),
        ok(get("SaveReply"), "b true"),
        ok(set("SendCharAfter", "s", "%"), ""),
        ok(get("SendCharAfter"), "s \"%\""),
        ok(set("SendCharBefore", "s", "%"), ""),
        ok(get("SendCharBefore"), "s \"%\""),
        ok(set("DefaultFileExt", "s", "nc"), ""),
        ok(get("DefaultFileExt"), "s \".nc\""),
        ok(set("CharDelay", "i", "3"), ""),
        ok(get("CharDelay"), "i 3"),
        error(set("CharDelay", "i", "-1"), "CharDelay must be at least 0"),
        ok(set("CharDelay", "i", "0"), ""),
        ok(get("SelectedFilename"), "s \"\""),
        error(set("SelectedFilename", "s", "/x.nc"), "read-only"),
        ok(call("GetWindowHandle"), "(int64 0,)"),

        // Transfers: Send with the settings above (parity bits, CR LF,
        // leader and trailer "%"), then a program received from the machine.
        ok(set("Format", "i", "1"), ""),
        ok(set("EditorText", "s", "O1\nM30\n"), ""),
        ok(call("Send"), "()",
           [&] {
               // Twelve bytes: leader "%", "O1" and CR LF, "M30" and CR LF, trailer "%", and one
               // final byte.
               EXPECT_EQ(machine_reads(mill, 12), QByteArray("%O1\r\nM30\r\n%\x14"));
               // wait_for_line rescans all output, so a finish line printed while the bytes were
               // read still counts.
               EXPECT_FALSE(dnc.wait_for_line("Mill: Finished Sending").isEmpty());
           }),
        ok(call("FinishedSending"), "()"),
        ok(get("Status"), "s \"Finished Sending\""),
        ok(call("Receive"), "()",
           [&] {
               // The test plays the control sending a program; the next step finds it in the
               // editor with CR LF line ends.
               mill.send("%\nO2\nG1\n%\n\x14");
               EXPECT_FALSE(dnc.wait_for_line("Mill: Finished Receiving").isEmpty());
           }),
        ok(get("EditorText"), R"(s "%\r\nO2\r\nG1\r\n%\r\n")"),
        ok(call("Abort"), "()"),
        ok(call("SendLine", {"M00"}), "('',)",
           [&] { EXPECT_EQ(machine_reads(mill, 5), QByteArray("M00\r\n")); }),

        // Event objects are made for the caller (gdbus leaves right after).
        ok(call("CreateEventObject"), "(objectpath '/DUREravurE/1',)"),

        // Calls the object does not have, or with the wrong arguments.
        error(busctl_call("Format", {}), "No method org.norvex.DurEravur.IDUREravurx.Format"),
        error(busctl_call("GetLine", {"s", "3"}), "GetLine takes (i), not (s)"),
        error(set("Nonsense", "s", "x"), "No property Nonsense"),
        ok(call("GetNumberOfLines"), "(4,)"),
    };
    run_steps(steps, dnc);
    // 0 shows that the server ends cleanly on SIGTERM after the whole table.
    EXPECT_EQ(dnc.stop(), 0);
}

TEST_F(AutomationProcess, CloseAnswersThenStopsTheServerInOrder)
{
    auto dnc = server();
    ASSERT_TRUE(dnc);
    // Unsaved text is not asked about: nobody could answer.
    ASSERT_EQ(run_tool(property_set("EditorText", "s", "G00 X0\n")).exit_code, 0);
    // Close must answer "()" before the server ends, so the caller gets its reply.
    const ToolResult closed = run_tool(member_call("Close"));
    EXPECT_EQ(closed.exit_code, 0) << closed.err.toStdString();
    EXPECT_EQ(closed.out, "()");
    // 0 from wait_finished means the server ended by itself within kTimeoutMs, not from a signal
    // sent by the test.
    EXPECT_EQ(dnc->wait_finished(), 0);
    EXPECT_TRUE(dnc->output().contains("Server stopped\n")) << dnc->output().toStdString();
    // After the exit, the bus name must be released.
    EXPECT_TRUE(wait_for_bus_name("org.norvex.DurEravur", false));
}

TEST_F(AutomationProcess, WithoutTheBusOrItsNameTheServerRunsOnAndSaysSoOnce)
{
    const QString no_bus = "Automation is off: there is no D-Bus session bus";
    TestProgram alone;
    // The bus address points at a socket in the empty runtime folder, so no bus can be reached.
    ASSERT_TRUE(alone.start(build_folder() + "/src/app/dncserver",
                            {"--headless", "--data-dir", data.path()},
                            {"XDG_RUNTIME_DIR=" + runtime.path(),
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path() + "/no-bus"}));
    // Equality means the exact line appeared, not just a line starting with it.
    EXPECT_EQ(alone.wait_for_line(no_bus), no_bus) << alone.output().toStdString();
    // Serving goes on without automation: the lathe's port still comes ready.
    EXPECT_FALSE(alone.wait_for_line("Lathe: COM2 Ready").isEmpty());
    // Counted after the later wait, which gives any repeat of the message time to appear.
    EXPECT_EQ(alone.output().count(no_bus), 1);

    // A second server on the same bus finds the name taken and serves all
    // the same; the first keeps the name.
    auto first = server();
    ASSERT_TRUE(first);
    TestProgram second;
    ASSERT_TRUE(second.start(build_folder() + "/src/app/dncserver",
                             {"--headless", "--data-dir", data.path()},
                             {"XDG_RUNTIME_DIR=" + runtime.path()}));
    // The second server is still running and says why automation is off.
    EXPECT_FALSE(second
                     .wait_for_line("Automation is off: another program holds the name "
                                    "org.norvex.DurEravur on the session bus")
                     .isEmpty())
        << second.output().toStdString();
    // Only the first server owns the name, so the call reaches it; its editor is empty.
    EXPECT_EQ(run_tool(member_call("GetNumberOfLines")).out, "(0,)");

    EXPECT_EQ(alone.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(first->stop(), 0);
}

TEST_F(AutomationProcess, SendLineWaitsForTheMachinesXonWithoutHoldingTheServer)
{
    auto dnc = server();
    ASSERT_TRUE(dnc);
    // The lathe uses XON/XOFF with an LF end of block, so "G00" arrives as four bytes.
    ASSERT_EQ(run_tool(property_set("CurrentMachine", "s", "Lathe")).exit_code, 0);
    ASSERT_EQ(run_tool(member_call("SendLine", {"G00"})).out, "('',)");
    EXPECT_EQ(lathe.read_exactly(4, kTimeoutMs), QByteArray("G00\n"));

    // The machine stops the line; the next line waits for its XON, and the
    // server answers other calls meanwhile.
    lathe.send("\x13");
    // Gives the server time to read the machine's stop byte before the next call.
    QThread::msleep(100);
    TestProgram waiting;
    // Started as a TestProgram rather than through run_tool, so the test goes on while the call
    // blocks; mid(1) drops "gdbus" from the command.
    ASSERT_TRUE(waiting.start("gdbus", member_call("SendLine", {"G01 X5"}).mid(1)));
    // 300 ms with nothing read shows that the line is held.
    EXPECT_EQ(lathe.read_for(300), QByteArray());
    EXPECT_TRUE(waiting.running());
    // These answers come while the SendLine call is still pending, so the wait does not block the
    // server.
    EXPECT_EQ(run_tool(member_call("GetNumberOfLines")).out, "(0,)");
    EXPECT_EQ(run_tool(property_get("CurrentMachine")).out, "s \"Lathe\"");

    lathe.send("\x11");
    EXPECT_EQ(lathe.read_exactly(7, kTimeoutMs), QByteArray("G01 X5\n"));
    EXPECT_EQ(waiting.wait_finished(), 0);
    // TestProgram::output keeps the line end that run_tool would have removed.
    EXPECT_EQ(waiting.output(), "('',)\n");
    EXPECT_EQ(dnc->stop(), 0);
}

TEST_F(AutomationProcess, AbortLeavesAnAutoServeMachineServingItsControl)
{
    // Only the mill, serving automatically, with its programs read from the data folder, so its
    // control can request O1000.nc.
    write_file("DNC.ini", "[DUREravur]\nMultiInstance=1\nCom1=" + mill.slave_path().toUtf8() +
                              "\n[Mill]\nCommPort=1\n" + kLine +
                              "CommHandshake=0\nEOB=2\nAutoServe=1\nDefaultExt=nc\nDefaultDir=" +
                              data.path().toUtf8() + "/\n");
    auto dnc = server();
    ASSERT_TRUE(dnc);
    // The mill must be waiting for its control before Abort, so that the test shows the waiting
    // outlasts it.
    ASSERT_FALSE(dnc->wait_for_line("Mill: Waiting for Server Command").isEmpty());
    ASSERT_EQ(run_tool(member_call("Abort")).exit_code, 0);

    mill.send("%\n(G*O1000)\n%\n\x14");
    EXPECT_FALSE(dnc->wait_for_line("Mill: Waiting For Remote Start").isEmpty())
        << dnc->output().toStdString();
    // The machine's start signal, after which the server sends the requested program.
    mill.send("\x11");
    const QByteArray program = "%\nO1000\nG01 X1.\nM30\n%\n\x14";
    // The file's bytes as stored, LF end of block, followed by one final byte.
    EXPECT_EQ(mill.read_exactly(program.size(), kTimeoutMs), program);
    EXPECT_EQ(dnc->stop(), 0);
}

TEST_F(AutomationProcess, OptionILoadsTheBackPlotProgramAtStart)
{
    write_file("part.nc", "%\nO2000\nG01 X3.\n%\n");
    // The peer stands in for the back-plot program and holds part.nc; the server's "/I" option
    // loads from it at start.
    auto veltrik = start_peer({"veltrik", path("part.nc"), "1"});
    ASSERT_TRUE(veltrik);
    auto dnc = start_server(data.path(), runtime.path(), {"/I"});
    ASSERT_TRUE(dnc);
    EXPECT_FALSE(dnc->wait_for_line("Mill: Loaded from Veltrik").isEmpty())
        << dnc->output().toStdString();
    EXPECT_EQ(run_tool(property_get("EditorText")).out, R"(s "%\r\nO2000\r\nG01 X3.\r\n%\r\n")");
    // The expected name is the peer's path, not the file's path in the data folder.
    EXPECT_EQ(run_tool(property_get("FileName")).out, "s \"/veltrik/part.nc\"");
    EXPECT_EQ(dnc->stop(), 0);

    // Without the back-plot program the operator is told, and the server
    // serves all the same.
    veltrik->stop();
    // Waiting until the peer's name is released ensures that the next server cannot find it.
    ASSERT_TRUE(wait_for_bus_name("org.norvex.Veltrik", false));
    dnc = start_server(data.path(), runtime.path(), {"/I"});
    ASSERT_TRUE(dnc);
    EXPECT_FALSE(
        dnc->wait_for_line("Mill: This Feature Requires Veltrik Editor to be Installed ").isEmpty())
        << dnc->output().toStdString();
    // Nothing was loaded, yet the server answers on the bus.
    EXPECT_EQ(run_tool(member_call("GetNumberOfLines")).out, "(0,)");
    EXPECT_EQ(dnc->stop(), 0);
}

} // namespace
} // namespace dnc::test
