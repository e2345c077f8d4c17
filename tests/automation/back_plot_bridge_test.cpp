// The back-plot bridge in this process, against a fake back-plot program on
// the test's own session bus and a machine played on a pseudo-terminal.
#include "automation/automation_host.h"
#include "automation/automation_service.h"
#include "automation/back_plot_bridge.h"
#include "automation_fixture.h"
#include "engine/send_fixture.h"

#include <QFile>
#include <QTemporaryDir>

namespace dnc::test
{
namespace
{

// Tests drive the back-plot bridge owned by an AutomationService that is built over the fixture's
// engine and a stub host, which reports the machines "Mill" and "Lathe" and refuses saves. Each
// test starts a fake back-plot peer on the session bus with a program file. It then loads from
// that peer, sends to it, or runs DNC from it to machine 0, whose device is the pty's slave side,
// while a MachineReader on the master side captures the bytes. The end of each run is counted
// through the bridge's dnc_ended signal, and expect_idle_again checks that the send button,
// machine flag, punching and active state are all reset.
class NoFrontEnd : public AutomationHost
{
public:
    qint64 window_handle() override { return 0; }
    QString selected_filename() override { return {}; }
    void close() override {}
    QStringList machine_names() override { return {"Mill", "Lathe"}; }
    QString current_machine_name() override { return "Mill"; }
    bool set_machine_names(const QStringList &, QString *) override { return false; }
    void change_machine(int) override {}
    QString status_text(int) override { return {}; }
    void renumber() override {}
    bool save(int, QString *) override { return false; }
};

class BackPlotBridgeTest : public SendFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that the engine and record exist before they are configured
        // and handed to the service.
        SendFixture::SetUp();
        ASSERT_TRUE(pty.ok() && folder.isValid());
        use_device(0, pty.slave_path());
        // With LF line ends and "EOT" as the trailer, every expected byte string below ends its
        // lines with \n and ends once with EOT.
        record().EOB_type = EobLf;
        record().AfterString = QStringLiteral("EOT");
        service = std::make_unique<AutomationService>(*engine, std::make_unique<NoFrontEnd>(),
                                                      AutomationOptions{});
        // The connection lives for the whole fixture, so tests that run more than once reset
        // runs_ended between runs.
        QObject::connect(&bridge(), &BackPlotBridge::dnc_ended, [this] { ++runs_ended; });
    }
    void TearDown() override
    {
        // The service is reset before the fixture's own teardown, because it was built over
        // *engine.
        service.reset();
        SendFixture::TearDown();
    }

    BackPlotBridge &bridge() { return service->back_plot(); }

    // The back-plot program with `text` open; `kind` is its control kind.
    void start_veltrik(const QByteArray &text, int kind)
    {
        QFile file(folder.path() + "/prog.nc");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The control kind is passed to the peer as its third argument, and a failed start leaves
        // veltrik null.
        veltrik = start_peer({"veltrik", file.fileName(), QString::number(kind)});
        ASSERT_TRUE(veltrik);
    }

    // DNC from Veltrik to machine 0, to its end.
    void dnc_to_the_end()
    {
        bridge().dnc_from_veltrik(machine());
        // The wait is for exactly one ended run, and on timeout machine 0's notes are printed
        // joined with '|'.
        ASSERT_TRUE(wait_until([&] { return runs_ended == 1; }, kTimeoutMs))
            << ws.notes(0).join('|').toStdString();
    }

    void expect_idle_again()
    {
        EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
        EXPECT_FALSE(machine().dnc_from_veltrik);
        EXPECT_FALSE(record().punching);
        EXPECT_FALSE(bridge().dnc_active());
    }

    PtyPair pty;
    QTemporaryDir folder;
    std::unique_ptr<AutomationService> service;
    std::unique_ptr<TestProgram> veltrik;
    int runs_ended = 0;
};

// The program holds both styles of subprogram line and one empty line, ten lines in all.
const QByteArray kWithSubprograms = "%\nO1000\nM98 P2000\nCALL SUB1\nG01 X1\n\nRTS\nM99\nM30\n%\n";

