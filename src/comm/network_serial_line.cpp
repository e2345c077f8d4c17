#include "comm/network_serial_line.h"

#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dnc
{

namespace
{

// The XON and XOFF control bytes of software flow control.
constexpr char DC1 = 17;
constexpr char DC3 = 19;

// Connects without blocking longer than the time-out; -1 and *error on
// failure.
int connect_to(const addrinfo &address, int timeout_ms, QString *error)
{
    // The socket is non-blocking from the start, so connect() returns EINPROGRESS at once and the
    // poll below sets the time limit. SOCK_CLOEXEC keeps the socket out of child processes.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
        // A connect in progress is done when the socket becomes writable; a poll result of 0 means
        // the time-out ran out first.
        pollfd p{fd, POLLOUT, 0};
        result = ::poll(&p, 1, timeout_ms);
        if (result == 0) {
            *error = QStringLiteral("no answer");
            ::close(fd);
            return -1;
        }
        int so_error = 0;
        socklen_t length = sizeof so_error;
        // Writability alone does not mean success: SO_ERROR holds the connect's outcome. It is
        // copied into errno so that the shared failure path below reports it through strerror().
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
        errno = so_error;
        result = so_error == 0 ? 0 : -1;
    }
    if (result != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    const int on = 1;
    // Lines are small and the machine waits for them: send each at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A device server that vanishes (power cut, cable pulled) is noticed
    // within about half a minute, not after the system's two hours: probes
    // after 10 s of silence, and unacknowledged output gives up after 30 s.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // With these values a silent peer is given up after 10 s idle plus 3 probes at 5 s, about 25
    // s.
    const int idle_s = 10, interval_s = 5, probes = 3;
    const unsigned user_timeout_ms = 30000;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
    return fd;
}

} // namespace

NetworkSerialLine::~NetworkSerialLine()
{
    shut_down();
}

int connect_to_device_server(const QString &device, const QString &scheme, QString *error)
{
    const QUrl url(device);
    const QString host = url.host();
    const int port = url.port(-1);
    if (url.scheme().compare(scheme, Qt::CaseInsensitive) != 0 || host.isEmpty() || port <= 0) {
        *error = QStringLiteral("%1: not an address of the form %2://host:port").arg(device, scheme);
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int lookup = getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(),
                                   &hints, &addresses);
    if (lookup != 0) {
        *error = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(gai_strerror(lookup)));
        return -1;
    }
    int fd = -1;
    QString why;
    // The loop stops at the first address that connects. When all fail, `why` keeps only the last
    // address's reason.
    for (const addrinfo *a = addresses; a && fd < 0; a = a->ai_next)
        fd = connect_to(*a, NetworkSerialLine::kConnectTimeoutMs, &why);
    freeaddrinfo(addresses);
    if (fd < 0)
        *error = QStringLiteral("%1: %2").arg(device, why);
    return fd;
}

int NetworkSerialLine::open_fd(const SerialConfig &config, QString *error, QStringList *refused)
{
    const int fd = connect_to_device_server(config.device, QStringLiteral("socket"), error);
    if (fd < 0)
        return -1;
    // The flow state starts over with each open, so a DC3 from the last connection does not hold
    // the new one.
    xon_xoff_ = has_xon_xoff(config.flow);
    stopped_ = false;
    // A raw TCP line carries no modem lines: that matters only to a
    // handshake that uses them.
    if (has_rts_cts(config.flow)) {
        refused->append(QStringLiteral("modem lines (DTR, RTS, CTS)"));
        refused->append(QStringLiteral("RTS/CTS flow control"));
    }
    return fd;
}

void NetworkSerialLine::set_driver_flow(DriverFlow flow)
{
    // Only changes whether received bytes are looked at; a stop already in force stays until DC1
    // or release_transmitter().
    xon_xoff_ = has_xon_xoff(flow);
}

void NetworkSerialLine::hold_transmitter()
{
    // Uses the same flag as a received DC3, so with XON/XOFF on, a DC1 from the machine also
    // releases this hold.
    stopped_ = true;
}

void NetworkSerialLine::release_transmitter()
{
    stopped_ = false;
    wake_writers();
}

int NetworkSerialLine::queued_bytes(int fd) const
{
    int queued = 0;
    // SIOCOUTQ gives the bytes still in the socket's send queue; -1 when the ioctl fails.
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

qint64 NetworkSerialLine::raw_write(int fd, const char *data, qint64 size)
{
    // MSG_NOSIGNAL: a peer that has gone away gives an EPIPE error, not a SIGPIPE that would end
    // the process.
    return ::send(fd, data, size_t(size), MSG_NOSIGNAL);
}

bool NetworkSerialLine::flush_output(int)
{
    // What the socket holds is already on its way to the device server.
    return true;
}

bool NetworkSerialLine::flush_input(int fd)
{
    char buffer[4096];
    // Reads until nothing is left (-1, EAGAIN) or the peer has closed (0), and throws the bytes
    // away; it reports success either way.
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    return true;
}

void NetworkSerialLine::bytes_arrived(const QByteArray &bytes)
{
    if (!xon_xoff_)
        return;
    // Only the later of the last DC1 and the last DC3 in the chunk counts. For example, DC3 at
    // index 2 and DC1 at index 7 leaves the line running; a chunk with only a DC3 (dc1 = -1) stops
    // it.
    const qsizetype dc1 = bytes.lastIndexOf(DC1);
    const qsizetype dc3 = bytes.lastIndexOf(DC3);
    if (dc1 < 0 && dc3 < 0)
        return;
    stopped_ = dc3 > dc1;
    // Only a resume wakes the writers; a stop just sets the flag they look at.
    if (!stopped_)
        wake_writers();
}

} // namespace dnc
