// The web remote under abuse, with real clients on loopback sockets: endless
// headers, endless chunked bodies, many clients at once, connections held
// open idle or fed a byte at a time. The server's memory (read from
// /proc/self/status while the abuse goes on) stays bounded, and a
// well-behaved client is still served while one client misbehaves. The
// misbehaving client connects from 127.0.0.2, the well-behaved one from
// 127.0.0.1, as two computers on the shop network would.
#include "remote/remote_server.h"

#include "raw_client.h"
#include "remote_test_host.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;
using test::RawClient;
using test::while_event_loop_runs;

// ThreadSanitizer keeps shadow memory for every byte the program touches:
// the same allocations show several times larger.
#if defined(__SANITIZE_THREAD__)
constexpr long kMemoryScale = 4;
#else
constexpr long kMemoryScale = 1;
#endif
// The ceiling on what the server may add to the process while clients
// abuse it.
constexpr long kMemoryCeilingKb = 100L * 1024 * kMemoryScale;

long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// The highest resident size seen while it lives, sampled every 5 ms.
class PeakMemory
{
public:
    PeakMemory() : base_(resident_kb()), thread_([this] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), resident_kb());
            std::this_thread::sleep_for(5ms);
        }
    })
    {
    }
    ~PeakMemory() { finish(); }
    // Growth over the resident size at the start, in kB.
    long growth_kb()
    {
        finish();
        return std::max(0L, peak_ - base_);
    }

private:
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const long base_;
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RemoteAbuseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.state.machine_names = {"Mill"};
        host.state.records = {test::test_machine()};
        server = std::make_unique<RemoteServer>(host);
        server->set_bind_address("127.0.0.1");
        // Short deadlines keep the test quick; the limits under test are
        // the server's own.
        HttpLimits limits;
        limits.request_timeout = 3000ms;
        limits.read_timeout = 2000ms;
        server->set_limits(limits);
        ASSERT_TRUE(server->start("127.0.0.1", 0));
    }

    // A well-behaved client's STATUS request on a fresh connection from
    // 127.0.0.1: its status line, or empty when nothing came.
    std::string status_line_for_another_client()
    {
        return while_event_loop_runs([&] {
            RawClient good(server->port());
            good.send("GET /?command=status HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string reply = good.read_reply(10s);
            return reply.substr(0, reply.find("\r\n"));
        });
    }

    // Sends `head` and then `piece` again and again, up to `total` bytes,
    // until the server stops taking them. Returns the bytes sent and the
    // server's first line, if any.
    std::pair<long long, std::string> flood(const std::string &head, const std::string &piece,
                                            long long total, const char *from = "127.0.0.2")
    {
        RawClient client(server->port(), from);
        long long sent = 0;
        if (client.send_unless_stalled(head, 2s)) {
            sent = static_cast<long long>(head.size());
            while (sent < total && client.send_unless_stalled(piece, 2s))
                sent += static_cast<long long>(piece.size());
        }
        const std::string reply = client.read_until_closed(3s);
        return {sent, reply.substr(0, reply.find("\r\n"))};
    }

    test::TestRemoteHost host;
    std::unique_ptr<RemoteServer> server;
};

const std::string kHeaderLine = "X-Filler: " + std::string(1000, 'h') + "\r\n";
std::string header_piece()
{
    std::string piece;
    for (int i = 0; i < 64; ++i)
        piece += kHeaderLine;
    return piece;
}
constexpr long long k100MB = 100LL * 1024 * 1024;

TEST_F(RemoteAbuseTest, EndlessHeadersAreCutOffWithBoundedMemory)
{
    PeakMemory memory;
    const auto [sent, status] = while_event_loop_runs([&] {
        return flood("GET /?command=status HTTP/1.1\r\nHost: x\r\n", header_piece(), k100MB);
    });
    EXPECT_LT(sent, k100MB) << "the server read 100 MB of headers";
    EXPECT_EQ(status, "HTTP/1.1 431 Request Header Fields Too Large");
    const long growth = memory.growth_kb();
    RecordProperty("memory_growth_kb", static_cast<int>(growth));
    EXPECT_LT(growth, kMemoryCeilingKb);
    EXPECT_EQ(status_line_for_another_client(), "HTTP/1.1 200 OK");
}

