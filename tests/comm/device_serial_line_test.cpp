// The device backend on real pseudo-terminals: the test plays the machine
// on the master side.
#include "comm/device_serial_line.h"
#include "support/line_events.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <thread>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;
using test::LineEvents;
using test::MachineReader;
using test::PtyPair;

// Only device and baud are set. Every other field keeps SerialConfig's defaults, and the tests
// change them one at a time.
SerialConfig config_for(const QString &device)
{
    SerialConfig config;
    config.device = device;
    config.baud = 9600;
    return config;
}

TEST(DeviceSerialLine, OpensAPseudoTerminalAndReportsWhatItRefusedOnce)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Refusals are told once per device name for the life of the program:
    // a name of this test's own.
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-Refusing");
    // Opening through a symlink shows that the line accepts a link to the slave device under its
    // own name.
    ASSERT_TRUE(QFile::link(pty.slave_path(), link));
    DeviceSerialLine line;
    SerialConfig config = config_for(link);
    config.data_bits = 7;
    config.parity = 'E';
    config.stop_bits = 2;
    config.flow = DriverFlow::RtsCts; // a handshake that needs the modem lines
    QString error;
    ASSERT_TRUE(line.open(config, &error)) << error.toStdString();
    // The report lists the asked-for settings the pty could not take: the data bits, the parity
    // and the missing modem lines. The two stop bits are not listed.
    const QString limits = line.limits_reported();
    EXPECT_TRUE(limits.contains("7 data bits")) << limits.toStdString();
    EXPECT_TRUE(limits.contains("even parity")) << limits.toStdString();
    EXPECT_TRUE(limits.contains("modem lines")) << limits.toStdString();
    EXPECT_FALSE(limits.contains("stop bit")) << limits.toStdString();
    // Without modem lines, DTR cannot be set, and CTS reads as on.
    EXPECT_FALSE(line.has_modem_lines());
    EXPECT_FALSE(line.set_dtr(true));
    EXPECT_TRUE(line.cts()); // no CTS line: never holds the sender
    EXPECT_EQ(line.output_queue(), 0);

    line.close();
    EXPECT_FALSE(line.is_open());
    // Same name, same settings after a close: the empty report shows that close does not reset the
    // once-per-name rule.
    ASSERT_TRUE(line.open(config, &error)) << error.toStdString();
    EXPECT_EQ(line.limits_reported(), "") << "reported again on re-open";

    // A machine on XON/XOFF does not need them: nothing to warn about.
    line.close();
    // A name not used before, so the empty report comes from the default settings, not from the
    // once-per-name rule.
    const QString three_wire = dir.filePath("usb-ThreeWire");
    ASSERT_TRUE(QFile::link(pty.slave_path(), three_wire));
    DeviceSerialLine xon_xoff;
    ASSERT_TRUE(xon_xoff.open(config_for(three_wire), &error)) << error.toStdString();
    EXPECT_EQ(xon_xoff.limits_reported(), "");
}

