/*
 * Carries a machine's serial line over a Telnet connection to a device server with the
 * COM-port-control option. open_fd() connects, negotiates the Telnet options, sends the port
 * settings and waits for their confirmations, then returns the socket descriptor. Outgoing data is
 * IAC-escaped and queued in wire_pending_ behind any Telnet commands under wire_mutex_, so
 * commands and data leave the socket in the order they were made. Incoming bytes pass through
 * parse(), a state machine that strips the Telnet framing, answers option requests once each, and
 * turns the device server's replies into confirmations, CTS changes, breaks and line errors.
 */
#include "comm/rfc2217_serial_line.h"

#include "comm/network_serial_line.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace dnc
{

namespace
{

// Telnet.
constexpr unsigned char SE = 240;
constexpr unsigned char SB = 250;
constexpr unsigned char WILL = 251;
constexpr unsigned char WONT = 252;
constexpr unsigned char DO = 253;
constexpr unsigned char DONT = 254;
constexpr unsigned char IAC = 255;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;

// COM-port-control commands (the device server answers with 100 added).
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kNotifyLineState = 6;
constexpr unsigned char kNotifyModemState = 7;
constexpr unsigned char kSetModemStateMask = 11;
constexpr unsigned char kPurgeData = 12;
constexpr unsigned char kServerReply = 100;

// SET-CONTROL values.
constexpr unsigned char kFlowNone = 1;
constexpr unsigned char kFlowXonXoff = 2;
constexpr unsigned char kFlowHardware = 3;
constexpr unsigned char kDtrOn = 8;
constexpr unsigned char kDtrOff = 9;
constexpr unsigned char kRtsOn = 11;
constexpr unsigned char kRtsOff = 12;

constexpr unsigned char kModemCts = 0x10;
constexpr unsigned char kModemDeltaCts = 0x01;
constexpr unsigned char kLineBreak = 0x10;
constexpr unsigned char kLineErrors = 0x02 | 0x04 | 0x08; // overrun, parity, framing

// A subnegotiation holds a few bytes; anything longer is not one of ours.
constexpr qsizetype kMaxSub = 64;
// The five settings sent at open, each confirmed by the device server.
constexpr int kSettingsSent = 5;

QByteArray bytes_of(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (const unsigned char b : list)
        out.append(char(b));
    return out;
}

// Doubles every 255 byte so the device server reads it as data and not as a command: {0x41, 0xFF}
// goes out as {0x41, 0xFF, 0xFF}.
QByteArray escaped(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        out.append(c);
        if (static_cast<unsigned char>(c) == IAC)
            out.append(char(IAC));
    }
    return out;
}

QByteArray verb(unsigned char what, unsigned char option)
{
    return bytes_of({IAC, what, option});
}

// Frames IAC SB 44 command value IAC SE; the value is escaped so that a 255 inside it, such as a
// byte of a baud rate, cannot end the frame early.
QByteArray port_command(unsigned char command, const QByteArray &value)
{
    return bytes_of({IAC, SB, kComPort, command}) + escaped(value) + bytes_of({IAC, SE});
}

QByteArray byte_value(int value)
{
    return QByteArray(1, char(value));
}

// SET-CONTROL carries one flow mode, so both RTS/CTS kinds become hardware flow and the XON/XOFF
// part of RtsCtsXonXoff is not sent.
unsigned char control_of(DriverFlow flow)
{
    switch (flow) {
    case DriverFlow::XonXoff:
        return kFlowXonXoff;
    case DriverFlow::RtsCts:
    case DriverFlow::RtsCtsXonXoff:
        return kFlowHardware;
    default:
        return kFlowNone;
    }
}

} // namespace

Rfc2217SerialLine::~Rfc2217SerialLine()
{
    shut_down();
}

