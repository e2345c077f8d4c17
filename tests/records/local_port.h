// A port on 127.0.0.1 for a server a test starts (the headless server's web
// remote, a broker).
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <atomic>
#include <unistd.h>

namespace dnc::test
{

// A port that is free now, below the range the system hands out for port 0
// and for outgoing connections (32768 and up): a port from that range can
// be taken by any client on the computer between this probe and the
// server's own bind, which the suites running side by side make likely.
// Each process starts at a place of its own in 20000-31999.
inline int free_port()
{
    static std::atomic<int> next{0};
    const int start = int(::getpid()) * 37;
    for (int i = 0; i < 12000; ++i) {
        const int port = 20000 + (start + next++) % 12000;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, quint16(port)))
            return port;
    }
    return 0;
}

} // namespace dnc::test
