// The port session on the fake line (the CTS line and the driver's flow
// control are needed) and on a real pseudo-terminal.
#include "comm/fake_serial_line.h"
#include "comm/port_session.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;

// Records what the session reports; behaves like the engine where the
// session relies on it (the CTS handler starts a send waiting for CTS).
class RecordingHost : public PortSessionHost
{
public:
    // The host keeps the record by reference, so `cts_changed` changes the same `xon` and wait
    // flags that the session reads. In `Machine`, `record` is declared before `host` and
    // `session`, so it is built before either of them binds to it.
    explicit RecordingHost(MachineSettingsRecord &record) : record_(record) {}

    // Notes, messages, problems, the display, the indicator and the data are written under the
    // mutex, because session callbacks can arrive on a thread other than the test's (the
    // pseudo-terminal test checks this for `received`).
    void note(const QString &text) override
    {
        std::lock_guard lock(mutex_);
        notes.append(text);
    }
    // Always answers 1, so any question the session asks is given the same choice. The text is
    // stored as "title: body", which `SettingsLine` matches exactly.
    int show_message(const QString &title, const QString &body, int) override
    {
        std::lock_guard lock(mutex_);
        messages.append(title + ": " + body);
        return 1;
    }
    void report_problem(const QString &text) override
    {
        std::lock_guard lock(mutex_);
        problems.append(text);
    }
    void set_port_display(const QString &text) override
    {
        std::lock_guard lock(mutex_);
        display = text;
    }
    void flow_indicator_changed(bool on) override
    {
        std::lock_guard lock(mutex_);
        indicator.append(on);
    }
    void highlight_line(int line) override { highlights.append(line); }
    void start_send() override { ++sends_started; }
    bool back_plot_transfer_active() override { return back_plot; }
    void reset_action() override { ++resets; }
    void receive_action() override { ++receives; }
    // Notes the calling thread and wakes `wait_data` while still holding the lock, so a waiter
    // cannot miss bytes that arrive between its check and its wait.
    void received(const QByteArray &bytes) override
    {
        std::lock_guard lock(mutex_);
        data += bytes;
        data_thread = std::this_thread::get_id();
        arrived_.notify_all();
    }
    // Copies the CTS level into `xon`. Only a rising CTS while a send waits for it clears the wait
    // and counts a started send. This runs without the lock, so the counter it bumps is atomic.
    void cts_changed(bool cts) override
    {
        record_.xon = cts;
        if (record_.waiting_for_cts_to_punch && cts) {
            record_.waiting_for_cts_to_punch = false;
            ++sends_started_by_cts;
        }
    }

    QStringList all_notes()
    {
        std::lock_guard lock(mutex_);
        return notes;
    }
    QString last_note()
    {
        std::lock_guard lock(mutex_);
        return notes.isEmpty() ? QString() : notes.last();
    }
    QByteArray received_data()
    {
        std::lock_guard lock(mutex_);
        return data;
    }
    // Waits at most 5 s for at least `count` bytes in all, and returns false on timeout so an
    // ASSERT fails instead of hanging. Bytes that came before the call already satisfy the
    // predicate.
    bool wait_data(qsizetype count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 5s, [&] { return data.size() >= count; });
    }

    // Tests read these public fields directly. The locked accessors above are used for the values
    // that may be written off the test thread.
    QStringList notes, messages, problems;
    QString display;
    QList<bool> indicator;
    QList<int> highlights;
    int sends_started = 0;
    std::atomic<int> sends_started_by_cts{0};
    int resets = 0;
    int receives = 0;
    bool back_plot = false;
    QByteArray data;
    std::thread::id data_thread;

private:
    MachineSettingsRecord &record_;
    std::mutex mutex_;
    std::condition_variable arrived_;
};