// Returns -1 only when the connection fails; a device server that refuses or stays silent still
// gives a usable descriptor, and what it did not take is listed in *refused.
int Rfc2217SerialLine::open_fd(const SerialConfig &config, QString *error, QStringList *refused)
{
    const int fd = connect_to_device_server(config.device, QStringLiteral("rfc2217"), error);
    if (fd < 0)
        return -1;
    {
        // Bytes left over from an earlier connection must not go out on the new socket.
        std::lock_guard lock(wire_mutex_);
        wire_pending_.clear();
    }
    state_ = Parse::Data;
    sub_.clear();
    answered_.clear();
    confirmed_ = 0;
    confirmed_baud_ = 0;
    com_port_agreed_ = false;
    // CTS reads as on until the device server reports one.
    cts_ = true;
    stopped_ = false;
    // While opening_ is set, port_reply() counts confirmations but fires no CTS, break or
    // line-error events.
    opening_ = true;

    // This end sends the port's settings (WILL COM-PORT) and wants 8-bit
    // data both ways without Telnet's line-end rules (BINARY).
    for (const auto &[what, option] : {std::pair{WILL, kComPort}, {WILL, kBinary}, {DO, kBinary},
                                       {WILL, kSuppressGoAhead}, {DO, kSuppressGoAhead}})
        answered_.insert(what * 256 + option);
    // These five requests were entered in answered_ just before, so the server's agreeing DO
    // COM-PORT is not answered with a second WILL COM-PORT.
    send_command(fd, verb(WILL, kComPort) + verb(WILL, kBinary) + verb(DO, kBinary) +
                         verb(WILL, kSuppressGoAhead) + verb(DO, kSuppressGoAhead));

    // Reads the device server's answers (data arriving meanwhile belongs to
    // before the port start, which purges it anyway) until `done`.
    const QDeadlineTimer deadline(kNegotiationTimeoutMs);
    // Both phases share the one deadline, so a slow agreement leaves less time for the
    // confirmations. End of stream or a hard socket error stops the wait; the open still goes on.
    const auto read_until = [&](auto done) {
        char buffer[4096];
        while (!done() && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            // The timeout is kept at 1 ms or more; a poll that times out or fails just loops back
            // to the deadline check.
            if (::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 1))) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            // The data that parse() returns here is dropped.
            if (n > 0)
                parse(fd, QByteArray(buffer, n));
        }
    };
    // Waits for the server's DO COM-PORT, which answer_option() records.
    read_until([this] { return com_port_agreed_.load(); });
    if (!com_port_agreed_) {
        opening_ = false;
        refused->append(
            QStringLiteral("serial settings (the device server did not take COM-port control)"));
        return fd;
    }

    // The rate goes big-endian in four bytes: 9600 is 0x00002580, sent as 00 00 25 80.
    const quint32 baud = quint32(config.baud);
    const QByteArray baud_bytes =
        bytes_of({quint8(baud >> 24), quint8(baud >> 16), quint8(baud >> 8), quint8(baud)});
    const int parity = config.parity == 'O' ? 2 : config.parity == 'E' ? 3 : 1;
    // Seven commands go out, but only the first five are counted; port_reply() counts no reply to
    // the modem-state mask or the purge.
    send_command(fd, port_command(kSetBaudRate, baud_bytes) +
                         port_command(kSetDataSize, byte_value(config.data_bits)) +
                         port_command(kSetParity, byte_value(parity)) +
                         port_command(kSetStopSize, byte_value(config.stop_bits)) +
                         port_command(kSetControl, byte_value(control_of(config.flow))) +
                         port_command(kSetModemStateMask, byte_value(kModemCts | kModemDeltaCts)) +
                         port_command(kPurgeData, byte_value(3)));
    read_until([this] { return confirmed_ >= kSettingsSent; });
    opening_ = false;
    // A device server asked for 115200 that confirms 57600 gives "115200 baud (the device server
    // set 57600)".
    if (confirmed_ < kSettingsSent)
        refused->append(QStringLiteral("confirmation of the serial settings"));
    else if (confirmed_baud_ != config.baud)
        refused->append(QStringLiteral("%1 baud (the device server set %2)")
                            .arg(config.baud)
                            .arg(confirmed_baud_));
    return fd;
}

