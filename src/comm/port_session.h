// A machine's serial port session: the one serial line of a machine, kept
// for the life of the machine, configured from its MachineSettingsRecord.
// It opens and closes the line, sets the handshake lines of the machine's
// handshake mode, runs the port start that dispatches a pending Send, Stop
// or Receive, writes with the machine's tape code, and reports through a
// PortSessionHost (the engine's machine object).
//
// Threads: open, close, configuration and the port start run on the UI
// thread; so does the destruction, after the machine's send worker ended. The writes, the flow
// state, CTS, purge and the transmitter controls may be called from the send worker and from the
// line's event thread too. The host's received() and cts_changed() run on the line's event thread.
#pragma once

#include "comm/port_discovery.h"
#include "comm/serial_line.h"
#include "config/machine_settings_record.h"

#include <QList>
#include <QMap>
#include <QString>
#include <mutex>
#include <optional>

namespace dnc
{

// How a session reports and asks. The engine's machine object implements
// it; every member may be called from any thread unless said otherwise.
class PortSessionHost
{
public:
    virtual ~PortSessionHost() = default;

    // The machine's status note ("COM3 Ready", "Break signal detected...").
    virtual void note(const QString &text) = 0;
    // Asks or warns (kind and answer as the front-end's show_message).
    virtual int show_message(const QString &title, const QString &body, int kind) = 0;
    // Something the operator should read once, that is not a status: a
    // setting the device refused, a malformed escape in a leader. Called at
    // most once per problem in a program run.
    virtual void report_problem(const QString &text) = 0;
    // The frame's port display: the settings line or "Not Connected".
    virtual void set_port_display(const QString &text) = 0;
    // The flow state (record.xon) changed: redraw the flow indicator.
    virtual void flow_indicator_changed(bool on) = 0;
    // Moves the editor's highlight to a line (1-based).
    virtual void highlight_line(int line) = 0;

    // UI thread: starts the send (start punch).
    virtual void start_send() = 0;
    // UI thread: a send for the back-plot program is armed or running; the
    // RTS/CTS port start then leaves the start to it.
    virtual bool back_plot_transfer_active() = 0;
    // UI thread: the frame's Reset and Receive actions.
    virtual void reset_action() = 0;
    virtual void receive_action() = 0;

    // Line's event thread: the receive handler and the CTS handler.
    virtual void received(const QByteArray &bytes) = 0;
    // The writer's thread: `bytes` went to the line (for the records).
    virtual void sent(const QByteArray &bytes) { (void)bytes; }
    virtual void cts_changed(bool cts) = 0;
    // Line's event thread: the line went away, after its last bytes were
    // handed to received() and its loss was noted.
    virtual void line_lost() {}
    // UI thread: an open of a line the server keeps open failed (the note
    // said so); the host may try again later with PortSession::reopen().
    virtual void open_failed() {}
};

// The baud rates a port start applies; any other stored rate leaves the
// line's previous rate.
bool is_listed_baud_rate(int baud);

// The device of port number `port`: its "Com<N>" entry in the port map,
// else /dev/ttyS<port-1>; empty for a number below 1.
QString device_for_port(int port, const QMap<int, QString> &port_map);

// The operator's name of a port: "COM" + number.
QString port_name(int port);

class PortSession
{
public:
    PortSession(int machine, MachineSettingsRecord &record, PortSessionHost &host);
    ~PortSession();
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;

    int machine() const { return machine_; }
    MachineSettingsRecord &record() { return record_; }
    const MachineSettingsRecord &record() const { return record_; }
    PortSessionHost &host() { return host_; }

    // The "Com<N>=" entries of the global settings section.
    void set_port_map(const QMap<int, QString> &port_map);
    // From now on every open uses this line, whatever the port number says
    // (tests and tools hand in a fake or an already made line). With
    // `adapter` the session assumes that chip instead of identifying it.
    void use_line(std::unique_ptr<SerialLine> line,
                  std::optional<AdapterIdentity> adapter = std::nullopt);
    // The current line (null before the first open). Keep the returned
    // pointer while using it: a port start may replace the line.
    std::shared_ptr<SerialLine> line() const;
    // The event loop of the current line (see SerialLine::event_loop()).
    EventLoop *event_loop() const;