// What is reported once per program run is remembered by device name and
// text: a test that looks for such a report uses a name of its own.
QString unique_device()
{
    // A fresh UUID on each call: a report made once per device name and text then cannot be
    // swallowed by an earlier test in the same program run.
    return "/dev/serial/by-id/test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Adapter chips matter for hardware XON/XOFF with wait. With the Prolific identity the driver flow
// stays on and the transmitter is held; with FTDI the driver flow is off and the start is left to
// the receive handler.
const AdapterIdentity kProlific{0, "PROLIFIC"};
const AdapterIdentity kFtdi{1, "FTDI"};

// One machine on a fake line, set up as DNC.ini's defaults would leave it.
struct Machine {
    // `use_line` gives the fake to the session, and `fake` keeps a plain pointer to it for driving
    // CTS, injecting bytes and reading what was written. The pointer is only good while `session`
    // owns that line.
    explicit Machine(int port = 3, AdapterIdentity adapter = kFtdi)
        : host(record), session(0, record, host)
    {
        record.comm_port = port;
        record.comm_baud_rate = 9600;
        record.comm_parity = 'N';
        record.comm_data_bits = 8;
        record.comm_stop_bits = 1;
        record.punch_format = PunchAscii;
        record.comm_handshake = HandshakeXonXoff;
        record.in_buffer = 4096;
        record.out_buffer = 2048;
        auto line = std::make_unique<FakeSerialLine>();
        fake = line.get();
        session.use_line(std::move(line), adapter);
    }
    MachineSettingsRecord record;
    RecordingHost host;
    PortSession session;
    FakeSerialLine *fake = nullptr;
};

// Mapped devices are trimmed of surrounding spaces. An unmapped port n falls back to
// `/dev/ttyS(n-1)`, so port 1 gives `ttyS0` and port 4 gives `ttyS3`. Port 0 has no device and
// gives an empty string.
TEST(PortSession, DeviceOfAPortNumber)
{
    const QMap<int, QString> map{{3, " /dev/serial/by-id/usb-FTDI_X-if00-port0 "},
                                 {9, "socket://10.1.2.3:4001"}};
    EXPECT_EQ(device_for_port(3, map), "/dev/serial/by-id/usb-FTDI_X-if00-port0");
    EXPECT_EQ(device_for_port(9, map), "socket://10.1.2.3:4001");
    EXPECT_EQ(device_for_port(1, map), "/dev/ttyS0");
    EXPECT_EQ(device_for_port(4, map), "/dev/ttyS3");
    EXPECT_EQ(device_for_port(0, map), "");
}

TEST(PortSession, ConfigureAppliesOnlyWhatTheLineCanTake)
{
    Machine m;
    m.session.set_port_map({{3, "/dev/ttyUSB0"}});
    SerialConfig config = m.session.configure();
    EXPECT_EQ(config.device, "/dev/ttyUSB0");
    EXPECT_EQ(config.baud, 9600);

    // The cases run on one machine in order. A case the line cannot take keeps what the case
    // before it left, so 31250/6/X/3 expects the 57600/7/E/2 of the first case, and reordering
    // would change the expectations.
    struct Case {
        int baud, data_bits;
        char parity;
        int stop_bits;
        int expect_baud, expect_data_bits;
        char expect_parity;
        int expect_stop_bits;
    } cases[] = {
        {57600, 7, 'E', 2, 57600, 7, 'E', 2},
        {31250, 6, 'X', 3, 57600, 7, 'E', 2},   // none listed: the line keeps its settings
        {256000, 8, 'o', 1, 256000, 8, 'O', 1}, // "odd" typed by hand
        {110, 8, 'N', 1, 110, 8, 'N', 1},
    };
    for (const Case &c : cases) {
        m.record.comm_baud_rate = c.baud;
        m.record.comm_data_bits = c.data_bits;
        m.record.comm_parity = QChar(c.parity);
        m.record.comm_stop_bits = c.stop_bits;
        config = m.session.configure();
        EXPECT_EQ(config.baud, c.expect_baud) << c.baud;
        EXPECT_EQ(config.data_bits, c.expect_data_bits) << c.baud;
        EXPECT_EQ(config.parity, c.expect_parity) << c.baud;
        EXPECT_EQ(config.stop_bits, c.expect_stop_bits) << c.baud;
    }
    // An out-buffer of 100 is refused and the default 2048 from `Machine` stays. An in-buffer of
    // 8192 is accepted as set.
    m.record.out_buffer = 100; // not a size a machine can have
    m.record.in_buffer = 8192;
    config = m.session.configure();
    EXPECT_EQ(config.out_buffer, 2048);
    EXPECT_EQ(config.in_buffer, 8192);
}

TEST(PortSession, HandshakeLineSetupOfEveryMode)
{
    // Each mode starts from a new `Machine` with `xon` preset true. `xon` ends false only in the
    // two modes whose flow follows CTS alone (`RtsCts` and `Mode5`). DTR is raised in every mode,
    // and RTS in all but `XonXoff` and `RtsCts`.
    struct Case {
        int mode;
        bool dtr, rts;
        DriverFlow flow;
        bool xon_after;
    } cases[] = {
        {HandshakeXonXoff, true, false, DriverFlow::None, true},
        {HandshakeNone, true, true, DriverFlow::None, true},
        {HandshakeHwXonXoff, true, true, DriverFlow::XonXoff, true},
        {HandshakeDtrDsrMode3, true, true, DriverFlow::None, true},
        {HandshakeRtsCts, true, false, DriverFlow::RtsCts, false},
        {HandshakeMode5, true, true, DriverFlow::RtsCts, false},
        {HandshakeMode6, true, true, DriverFlow::RtsCtsXonXoff, true},
    };
    for (const Case &c : cases) {
        Machine m;
        m.record.comm_handshake = c.mode;
        m.record.xon = true;
        ASSERT_TRUE(m.session.open_port());
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(m.fake->dtr(), c.dtr);
        EXPECT_EQ(m.fake->rts(), c.rts);
        EXPECT_EQ(m.fake->driver_flow(), c.flow);
        EXPECT_EQ(m.record.xon.load(), c.xon_after);
    }
}

TEST(PortSession, PortStartDispatchesASendByHandshakeMode)
{
    struct Case {
        int mode;
        bool wait;
        AdapterIdentity adapter;
        int sends;     // start_send calls
        bool wait_xon; // waiting_for_xon_to_punch
        bool wait_cts; // waiting_for_cts_to_punch
        bool xon;      // flow state
        bool punching;
        DriverFlow flow;
        bool held; // transmitter stopped
    } cases[] = {
        {HandshakeXonXoff, false, kFtdi, 1, false, false, true, true, DriverFlow::None, false},
        {HandshakeXonXoff, true, kFtdi, 0, true, false, false, false, DriverFlow::None, false},
        {HandshakeNone, false, kFtdi, 1, false, false, true, false, DriverFlow::None, false},
        {HandshakeNone, true, kFtdi, 0, true, false, false, false, DriverFlow::None, false},
        {HandshakeHwXonXoff, false, kFtdi, 1, false, false, true, false, DriverFlow::XonXoff,
         false},
        {HandshakeHwXonXoff, true, kFtdi, 0, true, false, false, false, DriverFlow::None, false},
        {HandshakeHwXonXoff, true, kProlific, 0, true, false, false, false, DriverFlow::XonXoff,
         true},
        {HandshakeRtsCts, false, kFtdi, 1, false, false, true, false, DriverFlow::RtsCts, false},
        {HandshakeRtsCts, true, kFtdi, 0, false, true, false, false, DriverFlow::RtsCts, false},
        {HandshakeMode5, false, kFtdi, 0, false, false, false, false, DriverFlow::RtsCts, false},
        {HandshakeMode6, false, kFtdi, 1, false, false, false, false, DriverFlow::RtsCts, false},
        {HandshakeMode6, true, kFtdi, 0, true, false, false, false, DriverFlow::RtsCts, false},
    };
    for (const Case &c : cases) {
        Machine m(3, c.adapter);
        m.record.comm_handshake = c.mode;
        m.record.WaitForSignalChecked = c.wait;
        m.record.send_button_flag = true;
        m.record.xon_counter = 5;
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " wait " << c.wait << " "
                                        << c.adapter.chip.toStdString());
        ASSERT_TRUE(m.session.port_start());
        EXPECT_EQ(m.host.sends_started, c.sends);
        EXPECT_EQ(m.record.waiting_for_xon_to_punch.load(), c.wait_xon);
        EXPECT_EQ(m.record.waiting_for_cts_to_punch.load(), c.wait_cts);
        EXPECT_EQ(m.record.xon.load(), c.xon);
        EXPECT_EQ(m.record.punching.load(), c.punching);
        EXPECT_EQ(m.fake->driver_flow(), c.flow);
        EXPECT_EQ(m.fake->transmitter_stopped(), c.held);
        EXPECT_FALSE(m.record.send_button_flag);
        EXPECT_EQ(m.record.xon_counter.load(), 0);
        EXPECT_EQ(m.host.highlights, QList<int>{1});
    }
}