// Returns false when the server never agreed to COM-port control.
bool Rfc2217SerialLine::set_dtr(bool on)
{
    return send_port_command(kSetControl, byte_value(on ? kDtrOn : kDtrOff));
}

bool Rfc2217SerialLine::set_rts(bool on)
{
    return send_port_command(kSetControl, byte_value(on ? kRtsOn : kRtsOff));
}

void Rfc2217SerialLine::set_driver_flow(DriverFlow flow)
{
    send_port_command(kSetControl, byte_value(control_of(flow)));
}

// Only a flag: output_stopped() then tells the writers to wait; bytes already in the socket or at
// the device server still go out.
void Rfc2217SerialLine::hold_transmitter()
{
    stopped_ = true;
}

// Writers that waited on the flag must be woken to see it cleared.
void Rfc2217SerialLine::release_transmitter()
{
    stopped_ = false;
    wake_writers();
}

// Counts the socket's unsent bytes plus wire_pending_, both as escaped, so a 255 data byte counts
// twice; -1 when the socket cannot be asked.
int Rfc2217SerialLine::queued_bytes(int fd) const
{
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0)
        return -1;
    std::lock_guard lock(const_cast<std::mutex &>(wire_mutex_));
    return queued + int(wire_pending_.size());
}

// When leftovers cannot all be sent, returns -1 with errno as send_pending() left it, EAGAIN for a
// full socket, and takes none of the new bytes.
qint64 Rfc2217SerialLine::raw_write(int fd, const char *data, qint64 size)
{
    std::lock_guard lock(wire_mutex_);
    // What the socket did not take last time goes first, in order.
    if (!send_pending(fd))
        return -1;
    // At most 4096 data bytes per call, so the escaped buffer stays within 8192 bytes.
    const qint64 take = std::min<qint64>(size, 4096);
    const QByteArray wire = escaped(QByteArray::fromRawData(data, qsizetype(take)));
    const ssize_t n = ::send(fd, wire.constData(), size_t(wire.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        return -1;
    // A piece of an escaped byte pair may be left: it is on its way, as the
    // bytes in the socket are.
    wire_pending_ = wire.mid(n);
    return take;
}

// Purge code 2 here and 1 in flush_input(); the open sends 3 to purge both.
bool Rfc2217SerialLine::flush_output(int fd)
{
    return send_command(fd, port_command(kPurgeData, byte_value(2)));
}

bool Rfc2217SerialLine::flush_input(int fd)
{
    return send_command(fd, port_command(kPurgeData, byte_value(1)));
}

QByteArray Rfc2217SerialLine::decode_received(int fd, const QByteArray &raw)
{
    return parse(fd, raw);
}

bool Rfc2217SerialLine::send_port_command(int command, const QByteArray &value)
{
    if (!com_port_agreed_)
        return false;
    return with_fd(
        [&](int fd) { return send_command(fd, port_command(static_cast<unsigned char>(command), value)); },
        false);
}

// Appending keeps the command behind earlier data still pending. Ten tries with 20 ms waits give
// up after about 200 ms; the command then stays pending and leaves with the next send.
bool Rfc2217SerialLine::send_command(int fd, const QByteArray &bytes)
{
    std::lock_guard lock(wire_mutex_);
    wire_pending_.append(bytes);
    // A command is a few bytes; when the socket is full (the device server
    // holds the data back), wait for it a little.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (send_pending(fd))
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

// True only when everything pending went out; a zero-byte send is reported as EAGAIN so callers
// treat it as a full socket.
bool Rfc2217SerialLine::send_pending(int fd)
{
    while (!wire_pending_.isEmpty()) {
        const ssize_t n = ::send(fd, wire_pending_.constData(), size_t(wire_pending_.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EAGAIN;
            return false;
        }
        wire_pending_.remove(0, n);
    }
    return true;
}

// state_ survives between calls, so an IAC at the end of one read and its verb at the start of the
// next are still read as one command.
QByteArray Rfc2217SerialLine::parse(int fd, const QByteArray &raw)
{
    QByteArray data;
    data.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        switch (state_) {
        case Parse::Data:
            if (b == IAC)
                state_ = Parse::Iac;
            else
                data.append(c);
            break;
        case Parse::Iac:
            if (b == IAC) {
                data.append(c);
                state_ = Parse::Data;
            } else if (b >= WILL && b <= DONT) {
                verb_ = b;
                state_ = Parse::Option;
            } else if (b == SB) {
                sub_.clear();
                state_ = Parse::Sub;
            } else {
                state_ = Parse::Data; // NOP, go-ahead and the like
            }
            break;
        case Parse::Option:
            answer_option(fd, verb_, b);
            state_ = Parse::Data;
            break;
        case Parse::Sub:
            // Bytes past kMaxSub are dropped, but the framing is still followed to IAC SE.
            if (b == IAC)
                state_ = Parse::SubIac;
            else if (sub_.size() < kMaxSub)
                sub_.append(c);
            break;
        case Parse::SubIac:
            if (b == IAC) {
                if (sub_.size() < kMaxSub)
                    sub_.append(c);
                state_ = Parse::Sub;
            } else {
                // Only a finished COM-PORT subnegotiation with at least its command byte reaches
                // port_reply(); IAC followed by anything but IAC or SE drops the subnegotiation.
                if (b == SE && sub_.size() >= 2 && static_cast<unsigned char>(sub_[0]) == kComPort)
                    port_reply(sub_.mid(1));
                state_ = Parse::Data;
            }
            break;
        }
    }
    return data;
}

// DO for one of the three options is answered WILL, otherwise WONT; the server's WILL gets DO for
// binary and suppress-go-ahead, DONT for COM-PORT and the rest. DONT COM-PORT withdraws the
// agreement; WONT and other DONTs get no answer.
void Rfc2217SerialLine::answer_option(int fd, unsigned char what, unsigned char option)
{
    const bool ours = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    unsigned char answer = 0;
    if (what == DO) {
        if (option == kComPort)
            com_port_agreed_ = true;
        answer = ours ? WILL : WONT;
    } else if (what == WILL) {
        answer = ours && option != kComPort ? DO : DONT;
    } else if (what == DONT && option == kComPort) {
        com_port_agreed_ = false;
    }
    // Each answer is said once: an agreement is never answered again, so
    // two ends cannot keep confirming each other.
    if (answer && answered_.insert(answer * 256 + option).second)
        send_command(fd, verb(answer, option));
}

void Rfc2217SerialLine::port_reply(const QByteArray &sub)
{
    // The server answers command N with N + 100: a baud confirmation arrives as 101.
    const int command = static_cast<unsigned char>(sub[0]) - kServerReply;
    const QByteArray value = sub.mid(1);
    switch (command) {
    case kSetBaudRate:
        if (value.size() == 4) {
            confirmed_baud_ = int(quint32(quint8(value[0])) << 24 | quint32(quint8(value[1])) << 16 |
                                  quint32(quint8(value[2])) << 8 | quint32(quint8(value[3])));
            ++confirmed_;
        }
        break;
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
        ++confirmed_;
        break;
    case kSetControl:
        // Only flow-mode replies (1 to 3) count as a confirmation; replies to DTR or RTS changes
        // do not.
        if (!value.isEmpty() && quint8(value[0]) >= kFlowNone && quint8(value[0]) <= kFlowHardware)
            ++confirmed_;
        break;
    case kNotifyModemState:
        if (!value.isEmpty()) {
            const bool cts = quint8(value[0]) & kModemCts;
            // The new CTS is stored even while opening, but an event fires only after the open and
            // only on a change.
            if (cts_.exchange(cts) != cts && !opening_)
                fire_cts(cts);
        }
        break;
    case kNotifyLineState:
        if (!value.isEmpty() && !opening_) {
            if (quint8(value[0]) & kLineBreak)
                fire_break();
            if (quint8(value[0]) & kLineErrors)
                fire_line_error(QStringLiteral("line error reported by the device server"));
        }
        break;
    default:
        break;
    }
}

} // namespace dnc
