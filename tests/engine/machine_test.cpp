// The machine object: how its notes look, the remote-app rule of messages,
// the flow-control characters from the receive side, and its timers.
#include "send_fixture.h"

#include <thread>

namespace dnc::test
{
namespace
{

// One row of the note table: the file type and auto-serve flag put on machine 1's record before
// the note is made, and the text and colour the workspace must then hold for that machine.
struct NoteCase {
    int file_type;
    bool auto_serve;
    const char *expected_text;
    NoteColour expected_colour;

    // Google Test calls this to name a failing parameter in its output instead of dumping the
    // struct's bytes.
    friend void PrintTo(const NoteCase &c, std::ostream *out)
    {
        *out << "file type " << c.file_type << (c.auto_serve ? ", auto-serve" : "");
    }
};

class MachineNotes : public SendFixture, public ::testing::WithParamInterface<NoteCase>
{
};

TEST_P(MachineNotes, PrefixAndColourFollowFileTypeThenAutoServe)
{
    // The checks follow the join with no wait_until, so the note must already be in the workspace
    // when note() returns on the other thread.
    const NoteCase c = GetParam();
    record(1).file_type = c.file_type;
    record(1).auto_dnc_flag = c.auto_serve;
    // Notes come from any thread.
    std::thread([&] { machine(1).note(QStringLiteral("Sending Data")); }).join();
    EXPECT_EQ(ws.last_note(1), c.expected_text);
    EXPECT_EQ(ws.last_colour(1), c.expected_colour);
    // The note belongs to the machine that made it, so machine 0 gets nothing.
    EXPECT_TRUE(ws.notes(0).isEmpty());
}

// Auto-serve alone only changes the colour, while a Binary or Mazatrol file type prefixes the text
// and takes the colour even when auto-serve is on. For example, FileBinary with auto-serve gives
// "Binary-Sending Data" in Binary colour, and FileMazatrolT1 shares the Mazatrol prefix and
// colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineNotes,
    ::testing::Values(NoteCase{FileNormal, false, "Sending Data", NoteColour::Normal},
                      NoteCase{FileNormal, true, "Sending Data", NoteColour::AutoServe},
                      NoteCase{FileBinary, true, "Binary-Sending Data", NoteColour::Binary},
                      NoteCase{FileMazatrol, false, "Mazatrol-Sending Data", NoteColour::Mazatrol},
                      NoteCase{FileMazatrolT1, true, "Mazatrol-Sending Data",
                               NoteColour::Mazatrol}));

TEST_F(SendFixture, MessagesBecomeNotesOfTheCurrentMachineWithTheRemoteApp)
{
    // With the remote app off, the message is a dialog: the call returns the answer set on the
    // workspace, and the entry records text, empty detail and kind.
    ws.set_message_answer(AnswerYes);
    EXPECT_EQ(engine->show_message("No File Selected", "", MessageOk), AnswerYes);
    EXPECT_EQ(ws.messages(), QStringList{"No File Selected||0"});

    // With the remote app on, the same message becomes a note of the current machine (the text and
    // a space), returns AnswerNone, and opens no dialog, so the count stays at 1.
    engine->set_use_remote_app(true);
    engine->set_current_machine(1);
    EXPECT_EQ(engine->show_message("No File Selected", "", MessageYesNo), AnswerNone);
    EXPECT_EQ(ws.last_note(1), "No File Selected ");
    EXPECT_EQ(ws.messages().size(), 1);
    // Kind 5 must always be seen.
    EXPECT_EQ(engine->show_message("Script error", "line 3", MessageAlwaysDialog), AnswerYes);
    EXPECT_EQ(ws.messages().size(), 2);
}

TEST_F(SendFixture, ALineProblemIsTheNoteOfItsOwnMachine)
{
    // Machine 0 is current; machine 1's line reports from its event thread.
    engine->set_current_machine(0);
    // Both remote-app settings are tried: a line problem is never a dialog and always lands on the
    // reporting machine, even though machine 0 is current.
    for (const bool remote_app : {false, true}) {
        engine->set_use_remote_app(remote_app);
        const QString text = remote_app ? "COM2 is connected again" : "COM2: no parity on this line";
        std::thread([&] { machine(1).report_problem(text); }).join();
        // The report reaches the workspace asynchronously, so the check polls for up to 2000 ms.
        ASSERT_TRUE(wait_until([&] { return ws.last_note(1) == text; }, 2000))
            << "remote app " << remote_app << ": " << ws.last_note(1).toStdString();
    }
    EXPECT_TRUE(ws.notes(0).isEmpty());
    EXPECT_TRUE(ws.messages().isEmpty());
}

// What the status line showed stays readable: every note with its time,
// the newest first, a note made again in a row counted on one entry, a
// line problem among them, and only the newest NoteHistory::kCapacity.
TEST_F(SendFixture, NotesAreKeptWithTheirTimesNewestFirst)
{
    // Taken before any note, so every kept entry's time must be at or after it.
    const QDateTime before = QDateTime::currentDateTime();
    machine(1).note("COM2 Ready");
    std::thread([&] {
        machine(1).note("Sending Data");
        for (int i = 0; i < 3; ++i)
            machine(1).note("Sending Data");
        machine(1).note("Finished Sending");
    }).join();
    std::thread([&] { machine(1).report_problem("COM2 (/dev/x) was lost: unplugged"); }).join();
    // Four "Sending Data" calls in a row fold into one entry, so five calls plus the problem
    // report leave four entries. The wait covers the report, which arrives later.
    ASSERT_TRUE(wait_until([&] { return machine(1).notes().newest_first().size() == 4; }, 2000));
    const std::vector<NoteEntry> notes = machine(1).notes().newest_first();
    QStringList texts;
    for (const NoteEntry &n : notes) {
        texts << n.text;
        EXPECT_GE(n.time, before);
    }
    EXPECT_EQ(texts, (QStringList{"COM2 (/dev/x) was lost: unplugged", "Finished Sending",
                                  "Sending Data", "COM2 Ready"}));
    // notes[2] is "Sending Data": one entry for the first call, and repeats counts the three that
    // followed.
    EXPECT_EQ(notes[2].repeats, 3);
    EXPECT_TRUE(machine(0).notes().newest_first().empty());

    // A standalone history fed "1" to kCapacity+5. The oldest five, "1" to "5", fall out, so the
    // newest is kCapacity+5 and the oldest kept is "6".
    NoteHistory history;
    for (int i = 1; i <= NoteHistory::kCapacity + 5; ++i)
        history.add(QString::number(i));
    const std::vector<NoteEntry> kept = history.newest_first();
    ASSERT_EQ(kept.size(), size_t(NoteHistory::kCapacity));
    EXPECT_EQ(kept.front().text, QString::number(NoteHistory::kCapacity + 5));
    EXPECT_EQ(kept.back().text, "6");
    // The argument caps how many of the newest entries are returned.
    EXPECT_EQ(history.newest_first(2).size(), 2u);
}

// A flow row: handshake and punch format on the record, xon before the bytes arrive, and the xon
// state expected after them.
struct FlowCase {
    const char *name;
    int handshake;
    int format;
    QByteArray bytes;
    bool xon_before;
    bool xon_after;

