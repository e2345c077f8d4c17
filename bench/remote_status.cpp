// Web remote throughput: clients on 127.0.0.1 ask STATUS over kept-alive
// connections while the UI thread's event loop answers the snapshots.
// Prints requests per second and latency percentiles.
//
// With guessers, the server asks for an access token, which the clients
// show, while each guesser on 127.0.0.2 sends wrong tokens as fast as it is
// answered, a new connection for each: the clients' latency is measured
// under that load, and the guesses the server answered "403" (each one a
// guess ruled out) are counted apart from those refused "429" while the
// address is held back (which tell nothing).
//
// Usage: bench_remote_status [seconds=5] [connections=4] [guessers=0]
// Targets: >= 5,000 requests/s, p99 < 10 ms on an idle machine; with
// guessers, the clients' p99 still < 10 ms and a handful of guesses
// answered a minute.
#include "remote/remote_server.h"

#include <QCoreApplication>
#include <QTimer>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

class BenchHost : public dnc::RemoteHost
{
public:
    BenchHost()
    {
        snapshot_.machine_names = {"Mill", "Lathe", "Router"};
        dnc::RemoteMachineView m;
        m.status_text = QStringLiteral("COM1 Ready");
        m.default_extension = QStringLiteral(".nc");
        snapshot_.records = {m};
    }
    dnc::RemoteSnapshot remote_snapshot() override { return snapshot_; }
    std::atomic<bool> &remote_command_active() override { return active_; }
    void select_machine(int) override {}
    void change_machine() override {}
    bool is_sending(int) override { return false; }
    void set_global_filename(int, const QString &) override {}
    void clear(int) override {}
    void receive(int) override {}
    void send(int) override {}
    void binary_send(int) override {}
    bool load_editor_file(int, const QString &) override { return false; }
    void set_and_display_filename(int, const QString &) override {}
    void note(int, const QString &) override {}
    void show_ready_note(int) override {}
    int show_message(const QString &, const QString &body, int) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(body));
        return 0;
    }

private:
    dnc::RemoteSnapshot snapshot_;
    std::atomic<bool> active_{false};
};

// One wrong guess on a fresh connection from 127.0.0.2: the reply's status
// code, 0 when none came.
int guess(int port, int n)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /?command=status&token=guess" + std::to_string(n) +
                                    " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char head[16] = {};
        if (::recv(fd, head, sizeof head - 1, MSG_WAITALL) >= 12)
            status = std::atoi(head + 9);
    }
    ::close(fd);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const int guessers = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const std::string token = "bench-token";

    BenchHost host;
    dnc::RemoteServer server(host);
    server.set_bind_address(QStringLiteral("127.0.0.1"));
    if (guessers > 0)
        server.set_token(QString::fromStdString(token));
    if (!server.start(QStringLiteral("127.0.0.1"), 0))
        return 1;
    const int port = server.port();

    std::atomic<bool> running{true};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            if (guessers > 0)
                client.set_bearer_token_auth(token.c_str());
            auto &mine = latencies[static_cast<size_t>(c)];
            while (running) {
                const auto begin = Clock::now();
                const httplib::Result r = client.Get("/?command=STATUS&filename=O1000");
                const auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin);
                if (!r || r->status != 200)
                    ++failures;
                mine.push_back(took.count());
            }
        });
    }
    std::atomic<long> ruled_out{0}; // guesses answered 403
    std::atomic<long> refused{0};   // guesses answered 429
    for (int g = 0; g < guessers; ++g) {
        clients.emplace_back([&, g] {
            for (int n = g; running; n += guessers) {
                const int status = guess(port, n);
                if (status == 403)
                    ++ruled_out;
                else if (status == 429)
                    ++refused;
            }
        });
    }
    QTimer::singleShot(seconds * 1000, &app, [&] {
        running = false;
        app.quit();
    });
    const auto begin = Clock::now();
    app.exec();
    // The clients finish their last request while nobody answers snapshots:
    // keep the loop turning until they are done.
    std::thread joiner([&] {
        for (std::thread &t : clients)
            t.join();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    joiner.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

    std::vector<double> all;
    for (const auto &l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
    };
    std::printf("remote STATUS on 127.0.0.1, %d kept-alive connections, %.1f s\n", connections,
                elapsed);
    std::printf("  requests: %zu (%ld failed)\n", all.size(), failures.load());
    std::printf("  requests/s: %.0f (target >= 5000)\n", static_cast<double>(all.size()) / elapsed);
    std::printf("  latency ms: p50 %.3f  p90 %.3f  p99 %.3f (target < 10)  max %.3f\n", pct(0.50),
                pct(0.90), pct(0.99), all.empty() ? 0.0 : all.back());
    if (guessers > 0)
        std::printf("  %d guessers on 127.0.0.2: %ld guesses answered 403 (%.2f/s), %ld refused "
                    "429 while held back\n",
                    guessers, ruled_out.load(), static_cast<double>(ruled_out.load()) / elapsed,
                    refused.load());
    server.stop();
    return 0;
}