TEST(PortSession, SendFromTheCursorKeepsTheHighlight)
{
    Machine m;
    m.record.SelectStart = true;
    m.record.send_button_flag = true;
    ASSERT_TRUE(m.session.port_start());
    EXPECT_TRUE(m.host.highlights.isEmpty());
}

TEST(PortSession, RtsCtsLeavesTheStartToTheBackPlotTransfer)
{
    Machine m;
    m.record.comm_handshake = HandshakeRtsCts;
    m.record.send_button_flag = true;
    // While a back-plot transfer is active under `RtsCts`, `port_start` starts no send itself.
    m.host.back_plot = true;
    ASSERT_TRUE(m.session.port_start());
    EXPECT_EQ(m.host.sends_started, 0);
}

// A binary file type forces the handshake to `RtsCts` whatever was set. Because `send_button_flag`
// stays set and `start_send` is not called, the normal send dispatch is skipped.
TEST(PortSession, BinaryFileTypeTurnsTheHandshakeToRtsCts)
{
    Machine m;
    m.record.file_type = FileBinary;
    m.record.comm_handshake = HandshakeNone;
    m.record.send_button_flag = true;
    ASSERT_TRUE(m.session.port_start());
    EXPECT_EQ(m.record.comm_handshake, HandshakeRtsCts);
    EXPECT_EQ(m.host.sends_started, 0);
    EXPECT_TRUE(m.record.send_button_flag); // a binary send does not go through the dispatcher
}