TEST_F(BackPlotBridgeTest, SubprogramLinesAreLeftToTheBackPlotProgramByControlKind)
{
    struct Case {
        int kind;
        QByteArray sent;
    };
    // Kind 2 writes subprograms with CALL and RTS, every other kind with
    // M98 and M99. Empty lines are never sent; the trailer goes once.
    const Case cases[] = {
        {1, "%\nO1000\nCALL SUB1\nG01 X1\nRTS\nM30\n%\nEOT"},
        {2, "%\nO1000\nM98 P2000\nG01 X1\nM99\nM30\n%\nEOT"},
    };
    // For kind 1, M98 P2000, M99 and the empty line are dropped, which leaves seven of the ten
    // lines followed by EOT.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // dnc_to_the_end waits for runs_ended == 1, so the count restarts for each case.
        runs_ended = 0;
        start_veltrik(kWithSubprograms, c.kind);
        // The reader is made before the run starts so that no early byte is missed.
        MachineReader reader(pty.master_fd());
        dnc_to_the_end();
        EXPECT_TRUE(reader.wait_for(c.sent.size(), kTimeoutMs));
        // The extra 50 ms lets any surplus byte, such as a second trailer, arrive before the exact
        // comparison.
        process_events_for(50);
        EXPECT_EQ(reader.received(), c.sent);
        reader.stop();
        EXPECT_EQ(ws.last_note(0), "Finished Sending");
        EXPECT_TRUE(ws.has_note(0, "G01 X1"));
        EXPECT_FALSE(ws.has_note(0, ""));
        expect_idle_again();
        // The peer logs the start call with an empty argument, followed by its line position being
        // set back to 0.
        EXPECT_TRUE(veltrik->output().contains("StartDNC \"\"\nset LinePosition 0\n"))
            << veltrik->output().toStdString();
        veltrik->stop();
        // The peer's name must leave the bus before the next case starts a new peer that claims
        // it.
        ASSERT_TRUE(wait_for_bus_name("org.norvex.Veltrik", false));
    }
}

TEST_F(BackPlotBridgeTest, WithWaitForSignalNothingGoesOutUntilTheMachinesXon)
{
    record().comm_handshake = HandshakeXonXoff;
    // With XON/XOFF and wait-for-signal both set, the run is held until the machine sends XON.
    record().WaitForSignalChecked = true;
    start_veltrik("%\nO1\nG00 X0\nM30\n%\n", 1);
    MachineReader reader(pty.master_fd());
    bridge().dnc_from_veltrik(machine());
    ASSERT_TRUE(wait_note(0, "Veltrik DNC Waiting for Start"));
    // No bytes after 300 ms shows that the run is held, not merely slow.
    process_events_for(300);
    EXPECT_EQ(reader.received(), QByteArray());
    EXPECT_TRUE(bridge().dnc_active());
    EXPECT_FALSE(ws.button_enabled(0, FrameButton::Send));

    // 0x11 is the XON character.
    pty.send("\x11");
    const QByteArray sent = "%\nO1\nG00 X0\nM30\n%\nEOT";
    ASSERT_TRUE(wait_until([&] { return runs_ended == 1; }, kTimeoutMs));
    EXPECT_TRUE(reader.wait_for(sent.size(), kTimeoutMs));
    process_events_for(50);
    EXPECT_EQ(reader.received(), sent);
    EXPECT_EQ(ws.last_note(0), "Finished Sending");
    expect_idle_again();
}

TEST_F(BackPlotBridgeTest, AnEmptyProgramStillGetsItsTrailerOnce)
{
    start_veltrik("", 1);
    MachineReader reader(pty.master_fd());
    dnc_to_the_end();
    // The 3 bytes waited for are "EOT" alone, since an empty file gives no lines.
    EXPECT_TRUE(reader.wait_for(3, kTimeoutMs));
    process_events_for(100);
    EXPECT_EQ(reader.received(), QByteArray("EOT"));
    EXPECT_EQ(ws.last_note(0), "Finished Sending");
}