    // ---- UI thread ----
    // The settings an open would apply: the record's port, the listed baud
    // rates, data bits 7/8, parity O/E/N, stop bits 1/2, the buffer sizes;
    // anything else keeps the line's previous value.
    SerialConfig configure();
    // Configures, opens, sets the handshake lines and reports (notes, port
    // display, ready note; "COM<n> is connected again" when the line had
    // been lost). True when the line is open.
    bool open_port();
    void close_port();
    // The server wants this line open: it was opened (or tried), and not
    // closed on purpose since. A line lost meanwhile is to be opened again.
    bool wants_open() const { return wants_open_; }
    // Another try at a line that was lost or could not be opened: when it
    // fails again nothing is noted; when it opens, the line is set up as by
    // open_port() and "COM<n> is connected again" is noted. True when it is open.
    bool reopen();
    // Closes the line for good and ends its event thread, while the session
    // and its host are still whole: an event already on its way is still
    // delivered to them. The session then has no line (a later port start
    // would make a new one). Also done by the destructor.
    void shut_down();
    bool is_open() const;
    // Why the line is not open, as the machine's note said it ("Duplicate
    // Port: COM3", "Cannot Initialize Serial Port: COM3", "COM3 Not
    // Connected"); empty while it is open. Any thread.
    QString trouble() const;
    // Notes `text` as the reason the line is not open.
    void show_trouble(const QString &text);
    // The line went away and has not been opened since (any thread).
    bool lost() const { return lost_; }
    // The dispatcher run before every transfer: re-opens the line and acts
    // on a pending Send, Stop or Receive (send_button_flag,
    // clear_button_flag, receive_button_flag) by handshake mode.
    bool port_start();
    // For a binary transfer: re-opens the line at the machine's baud rate
    // with 8 data bits, no parity, 1 stop bit and no flow control of any
    // kind (neither XON/XOFF in the driver nor RTS/CTS), whatever the
    // handshake mode says, and raises DTR and RTS. The record is not
    // changed: open_port() gives the line its normal settings back. True
    // when the line is open; otherwise the notes say why.
    bool open_binary();
    // The DTR/RTS/flow-control set-up of the machine's handshake mode (0..6)
    // after an open.
    void handshake_line_setup();
    // The frame's set-lines-when-open: driver XON/XOFF on, DTR and RTS up.
    void set_lines_when_open();
    // HW Xon/Xoff wait-for-signal set-up: a Prolific adapter holds the
    // transmitter with driver XON/XOFF on (the machine's DC1 releases it);
    // any other leaves XON/XOFF to the receive handler.
    void hw_xon_xoff_wait_setup();
    // The frame's port display text.
    QString settings_line();
    QString ready_note() const;
    void show_ready_note();
    QString port_name() const;

    // ---- any thread ----
    // Sets record.xon; a change redraws the flow indicator.
    void set_flow_state(bool on);
    // Reads CTS into the flow state and returns it.
    bool read_cts();
    bool purge(bool input, bool output);
    void hold_transmitter();
    void release_transmitter();
    // "XON/XOFF control input and output" (on) or "disabled" (off), keeping
    // the hardware flow control of the handshake mode.
    void set_xon_xoff_control(bool on);
    bool set_dtr(bool on);
    bool set_rts(bool on);
    // Output buffer size minus the bytes waiting in it.
    int free_output_space() const;
    int output_queue() const;
    int wire_queue() const; // see SerialLine::wire_queue()

    // Writes with the machine's tape code; they return when the line took
    // the bytes, the line closed, or *abort (default: record.abort2) was
    // set. They return what the line accepted.
    bool write_byte(std::uint8_t byte, const std::atomic<bool> *abort = nullptr);
    qint64 write_text(const QString &text, const std::atomic<bool> *abort = nullptr);
    // Writes a leader or trailer written in control-string syntax, every
    // character converted once. A malformed escape is reported once.
    qint64 write_control_string(const QString &text, const std::atomic<bool> *abort = nullptr);
    // Writes bytes as they are (binary transfers).
    qint64 write_raw(const QByteArray &bytes, const std::atomic<bool> *abort = nullptr);
    // Hands buffered bytes to the driver now (see SerialLine::flush()); it
    // gives up waiting for the line when *abort becomes true.
    void flush_output(const std::atomic<bool> *abort = nullptr);
    // write_raw() and flush_output() in one (see SerialLine::write_now()).
    qint64 write_raw_now(const QByteArray &bytes, const std::atomic<bool> *abort = nullptr);

    // The adapter identified at the last successful open.
    AdapterIdentity adapter() const;

private:
    std::shared_ptr<SerialLine> line_for(const QString &device);
    void install_events(SerialLine &line);
    void line_lost(const QString &reason);
    // After a successful open: handshake lines, port display, adapter.
    void line_opened(const SerialConfig &config, const std::shared_ptr<SerialLine> &line);
    qint64 write_bytes(const QByteArray &bytes, const std::atomic<bool> *abort);
    void wait_for_cts_start();
    QString format_text();

    const int machine_;
    MachineSettingsRecord &record_;
    PortSessionHost &host_;
    QMap<int, QString> port_map_;

    mutable std::mutex line_mutex_;
    std::shared_ptr<SerialLine> line_;
    bool fixed_line_ = false;
    QString line_device_;

    SerialConfig config_;             // what the line has (UI thread)
    std::atomic<int> port_number_{0}; // remembered at configure
    std::atomic<bool> wants_open_{false};
    // The line was lost and has not been opened since.
    std::atomic<bool> lost_{false};
    std::atomic<int> out_buffer_{2048};
    std::atomic<bool> rts_cts_{false};
    std::atomic<bool> xon_xoff_{false};
    std::optional<AdapterIdentity> fixed_adapter_;
    mutable std::mutex trouble_mutex_;
    QString trouble_;
    mutable std::mutex adapter_mutex_;
    AdapterIdentity adapter_;
};

// Multi-machine mode, switching to machine `index`: when its port is not
// open it is started, unless another machine holds the same port number
// (has it open, or keeps it open while waiting for its line to come back):
// then the holder goes on and this machine shows "Duplicate Port: COM<n>".
// True when this machine's port is open.
bool ensure_port(const QList<PortSession *> &sessions, int index);

// Multi-machine mode at start: opens every machine's port in order; a port
// number already used by an earlier machine is left closed with "Duplicate
// Port: COM<n>". Machines with auto-serve start receiving, and their
// Receive action opens the port once the receive is set up.
void open_all_ports(const QList<PortSession *> &sessions);

// The same for one machine `index` that joined the list while the others
// run: its port opens unless another machine's port is the same.
void open_joining_port(const QList<PortSession *> &sessions, int index);

void close_all_ports(const QList<PortSession *> &sessions);

} // namespace dnc