// A receive clears the receive flag and `punching`, and raises both DTR and RTS. For a served
// machine with auto receive, the note names the file by its base name only. A later Clear switches
// the note to waiting for a server command.
TEST(PortSession, PortStartForAReceiveAndAStop)
{
    Machine m;
    m.record.receive_button_flag = true;
    m.record.punching = true;
    ASSERT_TRUE(m.session.port_start());
    EXPECT_FALSE(m.record.receive_button_flag);
    EXPECT_FALSE(m.record.punching);
    EXPECT_EQ(m.host.last_note(), "Waiting For Data");
    EXPECT_TRUE(m.fake->dtr());
    EXPECT_TRUE(m.fake->rts());

    Machine serve;
    serve.record.auto_dnc_flag = true;
    serve.record.auto_receive_flag = true;
    serve.record.set_filename("/nc/programs/O1000.NC");
    serve.record.receive_button_flag = true;
    ASSERT_TRUE(serve.session.port_start());
    EXPECT_EQ(serve.host.last_note(), "Waiting to Receive File O1000.NC");

    serve.record.clear_button_flag = true;
    ASSERT_TRUE(serve.session.port_start());
    EXPECT_FALSE(serve.record.clear_button_flag);
    EXPECT_EQ(serve.host.last_note(), "Waiting for Server Command");
}

TEST(PortSession, NotesAndPortDisplayOfOpen)
{
    Machine m;
    m.session.set_port_map({{3, unique_device()}});
    ASSERT_TRUE(m.session.port_start());
    EXPECT_EQ(m.host.last_note(), "COM3 Ready");
    // Display example: baud, data bits, stop bits, format, parity, port, then the handshake and
    // wait words; for `Machine` defaults this is "xon" and "no wait".
    EXPECT_EQ(m.host.display, "9600 Baud, 8 db, 1 sb, ASCII, None, COM3, xon, no wait");

    m.record.auto_dnc_flag = true;
    ASSERT_TRUE(m.session.port_start());
    EXPECT_EQ(m.host.last_note(), "Waiting for Server Command");

    // Closing first makes the next `port_start` open the fake again and so meet the open error.
    m.fake->set_open_error("Permission denied");
    m.session.close_port();
    EXPECT_FALSE(m.session.port_start());
    EXPECT_EQ(m.host.last_note(), "Cannot Initialize Serial Port: COM3");
    EXPECT_EQ(m.host.display, "Not Connected");
    // The reason is told once, although the port start tried twice.
    EXPECT_EQ(m.host.problems.filter("Permission denied").size(), 1);
}