TEST(DeviceSerialLine, MissingDeviceAndSecondOpenFailWithAReason)
{
    DeviceSerialLine line;
    QString error;
    EXPECT_FALSE(line.open(config_for("/dev/no-such-tty"), &error));
    // The failure message names the device path that could not be opened.
    EXPECT_TRUE(error.contains("/dev/no-such-tty")) << error.toStdString();

    PtyPair pty;
    DeviceSerialLine first, second;
    ASSERT_TRUE(first.open(config_for(pty.slave_path()), &error));
    // While one line holds the slave, a second open of the same device fails with a reason.
    EXPECT_FALSE(second.open(config_for(pty.slave_path()), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DeviceSerialLine, OneMegabyteArrivesByteExact)
{
    PtyPair pty;
    DeviceSerialLine line;
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    // One megabyte of pseudo-random bytes. The fixed seed makes a failure repeat with the same
    // data.
    QByteArray data(1 << 20, Qt::Uninitialized);
    std::mt19937 random(7);
    for (char &c : data)
        c = char(random()); // every byte value, DC1 and DC3 included
    MachineReader machine(pty.master_fd());
    // Written the way a send by line does (many short writes into the
    // line's buffer), mixed with the paced writer's writes straight to the
    // driver: neither may overtake the other.
    for (qsizetype at = 0, piece = 0; at < data.size(); at += 61, ++piece) {
        const qsizetype n = std::min<qsizetype>(61, data.size() - at);
        if (piece % 3 == 2)
            ASSERT_EQ(line.write_now(data.constData() + at, n), n);
        else
            ASSERT_EQ(line.write(data.constData() + at, n), n);
    }
    ASSERT_TRUE(machine.wait_for(data.size(), 20000));
    // Comparing the whole arrays checks order as well as count, so one writer overtaking the other
    // would fail here.
    EXPECT_TRUE(machine.received() == data);
}

TEST(DeviceSerialLine, ReceivedBytesArriveOnTheLinesOwnThread)
{
    PtyPair pty;
    DeviceSerialLine line;
    LineEvents received;
    line.set_events(received.events());
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    ASSERT_TRUE(pty.send("%\nO1000\n\x14"));
    // Nine bytes: '%', '\n', "O1000", '\n' and the final control byte (1 + 1 + 5 + 1 + 1).
    ASSERT_TRUE(received.wait_bytes(9));
    EXPECT_EQ(received.bytes(), "%\nO1000\n\x14");
    EXPECT_NE(received.thread(), std::this_thread::get_id());
}

TEST(DeviceSerialLine, WithoutAReceivedEventBytesWaitForReadPending)
{
    PtyPair pty;
    DeviceSerialLine line;
    // No events are set, so received bytes stay in the line until read_pending takes them. The
    // loop polls up to 200 times at 5 ms, about one second.
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    ASSERT_TRUE(pty.send("ABC"));
    QByteArray got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        std::this_thread::sleep_for(5ms);
        got += line.read_pending();
    }
    EXPECT_EQ(got, "ABC");
}

TEST(DeviceSerialLine, BlockedWriteEndsOnAbortAndOnClose)
{
    PtyPair pty; // nobody reads the machine's side: the pty fills up
    DeviceSerialLine line;
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    const QByteArray big(1 << 20, 'N');

    std::atomic<bool> abort{false};
    qint64 accepted = -1;
    // The abort flag makes write give up and return what it took so far. That is more than zero,
    // since the pty buffer took some, and less than the megabyte.
    std::thread writer([&] { accepted = line.write(big.constData(), big.size(), &abort); });
    std::this_thread::sleep_for(50ms);
    abort = true;
    writer.join();
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, big.size());

    // This write has no abort flag, so only close can end it.
    std::thread closer_writer([&] { accepted = line.write(big.constData(), big.size()); });
    std::this_thread::sleep_for(50ms);
    line.close();
    closer_writer.join();
    EXPECT_LT(accepted, big.size());
}

TEST(DeviceSerialLine, HeldTransmitterWaitsForRelease)
{
    PtyPair pty;
    DeviceSerialLine line;
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    // While the transmitter is held, nothing reaches the master. After the release, all eight
    // bytes arrive.
    line.hold_transmitter();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        line.write("G01 X1\r\n", 8);
        done = true;
    });
    EXPECT_EQ(pty.read_for(50), "");
    line.release_transmitter();
    EXPECT_EQ(pty.read_exactly(8, 2000), "G01 X1\r\n");
    writer.join();
    EXPECT_TRUE(done);
}

