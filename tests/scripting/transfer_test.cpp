// Scripts in real transfers over pseudo-terminals: the test plays the
// machine tool on the master side. Line scripts rewrite what goes out and
// what comes in, button scripts run before a transfer, failures stop the
// transfer with a message, Reset halts what runs, and the routines that
// write to the line put the right bytes on it.
#include "script_fixture.h"

#include "dnc-sim/child_process.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

namespace dnc::test
{
namespace
{

constexpr char kDc1 = 17;
constexpr char kDc4 = 20;

QString example(const char *name)
{
    return QStringLiteral(DNC_EXAMPLES_DIR "/") + QString::fromLatin1(name);
}

class ScriptTransfer : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        ASSERT_TRUE(pty.ok());
        use_device(0, pty.slave_path());
    }

    // Sends the editor with the frame's Send and returns what reached the
    // machine once the send has finished.
    QByteArray send(const QStringList &program)
    {
        ws.set_program(0, program);
        MachineReader reader(pty.master_fd());
        frame_send(machine());
        EXPECT_TRUE(wait_until([&] {
            return ws.has_note(0, "Finished Sending") || ws.has_note(0, "Send Cancelled");
        })) << ws.notes(0).join(" / ").toStdString();
        process_events_for(100);
        reader.stop();
        return reader.received();
    }

    // The frame's Receive; then the machine sends `bytes`.
    void receive(const QByteArray &bytes)
    {
        machine().receive_action();
        ASSERT_TRUE(wait_note(0, "Waiting For Data"));
        ASSERT_TRUE(pty.send(bytes));
    }

    PtyPair pty;
};

TEST_F(ScriptTransfer, OutputScriptRewritesFeedRatesOnTheLine)
{
    record().SendLineScript = example("feed_limit.pcu");
    const QByteArray sent = send({"G01 X1 F3500", "G01 X2 F1200", "G00 X0"});
    EXPECT_EQ(sent, "G01 X1 F2000.0\r\nG01 X2 F1200\r\nG00 X0\r\n");
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(ScriptTransfer, OutputScriptSeesThePreparedLineAndAnEmptiedLineIsDropped)
{
    // The script gets the line as the machine will get it (comments
    // stripped, end of block added); a line it empties is not sent.
    write_script("drop.pcu", "if IsFirstLine() then CreateFile('seen.txt') end\n"
                             "WriteToFile(GetIOLine())\n"
                             "if GetIOLine():find('DROP') then SetIOLine('') end");
    record().SendLineScript = QStringLiteral("drop.pcu");
    record().StripBlankLines = true;
    record().StripComments = true;
    record().StartCommentChar = QStringLiteral("(");
    record().EndCommentChar = QStringLiteral(")");
    EXPECT_EQ(send({"A (FIRST)", "DROP", "B"}), "A \r\nB\r\n");
    EXPECT_EQ(read_file("seen.txt"), "A \r\nDROP\r\nB\r\n");
}

TEST_F(ScriptTransfer, LineScriptThatCannotLoadIsReportedOnceAndLinesPassUnchanged)
{
    record().SendLineScript = QStringLiteral("missing.pcu");
    EXPECT_EQ(send({"G01 X1", "G01 X2"}), "G01 X1\r\nG01 X2\r\n");
    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Script Error|Cannot Load missing.pcu -cannot open "))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("|5"));
}

TEST_F(ScriptTransfer, ReceiveButtonScriptThatCannotLoadSaysCannotLoad)
{
    record().ReceiveButtonScript = QStringLiteral("gone.pcu");
    machine().receive_action();
    ASSERT_TRUE(wait_note(0, "Waiting For Data"));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith("Script Error|Cannot load gone.pcu -"));
}

TEST_F(ScriptTransfer, SyntaxErrorIsReportedWithItsLine)
{
    write_script("broken.pcu", "local a = 1\n\nif a then\n");
    record().SendLineScript = QStringLiteral("broken.pcu");
    EXPECT_EQ(send({"A"}), "A\r\n");
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("broken.pcu:4: 'end' expected"))
        << messages()[0].toStdString();
}

TEST_F(ScriptTransfer, SendButtonScriptRunsFirstAndMayChangeTheProgram)
{
    write_script("before.pcu", "SetLine(1, '(CHECKED BY ' .. GetMachineName() .. ')')");
    record().SendButtonScript = dir.filePath("before.pcu");
    EXPECT_EQ(send({"(PART)", "G0 X1"}), "(CHECKED BY Machine 1)\r\nG0 X1\r\n");
}