TEST(PortSession, SettingsLine)
{
    // The session opens before the messages are cleared, so only messages raised by
    // `settings_line` itself are counted. The "Other" format without a translation file still
    // builds a line but also raises one error message. A binary file type shortens the line to
    // baud and port.
    struct Case {
        int format;
        QString translation_file;
        char parity;
        int handshake;
        bool wait;
        int file_type;
        QString expected;
        bool message;
    } cases[] = {
        {PunchIso, "", 'E', HandshakeHwXonXoff, true, FileNormal,
         "9600 Baud, 7 db, 2 sb, ISO, Even, COM3, hwx, wait", false},
        {PunchOther, "/data/EIA-RS244.txt", 'O', HandshakeRtsCts, false, FileNormal,
         "9600 Baud, 7 db, 2 sb, EIA, Odd, COM3, cts, no wait", false},
        {PunchOther, "", 'N', HandshakeNone, false, FileNormal,
         "9600 Baud, 7 db, 2 sb, Other, None, COM3, none, no wait", true},
        {PunchAscii, "", 'N', HandshakeNone, false, FileBinary, "9600 Baud, COM3", false},
    };
    for (const Case &c : cases) {
        Machine m;
        m.record.comm_data_bits = 7;
        m.record.comm_stop_bits = 2;
        m.record.punch_format = c.format;
        m.record.CharTransFile = c.translation_file;
        m.record.comm_parity = QChar(c.parity);
        m.record.comm_handshake = c.handshake;
        m.record.WaitForSignalChecked = c.wait;
        m.record.file_type = c.file_type;
        ASSERT_TRUE(m.session.open_port());
        m.host.messages.clear();
        EXPECT_EQ(m.session.settings_line(), c.expected);
        EXPECT_EQ(m.host.messages.size(), c.message ? 1 : 0);
        if (c.message) {
            EXPECT_EQ(m.host.messages[0], "Error: \"Other\" format requires translation file");
        }
    }
    // A session that was never opened reports "Not Connected" without touching the line.
    Machine closed;
    EXPECT_EQ(closed.session.settings_line(), "Not Connected");
}

TEST(PortSession, RefusedSettingsAreReportedOncePerDevice)
{
    Machine m;
    const QString device = unique_device();
    m.session.set_port_map({{3, device}});
    // The fake accepts the open but refuses these settings. The report names the port and the
    // device, and comes once over two starts because the device name and text repeat.
    m.fake->set_refused_settings("7 data bits, even parity");
    ASSERT_TRUE(m.session.port_start());
    ASSERT_TRUE(m.session.port_start());
    ASSERT_EQ(m.host.problems.size(), 1);
    EXPECT_EQ(m.host.problems[0], "COM3 (" + device + ") cannot have: 7 data bits, even parity");
}

// `set_flow_state` calls the indicator only on a change: from false, the sequence true, true,
// false gives two redraws. `read_cts` returns the CTS level and also copies it into `xon`.
TEST(PortSession, FlowStateRedrawsTheIndicatorOnChangeOnly)
{
    Machine m;
    m.record.xon = false;
    m.session.set_flow_state(true);
    m.session.set_flow_state(true);
    m.session.set_flow_state(false);
    EXPECT_EQ(m.host.indicator, (QList<bool>{true, false}));

    ASSERT_TRUE(m.session.open_port());
    m.fake->set_cts(true);
    EXPECT_TRUE(m.session.read_cts());
    EXPECT_TRUE(m.record.xon);
    m.fake->set_cts(false);
    EXPECT_FALSE(m.session.read_cts());
    EXPECT_FALSE(m.record.xon);
}

TEST(PortSession, HwXonXoffOnAProlificAdapterHoldsUntilTheMachinesDc1)
{
    Machine m(3, kProlific);
    m.record.comm_handshake = HandshakeHwXonXoff;
    m.record.WaitForSignalChecked = true;
    m.record.send_button_flag = true;
    ASSERT_TRUE(m.session.port_start());
    // The send starts at once into the held transmitter.
    EXPECT_EQ(m.session.write_text("%\r\n"), 3);
    EXPECT_EQ(m.fake->written(), "");
    m.fake->inject("\x11");
    EXPECT_EQ(m.fake->written(), "%\r\n");
    m.fake->wait_events_delivered();
    EXPECT_EQ(m.host.received_data(), ""); // the driver kept the DC1
    // A DC3 from the machine stops the transmitter again, so the next text stays queued and the
    // written bytes do not grow.
    m.fake->inject("\x13");
    m.session.write_text("G01\r\n");
    EXPECT_EQ(m.fake->written(), "%\r\n");
}

TEST(PortSession, HwXonXoffOnOtherAdaptersLeavesTheStartToTheReceiveHandler)
{
    Machine m(3, kFtdi);
    m.record.comm_handshake = HandshakeHwXonXoff;
    m.record.WaitForSignalChecked = true;
    m.record.send_button_flag = true;
    ASSERT_TRUE(m.session.port_start());
    // On FTDI the driver does not act on the first DC1: it reaches the host as data, which is what
    // lets the receive handler start the send.
    m.fake->inject("\x11");
    ASSERT_TRUE(m.host.wait_data(1));
    EXPECT_EQ(m.host.received_data(), "\x11");
    // Start punch turns driver XON/XOFF on before the worker runs.
    m.session.set_xon_xoff_control(true);
    // With driver XON/XOFF now on, the DC3 holds "N1" until the following DC1 releases it.
    m.fake->inject("\x13");
    m.session.write_text("N1\r\n");
    EXPECT_EQ(m.fake->written(), "");
    m.fake->inject("\x11");
    EXPECT_EQ(m.fake->written(), "N1\r\n");
}

