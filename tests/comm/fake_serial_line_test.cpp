// The fake line is what engine tests stand on: its flow control and timing
// must behave like a UART with its driver.
#include "comm/fake_serial_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;

// The default queue of 64 is the size the XON/XOFF test fills.
SerialConfig config_with(DriverFlow flow, int out_buffer = 64)
{
    SerialConfig config;
    config.device = "fake";
    config.flow = flow;
    config.out_buffer = out_buffer;
    return config;
}

TEST(FakeSerialLine, EventsFireOnItsOwnThread)
{
    FakeSerialLine line;
    std::thread::id cts_thread, data_thread;
    // cts_seen starts true, so reading false proves the event fired.
    bool cts_seen = true;
    QByteArray data;
    SerialEvents events;
    events.received = [&](const QByteArray &b) {
        data_thread = std::this_thread::get_id();
        data += b;
    };
    events.cts_changed = [&](bool on) {
        cts_thread = std::this_thread::get_id();
        cts_seen = on;
    };
    line.set_events(events);
    ASSERT_TRUE(line.open(config_with(DriverFlow::None), nullptr));
    line.set_cts(false);
    line.inject("G01\n");
    // The events arrive on the line's own thread, so the checks wait until all of them have been
    // delivered.
    line.wait_events_delivered();
    EXPECT_FALSE(cts_seen);
    EXPECT_EQ(data, "G01\n");
    EXPECT_EQ(cts_thread, line.event_thread_id());
    EXPECT_EQ(data_thread, line.event_thread_id());
    EXPECT_NE(cts_thread, std::this_thread::get_id());
}

TEST(FakeSerialLine, XonXoffDriverStopsAtDc3AndKeepsItOutOfTheData)
{
    FakeSerialLine line;
    ASSERT_TRUE(line.open(config_with(DriverFlow::XonXoff), nullptr));
    // inject delivers bytes as if the machine sent them. DC3 stops the transmitter at once.
    line.inject("\x13");
    EXPECT_TRUE(line.transmitter_stopped());
    std::atomic<bool> abort{false};
    std::thread writer([&] { line.write(QByteArray(100, 'X').constData(), 100, &abort); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(line.written().size(), 0);
    // 100 bytes into a 64-byte queue: 64 wait in the queue and 36 are still inside write.
    EXPECT_EQ(line.output_queue(), 64); // queue full, the writer waits
    // DC1 in the middle restarts output and lets the writer finish. 'A' and 'B' stay data, without
    // the DC1.
    line.inject("A\x11"
                "B");
    writer.join();
    EXPECT_EQ(line.written().size(), 100);
    EXPECT_EQ(line.read_pending(), "AB");
}

TEST(FakeSerialLine, HardwareFlowHoldsOutputWhileCtsIsLow)
{
    FakeSerialLine line;
    ASSERT_TRUE(line.open(config_with(DriverFlow::RtsCts), nullptr));
    line.set_cts(false);
    // Three bytes fit the 64-byte queue, so write returns at once. Raising CTS releases them
    // before set_cts returns.
    EXPECT_EQ(line.write("abc", 3), 3); // fits the queue
    EXPECT_EQ(line.written(), "");
    line.set_cts(true);
    EXPECT_EQ(line.written(), "abc");
}

TEST(FakeSerialLine, HeldTransmitterIsReleasedByAbortAndByDc1WithXonXoff)
{
    FakeSerialLine line;
    // The queue holds 8, so the 16-byte write takes 8 and waits for room for the rest.
    ASSERT_TRUE(line.open(config_with(DriverFlow::None, 8), nullptr));
    line.hold_transmitter();
    std::atomic<bool> abort{false};
    qint64 accepted = -1;
    std::thread writer([&] { accepted = line.write("0123456789ABCDEF", 16, &abort); });
    // The writer has filled the queue and waits for room.
    for (int i = 0; i < 5000 && line.output_queue() < 8; ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    abort = true;
    writer.join();
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(line.written(), "");

    // Once the flow is XON/XOFF, a DC1 releases the hold, and the eight queued bytes go out.
    line.set_driver_flow(DriverFlow::XonXoff);
    line.inject("\x11");
    EXPECT_EQ(line.written(), "01234567");
}

TEST(FakeSerialLine, DrainsAtTheBaudRate)
{
    FakeSerialLine line;
    ASSERT_TRUE(line.open(config_with(DriverFlow::None, 32), nullptr));
    // Worked: 192 bytes at 960 per second take 200 ms. With 32 bytes queued, write returns once
    // 160 have drained, at about 167 ms, so 120 ms is a loose floor.
    line.set_drain_baud(9600); // 960 characters per second
    const auto start = std::chrono::steady_clock::now();
    QByteArray program(192, 'N');
    EXPECT_EQ(line.write(program.constData(), program.size()), program.size());
    // The writer waited for the UART: the queue held at most 32 bytes.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 120ms);
    ASSERT_TRUE(line.wait_for_written(program.size(), 2000));
    EXPECT_EQ(line.written(), program);
}

TEST(FakeSerialLine, VanishClosesTheLineAndFiresLost)
{
    FakeSerialLine line;
    QString reason;
    SerialEvents events;
    events.lost = [&](const QString &r) { reason = r; };
    line.set_events(events);
    ASSERT_TRUE(line.open(config_with(DriverFlow::None), nullptr));
    // vanish closes the line and fires lost with the given reason. open works again afterwards.
    line.vanish("unplugged");
    line.wait_events_delivered();
    EXPECT_FALSE(line.is_open());
    EXPECT_EQ(reason, "unplugged");
    EXPECT_EQ(line.write("x", 1), 0);
    EXPECT_TRUE(line.open(config_with(DriverFlow::None), nullptr));
}

} // namespace
} // namespace dnc