TEST_F(ScriptTransfer, FailingSendButtonScriptSendsNothingAndSaysWhere)
{
    write_script("fails.pcu", "Note('checking')\n\nerror('no tool list')\n");
    record().SendButtonScript = dir.filePath("fails.pcu");
    ws.set_program(0, {"G0 X1"});
    MachineReader reader(pty.master_fd());
    frame_send(machine());
    process_events_for(300);
    EXPECT_TRUE(reader.received().isEmpty());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("fails.pcu:3: no tool list")) << messages()[0].toStdString();
    EXPECT_TRUE(ws.has_note(0, "Script Error"));
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
}

TEST_F(ScriptTransfer, FailingOutputScriptStopsTheSendBeforeThatLine)
{
    write_script("strict.pcu", "if GetIOLine():find('BAD') then\n  error('unknown word')\nend");
    record().SendLineScript = QStringLiteral("strict.pcu");
    const QByteArray sent = send({"G0 X1", "G0 X2", "BAD", "G0 X3"});
    EXPECT_EQ(sent, "G0 X1\r\nG0 X2\r\n");
    EXPECT_TRUE(ws.has_note(0, "Send Cancelled"));
    ASSERT_TRUE(wait_message("Script Error|"));
    EXPECT_TRUE(messages()[0].contains("strict.pcu:2: unknown word"));
    EXPECT_TRUE(wait_until([&] { return ws.button_enabled(0, FrameButton::Send); }));
}

TEST_F(ScriptTransfer, PrecompiledScriptRunsLikeItsSource)
{
    const QString source = write_script("upper.lua", "SetIOLine(string.upper(GetIOLine()))");
    const QString compiled = dir.filePath("upper.pcu");
    dncsim::ChildProcess luac;
    ASSERT_TRUE(luac.start("luac5.4", {"-s", "-o", compiled, source}));
    ASSERT_TRUE(luac.wait_finished(10000));
    ASSERT_EQ(luac.exit_code(), 0);
    record().SendLineScript = compiled;
    EXPECT_EQ(send({"g0 x1"}), "G0 X1\r\n");
}

TEST_F(ScriptTransfer, InputScriptRewritesLinesAndSeesTheEndAsAnEmptyLastLine)
{
    write_script("in.pcu", "if IsFirstLine() then CreateFile('seen.txt') end\n"
                           "WritelnToFile('[' .. GetIOLine() .. '] ' .. tostring(IsLastLine()))\n"
                           "if IsLastLine() and GetIOLine() == '' then\n"
                           "  CloseFile()\n"
                           "  SetIOLine('IGNORED')\n"
                           "else\n"
                           "  SetIOLine(Front_S('>', GetIOLine()))\n"
                           "end");
    record().ReceiveLineScript = QStringLiteral("in.pcu");
    record().EndChar20 = true;
    receive(QByteArray("%\nO1\nM30\n%\n") + kDc4);
    ASSERT_TRUE(wait_note(0, "Finished Receiving"));
    EXPECT_EQ(ws.editor_lines(0), (QStringList{">%", ">O1", ">M30", ">%"}));
    EXPECT_EQ(read_file("seen.txt"),
              "[%] false\r\n[O1] false\r\n[M30] false\r\n[%] false\r\n[] true\r\n");
}

TEST_F(ScriptTransfer, FailingInputScriptStopsTheReceiveAndKeepsTheLine)
{
    write_script("in.pcu", "if GetIOLine() == 'M30' then error('stop here') end\n"
                           "SetIOLine(GetIOLine() .. ';')");
    record().ReceiveLineScript = QStringLiteral("in.pcu");
    receive("O1\nM30\nG0 X9\n");
    ASSERT_TRUE(wait_message("Script Error|"));
    EXPECT_TRUE(messages()[0].contains("in.pcu:1: stop here"));
    EXPECT_TRUE(wait_until([&] { return ws.button_enabled(0, FrameButton::Receive); }));
    process_events_for(200);
    // Nothing is lost or half-changed: the line the script failed on is
    // kept as it came; what followed is not taken any more.
    EXPECT_EQ(ws.editor_lines(0), (QStringList{"O1;", "M30"}));
}