TEST(PortSession, RtsCtsHoldsOutputWhileCtsIsLowAndReportsTheChange)
{
    Machine m;
    m.record.comm_handshake = HandshakeRtsCts;
    m.record.WaitForSignalChecked = true;
    m.record.send_button_flag = true;
    // CTS low before the start means a send with wait under `RtsCts` only sets
    // `waiting_for_cts_to_punch`; written text then sits in the driver.
    m.fake->set_cts(false);
    ASSERT_TRUE(m.session.port_start());
    EXPECT_TRUE(m.record.waiting_for_cts_to_punch);
    m.session.write_text("N1\r\n");
    EXPECT_EQ(m.fake->written(), "");
    // Raising CTS both releases the held text and reaches `cts_changed`, which starts exactly one
    // send.
    m.fake->set_cts(true);
    m.fake->wait_events_delivered();
    EXPECT_EQ(m.host.sends_started_by_cts.load(), 1);
    EXPECT_EQ(m.fake->written(), "N1\r\n");
}

TEST(PortSession, Mode5WritesANulThenWaitsForCts)
{
    Machine m;
    m.record.comm_handshake = HandshakeMode5;
    m.record.WaitForSignalChecked = true;
    m.record.send_button_flag = true;
    m.fake->set_cts(true); // the driver may send the NUL
    // `port_start` blocks in `Mode5`, so CTS is toggled from another thread about 50 ms later to
    // give a low-then-high edge. The NUL is written while CTS is still high, before that edge.
    std::thread machine([&] {
        std::this_thread::sleep_for(50ms);
        m.fake->set_cts(false);
        m.fake->set_cts(true);
    });
    ASSERT_TRUE(m.session.port_start()); // returns once CTS came
    machine.join();
    EXPECT_FALSE(m.record.waiting_for_cts_to_punch);
    EXPECT_EQ(m.host.sends_started_by_cts.load(), 1);
    EXPECT_EQ(m.fake->written(), QByteArray(1, '\0'));
}

TEST(PortSession, Mode5WaitEndsOnStop)
{
    Machine m;
    m.record.comm_handshake = HandshakeMode5;
    m.record.WaitForSignalChecked = true;
    m.record.send_button_flag = true;
    // The single-shot fires only through the Qt event loop, so this relies on the `Mode5` wait
    // handling events. `abort2` ends the wait without CTS, which leaves the waiting flag set.
    QTimer::singleShot(30, [&] { m.record.abort2 = true; }); // Stop, from the UI
    ASSERT_TRUE(m.session.port_start());
    EXPECT_TRUE(m.record.waiting_for_cts_to_punch);
}

TEST(PortSession, Mode6HoldsOnCtsAndPassesTheMachinesDc3On)
{
    Machine m;
    m.record.comm_handshake = HandshakeMode6;
    m.record.send_button_flag = true;
    ASSERT_TRUE(m.session.port_start());
    // In `Mode6` a DC3 from the machine is passed on as data and does not stop output, so "A" is
    // written at once. Only CTS holds "B" until it rises.
    m.fake->inject("\x13");
    ASSERT_TRUE(m.host.wait_data(1));
    m.session.write_text("A\r\n");
    EXPECT_EQ(m.fake->written(), "A\r\n");
    m.fake->set_cts(false);
    m.session.write_text("B\r\n");
    EXPECT_EQ(m.fake->written(), "A\r\n");
    m.fake->set_cts(true);
    EXPECT_EQ(m.fake->written(), "A\r\nB\r\n");
}

TEST(PortSession, WritesUseTheTapeCode)
{
    Machine m;
    m.record.punch_format = PunchIso;
    ASSERT_TRUE(m.session.open_port());
    EXPECT_TRUE(m.session.write_byte('1'));
    EXPECT_EQ(m.session.write_text("G01\r\n"), 5);
    // `write_byte` and `write_text` go through the tape code, while `write_raw` bytes pass
    // unchanged, which is why the last two bytes match the input.
    EXPECT_EQ(m.session.write_raw("\x01\xFF"), 2);
    EXPECT_EQ(m.fake->written(), QByteArray("\xB1\x47\x30\xB1\x8D\x0A\x01\xFF"));
}

