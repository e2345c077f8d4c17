// dnc-sim: a CNC control on a pseudo-terminal or TCP port, for tests,
// benchmarks and the demo. See --help.
#include "sim_endpoint.h"
#include "sim_options.h"
#include "sim_session.h"

#include <csignal>
#include <cstdio>

namespace
{

// Set by the SIGINT/SIGTERM handler; the session gets its address and watches it, and a failed
// accept reports "signal" instead of "timeout" when set.
volatile std::sig_atomic_t g_stop = 0;
// Counts SIGUSR1 deliveries, so several cues are not merged into one; the session gets its
// address.
volatile std::sig_atomic_t g_cues = 0;

void on_signal(int)
{
    g_stop = 1;
}

void on_cue(int)
{
    g_cues = g_cues + 1;
}

} // namespace

int main(int argc, char **argv)
{
    dncsim::SimOptions options;
    std::string error;
    bool help = false;
    if (!dncsim::parse_sim_options(argc, argv, options, error, help)) {
        std::fprintf(stderr, "dnc-sim: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(dncsim::sim_usage().c_str(), stdout);
        return 0;
    }

    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction cue {
    };
    cue.sa_handler = on_cue;
    sigaction(SIGUSR1, &cue, nullptr);
    // A write to a peer that closed then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    dncsim::SimEndpoint line;
    // No --tcp leaves tcp_port negative and opens a pseudo-terminal; --tcp 0 still listens.
    const bool opened = options.tcp_port >= 0
                            ? line.listen_tcp(options.bind, options.tcp_port, error)
                            : line.open_pty(options.link, error);
    if (!opened) {
        std::fprintf(stderr, "dnc-sim: %s\n", error.c_str());
        return 2;
    }
    std::printf("device=%s\n", line.device().c_str());
    // Flushed at once because the reader needs the device while the simulator keeps running.
    std::fflush(stdout);

    if (line.is_tcp()) {
        // --timeout 0 means wait forever (-1); --timeout 2.5 waits 2500 ms.
        const int wait_ms = options.timeout_s > 0 ? int(options.timeout_s * 1000) : -1;
        if (!line.accept_connection(wait_ms, error)) {
            std::fprintf(stderr, "dnc-sim: %s\n", error.c_str());
            std::printf("end=%s\n", g_stop ? "signal" : "timeout");
            return 3;
        }
    }

    dncsim::SimSession session(options, line.fd(), &g_stop, &g_cues);
    const dncsim::SimSummary summary = session.run();
    std::fputs(summary.text().c_str(), stdout);
    return summary.exit_status();
}