    friend void PrintTo(const FlowCase &c, std::ostream *out) { *out << c.name; }
};

class FlowCharacters : public SendFixture, public ::testing::WithParamInterface<FlowCase>
{
};

TEST_P(FlowCharacters, SetTheFlowStateByHandshake)
{
    const FlowCase &c = GetParam();
    MachineSettingsRecord &r = record();
    r.comm_handshake = c.handshake;
    r.punch_format = c.format;
    r.xon = c.xon_before;
    std::thread([&] { machine().received(c.bytes); }).join();
    EXPECT_EQ(bool(r.xon), c.xon_after) << c.name;
}

// Under XON/XOFF, DC3 clears xon and DC1 sets it, and in "\x13\x11" the last one wins. With the
// ISO format, DC3 with its top bit set (0x93) still stops. With no handshake, only DC1 acts.
// RTS/CTS ignores both.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowCharacters,
    ::testing::Values(
        FlowCase{"XON/XOFF: DC3 stops", HandshakeXonXoff, PunchAscii, "G\x13", true, false},
        FlowCase{"XON/XOFF: DC1 goes on", HandshakeXonXoff, PunchAscii, "\x11", false, true},
        FlowCase{"last one counts", HandshakeXonXoff, PunchAscii, "\x13\x11", false, true},
        FlowCase{"ISO: DC3 with parity", HandshakeXonXoff, PunchIso, "\x93", true, false},
        FlowCase{"None ignores DC3", HandshakeNone, PunchAscii, "\x13", true, true},
        FlowCase{"None takes DC1", HandshakeNone, PunchAscii, "\x11", false, true},
        FlowCase{"RTS/CTS ignores DC3", HandshakeRtsCts, PunchAscii, "\x13", true, true},
        FlowCase{"RTS/CTS ignores DC1", HandshakeRtsCts, PunchAscii, "\x11", false, false}),
    [](const ::testing::TestParamInfo<FlowCase> &info) {
        // Test names may hold only letters, digits and underscores, so the index is used rather
        // than the row's name.
        return "case" + std::to_string(info.index);
    });