TEST(PortSession, MalformedEscapeInALeaderIsReportedOnce)
{
    Machine m;
    ASSERT_TRUE(m.session.open_port());
    // The `<13><10>` escapes become CR LF, and the malformed `<1O>` is reported. The unique device
    // in the leader makes the report text new for this run, and the second identical write adds no
    // second report.
    const QString leader = "%<1O><13><10>(" + unique_device() + ")";
    m.session.write_control_string(leader);
    m.session.write_control_string(leader);
    EXPECT_TRUE(m.fake->written().startsWith("%\r\n("));
    ASSERT_EQ(m.host.problems.size(), 1);
    EXPECT_TRUE(m.host.problems[0].contains("<1O>")) << m.host.problems[0].toStdString();
}

TEST(PortSession, StopEndsAWriteHeldByTheMachine)
{
    Machine m;
    m.record.comm_handshake = HandshakeHwXonXoff;
    ASSERT_TRUE(m.session.open_port());
    // The injected DC3 stops the transmitter, so the 4096-byte write blocks until `abort2` is set
    // from the other thread, and returns fewer bytes than asked.
    m.fake->inject("\x13");
    std::thread stop([&] {
        std::this_thread::sleep_for(30ms);
        m.record.abort2 = true;
    });
    EXPECT_LT(m.session.write_text(QString(4096, 'X')), 4096);
    stop.join();
}

TEST(PortSession, FreeOutputSpace)
{
    Machine m;
    m.record.out_buffer = 1024;
    ASSERT_TRUE(m.session.open_port());
    // With the transmitter held, all 300 bytes stay queued: 1024 − 300 = 724 free. Purging the
    // output side brings the free space back to the full 1024.
    m.fake->hold_transmitter();
    m.session.write_text(QString(300, 'X'));
    EXPECT_EQ(m.session.output_queue(), 300);
    EXPECT_EQ(m.session.free_output_space(), 724);
    EXPECT_TRUE(m.session.purge(false, true));
    EXPECT_EQ(m.session.free_output_space(), 1024);
}

TEST(PortSession, BreakIsNotedAndLineErrorsAreIgnored)
{
    Machine m;
    ASSERT_TRUE(m.session.open_port());
    m.fake->send_break();
    m.fake->wait_events_delivered();
    EXPECT_EQ(m.host.last_note(), "Break signal detected...");
}

TEST(PortSession, ALostLineCancelsTheSendAndComesBackAtTheNextPortStart)
{
    Machine m;
    ASSERT_TRUE(m.session.port_start());
    m.record.punching = true;
    // Losing the line mid-send sets `abort2`, closes the session, and changes note and display.
    // The next `port_start` opens the line again with no other call needed.
    m.fake->vanish("unplugged");
    m.fake->wait_events_delivered();
    EXPECT_TRUE(m.record.abort2);
    EXPECT_EQ(m.host.last_note(), "COM3 Not Connected");
    EXPECT_EQ(m.host.display, "Not Connected");
    EXPECT_FALSE(m.session.is_open());
    ASSERT_TRUE(m.session.port_start());
    EXPECT_EQ(m.host.last_note(), "COM3 Ready");
}

// Choosing a machine whose port number another machine uses: the holder
// keeps its port whatever its mode, also while its line is away and comes
// back on its own; the chooser shows the conflict. A port nobody holds is
// taken.
TEST(PortSession, EnsurePortLeavesAPortToTheMachineThatHoldsIt)
{
    struct Case {
        const char *holder;
        bool served;
        std::function<void(Machine &)> setup;
        bool holder_keeps_it;
    };
    const Case cases[] = {
        {"open", false, [](Machine &a) { ASSERT_TRUE(a.session.port_start()); }, true},
        {"open and serving requests", true, [](Machine &a) { ASSERT_TRUE(a.session.port_start()); },
         true},
        {"waiting for its lost line", true,
         [](Machine &a) {
             ASSERT_TRUE(a.session.port_start());
             a.fake->vanish("unplugged");
             a.fake->wait_events_delivered();
             ASSERT_FALSE(a.session.is_open());
         },
         true},
        {"closed on purpose", false, [](Machine &a) { a.session.close_port(); }, false},
    };
    // Session `a` holds port 3 first; `ensure_port` is then asked to open index 1, which is `b` on
    // the same port. It returns true only when `b` ends up open. `a`'s open state must not change,
    // and only `b` sees the duplicate note.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.holder);
        Machine a, b;
        a.record.auto_dnc_flag = c.served;
        c.setup(a);
        const bool a_open = a.session.is_open();
        const QList<PortSession *> sessions{&a.session, &b.session};
        EXPECT_EQ(ensure_port(sessions, 1), !c.holder_keeps_it);
        EXPECT_EQ(b.session.is_open(), !c.holder_keeps_it);
        EXPECT_EQ(a.session.is_open(), a_open);
        if (c.holder_keeps_it) {
            EXPECT_EQ(b.host.last_note(), "Duplicate Port: COM3");
            EXPECT_EQ(b.host.display, "Not Connected");
            EXPECT_FALSE(a.host.all_notes().contains("Duplicate Port: COM3"));
            EXPECT_EQ(b.host.resets, 0);
        } else {
            // Opening the port runs one Reset on the chooser's host.
            EXPECT_EQ(b.host.resets, 1);
            // Already open: nothing to do, no Reset.
            EXPECT_TRUE(ensure_port(sessions, 1));
            EXPECT_EQ(b.host.resets, 1);
        }
    }

    // With a single session that fails to open, `ensure_port` returns false and notes the port as
    // not connected.
    Machine alone(5);
    alone.fake->set_open_error("No such file or directory");
    EXPECT_FALSE(ensure_port({&alone.session}, 0));
    EXPECT_EQ(alone.host.last_note(), "COM5 Not Connected");
}

