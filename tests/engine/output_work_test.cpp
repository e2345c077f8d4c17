// Output outside a send (a single line from automation, a line or the
// trailer of a back-plot run) on the machine's worker thread, and the
// back-plot send's flag, kept per machine.
#include "engine/send_fixture.h"

namespace dnc::test
{
namespace
{

TEST_F(SendFixture, OutputWorkReportsOnceOnTheUiThreadAndOneAtATime)
{
    FakeSerialLine &line = use_fake(0);
    ASSERT_TRUE(machine().port().port_start());
    // Shared with the reports, which may come after a failed check ended
    // the test early.
    const auto reports = std::make_shared<std::vector<int>>();
    std::vector<int> &results = *reports;
    Machine *m = &machine();
    const auto send = [m, reports](const QString &text) {
        return m->sender().run_output([m, text] { return m->sender().punch_line_main(text); },
                                      [m, reports](int result) {
                                          if (result != SendEngine::kOutputMachineGone) {
                                              EXPECT_TRUE(m->on_ui_thread());
                                          }
                                          reports->push_back(result);
                                      });
    };
    // The machine holds the line: the line waits, the UI thread does not.
    record().comm_handshake = HandshakeXonXoff;
    record().xon = false;
    ASSERT_TRUE(send("G01 X1"));
    EXPECT_TRUE(machine().sender().output_busy());
    EXPECT_TRUE(sending_now(machine()));
    EXPECT_FALSE(send("G01 X2")) << "one writer at a time";
    process_events_for(100);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(line.written(), QByteArray());

    machine().dc1_received();
    ASSERT_TRUE(wait_until([&] { return results.size() == 1; }));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(line.written(), QByteArray("G01 X1\r\n"));
    ASSERT_TRUE(send("G01 X2"));
    ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
    process_events_for(50);
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_EQ(line.written(), QByteArray("G01 X1\r\nG01 X2\r\n"));

    // A send of the editor takes over the line: the waiting line is
    // cancelled, never sent after the program has begun.
    record().xon = false;
    ASSERT_TRUE(send("G01 X3"));
    ws.set_program(0, {"M30"});
    machine().sender().start_punch();
    ASSERT_TRUE(wait_until([&] { return results.size() == 3; }));
    // Stopped while it waited (1), or before its worker began (not run).
    EXPECT_TRUE(results.back() == 1 || results.back() == SendEngine::kOutputNotRun)
        << results.back();
    machine().dc1_received();
    ASSERT_TRUE(wait_note(0, "Finished Sending"));
    EXPECT_EQ(line.written(), QByteArray("G01 X1\r\nG01 X2\r\nM30\r\n"));
}

TEST_F(SendFixture, OutputWorkOfARemovedMachineReportsItGone)
{
    use_fake(1);
    ASSERT_TRUE(machine(1).port().port_start());
    record(1).comm_handshake = HandshakeXonXoff;
    record(1).xon = false;
    int result = 0;
    int reports = 0;
    ASSERT_TRUE(
        machine(1).sender().run_output([&] { return machine(1).sender().punch_line_main("G00"); },
                                       [&](int r) {
                                           result = r;
                                           ++reports;
                                       }));
    engine->set_machine_count(1);
    process_events_for(50);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(result, SendEngine::kOutputMachineGone);
}

TEST_F(SendFixture, AnArmedBackPlotSendBelongsToItsMachineAlone)
{
    FakeSerialLine &line = use_fake(0);
    use_fake(1);
    ASSERT_TRUE(machine().port().port_start());
    int started = 0;
    engine->hooks().back_plot_start = [&](Machine &m) {
        EXPECT_EQ(&m, &machine(0));
        ++started;
    };
    ws.set_program(0, {"O1", "M30"});
    record().comm_handshake = HandshakeXonXoff;
    machine().dnc_from_veltrik = true;
    machine().sender().wait_for_remote_start();

    // Another machine's transfers neither disarm nor start it.
    enable_buttons(machine(1));
    frame_stop(machine(1));
    EXPECT_TRUE(machine().dnc_from_veltrik);

    // Its own start signal goes to the back-plot loop; the editor's program
    // is not sent.
    line.inject("\x11");
    ASSERT_TRUE(wait_until([&] { return started == 1; }));
    process_events_for(50);
    EXPECT_EQ(line.written(), QByteArray());
    EXPECT_FALSE(record().punch_thread_run);
}

} // namespace
} // namespace dnc::test