TEST_F(ScriptTransfer, ResetHaltsAnEndlessInputScriptOnTheLinesThread)
{
    write_script("loop.pcu", "while true do end");
    record().ReceiveLineScript = QStringLiteral("loop.pcu");
    receive("O1\n");
    process_events_for(300);
    const auto start = std::chrono::steady_clock::now();
    frame_reset(machine());
    // The line's thread is free again: the next receive takes lines.
    write_script("loop.pcu", "SetIOLine(GetIOLine() .. '!')");
    receive("O2\n");
    EXPECT_TRUE(wait_until([&] { return ws.editor_lines(0).contains("O2!"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A halt is no error.
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

// A Reset that comes between a line's arrival and the start of its script
// (a busy machine) still halts that script, and only the next Receive
// lifts it; a script that stops itself ends only the run it is in.
TEST_F(ScriptTransfer, ResetBeforeALineScriptStartsHaltsItUntilTheNextReceive)
{
    write_script("in.pcu", "if GetIOLine() == 'LOOP' then\n"
                           "  while true do pcall(function() while true do end end) end\n"
                           "end\n"
                           "if GetIOLine() == 'QUIT' then ScriptReset() end\n"
                           "SetIOLine(GetIOLine() .. '!')");
    record().ReceiveLineScript = QStringLiteral("in.pcu");
    scripts().load_script(ScriptInputLine);
    frame_reset(machine());

    // The line's thread runs the script (the operator presses Reset after
    // `reset_after_ms` when that is given). A script that is not halted
    // would keep the thread forever: the test gives up after a few
    // seconds and closes the engine instead of hanging.
    const auto run_on_lines_thread = [this](QString line, int reset_after_ms = -1) {
        std::atomic<bool> done{false};
        std::thread lines([&] {
            scripting->input_line_script(machine(), line);
            done = true;
        });
        if (reset_after_ms >= 0) {
            process_events_for(reset_after_ms);
            frame_reset(machine());
        }
        const bool ended = wait_until([&] { return done.load(); }, 5000);
        if (!ended)
            scripts().engine().close();
        lines.join();
        EXPECT_TRUE(ended) << "the script was not halted";
        return line;
    };
    EXPECT_EQ(run_on_lines_thread("LOOP"), "LOOP");

    scripting->receive_button_scripts(machine());
    EXPECT_EQ(run_on_lines_thread("O1"), "O1!");
    // Reset ends the endless loop even though it catches errors.
    EXPECT_EQ(run_on_lines_thread("LOOP", 200), "LOOP");

    scripting->receive_button_scripts(machine());
    EXPECT_EQ(run_on_lines_thread("QUIT"), "QUIT");
    EXPECT_EQ(run_on_lines_thread("O2"), "O2!");
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(ScriptTransfer, ResetHaltsAScriptWaitingInsideARoutine)
{
    write_script("wait.pcu", "Wait(600000)");
    record().ReceiveLineScript = QStringLiteral("wait.pcu");
    receive("O1\n");
    process_events_for(200);
    frame_reset(machine());
    record().ReceiveLineScript.clear();
    receive("O3\n");
    EXPECT_TRUE(wait_until([&] { return ws.editor_lines(0).contains("O3"); }, 3000));
}

TEST_F(ScriptTransfer, ResetHaltsAnEndlessButtonScriptOnTheUiThread)
{
    write_script("loop.pcu", "while true do end");
    record().SendButtonScript = dir.filePath("loop.pcu");
    ws.set_program(0, {"G0 X1"});
    MachineReader reader(pty.master_fd());
    // The window stays alive while the script runs: the operator's Reset
    // (here a timer on the UI thread) gets through and halts it.
    QTimer::singleShot(300, [this] { frame_reset(machine()); });
    const auto start = std::chrono::steady_clock::now();
    frame_send(machine());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    process_events_for(200);
    EXPECT_TRUE(reader.received().isEmpty());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(ScriptTransfer, RemovingAMachineHaltsItsEndlessInputScript)
{
    write_script("loop.pcu", "while true do end");
    record().ReceiveLineScript = QStringLiteral("loop.pcu");
    receive("O1\n");
    process_events_for(200);
    engine->set_machine_count(1 - 1);
    EXPECT_EQ(engine->machine_count(), 0);
}

TEST_F(ScriptTransfer, MultiFileSendGoesFromTheLastNameToTheFirst)
{
    write_file("a.nc", "(A)\n");
    write_file("b.nc", "(B)\n");
    write_file("c.nc", "(C)\n");
    run("AddMultiFile('" + dir.filePath("a.nc").toUtf8() +
        "')\n"
        "AddMultiFile('" +
        dir.filePath("b.nc").toUtf8() +
        "')\n"
        "AddMultiFile('" +
        dir.filePath("c.nc").toUtf8() +
        "')\n"
        "PunchMulti()");
    MachineReader reader(pty.master_fd());
    for (int file = 1; file <= 3; ++file) {
        ASSERT_TRUE(wait_until([&] { return bool(record().waiting_for_xon_to_punch); }))
            << "file " << file;
        ASSERT_TRUE(pty.send(QByteArray(1, kDc1)));
        ASSERT_TRUE(wait_until([&] { return reader.received_size() >= 5 * file; }))
            << "file " << file << ": " << ws.notes(0).join(" / ").toStdString() << " editor "
            << ws.editor_lines(0).join("|").toStdString() << " got "
            << reader.received().toStdString() << " end " << record().global_end_line;
    }
    QByteArray order;
    for (int file = 0; file < 3; ++file)
        order += reader.received().mid(file * 5 + 1, 1);
    EXPECT_EQ(order, "CBA");
    EXPECT_TRUE(wait_until([&] { return !record().global_script_file_flag; }));
    EXPECT_FALSE(scripting->multi_files().has_value());
}

TEST_F(ScriptTransfer, SendFilePassesTheOutputScriptBy)
{
    write_script("xy.pcu", "SetIOLine((GetIOLine():gsub('X', 'Y')))");
    record().SendLineScript = QStringLiteral("xy.pcu");
    scripts().load_script(ScriptOutputLine);
    write_file("part.nc", "G0 X5\nG0 X6\n");
    machine().port().port_start();
    MachineReader reader(pty.master_fd());
    run("Global1 = tostring(SendFile('" + dir.filePath("part.nc").toUtf8() + "'))");
    EXPECT_EQ(global(1), "true");
    ASSERT_TRUE(wait_until([&] { return reader.received_size() >= 14; }));
    EXPECT_EQ(reader.received(), "G0 X5\r\nG0 X6\r\n");
}

TEST_F(ScriptTransfer, PunchRestartsTheSendKeepingTheOutputScript)
{
    // The output script turns X into Y; at the line RESTART it changes that
    // line and restarts the send, which goes out through the same script.
    write_script("restart.pcu", "if GetIOLine():find('RESTART') then\n"
                                "  SetLine(2, 'G0 X2')\n"
                                "  Punch()\n"
                                "  SetLine(2, 'not reached')\n"
                                "end\n"
                                "SetIOLine((GetIOLine():gsub('X', 'Y')))");
    record().SendLineScript = QStringLiteral("restart.pcu");
    ws.set_program(0, {"G0 X1", "RESTART"});
    MachineReader reader(pty.master_fd());
    frame_send(machine());
    // The restarted send goes out whole. The first line of the first send
    // arrives before it unless the Reset that Punch makes purged it from the
    // line before the machine read it.
    const QByteArray restarted = "G0 Y1\r\nG0 Y2\r\n";
    ASSERT_TRUE(wait_until([&] { return reader.received().endsWith(restarted); }))
        << reader.received().toStdString();
    EXPECT_TRUE(wait_note(0, "Finished Sending"));
    EXPECT_TRUE(reader.received() == restarted || reader.received() == "G0 Y1\r\n" + restarted)
        << reader.received().toStdString();
    EXPECT_EQ(ws.editor_lines(0), (QStringList{"G0 X1", "G0 X2"}));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(ScriptTransfer, SendFileOfAMissingFileAsksAndCancelStopsTheTransfer)
{
    record().DefaultExtension = QStringLiteral(".nc");
    record().DefaultSaveDirectory = dir.path();
    ws.set_message_answer(AnswerCancel);
    run("Global1 = tostring(SendFile('O404'))");
    EXPECT_EQ(global(1), "false");
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], "Cant Open file:|" + dir.filePath("O404.nc") + "|4");
    EXPECT_TRUE(record().abort2);
}

TEST_F(ScriptTransfer, OutputAndFlowCharactersGoOutInTheTapeCode)
{
    record().punch_format = PunchIso;
    machine().port().port_start();
    MachineReader reader(pty.master_fd());
    run("Output('G1%') SendXon() SendXoff()");
    ASSERT_TRUE(reader.wait_for(5, 2000));
    // ISO: characters with an odd number of one bits get bit 7.
    EXPECT_EQ(reader.received(), QByteArray("G"
                                            "\xB1"
                                            "\xA5"
                                            "\x11"
                                            "\x93"));
}

} // namespace
} // namespace dnc::test