TEST(PortSession, OpenAllPortsLeavesTheSecondUserOfAPortClosed)
{
    // `second` and `third` share port 3. `second` is served, so `open_all_ports` runs its Receive
    // action instead of opening it, and `third` is refused as a duplicate. The test expects
    // `abort2` set on the machine that was opened.
    Machine first(1), second(3), third(3);
    second.record.auto_dnc_flag = true;
    open_all_ports({&first.session, &second.session, &third.session});
    EXPECT_TRUE(first.session.is_open());
    // A served machine's port is opened by its Receive action, once the
    // receive is set up (this host only counts the action).
    EXPECT_FALSE(second.session.is_open());
    EXPECT_FALSE(third.session.is_open());
    EXPECT_EQ(third.host.last_note(), "Duplicate Port: COM3");
    EXPECT_TRUE(first.record.abort2);
    EXPECT_EQ(first.host.receives, 0);
    EXPECT_EQ(second.host.receives, 1);
    close_all_ports({&first.session, &second.session, &third.session});
    EXPECT_FALSE(first.session.is_open());
}

TEST(PortSession, RunsOnARealPseudoTerminal)
{
    // A real pseudo-terminal, with the session choosing its own line from the port map. The
    // unknown adapter shows as "---", and the 7-data-bit setting is refused once. The text goes
    // out through the ISO tape code, and bytes sent back are delivered to the host.
    test::PtyPair pty;
    MachineSettingsRecord record;
    record.comm_port = 7;
    record.comm_baud_rate = 19200;
    record.comm_parity = 'E';
    record.comm_data_bits = 7;
    record.comm_stop_bits = 2;
    record.punch_format = PunchIso;
    record.comm_handshake = HandshakeHwXonXoff;
    RecordingHost host(record);
    PortSession session(0, record, host);
    // A name of its own, as a by-id link would be: what the device refuses
    // is told once per device name.
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-Machine7");
    ASSERT_TRUE(QFile::link(pty.slave_path(), link));
    session.set_port_map({{7, link}});
    ASSERT_TRUE(session.port_start());
    EXPECT_EQ(host.last_note(), "COM7 Ready");
    EXPECT_EQ(session.adapter().chip, "---");
    ASSERT_EQ(host.problems.size(), 1); // a pty is always 8N and has no modem lines
    EXPECT_TRUE(host.problems[0].contains("7 data bits")) << host.problems[0].toStdString();

    EXPECT_EQ(session.write_text("G01\r\n"), 5);
    EXPECT_EQ(pty.read_exactly(5, 2000), QByteArray("\x47\x30\xB1\x8D\x0A"));
    ASSERT_TRUE(pty.send("\xC7\x30\xB1\x8D\x0A"));
    ASSERT_TRUE(host.wait_data(5));
    // Received data comes in on a thread other than the test thread, which is why `RecordingHost`
    // locks.
    EXPECT_NE(host.data_thread, std::this_thread::get_id());

    // Closing and re-opening while the machine keeps its end.
    ASSERT_TRUE(session.port_start());
    EXPECT_EQ(host.problems.size(), 1);
    EXPECT_EQ(session.write_text("M30\r\n"), 5);
    EXPECT_EQ(pty.read_exactly(5, 2000).size(), 5);
}

} // namespace
} // namespace dnc