TEST_F(BackPlotBridgeTest, StopEndsTheRunBetweenLinesWithoutTrailer)
{
    QByteArray program;
    // Each line is about 23 bytes, so 400 lines come to roughly 9 KB, which takes tens of seconds
    // at 2400 baud.
    for (int i = 1; i <= 400; ++i)
        program += "N" + QByteArray::number(i) + " G01 X1.0000 Y2.0000\n";
    start_veltrik(program, 1);
    // A slow machine: the program takes far longer than the test.
    MachineReader reader(pty.master_fd(), 2400);
    bridge().dnc_from_veltrik(machine());
    // The cancel waits for at least 100 bytes, so it lands in the middle of the program.
    ASSERT_TRUE(wait_until([&] { return reader.received_size() >= 100; }, kTimeoutMs));
    frame_cancel_send(machine());
    ASSERT_TRUE(wait_until([&] { return runs_ended == 1; }, kTimeoutMs))
        << ws.notes(0).join('|').toStdString() << " abort2=" << record().abort2
        << " flag=" << machine().dnc_from_veltrik << " busy=" << machine().sender().output_busy();
    EXPECT_TRUE(ws.has_note(0, "Send Cancelled"));
    expect_idle_again();
    reader.set_baud(0);
    process_events_for(300);
    EXPECT_FALSE(reader.received().contains("EOT"));
    // A stop between lines sends neither the trailer nor the last line.
    EXPECT_FALSE(reader.received().contains("N400 "));
}

TEST_F(BackPlotBridgeTest, LoadFromAndSendToTheBackPlotProgram)
{
    // The CRLF line ends are stripped, so the editor gets bare lines.
    start_veltrik("%\r\nO3000\r\nG02 X1. R1.\r\n%\r\n", 1);
    ws.set_program(0, {"OLD"});
    bridge().load_from_veltrik(machine());
    ASSERT_TRUE(wait_note(0, "Loaded from Veltrik"));
    EXPECT_EQ(ws.editor_lines(0), QStringList({"%", "O3000", "G02 X1. R1.", "%"}));
    // The loaded name is the peer's "/veltrik/" prefix plus the file name.
    EXPECT_EQ(ws.file_name(0), "/veltrik/prog.nc");
    EXPECT_EQ(record().nc_filename, "/veltrik/prog.nc");

    ws.set_program(0, {"G00", "M30"});
    // send_to_veltrik takes its file name from the record and its text from the editor, with lines
    // joined by CRLF; the peer's log shows these escaped as \r\n.
    record().nc_filename = "/parts/new.nc";
    bridge().send_to_veltrik(machine());
    // The bridge works from this thread's event loop.
    EXPECT_TRUE(wait_until(
        [&] { return veltrik->output().contains("set ProgramFileName /parts/new.nc\n"); },
        kTimeoutMs));
    EXPECT_TRUE(veltrik->output().contains("set ProgramText G00\\r\\nM30\\r\\n\n"))
        << veltrik->output().toStdString();
}

TEST_F(BackPlotBridgeTest, WithoutTheBackPlotProgramEveryActionSaysSoAndChangesNothing)
{
    ws.set_program(0, {"G00"});
    const QString missing = "This Feature Requires Veltrik Editor to be Installed||0";
    bridge().load_from_veltrik(machine());
    bridge().send_to_veltrik(machine());
    bridge().dnc_from_veltrik(machine());
    // Each of the three actions produces exactly one message, and none of them loads, sends or
    // starts anything.
    ASSERT_TRUE(wait_until([&] { return ws.messages().size() == 3; }, kTimeoutMs));
    EXPECT_EQ(ws.messages(), QStringList({missing, missing, missing}));
    EXPECT_EQ(ws.editor_lines(0), QStringList{"G00"});
    EXPECT_FALSE(bridge().dnc_active());
    EXPECT_FALSE(machine().dnc_from_veltrik);
    EXPECT_TRUE(ws.button_enabled(0, FrameButton::Send));
}

} // namespace
} // namespace dnc::test
