// The frame's actions around a send (Send, Clear, Reset, repeat), the
// worker's life cycle, and the hook points where scripts, LOOP blocks and
// subprograms join the send step. The machine is a pseudo-terminal read as
// fast as it can.
#include "send_fixture.h"

namespace dnc::test
{
namespace
{

// Each test binds machine 0 to a fresh pseudo-terminal. take collects whatever arrives within ms
// milliseconds, so an empty result shows that nothing was sent in that time.
class FrameActions : public SendFixture
{
protected:
    void SetUp() override
    {
        SendFixture::SetUp();
        ASSERT_TRUE(pty.ok());
        use_device(0, pty.slave_path());
    }
    QByteArray take(int ms = 100) { return pty.read_for(ms); }

    PtyPair pty;
};

TEST_F(FrameActions, SendWithAnEmptyEditorOrOneEmptyLineDoesNothing)
{
    // An empty list and a single empty line both count as no program: there is no note, Send stays
    // enabled and the port is never opened.
    for (const QStringList &program : {QStringList(), QStringList{""}}) {
        ws.set_program(0, program);
        frame_send(machine());
        process_events_for(50);
        EXPECT_TRUE(ws.notes(0).isEmpty());
        EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
        EXPECT_FALSE(machine().port().is_open());
    }
}

TEST_F(FrameActions, ResetDuringASendEndsItAndKeepsTheEditor)
{
    // 50000 lines to a 9600-baud reader take long enough that the reset lands in the middle of the
    // send.
    MachineReader reader(pty.master_fd(), 9600);
    QStringList lines;
    for (int i = 0; i < 50000; ++i)
        lines << QStringLiteral("G01 X%1").arg(i);
    ws.set_program(0, lines);
    frame_send(machine());
    // Fifty bytes received prove the send has started before the reset.
    ASSERT_TRUE(reader.wait_for(50, 5000));

    frame_reset(machine());
    EXPECT_TRUE(machine().sender().wait_for_worker(2000));
    EXPECT_TRUE(wait_until([&] { return ws.button_enabled(0, FrameButton::Send); }));
    EXPECT_FALSE(ws.has_note(0, "Finished Sending"));
    // A reset leaves the editor and the port display as they were and clears the punching flag.
    EXPECT_EQ(ws.editor_line_count(0), 50000);
    EXPECT_FALSE(ws.port_display(0).isEmpty());
    EXPECT_FALSE(record().punching);
}

TEST_F(FrameActions, ClearEmptiesTheEditorAfterTheSendEnded)
{
    MachineReader reader(pty.master_fd(), 9600);
    QStringList lines;
    for (int i = 0; i < 50000; ++i)
        lines << QStringLiteral("G01 X%1").arg(i);
    ws.set_program(0, lines);
    // A file name is set so that Clear can be seen to empty it as well.
    ws.set_and_display_filename(0, "/nc/O1000.NC");
    frame_send(machine());
    ASSERT_TRUE(reader.wait_for(50, 5000));

    // Called with true here, and afterwards both the editor and the file name are checked to be
    // empty.
    frame_clear(machine(), true);
    EXPECT_TRUE(machine().sender().wait_for_worker(2000));
    EXPECT_EQ(ws.editor_line_count(0), 0);
    EXPECT_TRUE(ws.file_name(0).isEmpty());
    // The last note is the port's ready note, not a finished one.
    EXPECT_EQ(ws.last_note(0), "COM1 Ready");
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
}

TEST_F(FrameActions, ClearEndsAWaitForTheMachinesStartSignal)
{
    // With XON/XOFF and WaitForSignalChecked, the send waits for the machine's DC1 before it sends
    // anything.
    record().comm_handshake = HandshakeXonXoff;
    record().WaitForSignalChecked = true;
    ws.set_program(0, {"G01 X1"});
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Waiting For Remote Start"));

    frame_clear(machine(), false);
    // A DC1 that arrives after the clear must start nothing: no bytes and no worker.
    ASSERT_TRUE(pty.send("\x11"));
    process_events_for(200);
    EXPECT_EQ(take(), QByteArray());
    EXPECT_FALSE(machine().sender().worker_running());
}

TEST_F(FrameActions, RepeatSendRunsResetAndSendAgainAfterTheSend)
{
    ws.set_program(0, {"G01 X1"});
    frame_send(machine());
    // Set only after the send has started, and it still brings a second full send.
    record().RepeatSend = true; // as a script sets it while the send runs
    ASSERT_TRUE(wait_until([&] { return ws.notes(0).count("Finished Sending") == 2; }));
    // Both sends' bytes, and nothing after them.
    EXPECT_EQ(pty.read_exactly(16, 5000) + take(), "G01 X1\r\nG01 X1\r\n");
    EXPECT_EQ(ws.notes(0).count("Finished Sending"), 2);
}

TEST_F(FrameActions, ASecondStartReplacesTheRunningWorker)
{
    MachineReader reader(pty.master_fd());
    QStringList lines;
    QByteArray program;
    for (int i = 0; i < 200; ++i) {
        lines << QStringLiteral("N%1").arg(i);
        program += lines.last().toLatin1() + "\r\n";
    }
    ws.set_program(0, lines);
    // Paced by 9600 baud: the first send is still running when replaced.
    record().comm_handshake = HandshakeXonXoff;
    record().AfterString = QStringLiteral("END");
    ASSERT_TRUE(machine().port().open_port());
    // Started directly on the opened port, without frame_send.
    machine().sender().start_punch();
    ASSERT_TRUE(reader.wait_for(20, 5000));
    // The machine holds the first send, so that it still runs when the
    // second replaces it however slowly this test gets to it.
    ASSERT_TRUE(pty.send("\x13"));
    // The second start waits until the XOFF has been seen, so the first send is surely held at
    // that moment.
    ASSERT_TRUE(wait_until([&] { return !record().xon; }));
    machine().sender().start_punch();
    ASSERT_TRUE(pty.send("\x11"));

    ASSERT_TRUE(wait_note(0, "Finished Sending", 10000));
    ASSERT_TRUE(machine().sender().wait_for_worker(2000));
    // The machine may read the last bytes a little after the note.
    EXPECT_TRUE(wait_until([&] { return reader.received().endsWith(program + "END"); }, 5000))
        << reader.received().right(40).toStdString();
    process_events_for(100);
    const QByteArray got = reader.received();
    // Fewer than two programs' worth of bytes and a single END show that the first send was cut
    // short and only its replacement ran to the end.
    EXPECT_LT(got.size(), 2 * program.size());
    EXPECT_EQ(got.count("END"), 1);
    EXPECT_EQ(ws.notes(0).count("Finished Sending"), 1);
}

TEST_F(FrameActions, TheWorkerSendsFromASnapshotAndCoalescesProgress)
{
    MachineReader reader(pty.master_fd());
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
    ws.set_program(0, lines);
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Finished Sending", 10000));

    // The editor is read once for all 5000 lines, so the worker sends from its own copy.
    EXPECT_EQ(ws.editor_reads(0), 1);
    const QList<int> progress = ws.progress(0);
    ASSERT_FALSE(progress.isEmpty());
    // At most 102 progress reports for 5000 lines, so reports are merged rather than sent line by
    // line. All reports except the last are in order, and the last is 0.
    EXPECT_LE(progress.size(), 102);
    EXPECT_EQ(progress.last(), 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
}

TEST_F(FrameActions, AnEditedProgramIsReadAgain)
{
    MachineReader reader(pty.master_fd(), 4800);
    ws.set_program(0, {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"});
    record().punch_wait = 200;
    record().send_char_or_line = 1;
    record().comm_handshake = HandshakeXonXoff;
    frame_send(machine());
    // Four bytes are "A1\r\n", so the first line has gone out before the hold.
    ASSERT_TRUE(reader.wait_for(4, 5000));
    // The machine holds the send while the program is edited, well before
    // line 5 (a busy test machine cannot then lose the race).
    ASSERT_TRUE(pty.send("\x13"));
    ASSERT_TRUE(wait_until([&] { return !record().xon; }));
    ws.set_program(0, {"A1", "A2", "A3", "A4", "B5", "B6", "B7", "B8"});
    ASSERT_TRUE(pty.send("\x11"));
    ASSERT_TRUE(wait_note(0, "Finished Sending"));
    reader.set_baud(0);
    ASSERT_TRUE(reader.wait_for(32, 2000));
    EXPECT_TRUE(reader.received().endsWith("B8\r\n"));
}

TEST_F(FrameActions, AutoServeHandsTheFinishedSendBackToTheRequestState)
{
    int applied = 0;
    // Counts each time the finished auto-serve send is handed back, and checks that the machine is
    // in RequestReset state by then.
    engine->hooks().apply_request_state = [&](Machine &m) {
        ++applied;
        EXPECT_EQ(m.record().receive_or_send, RequestReset);
    };
    record().auto_dnc_flag = true;
    record().WaitForSignalChecked = true;
    ASSERT_TRUE(machine().port().open_port()); // an auto-serve machine keeps it open
    ws.set_program(0, {"G01"});
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Waiting For Remote Start"));
    ASSERT_TRUE(pty.send("\x11"));
    ASSERT_TRUE(wait_until([&] { return applied == 1; }));
    EXPECT_EQ(take(), "G01\r\n");
    // The note colour shows the send ran as auto-serve.
    EXPECT_EQ(ws.last_colour(0), NoteColour::AutoServe);
}

TEST_F(FrameActions, OutputLineScriptRewritesEachLine)
{
    // The hook edits the line it is given, and only the edited text goes out: every X becomes Y.
    engine->hooks().output_line_script = [](Machine &, QString &line) {
        line.replace(QStringLiteral("X"), QStringLiteral("Y"));
    };
    record().SendLineScript = QStringLiteral("/scripts/out.pcu");
    ws.set_program(0, {"G01 X1", "G01 X2"});
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Finished Sending"));
    EXPECT_EQ(take(), "G01 Y1\r\nG01 Y2\r\n");
}

TEST_F(FrameActions, SubprogramHookDecidesWhatIsSentAndWhere)
{
    // Line 2 jumps to line 4 without being sent; line 5 stops the send.
    engine->hooks().subprogram_line = [](Machine &m, const QString &line) {
        if (line.startsWith(QStringLiteral("M98"))) {
            // Counted from 1 here: index 4 names N4, which is the next line sent. Returning
            // Continue sends neither M98 P100 nor N3.
            m.record().global_line_index = 4;
            return DripFeedStep::Continue;
        }
        if (line.startsWith(QStringLiteral("STOP")))
            return DripFeedStep::Stop;
        return DripFeedStep::Send;
    };
    record().UseSubprograms = true;
    record().AfterString = QStringLiteral("END");
    ws.set_program(0, {"N1", "M98 P100", "N3", "N4", "STOP", "N6"});
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Send Cancelled"));
    EXPECT_EQ(take(), "N1\r\nN4\r\n");
    EXPECT_TRUE(wait_until([&] { return ws.button_enabled(0, FrameButton::Send); }));
}

TEST_F(FrameActions, ABlankLineInsideALoopLeavesItsPassCountAlone)
{
    int markers = 0;
    engine->hooks().loop_line = [&](Machine &m, const QString &) {
        ++markers;
        // The hook stands in for a loop marker with pass count 5 and moves the index on by one;
        // the check below shows that the stripped blank line leaves that count alone.
        m.record().global_loop_count = 5;
        m.record().global_line_index = m.record().global_line_index + 1;
        return DripFeedStep::Continue;
    };
    record().UseLOOP = true;
    record().StripBlankLines = true;
    ws.set_program(0, {"(LOOP 1,2)", "", "G01"});
    frame_send(machine());
    ASSERT_TRUE(wait_note(0, "Finished Sending"));
    // Neither the marker nor the blank line goes out, and the hook runs once.
    EXPECT_EQ(take(), "G01\r\n");
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(record().global_loop_count, 5);
}

TEST_F(FrameActions, SingleLineOutputPath)
{
    ASSERT_TRUE(machine().port().open_port());
    // "Other" code shifting each character by one: converted once.
    MachineSettingsRecord &r = record();
    r.punch_format = PunchOther;
    for (int i = 0; i < 256; ++i)
        r.trans_chars_out[std::size_t(i)] = std::uint8_t(i + 1);
    for (int by_line : {0, 1}) {
        r.send_char_or_line = by_line;
        EXPECT_EQ(machine().sender().punch_line_main(QStringLiteral("AB")), 0);
        EXPECT_EQ(take(), "BC\x0b");
    }
    r.abort2 = true;
    // With abort2 set, the call returns 1, the note reads Send Cancelled and no byte is written.
    EXPECT_EQ(machine().sender().punch_line_main(QStringLiteral("AB")), 1);
    EXPECT_EQ(ws.last_note(0), "Send Cancelled");
    EXPECT_EQ(take(), QByteArray());
}

} // namespace
} // namespace dnc::test