TEST_F(RemoteAbuseTest, EightFloodingClientsAtOnceLeaveMemoryBounded)
{
    PeakMemory memory;
    const long long refused = while_event_loop_runs([&] {
        std::vector<std::future<long long>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::async(std::launch::async, [&] {
                const auto [sent, status] = flood("GET / HTTP/1.1\r\n", header_piece(), k100MB);
                return sent < k100MB ? 1LL : 0LL;
            }));
        }
        long long n = 0;
        for (auto &c : clients)
            n += c.get();
        return n;
    });
    EXPECT_EQ(refused, 8);
    const long growth = memory.growth_kb();
    RecordProperty("memory_growth_kb", static_cast<int>(growth));
    EXPECT_LT(growth, kMemoryCeilingKb);
    EXPECT_EQ(status_line_for_another_client(), "HTTP/1.1 200 OK");
}

TEST_F(RemoteAbuseTest, AnEndlessRequestLineIsCutOffBeforeItIsReadWhole)
{
    PeakMemory memory;
    const auto [sent, status] = while_event_loop_runs(
        [&] { return flood("GET /?command=", std::string(64 * 1024, 'A'), k100MB); });
    EXPECT_LT(sent, k100MB);
    EXPECT_EQ(status, "HTTP/1.1 414 URI Too Long");
    EXPECT_LT(memory.growth_kb(), kMemoryCeilingKb);
}

TEST_F(RemoteAbuseTest, AChunkedBodyIsHeldToTheBodyLimit)
{
    std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
    PeakMemory memory;
    const auto [sent, status] = while_event_loop_runs([&] {
        return flood("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\n\r\n",
                     chunk, k100MB);
    });
    EXPECT_LT(sent, k100MB);
    EXPECT_EQ(status, "HTTP/1.1 413 Payload Too Large");
    EXPECT_LT(memory.growth_kb(), kMemoryCeilingKb);
}