TEST(DeviceSerialLine, OutputBufferIsCountedPurgedAndHandedOverAtClose)
{
    PtyPair pty;
    DeviceSerialLine line;
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    line.hold_transmitter();
    ASSERT_EQ(line.write("N1 G00 X0\r\n", 11), 11);
    // The sleep gives the write time to land in the output queue before it is counted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(line.output_queue(), 11);
    // The purge empties the output queue, so the held bytes never go out after the release.
    EXPECT_TRUE(line.purge(false, true));
    EXPECT_EQ(line.output_queue(), 0);
    line.release_transmitter();
    EXPECT_EQ(pty.read_for(50), "");

    // Bytes written just before the port closes still reach the machine.
    const QByteArray trailer = QByteArray(1500, 'N') + "M30\r\n%\x14";
    // 1507 bytes: 1500 'N', "M30\r\n", '%' and one control byte. The read happens only after
    // close, so close must already have handed all of them to the driver.
    ASSERT_EQ(line.write(trailer.constData(), trailer.size()), trailer.size());
    line.close();
    EXPECT_EQ(pty.read_exactly(trailer.size(), 2000), trailer);
}

TEST(DeviceSerialLine, XonXoffDriverFlowPausesAtTheMachinesDc3)
{
    PtyPair pty;
    DeviceSerialLine line;
    SerialConfig config = config_for(pty.slave_path());
    config.flow = DriverFlow::XonXoff;
    LineEvents received;
    line.set_events(received.events());
    ASSERT_TRUE(line.open(config, nullptr));
    // The machine sends DC3 first, and the sleep lets the driver see it before the write starts.
    ASSERT_TRUE(pty.send("\x13"));
    std::this_thread::sleep_for(50ms);
    std::thread writer([&] { line.write("N10\n", 4); });
    EXPECT_EQ(pty.read_for(100), "");
    // DC1 resumes the output. The 'A' after it shows that the flow codes are taken out of the
    // received data.
    ASSERT_TRUE(pty.send("\x11"
                         "A"));
    EXPECT_EQ(pty.read_exactly(4, 2000), "N10\n");
    writer.join();
    ASSERT_TRUE(received.wait_bytes(1));
    EXPECT_EQ(received.bytes(), "A"); // the driver kept DC1/DC3 for itself
}

TEST(DeviceSerialLine, PurgeDiscardsPendingInput)
{
    PtyPair pty;
    DeviceSerialLine line;
    ASSERT_TRUE(line.open(config_for(pty.slave_path()), nullptr));
    // "old" arrives before the purge, and the sleep gives it time to reach the line's input.
    ASSERT_TRUE(pty.send("old"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(line.purge(true, true));
    ASSERT_TRUE(pty.send("new"));
    QByteArray got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        std::this_thread::sleep_for(5ms);
        got += line.read_pending();
    }
    EXPECT_EQ(got, "new");
    line.close();
    // On a closed line, purge returns false.
    EXPECT_FALSE(line.purge(true, true));
}

TEST(DeviceSerialLine, VanishedDeviceIsReportedAndTheLineRecovers)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyMachine3");
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(QFile::link(pty->slave_path(), link));

    DeviceSerialLine line;
    LineEvents received;
    line.set_events(received.events());
    ASSERT_TRUE(line.open(config_for(link), nullptr));

    // The line notices on its own that the device is gone, reports it as lost and closes itself.
    pty->close_master(); // the adapter is unplugged
    ASSERT_TRUE(received.wait_lost());
    EXPECT_FALSE(line.is_open());
    // A lost line takes nothing: write returns 0.
    EXPECT_EQ(line.write("x", 1), 0);

    // Plugged in again (a new device node behind the same name).
    pty = std::make_unique<PtyPair>();
    // Removing and relinking points the same name at the new slave, so open by name reaches the
    // new node.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(pty->slave_path(), link));
    QString error;
    ASSERT_TRUE(line.open(config_for(link), &error)) << error.toStdString();
    EXPECT_EQ(line.write("G00\n", 4), 4);
    EXPECT_EQ(pty->read_exactly(4, 2000), "G00\n");
    ASSERT_TRUE(pty->send("ok"));
    // The events set before the loss still deliver after the reopen.
    EXPECT_TRUE(received.wait_bytes(2));
}

} // namespace
} // namespace dnc
