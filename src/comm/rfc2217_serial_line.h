// The serial line of a machine behind a device server that takes its serial
// settings over the network: "rfc2217://host:port", a Telnet session with
// the COM-port-control option (RFC 2217).
//
// At open the line sets the device server's port from the machine's
// settings (baud rate, data bits, parity, stop bits, flow control), raises
// DTR and RTS as the handshake mode asks, subscribes to the modem state
// (CTS) and purges the device server's buffers. Data bytes travel with the
// Telnet escape (a 255 byte is sent and received doubled). The device
// server does the flow control it was set to (XON/XOFF or RTS/CTS) on its
// own serial port, as a local driver would; holding the transmitter stops
// this end from handing it more.
//
// A device server that does not answer the COM-port option is still used
// as a plain TCP line; the settings it could not take are reported once.
#pragma once

#include "comm/fd_serial_line.h"

#include <QByteArray>
#include <mutex>
#include <set>

namespace dnc
{

class Rfc2217SerialLine : public FdSerialLine
{
public:
    Rfc2217SerialLine() = default;
    ~Rfc2217SerialLine() override;

    bool has_modem_lines() const override { return true; }
    bool set_dtr(bool on) override;
    bool set_rts(bool on) override;
    // The CTS the device server reported last; on until it reports one.
    bool cts() const override { return cts_; }
    void set_driver_flow(DriverFlow flow) override;
    void hold_transmitter() override;
    void release_transmitter() override;

    // How long open() waits for the device server to agree to the option
    // and to confirm the settings.
    static constexpr int kNegotiationTimeoutMs = 2000;

protected:
    int open_fd(const SerialConfig &config, QString *error, QStringList *refused) override;
    int queued_bytes(int fd) const override;
    qint64 raw_write(int fd, const char *data, qint64 size) override;
    bool flush_output(int fd) override;
    bool flush_input(int fd) override;
    QByteArray decode_received(int fd, const QByteArray &raw) override;
    bool output_stopped() const override { return stopped_; }

private:
    enum class Parse { Data, Iac, Option, Sub, SubIac };

    // Sends Telnet commands in order with the data (under wire_mutex_),
    // waiting briefly when the socket is full.
    bool send_command(int fd, const QByteArray &bytes);
    bool send_port_command(int command, const QByteArray &value);
    bool send_pending(int fd);
    QByteArray parse(int fd, const QByteArray &raw);
    void answer_option(int fd, unsigned char verb, unsigned char option);
    void port_reply(const QByteArray &sub);

    std::mutex wire_mutex_;
    QByteArray wire_pending_; // escaped bytes and commands not yet taken by the socket

    // Telnet parser (event thread, or the opening thread before the line
    // is open).
    Parse state_ = Parse::Data;
    unsigned char verb_ = 0;
    QByteArray sub_;
    std::set<int> answered_; // verb * 256 + option, each said once
    int confirmed_ = 0;      // settings the device server confirmed at open
    int confirmed_baud_ = 0;
    bool opening_ = false;

    std::atomic<bool> com_port_agreed_{false};
    std::atomic<bool> cts_{true};
    std::atomic<bool> stopped_{false};
};

} // namespace dnc