TEST_F(SendFixture, AnInstalledReceiveHandlerGetsTheBytesInstead)
{
    QByteArray seen;
    // A received hook takes the bytes in place of the flow handling, so the DC3 leaves xon true.
    engine->hooks().received = [&](Machine &, const QByteArray &bytes) { seen += bytes; };
    record().comm_handshake = HandshakeXonXoff;
    record().xon = true;
    machine().received("\x13");
    EXPECT_EQ(seen, "\x13");
    EXPECT_TRUE(record().xon);
}

TEST_F(SendFixture, TimersStartedFromAnyThreadFireOnTheUiThread)
{
    std::thread::id fired_on;
    int fired = 0;
    engine->hooks().finish_timer = [&](Machine &) {
        fired_on = std::this_thread::get_id();
        ++fired;
    };
    // The timer starts on a worker thread, but the hook must run on the test's thread, and the
    // timer is no longer active once it has fired.
    std::thread([&] { machine().start_timer(MachineTimer::Finish); }).join();
    ASSERT_TRUE(wait_until([&] { return fired == 1; }, 2000));
    EXPECT_EQ(fired_on, std::this_thread::get_id());
    EXPECT_FALSE(machine().timer_active(MachineTimer::Finish));
}

TEST_F(SendFixture, RemovingASendingMachineStopsItsWorker)
{
    PtyPair pty;
    MachineReader reader(pty.master_fd(), 2400);
    use_device(1, pty.slave_path());
    QStringList lines;
    // 20000 lines keep the send running while the machine is removed. set_machine_count(1) must
    // return with machine 1 gone mid-send.
    for (int i = 0; i < 20000; ++i)
        lines << QStringLiteral("N%1").arg(i);
    ws.set_program(1, lines);
    frame_send(machine(1));
    ASSERT_TRUE(reader.wait_for(10, 5000));
    engine->set_machine_count(1);
    EXPECT_EQ(engine->machine_count(), 1);
    EXPECT_EQ(engine->find_machine(1), nullptr);
}

TEST_F(SendFixture, WorkQueuedForARemovedMachineIsDropped)
{
    // Closing the port's line serves the UI thread's events while its event
    // thread ends: work and timers queued for the machine must not run then,
    // with the machine half gone.
    PtyPair pty;
    use_device(1, pty.slave_path());
    ASSERT_TRUE(machine(1).port().open_port());
    int ran = 0;
    engine->hooks().finish_timer = [&](Machine &m) {
        m.port().is_open();
        ++ran;
    };
    // Each round queues a zero-delay Finish timer and a run_on_ui call from another thread, then
    // removes the machine before they can run. ran must stay 0. Machine 1 is then re-added on the
    // same pty and reopened. Twenty rounds vary the timing.
    for (int round = 0; round < 20; ++round) {
        Machine &m = machine(1);
        m.start_timer(MachineTimer::Finish, 0);
        std::thread([&m, &ran] {
            m.run_on_ui([&m, &ran] {
                m.port().is_open();
                ++ran;
            });
        }).join();
        engine->set_machine_count(1);
        EXPECT_EQ(ran, 0) << "round " << round;
        engine->set_machine_count(2);
        use_device(1, pty.slave_path());
        ASSERT_TRUE(machine(1).port().open_port());
    }
}

} // namespace
} // namespace dnc::test
