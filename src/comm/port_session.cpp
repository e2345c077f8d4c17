/*
 * PortSession runs one machine's serial line. It turns the machine's settings record into a
 * SerialConfig, picks or replaces the SerialLine for the device, opens it, sets the handshake
 * lines, writes bytes, and tells its PortSessionHost about status, problems and received data. The
 * line is a shared_ptr guarded by line_mutex_; callers take a copy through line(), so a line
 * swapped out by shut_down or line_for stays valid while it is still in use. configure() must run
 * before each open, because port_number_, config_, out_buffer_ and the flow flags are only
 * refreshed there. The free functions at the end let only one session in a list hold a given
 * comm_port number.
 */
#include "comm/port_session.h"

#include "comm/report_once.h"
#include "comm/tape_code.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

namespace dnc
{

namespace
{

// Status texts shared by the port display, the notes and trouble().
const QString kNotConnected = QStringLiteral("Not Connected");
const QString kCannotInitialize = QStringLiteral("Cannot Initialize Serial Port");
const QString kWaitingForCommand = QStringLiteral("Waiting for Server Command");
const QString kDuplicatePort = QStringLiteral("Duplicate Port");

// Driver-level flow for a handshake mode: HwXonXoff gives XonXoff, RtsCts and Mode5 give RtsCts,
// Mode6 gives both. Every other mode, including HandshakeXonXoff and HandshakeNone, falls to the
// default and gets no driver flow control.
DriverFlow flow_of_mode(int handshake)
{
    switch (handshake) {
    case HandshakeHwXonXoff:
        return DriverFlow::XonXoff;
    case HandshakeRtsCts:
    case HandshakeMode5:
        return DriverFlow::RtsCts;
    case HandshakeMode6:
        return DriverFlow::RtsCtsXonXoff;
    default:
        return DriverFlow::None;
    }
}

// Short label for the settings line; modes without their own text appear as "mode " followed by
// the mode's number.
QString handshake_text(int handshake)
{
    switch (handshake) {
    case HandshakeXonXoff:
        return QStringLiteral("xon");
    case HandshakeNone:
        return QStringLiteral("none");
    case HandshakeHwXonXoff:
        return QStringLiteral("hwx");
    case HandshakeRtsCts:
        return QStringLiteral("cts");
    default:
        return QStringLiteral("mode %1").arg(handshake);
    }
}

// Any parity other than 'O' or 'E', including 'N', shows as "None".
QString parity_text(char parity)
{
    switch (parity) {
    case 'O':
        return QStringLiteral("Odd");
    case 'E':
        return QStringLiteral("Even");
    default:
        return QStringLiteral("None");
    }
}

// Compares port numbers only, so two numbers whose map entries name the same device do not count
// as the same port.
bool same_port(PortSession &a, PortSession &b)
{
    return a.record().comm_port == b.record().comm_port;
}

} // namespace

// Exact match against the fixed list; configure() keeps the previous baud rate for any rate that
// is not listed.
bool is_listed_baud_rate(int baud)
{
    static constexpr int rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                    19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

// A non-blank map entry wins; because it is trimmed, a whitespace-only entry falls through to the
// default rule. Otherwise port N is /dev/ttyS(N-1), so 3 gives /dev/ttyS2, and a port below 1 with
// no entry gives an empty device.
QString device_for_port(int port, const QMap<int, QString> &port_map)
{
    const QString mapped = port_map.value(port).trimmed();
    if (!mapped.isEmpty())
        return mapped;
    if (port < 1)
        return {};
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

QString port_name(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

PortSession::PortSession(int machine, MachineSettingsRecord &record, PortSessionHost &host)
    : machine_(machine), record_(record), host_(host)
{
}

// Closes the line through shut_down, which clears its events first, so no callback reaches a
// destroyed session.
PortSession::~PortSession()
{
    shut_down();
}

// The line is taken out under the lock, so line() already returns null before close runs. Its
// events are cleared before close, so a loss reported during the close never reaches the host.
// Clearing wants_open_ keeps reopen() from opening it again.
void PortSession::shut_down()
{
    wants_open_ = false;
    lost_ = false;
    std::shared_ptr<SerialLine> line;
    {
        std::lock_guard lock(line_mutex_);
        line.swap(line_);
    }
    if (line) {
        line->set_events({});
        line->close();
    }
}

void PortSession::set_port_map(const QMap<int, QString> &port_map)
{
    port_map_ = port_map;
}

// Installs a line given from outside. fixed_line_ makes line_for reuse it whatever device is asked
// for, and a given adapter replaces identify_device in line_opened. The old line is closed outside
// the lock.
void PortSession::use_line(std::unique_ptr<SerialLine> line, std::optional<AdapterIdentity> adapter)
{
    std::shared_ptr<SerialLine> old;
    {
        std::lock_guard lock(line_mutex_);
        old = std::exchange(line_, std::shared_ptr<SerialLine>(std::move(line)));
        fixed_line_ = true;
    }
    if (old)
        old->close();
    fixed_adapter_ = adapter;
    // line() reads the pointer again under the lock rather than using the moved-from argument.
    install_events(*this->line());
}

std::shared_ptr<SerialLine> PortSession::line() const
{
    std::lock_guard lock(line_mutex_);
    return line_;
}

EventLoop *PortSession::event_loop() const
{
    std::lock_guard lock(line_mutex_);
    return line_ ? line_->event_loop() : nullptr;
}

// Keeps the current line when it is fixed or of the same kind as the new device; otherwise builds
// a new one with make_serial_line. The old line is closed and the new line's events are installed
// after the mutex is released.
std::shared_ptr<SerialLine> PortSession::line_for(const QString &device)
{
    std::shared_ptr<SerialLine> old;
    std::shared_ptr<SerialLine> current;
    {
        std::lock_guard lock(line_mutex_);
        if (line_ && (fixed_line_ || line_kind(device) == line_kind(line_device_)))
            return line_;
        // A port moved to another kind of line (a local device, a device
        // server with or without its settings over the network).
        old = line_;
        line_ = make_serial_line(device);
        line_device_ = device;
        current = line_;
    }
    if (old)
        old->close();
    install_events(*current);
    return current;
}

// The callbacks capture this, so they must be cleared, as shut_down does, before the session goes
// away.
void PortSession::install_events(SerialLine &line)
{
    SerialEvents events;
    events.received = [this](const QByteArray &bytes) { host_.received(bytes); };
    events.cts_changed = [this](bool cts) { host_.cts_changed(cts); };
    events.break_detected = [this] { host_.note(QStringLiteral("Break signal detected...")); };
    // Framing, parity and overrun errors are not the operator's business:
    // the bytes concerned arrive as NUL, which the receive handler drops.
    events.line_error = [](const QString &) {};
    events.lost = [this](const QString &reason) { line_lost(reason); };
    line.set_events(std::move(events));
}

// Runs from the line's lost callback: it marks the loss, shows "Not Connected", reports the device
// and reason, then tells the host. lost_ is what lets open_port and reopen note the reconnection
// later.
void PortSession::line_lost(const QString &reason)
{
    // A send into a line that is gone must not end as "Finished Sending";
    // the loss is known before the send sees its cancel, so that it says
    // why it stopped.
    lost_ = true;
    // Setting abort2 stops a send in progress, and that send then sees lost_ already set.
    if (record_.punching)
        record_.abort2 = true;
    host_.set_port_display(kNotConnected);
    show_trouble(port_name() + QStringLiteral(" ") + kNotConnected);
    QString device;
    {
        // line_device_ is read under the lock because open_port and line_for write it.
        std::lock_guard lock(line_mutex_);
        device = line_device_;
    }
    const QString problem = QStringLiteral("%1 (%2) was lost: %3").arg(port_name(), device, reason);
    // The problem reaches report_problem only when first_report returns true for this exact text.
    if (first_report(problem))
        host_.report_problem(problem);
    host_.line_lost();
}

SerialConfig PortSession::configure()
{
    SerialConfig config = config_;
    // port_name() uses this cached number, so between configures it can differ from
    // record_.comm_port; trouble() reads the record instead.
    port_number_ = record_.comm_port;
    config.device = device_for_port(port_number_, port_map_);
    if (is_listed_baud_rate(record_.comm_baud_rate))
        config.baud = record_.comm_baud_rate;
    if (record_.comm_data_bits == 7 || record_.comm_data_bits == 8)
        config.data_bits = record_.comm_data_bits;
    // "odd" typed into DNC.ini by hand loads as 'o': take it as meant.
    const char parity = char(record_.comm_parity.toUpper().toLatin1());
    if (parity == 'O' || parity == 'E' || parity == 'N')
        config.parity = parity;
    if (record_.comm_stop_bits == 1 || record_.comm_stop_bits == 2)
        config.stop_bits = record_.comm_stop_bits;
    config.in_buffer =
        record_.in_buffer >= 1024 && record_.in_buffer <= 125000 ? record_.in_buffer : 4096;
    config.out_buffer =
        record_.out_buffer >= 1024 && record_.out_buffer <= 125000 ? record_.out_buffer : 2048;
    // rts_cts_ and xon_xoff_ are derived from this flow, so they always match the mode configured
    // last.
    config.flow = flow_of_mode(record_.comm_handshake);
    config_ = config;
    out_buffer_ = config.out_buffer;
    rts_cts_ = has_rts_cts(config.flow);
    xon_xoff_ = has_xon_xoff(config.flow);
    return config;
}

QString PortSession::port_name() const
{
    return dnc::port_name(port_number_);
}

// wants_open_ is set first, so reopen() may retry even after this open fails. Success is judged by
// is_open() after the call, not by open's return value alone. A failure leaves "Not Connected" on
// the display, a note from ready_note, and a call to open_failed.
bool PortSession::open_port()
{
    wants_open_ = true;
    const SerialConfig config = configure();
    std::shared_ptr<SerialLine> line = line_for(config.device);
    {
        std::lock_guard lock(line_mutex_);
        line_device_ = config.device;
    }
    QString error;
    bool ok = line->open(config, &error);
    if (!ok) {
        show_trouble(kCannotInitialize + QStringLiteral(": ") + port_name());
        const QString problem =
            QStringLiteral("%1 (%2): %3").arg(port_name(), config.device, error);
        if (first_report(problem))
            host_.report_problem(problem);
    }
    ok = line->is_open();
    if (ok) {
        line_opened(config, line);
        // A served machine's receive that starts again opens a line that
        // was lost before the next try to reconnect it came: the log says
        // so all the same, once for every loss.
        if (lost_.exchange(false))
            host_.note(port_name() + QStringLiteral(" is connected again"));
    } else {
        host_.set_port_display(kNotConnected);
    }
    show_ready_note();
    if (!ok)
        host_.open_failed();
    return ok;
}

// Opens for binary transfer: 8 data bits, no parity, 1 stop bit and no flow control, whatever the
// record says. It does not set wants_open_. Any device limits are reported on every call without
// first_report, DTR and RTS are raised, and the flow indicator is set on.
bool PortSession::open_binary()
{
    SerialConfig config = configure();
    config.data_bits = 8;
    config.parity = 'N';
    config.stop_bits = 1;
    config.flow = DriverFlow::None;
    rts_cts_ = false;
    xon_xoff_ = false;
    std::shared_ptr<SerialLine> line = line_for(config.device);
    {
        std::lock_guard lock(line_mutex_);
        line_device_ = config.device;
    }
    QString error;
    if (!line->open(config, &error) || !line->is_open()) {
        show_trouble(kCannotInitialize + QStringLiteral(": ") + port_name());
        host_.set_port_display(kNotConnected);
        const QString problem =
            QStringLiteral("%1 (%2): %3").arg(port_name(), config.device, error);
        if (first_report(problem))
            host_.report_problem(problem);
        return false;
    }
    const QString limits = line->limits_reported();
    if (!limits.isEmpty())
        host_.report_problem(
            QStringLiteral("%1 (%2) cannot have: %3").arg(port_name(), config.device, limits));
    set_dtr(true);
    set_rts(true);
    set_flow_state(true);
    host_.set_port_display(QStringLiteral("%1 Baud, %2").arg(config.baud).arg(port_name()));
    return true;
}

// A silent retry: it acts only when an open is wanted and the line is closed, reports nothing when
// it fails, and on success clears lost_ and notes the reconnection.
bool PortSession::reopen()
{
    if (!wants_open_ || is_open())
        return is_open();
    const SerialConfig config = configure();
    std::shared_ptr<SerialLine> line = line_for(config.device);
    {
        std::lock_guard lock(line_mutex_);
        line_device_ = config.device;
    }
    if (!line->open(config, nullptr) || !line->is_open())
        return false;
    line_opened(config, line);
    lost_ = false;
    host_.note(port_name() + QStringLiteral(" is connected again"));
    return true;
}

// Common finish for every open. It clears the stored trouble, so a later close shows the default
// text, sets up the handshake lines, and shows the settings line. It then identifies the adapter
// and stores it both per session and globally, which is read by last_identified_adapter.
void PortSession::line_opened(const SerialConfig &config, const std::shared_ptr<SerialLine> &line)
{
    {
        std::lock_guard lock(trouble_mutex_);
        trouble_.clear();
    }
    handshake_line_setup();
    // The line is there: what kept it away is over. What the device cannot
    // do is told after that, as a problem of this open.
    host_.set_port_display(settings_line());
    const QString limits = line->limits_reported();
    if (!limits.isEmpty())
        host_.report_problem(
            QStringLiteral("%1 (%2) cannot have: %3").arg(port_name(), config.device, limits));
    const AdapterIdentity identity =
        fixed_adapter_ ? *fixed_adapter_ : identify_device(config.device);
    {
        std::lock_guard lock(adapter_mutex_);
        adapter_ = identity;
    }
    set_last_identified_adapter(identity);
}

// Clearing wants_open_ keeps reopen() from bringing the line back. The line object itself is kept,
// so line_for can reuse it on the next open.
void PortSession::close_port()
{
    wants_open_ = false;
    if (auto line = this->line())
        line->close();
}

// The stored text is shown by trouble() only while the line is closed.
void PortSession::show_trouble(const QString &text)
{
    {
        std::lock_guard lock(trouble_mutex_);
        trouble_ = text;
    }
    host_.note(text);
}

// Empty while open. Otherwise it is the last trouble text, or "COM<n> Not Connected" built from
// the record's port number.
QString PortSession::trouble() const
{
    if (is_open())
        return {};
    std::lock_guard lock(trouble_mutex_);
    return trouble_.isEmpty()
               ? dnc::port_name(record_.comm_port) + QStringLiteral(" ") + kNotConnected
               : trouble_;
}

bool PortSession::is_open() const
{
    const auto line = this->line();
    return line && line->is_open();
}

// Modes outside HandshakeXonXoff..HandshakeMode6 in the enum's order leave the lines and driver
// flow untouched. Inside that range, DTR is always raised. XonXoff drops RTS, RtsCts clears the
// flow indicator until CTS arrives, Mode5 raises RTS and clears the indicator, and every other
// mode raises RTS.
void PortSession::handshake_line_setup()
{
    const int mode = record_.comm_handshake;
    if (mode < HandshakeXonXoff || mode > HandshakeMode6)
        return;
    const DriverFlow flow = flow_of_mode(mode);
    rts_cts_ = has_rts_cts(flow);
    xon_xoff_ = has_xon_xoff(flow);
    if (auto line = this->line())
        line->set_driver_flow(flow);
    set_dtr(true);
    switch (mode) {
    case HandshakeXonXoff:
        set_rts(false);
        break;
    case HandshakeRtsCts:
        set_flow_state(false);
        break;
    case HandshakeMode5:
        set_rts(true);
        set_flow_state(false);
        break;
    default:
        set_rts(true);
        break;
    }
}

// Forces software flow on the driver, whatever the record's mode, and raises DTR and RTS.
void PortSession::set_lines_when_open()
{
    rts_cts_ = false;
    xon_xoff_ = true;
    if (auto line = this->line())
        line->set_driver_flow(DriverFlow::XonXoff);
    set_dtr(true);
    set_rts(true);
}

// Prepares a send that waits for XON on the HwXonXoff mode. On a family 0 (Prolific) adapter,
// driver XON/XOFF is enabled and the transmitter is held, so nothing leaves before XON. Other
// chips turn driver XON/XOFF off. Both paths end with the flow indicator off.
void PortSession::hw_xon_xoff_wait_setup()
{
    record_.waiting_for_xon_to_punch = true;
    if (adapter().family == 0) {
        set_flow_state(true);
        set_xon_xoff_control(true);
        hold_transmitter();
    } else {
        set_xon_xoff_control(false);
    }
    set_flow_state(false);
}

// Closes any open line and opens it again, trying once more on failure. It then acts on the
// pending Send, Clear or Receive button flag and clears that flag. It returns true whenever the
// port ended open.
bool PortSession::port_start()
{
    if (is_open())
        close_port();
    if (record_.comm_handshake == HandshakeDtrDsrMode3)
        set_dtr(true);
    bool ok = open_port();
    if (!ok)
        ok = open_port();
    if (!ok)
        return false;

    if (record_.file_type == FileBinary) {
        // Binary files store RtsCts in the record itself and skip the button handling.
        record_.comm_handshake = HandshakeRtsCts;
        return true;
    }
    // With "wait for signal" checked, the send starts later on XON or CTS; without it, the send
    // starts here.
    const bool wait = record_.WaitForSignalChecked;
    if (record_.send_button_flag) {
        record_.waiting_for_cts_to_punch = false;
        record_.send_button_flag = false;
        if (!record_.SelectStart)
            host_.highlight_line(1);
        record_.xon_counter = 0;
        switch (record_.comm_handshake) {
        case HandshakeXonXoff:
            set_flow_state(false);
            record_.punching = false;
            record_.end_program_flag = false;
            set_dtr(true);
            set_xon_xoff_control(false);
            if (wait) {
                // The XON handling starts the send later; punching stays false until then.
                record_.waiting_for_xon_to_punch = true;
            } else {
                set_flow_state(true);
                record_.punching = true;
                record_.waiting_for_xon_to_punch = false;
                host_.start_send();
            }
            break;
        case HandshakeNone:
            record_.waiting_for_xon_to_punch = false;
            record_.waiting_for_cts_to_punch = false;
            record_.end_program_flag = false;
            if (wait) {
                record_.waiting_for_xon_to_punch = true;
                set_flow_state(false);
                record_.punching = false;
            } else {
                set_flow_state(true);
                host_.start_send();
            }
            break;
        case HandshakeHwXonXoff:
            set_flow_state(true);
            record_.punching = false;
            record_.end_program_flag = false;
            set_rts(true);
            set_dtr(true);
            if (wait) {
                // Mode HwXonXoff with wait: the chip-dependent setup holds the send until XON.
                hw_xon_xoff_wait_setup();
            } else {
                record_.waiting_for_xon_to_punch = false;
                set_xon_xoff_control(true);
                release_transmitter();
                set_flow_state(true);
                host_.start_send();
            }
            break;
        case HandshakeDtrDsrMode3:
            set_dtr(true);
            break;
        case HandshakeRtsCts:
            record_.waiting_for_xon_to_punch = false;
            record_.punching = false;
            record_.first_punch = true;
            // The send starts here only if nothing is waiting for CTS and no back-plot transfer is
            // running.
            record_.waiting_for_cts_to_punch = wait;
            set_flow_state(!wait);
            if (!host_.back_plot_transfer_active() && !record_.waiting_for_cts_to_punch)
                host_.start_send();
            break;
        case HandshakeMode5:
            set_flow_state(true);
            record_.punching = false;
            record_.first_punch = true;
            // Mode5 sends one byte (value 0 after convert_byte_for_sending) and then blocks in
            // wait_for_cts_start. The flow state is set to punching, which is false at this point.
            write_byte(0);
            record_.waiting_for_cts_to_punch = wait;
            set_flow_state(record_.punching);
            wait_for_cts_start();
            break;
        case HandshakeMode6:
            set_flow_state(false);
            record_.punching = false;
            record_.end_program_flag = false;
            set_rts(true);
            set_dtr(true);
            set_xon_xoff_control(false);
            record_.waiting_for_xon_to_punch = wait;
            if (!wait)
                host_.start_send();
            break;
        default:
            break;
        }
    } else if (record_.clear_button_flag) {
        // Clear only needs the flag reset and, when served, the waiting note.
        record_.clear_button_flag = false;
        if (record_.auto_dnc_flag)
            host_.note(kWaitingForCommand);
    } else if (record_.receive_button_flag) {
        record_.receive_button_flag = false;
        record_.end_program_flag = false;
        record_.punching = false;
        host_.note(QStringLiteral("Waiting For Data"));
        if (record_.auto_dnc_flag) {
            host_.note(record_.auto_receive_flag ? QStringLiteral("Waiting to Receive File ") +
                                                       QFileInfo(record_.filename()).fileName()
                                                 : kWaitingForCommand);
        }
        set_dtr(true);
        // For both XON modes, RTS and DTR are raised so that the machine may send.
        if (record_.comm_handshake == HandshakeHwXonXoff ||
            record_.comm_handshake == HandshakeXonXoff) {
            set_rts(true);
            set_dtr(true);
        }
    }
    return true;
}

// Polls in nested 10 ms event loops, so UI events and line callbacks keep running. It returns at
// once when no CTS wait is pending, and stops early when abort2 is set.
void PortSession::wait_for_cts_start()
{
    // The machine's CTS starts the send (the CTS handler clears the flag);
    // the UI keeps working meanwhile.
    while (record_.waiting_for_cts_to_punch && !record_.abort2) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// For "Other", it shows the first three characters of the translation file's name, so "fanuc.tbl"
// becomes "fan". With no file it shows an error message on every call, including each
// settings_line.
QString PortSession::format_text()
{
    switch (record_.punch_format) {
    case PunchAscii:
        return QStringLiteral("ASCII");
    case PunchIso:
        return QStringLiteral("ISO");
    case PunchOther:
        if (record_.CharTransFile.isEmpty()) {
            host_.show_message(QStringLiteral("Error"),
                               QStringLiteral("\"Other\" format requires translation file"), 0);
            return QStringLiteral("Other");
        }
        return QFileInfo(record_.CharTransFile).fileName().left(3);
    default:
        return QString::number(record_.punch_format);
    }
}

// For example: "9600 Baud, 7 db, 2 sb, ISO, Even, COM3, xon, wait". Binary files show only the
// baud rate and port, and a closed line shows "Not Connected".
QString PortSession::settings_line()
{
    if (!is_open())
        return kNotConnected;
    if (record_.file_type == FileBinary)
        return QStringLiteral("%1 Baud, %2").arg(config_.baud).arg(port_name());
    return QStringLiteral("%1 Baud, %2 db, %3 sb, %4, %5, %6, %7%8")
        .arg(config_.baud)
        .arg(config_.data_bits)
        .arg(config_.stop_bits)
        .arg(format_text(), parity_text(config_.parity), port_name(),
             handshake_text(record_.comm_handshake),
             record_.WaitForSignalChecked ? QStringLiteral(", wait") : QStringLiteral(", no wait"));
}

// Note after an open attempt: a closed line gives the initialize error, and a served machine says
// it waits for a command.
QString PortSession::ready_note() const
{
    if (!is_open())
        return kCannotInitialize + QStringLiteral(": ") + port_name();
    if (record_.auto_dnc_flag)
        return kWaitingForCommand;
    return port_name() + QStringLiteral(" Ready");
}

void PortSession::show_ready_note()
{
    host_.note(ready_note());
}

// record_.xon is atomic; the host is told only when the value actually changes.
void PortSession::set_flow_state(bool on)
{
    if (record_.xon.exchange(on) != on)
        host_.flow_indicator_changed(on);
}

// A missing or closed line counts as CTS low and turns the flow indicator off.
bool PortSession::read_cts()
{
    const auto line = this->line();
    const bool cts = line && line->is_open() && line->cts();
    set_flow_state(cts);
    return cts;
}

bool PortSession::purge(bool input, bool output)
{
    const auto line = this->line();
    return line && line->purge(input, output);
}

void PortSession::hold_transmitter()
{
    if (auto line = this->line())
        line->hold_transmitter();
}

void PortSession::release_transmitter()
{
    if (auto line = this->line())
        line->release_transmitter();
}

void PortSession::set_xon_xoff_control(bool on)
{
    xon_xoff_ = on;
    if (auto line = this->line())
        line->set_driver_flow(driver_flow(rts_cts_, on));
}

bool PortSession::set_dtr(bool on)
{
    const auto line = this->line();
    return line && line->set_dtr(on);
}

bool PortSession::set_rts(bool on)
{
    const auto line = this->line();
    return line && line->set_rts(on);
}

// -1 when there is no line, which lets callers tell "no line" from an empty queue.
int PortSession::output_queue() const
{
    const auto line = this->line();
    return line ? line->output_queue() : -1;
}

int PortSession::wire_queue() const
{
    const auto line = this->line();
    return line ? line->wire_queue() : -1;
}

int PortSession::free_output_space() const
{
    // A negative queue counts as zero, so with no line the whole buffer counts as free. For
    // example, out_buffer_ 2048 with 500 queued leaves 1548.
    return out_buffer_ - std::max(0, output_queue());
}

// The abort flag defaults to the record's abort2. The host sees only what was written: 3 bytes
// written out of 5 passes the first 3 to sent().
qint64 PortSession::write_bytes(const QByteArray &bytes, const std::atomic<bool> *abort)
{
    const auto line = this->line();
    if (!line || bytes.isEmpty())
        return 0;
    const qint64 written =
        line->write(bytes.constData(), bytes.size(), abort ? abort : &record_.abort2);
    if (written > 0)
        host_.sent(written < bytes.size() ? bytes.left(written) : bytes);
    return written;
}

bool PortSession::write_byte(std::uint8_t byte, const std::atomic<bool> *abort)
{
    // The byte is converted for the record's tape code; this returns true only if that single byte
    // went out.
    return write_bytes(QByteArray(1, char(convert_byte_for_sending(record_, byte))), abort) == 1;
}

qint64 PortSession::write_text(const QString &text, const std::atomic<bool> *abort)
{
    return write_bytes(line_bytes_for_sending(record_, text), abort);
}

// Each conversion problem is reported once with the port and the leader or trailer text, and the
// converted bytes are written anyway.
qint64 PortSession::write_control_string(const QString &text, const std::atomic<bool> *abort)
{
    QStringList problems;
    const QByteArray bytes = control_string_bytes(record_, text, &problems);
    for (const QString &problem : problems) {
        const QString report = QStringLiteral("%1: in the leader or trailer \"%2\": %3")
                                   .arg(port_name(), text, problem);
        if (first_report(report))
            host_.report_problem(report);
    }
    return write_bytes(bytes, abort);
}

qint64 PortSession::write_raw(const QByteArray &bytes, const std::atomic<bool> *abort)
{
    return write_bytes(bytes, abort);
}

// Same accounting as write_bytes, but through the line's write_now.
qint64 PortSession::write_raw_now(const QByteArray &bytes, const std::atomic<bool> *abort)
{
    const auto line = this->line();
    if (!line || bytes.isEmpty())
        return 0;
    const qint64 written =
        line->write_now(bytes.constData(), bytes.size(), abort ? abort : &record_.abort2);
    if (written > 0)
        host_.sent(written < bytes.size() ? bytes.left(written) : bytes);
    return written;
}

void PortSession::flush_output(const std::atomic<bool> *abort)
{
    if (const auto line = this->line())
        line->flush(abort);
}

AdapterIdentity PortSession::adapter() const
{
    std::lock_guard lock(adapter_mutex_);
    return adapter_;
}

// Another session that is open, or closed but still wanting its line, keeps the port; this session
// is then closed and shows "Duplicate Port". A session that is already open is left as it is.
// reset_action runs whenever the session was closed on entry, even when opening failed.
bool ensure_port(const QList<PortSession *> &sessions, int index)
{
    PortSession &self = *sessions.at(index);
    const bool was_open = self.is_open();
    // A machine that holds its port (open, or kept open and waiting for its
    // line to come back) keeps it: the machine that asks for the same port
    // shows the conflict on itself.
    const bool taken = std::any_of(sessions.begin(), sessions.end(), [&](PortSession *other) {
        return other != &self && same_port(*other, self) &&
               (other->is_open() || other->wants_open());
    });
    if (!self.is_open()) {
        const QString name = port_name(self.record().comm_port);
        if (taken) {
            self.close_port();
            self.host().set_port_display(kNotConnected);
            self.show_trouble(kDuplicatePort + QStringLiteral(": ") + name);
            return false;
        }
        // close_port clears wants_open_, and the open_port inside port_start sets it again.
        self.close_port();
        self.port_start();
        if (!self.is_open())
            self.show_trouble(name + QStringLiteral(" ") + kNotConnected);
    }
    if (!was_open)
        self.host().reset_action();
    return self.is_open();
}

namespace
{

// Opens `session` unless one of `others` has the same port.
void open_unless_duplicate(PortSession &session, const QList<PortSession *> &others)
{
    // Only port numbers are compared here, not whether the other session is open.
    const bool duplicate = std::any_of(others.begin(), others.end(), [&](PortSession *other) {
        return other != &session && same_port(*other, session);
    });
    if (duplicate) {
        session.close_port();
        session.show_trouble(kDuplicatePort + QStringLiteral(": ") +
                             port_name(session.record().comm_port));
        return;
    }
    // A served machine's receive is set up before its port opens (the
    // Receive action opens it): a control that sends its request the moment
    // the line is there is answered.
    if (!session.record().auto_dnc_flag)
        session.port_start();
    session.record().abort2 = true;
    if (session.record().auto_dnc_flag)
        session.host().receive_action();
    session.record().ok_to_close_flag = false;
}

} // namespace

// Session i is checked against sessions 0..i-1 only. With two machines on COM3, the first is
// opened and the second shows "Duplicate Port", even if the first failed to open.
void open_all_ports(const QList<PortSession *> &sessions)
{
    for (qsizetype i = 0; i < sessions.size(); ++i)
        open_unless_duplicate(*sessions[i], sessions.mid(0, i));
}

// The joining session is checked against every other session in the list, so any other machine's
// use of the same number keeps it closed.
void open_joining_port(const QList<PortSession *> &sessions, int index)
{
    open_unless_duplicate(*sessions.at(index), sessions);
}

// close_port clears wants_open_, so no reopen follows for these sessions.
void close_all_ports(const QList<PortSession *> &sessions)
{
    for (PortSession *session : sessions)
        session->close_port();
}

} // namespace dnc