// Many connections from one client, kept alive with a request now and then
// or fed a byte at a time: the client gets its share of the connections
// and no more, and the other client is served at once.
TEST_F(RemoteAbuseTest, OneClientHoldingManyConnectionsLocksNobodyOut)
{
    const struct {
        const char *name;
        int connections;
        std::string request; // sent on each connection
    } cases[] = {
        {"kept alive", 70, "GET /?command=status HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"slow", 100, "GET /?command=status HTTP/1.1\r\nHost"},
    };
    for (const auto &c : cases) {
        std::vector<std::unique_ptr<RawClient>> held;
        while_event_loop_runs([&] {
            for (int i = 0; i < c.connections; ++i) {
                held.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
                held.back()->send(c.request);
            }
            std::this_thread::sleep_for(200ms);
            return 0;
        });
        EXPECT_EQ(status_line_for_another_client(), "HTTP/1.1 200 OK") << c.name;
        // The held connections go on: a kept-alive one still asks now and
        // then, and the other client is served again.
        while_event_loop_runs([&] {
            for (auto &client : held)
                client->send(c.request);
            return 0;
        });
        EXPECT_EQ(status_line_for_another_client(), "HTTP/1.1 200 OK") << c.name;
    }
}

// One address holding its whole share of connections, each kept alive and
// idle after a request: a new client from that address is answered at once,
// an idle connection making room for it, whether the server asks for a
// token or not and whether the idle ones showed it.
TEST_F(RemoteAbuseTest, SixteenIdleConnectionsFromOneAddressLeaveRoomForANewClient)
{
    const struct {
        const char *name;
        const char *token;     // the server's
        std::string hog_shows; // on each of the idle connections
    } cases[] = {
        {"no token asked", "", ""},
        {"token asked, the idle ones show none", "s3cret", ""},
        {"token asked, the idle ones show it", "s3cret", "&token=s3cret"},
    };
    for (const auto &c : cases) {
        server->set_token(c.token);
        ASSERT_TRUE(server->start("127.0.0.1", 0));
        std::vector<std::unique_ptr<RawClient>> hog;
        const std::string reply = while_event_loop_runs([&] {
            for (int i = 0; i < 16; ++i) {
                hog.push_back(std::make_unique<RawClient>(server->port()));
                hog.back()->send("GET /?command=status" + c.hog_shows +
                                 " HTTP/1.1\r\nHost: x\r\n\r\n");
                hog.back()->read_reply(5s);
            }
            RawClient newcomer(server->port());
            newcomer.send("GET /?command=status&token=s3cret HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string answer = newcomer.read_reply(1s);
            return answer.substr(0, answer.find("\r\n"));
        });
        EXPECT_EQ(reply, "HTTP/1.1 200 OK") << c.name;
    }
}

// With a token asked for, a connection on which no request showed it is
// closed once the request deadline after its connect has passed, whether
// it stays silent, was refused or fetched the dashboard's page; one that
// showed the token stays open for its next request.
TEST_F(RemoteAbuseTest, ConnectionsWithoutTheTokenLastNoLongerThanTheRequestDeadline)
{
    HttpLimits limits;
    limits.request_timeout = 1000ms;
    limits.keep_alive_timeout = 60000ms;
    server->set_limits(limits);
    server->set_token("s3cret");
    ASSERT_TRUE(server->start("127.0.0.1", 0));
    const std::string status = "GET /?command=status HTTP/1.1\r\nHost: x\r\n";
    const std::string with_token = status + "Authorization: Bearer s3cret\r\n\r\n";
    RawClient silent(server->port()), refused(server->port()), page(server->port()),
        trusted(server->port());
    while_event_loop_runs([&] {
        refused.send(status + "\r\n");
        EXPECT_EQ(refused.read_reply(5s).substr(0, 12), "HTTP/1.1 403");
        page.send("GET /dashboard HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(page.read_reply(5s).substr(0, 12), "HTTP/1.1 200");
        trusted.send(with_token);
        EXPECT_EQ(trusted.read_reply(5s).substr(0, 12), "HTTP/1.1 200");
        return 0;
    });
    for (RawClient *client : {&silent, &refused, &page}) {
        bool closed = false;
        client->read_until_closed(5s, &closed);
        EXPECT_TRUE(closed);
    }
    const std::string again = while_event_loop_runs([&] {
        trusted.send(with_token);
        return trusted.read_reply(5s);
    });
    EXPECT_EQ(again.substr(0, 12), "HTTP/1.1 200");
}

// Wrong tokens from one address: five are answered "403", then that
// address is refused for a while ("429", whatever it sends, the right
// token too, so that the answer tells nothing about a guess), and the
// operator is told which address it was. A client at another address is
// served as before, and its own typo is just a "403".
TEST_F(RemoteAbuseTest, AnAddressGuessingTheTokenIsHeldBackAndNoted)
{
    TokenGuard::Settings guard;
    guard.first_hold = 60000ms; // held for the whole test
    server->set_token_guard(guard);
    server->set_token("s3cret");
    ASSERT_TRUE(server->start("127.0.0.1", 0));
    const struct {
        const char *from;
        const char *token;
        const char *answer;
    } requests[] = {
        {"127.0.0.2", "guess1", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess2", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess3", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess4", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess5", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess6", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.2", "guess7", "HTTP/1.1 429 Too Many Requests"},
        {"127.0.0.2", "s3cret", "HTTP/1.1 429 Too Many Requests"},
        {"127.0.0.1", "s3cret", "HTTP/1.1 200 OK"},
        {"127.0.0.1", "typo", "HTTP/1.1 403 Forbidden"},
        {"127.0.0.1", "s3cret", "HTTP/1.1 200 OK"},
    };
    while_event_loop_runs([&] {
        for (const auto &r : requests) {
            RawClient client(server->port(), r.from);
            client.send(std::string("GET /?command=status&token=") + r.token +
                        " HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string reply = client.read_reply(5s);
            EXPECT_EQ(reply.substr(0, reply.find("\r\n")), r.answer) << r.from << " " << r.token;
        }
        return 0;
    });
    EXPECT_TRUE(test::run_event_loop_until([&] {
        return host.messages.contains("Web remote: wrong access token from 127.0.0.2") &&
               host.messages.contains("Web remote: wrong access token from 127.0.0.1");
    }));
}

} // namespace
} // namespace dnc
